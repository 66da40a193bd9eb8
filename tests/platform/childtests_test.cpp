/*
 * Runs checks in child processes through `runChildTests` and compares its verdict with what the
 * child really did. `ChildTestsCount` is the target that a parent selects by filter; the
 * `ChildTests` cases launch it, or launch themselves again. `inChildProcess` decides which half of
 * a test body runs.
 */
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <QSettings>

// A parent test that hands its checks to a child process must not pass when the child ran
// none of them.

namespace kelvaro::test {
namespace {

TEST(ChildTestsCount, RunsOnlyInAChild)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs only as a child of ChildTests";
    if (qEnvironmentVariableIsSet("KELVARO_CHILD_SHOULD_SKIP"))
        GTEST_SKIP() << "asked to skip";
    SUCCEED();
}

TEST(ChildTests, PassOnlyWhenTheChildRanItsChecks)
{
    if (inChildProcess())
        GTEST_SKIP() << "the parent's own test";
    // GoogleTest normally exits with success both when a filter matches nothing and when the
    // matched test skips, so an exit code alone could not tell the last two rows from the first.
    const struct {
        const char* filter;
        QStringList environment;
        bool passes;
    } cases[] = {
        {"ChildTestsCount.RunsOnlyInAChild", {}, true},
        {"ChildTestsCount.NoSuchTest", {}, false},
        {"ChildTestsCount.RunsOnlyInAChild", {"KELVARO_CHILD_SHOULD_SKIP=1"}, false},
    };
    for (const auto& c : cases) {
        QString output;
        EXPECT_EQ(runChildTests(c.filter, c.environment + QStringList{"QT_QPA_PLATFORM=offscreen"}, &output),
                  c.passes)
            << c.filter << "\n"
            << output.toStdString();
    }
}

TEST(ChildTests, AChildsSettingsFolderGoesWithItsParents)
{
    const QByteArray parent = qgetenv("KELVARO_TEST_SETTINGS_PARENT");
    ASSERT_FALSE(parent.isEmpty());
    if (inChildProcess()) {
        EXPECT_TRUE(QSettings().fileName().startsWith(QString::fromLocal8Bit(parent) + "/child-"))
            << QSettings().fileName().toStdString();
        // The child runs this same test body; returning here keeps it from launching another
        // child.
        return;
    }
    QString output;
    EXPECT_TRUE(runChildTests("ChildTests.AChildsSettingsFolderGoesWithItsParents",
                              {"QT_QPA_PLATFORM=offscreen"}, &output))
        << output.toStdString();
}

} // namespace
} // namespace kelvaro::test
