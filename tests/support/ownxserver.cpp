/*
 * Runs a private Xvfb, optionally with openbox on it, and starts programs against that display.
 * The constructor brings up the server first, because its reported number is needed to build the
 * environment for everything else. Separately, the test binary can start itself again as a child
 * with a filter and a marker variable. That child's result is judged from both its exit code and
 * its JSON report.
 */
#include "support/ownxserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace kelvaro::test {
namespace {

constexpr const char* kChildMarker = "KELVARO_OWN_X_CHILD";

// Extra entries go in last, so they can override DISPLAY. XAUTHORITY is dropped because the
// inherited file belongs to the caller's display, not this one.
QProcessEnvironment environmentFor(const QString& display, const QStringList& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.remove("XAUTHORITY");
    for (const QString& entry : extra) {
        // Splits at the first '=' only, so "A=b=c" sets A to "b=c".
        const int eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    return env;
}

bool runProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                QString* output)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // Allows five seconds to start and two minutes to finish. The output is read before the kill
    // below, so a run that times out still hands back what it printed.
    const bool finished = p.waitForStarted(5000) && p.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    if (!finished) {
        p.kill();
        p.waitForFinished(3000);
        return false;
    }
    // The exit code means nothing after a crash, hence the check of the exit status as well.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Asks politely, then kills after three seconds. The pointer is null afterwards, so a second call
// does nothing.
void stop(std::unique_ptr<QProcess>& p)
{
    if (!p)
        return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
    p.reset();
}

} // namespace

OwnXServer::OwnXServer(const QString& screen, bool windowManager)
{
    xvfb_ = std::make_unique<QProcess>();
    // -displayfd picks a free display number and reports it, so parallel runs never collide.
    xvfb_->start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                          "+extension", "RANDR"});
    if (!xvfb_->waitForStarted(5000)) {
        xvfb_.reset();
        return;
    }
    QByteArray number;
    // The number may arrive in pieces, and only the newline proves it complete: "1" followed by
    // "2\n" must give display 12, not 1.
    while (!number.contains('\n') && xvfb_->waitForReadyRead(10000))
        number += xvfb_->readAllStandardOutput();
    if (!number.contains('\n')) {
        stop(xvfb_);
        return;
    }
    display_ = ':' + QString::fromLatin1(number.trimmed());
    if (windowManager) {
        openbox_ = std::make_unique<QProcess>();
        openbox_->setProcessEnvironment(environmentFor(display_, {}));
        openbox_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Openbox runs its startup command once it manages windows; a window mapped before
        // that may never be adopted.
        QTemporaryDir ready;
        // `ready` has to outlive the wait below, since its destructor deletes the folder with the
        // marker and the changed configuration.
        const QString marker = ready.filePath("openbox-ready");
        QStringList arguments{"--sm-disable", "--startup", "touch " + marker};
        // Without the pop-up that names the desktop after a switch: it lingers for most of a
        // second, on top of whatever a test grabs next.
        QFile defaults(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        // If the system configuration can't be read or the copy isn't written in full, openbox
        // starts without --config-file.
        if (defaults.open(QIODevice::ReadOnly)) {
            QString config = QString::fromUtf8(defaults.readAll());
            config.replace(QRegularExpression(QStringLiteral("<popupTime>\\d+</popupTime>")),
                           QStringLiteral("<popupTime>0</popupTime>"));
            QFile own(ready.filePath(QStringLiteral("rc.xml")));
            if (own.open(QIODevice::WriteOnly) && own.write(config.toUtf8()) == config.toUtf8().size()) {
                own.close();
                arguments << "--config-file" << own.fileName();
            }
        }
        openbox_->start("openbox", arguments);
        if (!openbox_->waitForStarted(5000)) {
            openbox_.reset();
            return;
        }
        QDeadlineTimer deadline(30000);
        while (!QFileInfo::exists(marker) && !deadline.hasExpired() && openbox_->state() == QProcess::Running)
            QThread::msleep(10);
        // The wait can also end without the marker, for example after 30 seconds. Then only the
        // window manager is stopped; the X server stays up.
        if (!QFileInfo::exists(marker))
            stop(openbox_);
    }
}

OwnXServer::~OwnXServer()
{
    // The window manager is a client of the X server, so it goes first. Either pointer may be null
    // here.
    stop(openbox_);
    stop(xvfb_);
}

bool OwnXServer::run(const QString& program, const QStringList& arguments, QString* output,
                     const QStringList& extraEnvironment) const
{
    return runProcess(program, arguments, environmentFor(display_, extraEnvironment), output);
}

bool OwnXServer::runChildTests(const QString& filter, QString* output) const
{
    return test::runChildTests(filter, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}, output);
}

bool runChildTests(const QString& filter, const QStringList& environment, QString* output)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The marker is appended last, so it is set whatever `environment` holds, and inChildProcess()
    // returns true in the child.
    for (const QString& entry : environment + QStringList{QString::fromLatin1(kChildMarker) + "=1"}) {
        const int eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    // GoogleTest exits with 0 when the filter matches nothing and when every test skips, so
    // the child's own report decides whether its checks ran.
    QTemporaryDir reportFolder;
    const QString report = reportFolder.filePath(QStringLiteral("report.json"));
    QString childOutput;
    const bool passed =
        runProcess(QCoreApplication::applicationFilePath(),
                   {"--gtest_filter=" + filter, "--gtest_output=json:" + report}, env, &childOutput);
    const ChildRun run = readChildReport(report);
    QString verdict;
    // A missing report reads as zero tests ran, so it fails the run too. Exit code 0 with two
    // tests run and one skipped also returns false, with the skipped name added to the output.
    // When the child itself failed, its output stands alone.
    if (passed && run.ran == 0)
        verdict = QStringLiteral("\nthe child ran no test for the filter ") + filter;
    else if (passed && !run.skipped.isEmpty())
        verdict = QStringLiteral("\nthe child skipped ") + run.skipped.join(QStringLiteral(", "));
    if (output)
        *output = childOutput + verdict;
    return passed && verdict.isEmpty();
}

ChildRun readChildReport(const QString& path)
{
    ChildRun run;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return run;
    // Malformed JSON or a missing key yields an empty array here, which leaves the counts at zero.
    const QJsonArray suites = QJsonDocument::fromJson(file.readAll()).object().value("testsuites").toArray();
    for (const QJsonValue& suite : suites) {
        for (const QJsonValue& test : suite.toObject().value("testsuite").toArray()) {
            const QJsonObject t = test.toObject();
            // Tests with any other status count neither as ran nor as skipped.
            if (t.value("status").toString() != QLatin1String("RUN"))
                continue;
            // Failed tests land in `ran` as well; the child's exit code is what reports the
            // failure.
            if (t.value("result").toString() == QLatin1String("SKIPPED"))
                run.skipped << suite.toObject().value("name").toString() + '.' + t.value("name").toString();
            else
                ++run.ran;
        }
    }
    return run;
}

bool inChildProcess()
{
    return qEnvironmentVariableIsSet(kChildMarker);
}

} // namespace kelvaro::test
