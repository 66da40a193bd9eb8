#include "capture/hotkeys.h"
#include "panels/shortcutsettingswindow.h"
#include "platform/x11.h"
#include "support/fakehotkeyregistrar.h"
#include "support/ownxserver.h"
#include "support/x11windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvaro;
using namespace kelvaro::test;

// The window manager's side of the panels' windows: what openbox offers on them and where the
// windows really are.
TEST(X11PanelWindows, AsOpenboxManagesThem)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildPanelWindows.*", &output)) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(X11ChildPanelWindows, TheSettingsWindowIsTitledAndClosableOnly)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    ASSERT_TRUE(x11::connection());
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HotKeys keys(&settings, std::make_unique<FakeHotKeyRegistrar>(), [](Shortcut) {});
    ShortcutSettingsWindow window(&keys);
    window.setGeometry(100, 100, 450, 492);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const ManagedWindow managed(window);
    ASSERT_TRUE(managed.waitUntilManaged());

    EXPECT_GT(managed.frameExtents()->top(), 0) << "a title bar";
    const auto functions = managed.motifFunctions();
    ASSERT_TRUE(functions);
    EXPECT_TRUE(*functions & motifClose);
    EXPECT_FALSE(*functions & (motifMinimize | motifMaximize)) << std::hex << *functions;
    const QList<QByteArray> actions = managed.allowedActions();
    EXPECT_TRUE(actions.contains("_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(actions.contains("_NET_WM_ACTION_MOVE"));
    // Openbox takes iconifying from no hint; it sizes and maximises by the size hints alone.
    for (const char* offered :
         {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(actions.contains(offered)) << offered;
    EXPECT_EQ(managed.rootRect().size(), QSize(450, 492));
}
