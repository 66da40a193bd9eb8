#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace kelvaro::test {

// An Xvfb of the test's own (and openbox on it when asked), so that window managers and
// monitor changes never reach the X server other test binaries share. Stopped on destruction.
class OwnXServer {
public:
    OwnXServer(const QString& screen, bool windowManager);
    ~OwnXServer();

    bool running() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

    // Runs a program against this server; true when it exits with 0. Output lands in `output`.
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr,
             const QStringList& extraEnvironment = {}) const;

    // Runs the named tests of this binary in a child process connected to this server.
    bool runChildTests(const QString& filter, QString* output) const;

private:
    QString display_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> openbox_;
};

// Runs the named tests of this binary in a child process with extra environment entries
// ("NAME=value"); true when they pass, at least one ran and none skipped itself. Output lands
// in `output`.
bool runChildTests(const QString& filter, const QStringList& environment, QString* output);

// What a child's GoogleTest report (--gtest_output=json) says ran: tests that ran their
// checks, and the names of those that skipped themselves.
struct ChildRun {
    int ran = 0;
    QStringList skipped;
};
ChildRun readChildReport(const QString& path);

// True inside such a child process: the child-only suites skip themselves otherwise.
bool inChildProcess();

} // namespace kelvaro::test
