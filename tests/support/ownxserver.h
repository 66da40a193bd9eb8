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
// ("NAME=value"); true when they pass. Output lands in `output`.
bool runChildTests(const QString& filter, const QStringList& environment, QString* output);

// True inside such a child process: the child-only suites skip themselves otherwise.
bool inChildProcess();

} // namespace kelvaro::test
