/*
 * Sends key presses to a line edit in a window that has its own Ctrl+W action, and checks who gets
 * them before, during and after a recording. The fake registrar takes the place of real global hot
 * keys, and the settings live in a temporary directory.
 */
#include "capture/hotkeys.h"
#include "capture/shortcutrecorder.h"
#include "support/fakehotkeyregistrar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace kelvaro;

TEST(WidgetShortcutRecorder, TakesTheWindowsOwnShortcutsWhileRecording)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HotKeys keys(&settings, std::make_unique<test::FakeHotKeyRegistrar>(), {});
    keys.start();

    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* close = new QAction(&window);
    close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    window.addAction(close);
    int closed = 0;
    QObject::connect(close, &QAction::triggered, [&] { ++closed; });
    // The window owns the recorder and is destroyed before keys, which was declared earlier.
    new ShortcutRecorder(&keys, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closed, 1);

    // Ctrl counts as ⌘ here, so Ctrl+W is refused as reserved; recording goes on, and the next
    // combination is taken.
    keys.setRecording(Shortcut::window);
    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(keys.recordingError(), "这个组合键用于常用系统或编辑操作，请换一组。");

    QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // 0x180000 is command with option, from Ctrl and Alt.
    EXPECT_EQ(keys.binding(Shortcut::window), (ShortcutBinding{40, "k", 0x180000}));
    EXPECT_FALSE(keys.recording());
    EXPECT_TRUE(edit->text().isEmpty());

    // Not recording: keys reach the window again.
    QTest::keyClick(edit, Qt::Key_K, Qt::NoModifier);
    EXPECT_EQ(edit->text(), "k");
}
