#include "capture/hotkeys.h"
#include "panels/shortcutsettingswindow.h"
#include "platform/hotkeyregistrar.h"
#include "platform/x11.h"
#include "support/ownxserver.h"
#include "support/x11keys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace kelvaro;
using namespace kelvaro::test;

TEST(X11ShortcutSettings, RecordsWithTheRealRegistrarUnderOpenbox)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildShortcutSettings.*", &output)) << output.toStdString();
}

TEST(X11ChildShortcutSettings, OutcomesOfARecordingAndTheNewKeyAfterIt)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    ASSERT_TRUE(x11::connection());
    OtherClient other;
    ASSERT_TRUE(other.ok());
    // Another program holds Ctrl+Alt+K, if only with Caps Lock.
    ASSERT_TRUE(other.grab(kK, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK));
    // And Ctrl+Alt+J outright, as a window manager binds its keys: while a combination is
    // recorded the keyboard is the window's, so the press reaches it instead of that program.
    ASSERT_TRUE(other.grab(kJ, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    constexpr xcb_keycode_t kKeypad1 = 87;

    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    std::vector<Shortcut> ran;
    HotKeys keys(&settings, std::make_unique<X11HotKeyRegistrar>(), [&](Shortcut s) { ran.push_back(s); });
    keys.start();
    ASSERT_TRUE(keys.isStarted());
    EventFence fence;

    // Another window of the program is active; the click on a key button activates the
    // settings window and must not end the recording it starts.
    QWidget elsewhere;
    elsewhere.setGeometry(700, 100, 300, 200);
    elsewhere.show();
    ShortcutSettingsWindow window(&keys);
    window.setGeometry(100, 100, 450, 492);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));

    ShortcutKeyButton* button = window.view()->keyButton(Shortcut::region);
    const QPoint centre = button->mapToGlobal(button->rect().center());
    other.click(centre.x(), centre.y());
    QTRY_COMPARE(keys.recording(), std::optional<Shortcut>(Shortcut::region));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(fence.pass(other.connection()));
    EXPECT_EQ(keys.recording(), std::optional<Shortcut>(Shortcut::region));

    struct Case {
        std::vector<xcb_keycode_t> modifiers;
        xcb_keycode_t key;
        const char* footer;
    };
    const std::vector<Case> refused{
        // Another action's combination arrives through our own global grab.
        {{kControlL, kAltL}, kEight, "这个组合键已用于「屏幕截图」。"},
        // One another program has grabbed (here only with Caps Lock) cannot be ours.
        {{kControlL, kAltL}, kK, "这个组合键已被系统或其他应用占用。"},
        // The program's own quit key is recorded, not run.
        {{kControlL}, kQ, "这个组合键用于常用系统或编辑操作，请换一组。"},
        {{kControlL, kAltL}, kJ, "这个组合键已被系统或其他应用占用。"},
    };
    for (const Case& c : refused) {
        for (auto m : c.modifiers)
            other.key(m, true);
        other.tap(c.key);
        for (auto m : c.modifiers)
            other.key(m, false);
        ASSERT_TRUE(fence.pass(other.connection()));
        EXPECT_EQ(window.view()->footerText(), QString::fromUtf8(c.footer)) << c.footer;
        EXPECT_EQ(keys.recording(), std::optional<Shortcut>(Shortcut::region));
    }

    // A free combination becomes the region's and runs it once recording has ended.
    other.chord({kControlL, kAltL}, kG);
    ASSERT_TRUE(fence.pass(other.connection()));
    EXPECT_FALSE(keys.recording());
    EXPECT_EQ(window.view()->keyButton(Shortcut::region)->text(), "Ctrl+Alt+G");
    EXPECT_TRUE(ran.empty());
    // A keypad key is a key of its own.
    ShortcutKeyButton* windowButton = window.view()->keyButton(Shortcut::window);
    const QPoint windowCentre = windowButton->mapToGlobal(windowButton->rect().center());
    other.click(windowCentre.x(), windowCentre.y());
    QTRY_COMPARE(keys.recording(), std::optional<Shortcut>(Shortcut::window));
    other.chord({kControlL, kAltL}, kKeypad1);
    ASSERT_TRUE(fence.pass(other.connection()));
    EXPECT_FALSE(keys.recording()) << window.view()->footerText().toStdString();
    EXPECT_EQ(keys.binding(Shortcut::window), (ShortcutBinding{83, "1", ShortcutBinding::command | ShortcutBinding::option}));
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    other.chord({kControlL, kAltL}, kG);
    other.chord({kControlL, kAltL}, kKeypad1);
    ASSERT_TRUE(fence.pass(other.connection()));
    EXPECT_EQ(ran, (std::vector<Shortcut>{Shortcut::region, Shortcut::window}));
    keys.stop();
}
