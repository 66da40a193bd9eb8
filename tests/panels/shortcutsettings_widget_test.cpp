#include "capture/hotkeys.h"
#include "panels/shortcutsettingswindow.h"
#include "support/fakehotkeyregistrar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvaro;
using kelvaro::test::FakeHotKeyRegistrar;

namespace {

constexpr std::uint64_t shift = ShortcutBinding::shift;
constexpr std::uint64_t command = ShortcutBinding::command;
constexpr std::uint64_t option = ShortcutBinding::option;
constexpr std::uint64_t control = ShortcutBinding::control;

// A settings window over hot keys whose registrar is a fake, shown and active.
struct SettingsFixture {
    explicit SettingsFixture(std::vector<FakeHotKeyRegistrar::Combination> takenElsewhere = {})
        : settings(dir.filePath("settings.ini"), QSettings::IniFormat)
    {
        auto fake = std::make_unique<FakeHotKeyRegistrar>();
        fake->heldElsewhere = std::move(takenElsewhere);
        registrar = fake.get();
        keys =
            std::make_unique<HotKeys>(&settings, std::move(fake), [this](Shortcut s) { ran.push_back(s); });
        keys->start();
        window = std::make_unique<ShortcutSettingsWindow>(keys.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    ShortcutSettingsView& view() { return *window->view(); }
    QString buttonText(Shortcut s) { return view().keyButton(s)->text(); }
    void click(Shortcut s) { QTest::mouseClick(view().keyButton(s), Qt::LeftButton); }
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), key, modifiers);
    }

    QTemporaryDir dir;
    QSettings settings;
    FakeHotKeyRegistrar* registrar = nullptr;
    std::unique_ptr<HotKeys> keys;
    std::unique_ptr<ShortcutSettingsWindow> window;
    std::vector<Shortcut> ran;
};

} // namespace

TEST(WidgetShortcutSettings, RowsFollowTheMenuOrderAndShowWhatEachActionWouldUse)
{
    // Ctrl+Shift+A (region's first default) and its fallback Super+Shift+2 are both held by
    // another program: the region row has no hot key and shows its first default.
    SettingsFixture f({{0, shift | command}, {19, shift | control}});
    ShortcutSettingsView& view = f.view();

    const auto& order = shortcutMenuOrder();
    EXPECT_EQ(order.front(), Shortcut::region);
    EXPECT_EQ(order.back(), Shortcut::history);
    for (Shortcut s : order) {
        EXPECT_EQ(view.hasDividerAbove(s), s != Shortcut::region) << title(s).toStdString();
        EXPECT_EQ(view.showsDisabled(s), s == Shortcut::region) << title(s).toStdString();
        EXPECT_FALSE(f.buttonText(s).isEmpty());
        EXPECT_FALSE(f.buttonText(s).contains(QChar(0x2318))) << "key glyphs are shown in Linux names";
    }
    EXPECT_EQ(f.buttonText(Shortcut::region), "Ctrl+Shift+A");
    EXPECT_EQ(f.buttonText(Shortcut::display), "Ctrl+Alt+8");
    EXPECT_EQ(view.keyButton(Shortcut::region)->accessibleName(), "更改区域截图快捷键");
    EXPECT_TRUE(view.footerText().isEmpty());
    EXPECT_EQ(view.resetButton()->text(), "恢复默认");
}

TEST(WidgetShortcutSettings, RecordingTakesEveryKeyUntilItEnds)
{
    SettingsFixture f;
    ShortcutSettingsView& view = f.view();

    f.click(Shortcut::window);
    EXPECT_EQ(f.keys->recording(), Shortcut::window);
    EXPECT_EQ(f.buttonText(Shortcut::window), "等待按键…");
    EXPECT_TRUE(view.keyButton(Shortcut::window)->isActive());
    EXPECT_EQ(view.footerText(), "按 Esc 取消录入");

    // A key without a modifier is refused in this platform's key names; recording goes on.
    f.type(Qt::Key_K);
    EXPECT_EQ(view.footerText(), "请加上 Ctrl、Alt 或 Super，也可以使用功能键。");
    EXPECT_EQ(f.keys->recording(), Shortcut::window);

    // Another row takes the recording over and clears the error.
    f.click(Shortcut::gif);
    EXPECT_EQ(f.keys->recording(), Shortcut::gif);
    EXPECT_FALSE(view.keyButton(Shortcut::window)->isActive());
    EXPECT_EQ(view.footerText(), "按 Esc 取消录入");

    // Another action's combination is refused by name.
    f.type(Qt::Key_8, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view.footerText(), "这个组合键已用于「屏幕截图」。");

    // Escape with a modifier is a combination to judge, not a cancel.
    f.type(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(f.keys->recording(), Shortcut::gif);

    f.type(Qt::Key_Escape);
    EXPECT_FALSE(f.keys->recording());
    EXPECT_TRUE(view.footerText().isEmpty());
    EXPECT_EQ(f.buttonText(Shortcut::gif), "Ctrl+Alt+2");

    // A free combination becomes the binding and is kept in the settings.
    f.click(Shortcut::gif);
    f.type(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(f.keys->recording());
    EXPECT_EQ(f.buttonText(Shortcut::gif), "Ctrl+Alt+G");
    EXPECT_TRUE(f.keys->overrides().count(Shortcut::gif));

    // Not recording: keys pass to the window and run nothing.
    f.type(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(f.ran.empty());

    // "恢复默认" forgets the override.
    QTest::mouseClick(view.resetButton(), Qt::LeftButton);
    EXPECT_EQ(f.buttonText(Shortcut::gif), "Ctrl+Alt+2");
    EXPECT_TRUE(f.keys->overrides().empty());
    EXPECT_TRUE(f.settings.allKeys().isEmpty());
}

TEST(WidgetShortcutSettings, ARegisteredHotKeyPressedWhileRecordingBecomesTheCombination)
{
    SettingsFixture f;
    f.click(Shortcut::colorPicker);
    // The global grab reports the press instead of the window.
    ASSERT_TRUE(f.registrar->press(0, shift | command));
    // Presses arrive queued.
    QTRY_COMPARE(f.view().footerText(), QStringLiteral("这个组合键已用于「区域截图」。"));
    EXPECT_TRUE(f.ran.empty());
}

TEST(WidgetShortcutSettings, LosingActivationOrClosingEndsTheRecording)
{
    SettingsFixture f;
    f.click(Shortcut::video);
    f.type(Qt::Key_K);
    ASSERT_FALSE(f.view().footerText().isEmpty());

    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!f.keys->recording());
    EXPECT_FALSE(f.keys->recordingError());
    EXPECT_TRUE(f.view().footerText().isEmpty());

    QApplication::setActiveWindow(f.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    f.click(Shortcut::video);
    int closed = 0;
    QObject::connect(f.window.get(), &ShortcutSettingsWindow::closed, [&] { ++closed; });
    f.window->close();
    EXPECT_FALSE(f.keys->recording());
    EXPECT_EQ(closed, 1);
}

// A keypad digit is a key of its own: recorded beside its main-row twin (the long screenshot's
// Ctrl+Alt+1), it is named apart from it.
TEST(WidgetShortcutSettings, AKeypadKeyIsShownApartFromItsMainRowTwin)
{
    SettingsFixture f;
    ASSERT_EQ(f.buttonText(Shortcut::longshot), "Ctrl+Alt+1");
    f.click(Shortcut::gif);
    f.type(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier);
    EXPECT_FALSE(f.keys->recording()) << f.view().footerText().toStdString();
    EXPECT_EQ(f.buttonText(Shortcut::gif), "Ctrl+Alt+小键盘 1");
    EXPECT_EQ(f.buttonText(Shortcut::longshot), "Ctrl+Alt+1");
}
