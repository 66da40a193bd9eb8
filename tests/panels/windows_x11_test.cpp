/*
 * Checks against a real X server running openbox which frame, actions and position the shortcut
 * settings window and the history window's removal sheet are given. The parent test starts the
 * server and runs the child tests in a process connected to it; run in any other way, they skip
 * themselves. A child test shows its window, waits until it is managed, and then reads properties
 * and geometry through ManagedWindow instead of trusting what Qt believes. The sheet test also
 * sends key presses from a second X client.
 */
#include "capture/hotkeys.h"
#include "documents/capturelibrary.h"
#include "kit/toolbaricon.h"
#include "panels/historywindow.h"
#include "panels/shortcutsettingswindow.h"
#include "platform/pasteboard.h"
#include "platform/x11.h"
#include "support/fakehotkeyregistrar.h"
#include "support/ownxserver.h"
#include "support/x11keys.h"
#include "support/x11windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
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
    // A skipped test does not fail a run, but GoogleTest leaves it out of the passed count.
    // Requiring the number catches children that skipped or were not matched by the filter, and it
    // must change when a child test is added.
    EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
}

TEST(X11ChildPanelWindows, TheSettingsWindowIsTitledAndClosableOnly)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    ASSERT_TRUE(x11::connection());
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    // The fake registrar stands in for global key grabs, which this test does not need: the window
    // only wants a HotKeys to show.
    HotKeys keys(&settings, std::make_unique<FakeHotKeyRegistrar>(), [](Shortcut) {});
    ShortcutSettingsWindow window(&keys);
    window.setGeometry(100, 100, 450, 492);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const ManagedWindow managed(window);
    // The window manager sets its properties some time after the window is shown. The frame
    // extents and hints read below are dereferenced, so they must be there first.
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
    // The client area without the frame, so the title bar does not count towards the 492 pixels of
    // height.
    EXPECT_EQ(managed.rootRect().size(), QSize(450, 492));
}

TEST(X11ChildPanelWindows, TheRemovalSheetLeavesTheShownRecordsTitleAndSizeReadable)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    ASSERT_TRUE(x11::connection());
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EventFence fence;
    QTemporaryDir dir;
    CaptureLibrary library(dir.filePath("Captures"), CaptureLibrary::Services{});
    QImage picture(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 140, 200));
    const CaptureRecord record = library.addCapture(picture, CaptureMode::display, std::nullopt, {});
    // Allows 60 seconds instead of the default 5, as a full 1920 × 1080 picture has to be written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.writing().isEmpty(); }, 60000));
    // Declared before the window that uses it, so that it is destroyed after it.
    HistoryState state;
    HistoryWindow window(library, state, {}, std::make_shared<FakePasteboard>());

    // The window as it opens, and at its smallest.
    for (const QSize size : {HistoryWindow::windowSize, HistoryWindow::minimumContentSize}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window.setGeometry(QRect(QPoint(60, 60), size));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const ManagedWindow managedWindow(window);
        ASSERT_TRUE(managedWindow.waitUntilManaged());
        // A resize passes through the window manager, so the server's size is awaited; on the
        // second pass it may still be the previous one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return managedWindow.rootRect().size() == size; }));
        ASSERT_EQ(window.detailTitle(), QStringLiteral("屏幕截图"));

        state.requestRemoval(record.id);
        QDialog* sheet = window.removalSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        const ManagedWindow managedSheet(*sheet);
        ASSERT_TRUE(managedSheet.waitUntilManaged());
        // A sheet: no frame, nothing to resize or maximise on its own.
        EXPECT_EQ(*managedSheet.frameExtents(), QMargins());
        for (const char* offered :
             {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
            EXPECT_FALSE(managedSheet.allowedActions().contains(offered)) << offered;

        // Where the server has it: inside the window, under the detail header, clear of the
        // title and the pixel size.
        const QRect client = managedWindow.rootRect();
        // Adds the label's place within the window to the client origin reported by the server,
        // giving root coordinates that can be compared with the sheet's.
        auto onScreen = [&](const QLabel& label) {
            return QRect(client.topLeft() + label.mapTo(&window, QPoint(0, 0)), label.size());
        };
        const QLabel* title = nullptr;
        const QLabel* pixels = nullptr;
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("屏幕截图") && label->isVisibleTo(&window))
                title = label;
            if (label->text() == QStringLiteral("1920 × 1080 px"))
                pixels = label;
        }
        ASSERT_TRUE(title && pixels);
        // The smallest rectangle holding both labels, so one comparison keeps the sheet clear of
        // the title and the pixel size together.
        const QRect header = onScreen(*title).united(onScreen(*pixels));
        // QRect's bottom() is the last row inside: a header starting at 100 and 40 high has its
        // bottom at 139, so the sheet may start at 140. The placement is retried because the
        // window manager may still be moving the sheet.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QRect r = managedSheet.rootRect();
            return r.top() >= header.bottom() + 1 && client.contains(r);
        })) << "sheet "
            << managedSheet.rootRect().x() << "," << managedSheet.rootRect().y() << " "
            << managedSheet.rootRect().width() << "x" << managedSheet.rootRect().height()
            << ", header bottom " << header.bottom() << ", window " << client.x() << "," << client.y() << " "
            << client.width() << "x" << client.height();
        // The whole width of both lines shows: neither is cut short.
        EXPECT_GE(title->width(), title->sizeHint().width());
        EXPECT_GE(pixels->width(), pixels->sizeHint().width());

        // No button has the keyboard: Space and Return remove nothing and keep the sheet up.
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        for (const ToolbarIcon* button : sheet->findChildren<ToolbarIcon*>())
            EXPECT_FALSE(button->hasFocus()) << button->title().toStdString();
        // Sent only once the sheet is active, or the keys would go to another window.
        other.tap(kSpace);
        other.tap(kReturn);
        // Without the fence the checks below could pass simply because the key presses had not
        // been handled yet.
        ASSERT_TRUE(fence.pass(other.connection()));
        EXPECT_EQ(window.removalSheet(), sheet);
        EXPECT_EQ(library.records().size(), 1u);

        // Closes the sheet without removing the record, which the next size needs again. Waiting
        // until the window has let go of it ensures that the next request opens a new sheet.
        sheet->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.removalSheet(); }));
    }
}
