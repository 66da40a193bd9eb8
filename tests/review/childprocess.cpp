/*
 * Starts the running test binary again with a gtest filter and extra environment variables, waits
 * for it to end and reports whether it passed. A marker variable in the child's environment lets
 * the same binary tell which role it has.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QProcess>

namespace kelvaro::test {

namespace {
constexpr const char* kMarker = "KELVARO_REVIEW_CHILD";
}

bool runReviewChild(const QString& filter, const QStringList& environment, QString* output)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The marker comes last, so a caller's entry of the same name cannot replace it.
    for (const QString& entry : environment + QStringList{QString::fromLatin1(kMarker) + "=1"}) {
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
        const int eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    // -1 waits without a time limit; a child that hangs also hangs its parent.
    if (!child.waitForStarted() || !child.waitForFinished(-1))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    // A crashed child counts as failed whatever its exit code says.
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool inReviewChild()
{
    return qEnvironmentVariableIsSet(kMarker);
}

} // namespace kelvaro::test
