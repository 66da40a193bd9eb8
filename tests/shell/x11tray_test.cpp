// The tray item in a real system tray (trayer) on a display of its own.
#include "capture/screencapture.h"
#include "shell/trayitem.h"
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

QWidget* trayIconWidget()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys"))
            return w;
    return nullptr;
}

} // namespace

TEST(X11Tray, TheIconStaysInTheTrayAcrossAGrabAndThePanelOpensUnderIt)
{
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QProcess tray;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server.display());
    tray.setProcessEnvironment(env);
    tray.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28"});
    ASSERT_TRUE(tray.waitForStarted());
    QString output;
    EXPECT_TRUE(server.runChildTests("TrayChild.*", &output)) << output.toStdString();
    tray.kill();
    tray.waitForFinished(5000);
}

TEST(TrayChild, IconGrabAndPanel)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    StatusItem item({[](QMenu*) {}, [] { return new QWidget(); }, nullptr});
    ASSERT_TRUE(item.hasIcon());
    // Embedded in the panel at the top right of the screen.
    ASSERT_TRUE(QTest::qWaitFor(
        [&item] {
            const QRect g = item.tray()->geometry();
            return g.width() > 4 && g.top() >= 0 && g.bottom() < 28 && g.right() >= 1270;
        },
        10000));
    const QRect icon = item.tray()->geometry();
    QWidget* iconWidget = trayIconWidget();
    ASSERT_NE(iconWidget, nullptr);

    // A still grab hides the program's windows for its instant, but not the tray icon.
    const auto backdrops = ScreenCapture::selectionBackdrops();
    EXPECT_FALSE(backdrops.empty());
    EXPECT_TRUE(iconWidget->isVisible());

    // The panel opens under the icon, inside the screen.
    item.handleClick(Qt::NoModifier);
    ASSERT_TRUE(item.isPanelShown());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(item.popover()));
    EXPECT_EQ(item.tray()->geometry(), icon);
    const QRect frame = item.popover()->frameGeometry();
    EXPECT_EQ(frame.top(), icon.bottom() + 1 + 4);
    EXPECT_LE(frame.right(), 1279);
    EXPECT_LE(std::abs(frame.center().x() - icon.center().x()), 170 + 1);
}
