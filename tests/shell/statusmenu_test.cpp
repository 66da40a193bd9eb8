/*
 * Tests the status menu, the placement of the popover and the tray item inside a whole application
 * built on fakes. The menu tests turn the current hot-key bindings into entries and then into a
 * QMenu, while the placement test is plain geometry. The WidgetStatusItem fixture launches the
 * application and keeps raw pointers to fakes the application owns, so these are valid only until
 * it is reset. Menu choices and the deletion of closed windows arrive through the event loop, so
 * some checks must let events run first.
 */
#include "panels/shortcutsettingswindow.h"
#include "panels/statuspanel.h"
#include "platform/pasteboard.h"
#include "shell/statusmenu.h"
#include "shell/trayitem.h"
#include "shellfakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// An entry reduced to what the user reads, so that the expected menu can be written as a table.
struct Line {
    QString title; // "-" for a separator
    QString keyText;
};

std::vector<Line> lines(const std::vector<StatusMenuEntry>& entries)
{
    std::vector<Line> result;
    for (const auto& e : entries)
        result.push_back(e.separator ? Line{QStringLiteral("-"), {}} : Line{e.title, e.keyText});
    return result;
}

// Hot keys over the fake registrar, started with the default bindings.
struct Keys {
    // The order of these members matters: the settings file lies in the folder and the hot keys
    // use the settings, so destruction in reverse order takes the user away before what it uses.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    // Owned by the hot keys after construction; valid as long as they are.
    FakeHotKeyRegistrar* registrar = nullptr;
    std::unique_ptr<HotKeys> hotKeys;

    explicit Keys(std::vector<FakeHotKeyRegistrar::Combination> heldElsewhere = {})
    {
        auto r = std::make_unique<FakeHotKeyRegistrar>();
        // Set before start(), so that these combinations count as taken when the defaults are
        // bound.
        r->heldElsewhere = std::move(heldElsewhere);
        registrar = r.get();
        hotKeys = std::make_unique<HotKeys>(&settings, std::move(r), [](Shortcut) {});
        hotKeys->start();
    }
    std::vector<StatusMenuEntry> menu() const
    {
        // Asks for each binding at the time of the call. Entries already returned do not change
        // with a later assignment, so a test calls this again.
        return statusMenuEntries([this](Shortcut s) { return hotKeys->binding(s); });
    }
};

} // namespace

TEST(StatusMenu, ListsEveryActionInGroupsWithTheKeysBoundNow)
{
    Keys keys;
    const std::vector<Line> expected = {
        {"关于霁图", ""},
        {"-", ""},
        {"区域截图", "Ctrl+Shift+A"},
        {"窗口截图", "Super+Shift+3"},
        {"屏幕截图", "Ctrl+Alt+8"},
        {"识别文字", "Ctrl+Alt+5"},
        {"滚动长截图", "Ctrl+Alt+1"},
        {"GIF 录制", "Ctrl+Alt+2"},
        {"视频录屏", "Ctrl+Alt+4"},
        {"拾色", "Super+Shift+8"},
        {"-", ""},
        {"步骤编号", ""},
        {"步骤连线", ""},
        {"文字标记", ""},
        {"-", ""},
        // The history sits in its own group after the tool items.
        {"截图历史", "Ctrl+Alt+L"},
        {"打开历史文件夹", ""},
        {"系统选屏截图", ""},
        {"-", ""},
        {"快捷键设置…", ""},
        {"退出霁图", ""},
    };
    const auto got = lines(keys.menu());
    // Fatal, as the loop indexes both lists by the length of the expected one.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].title, expected[i].title) << i;
        EXPECT_EQ(got[i].keyText, expected[i].keyText) << expected[i].title.toStdString();
    }

    // The positions count separators: 0 is the about item, 1 a separator, so the region capture is
    // entry 2 and the history entry 15.
    const auto entries = keys.menu();
    EXPECT_EQ(entries[2].action, StatusMenuAction::of(Shortcut::region));
    EXPECT_EQ(entries[12].action, StatusMenuAction::of(MarkupTool::stepPath));
    EXPECT_EQ(entries[15].action, StatusMenuAction::of(Shortcut::history));
    EXPECT_EQ(entries[17].action, StatusMenuAction::of(StatusMenuAction::Kind::systemScreenshot));
    EXPECT_EQ(entries.back().action, StatusMenuAction::of(StatusMenuAction::Kind::quit));
}

TEST(StatusMenu, AnActionWhoseKeysAreAllTakenShowsNoKeyAndANewBindingShowsNextTime)
{
    // All default combinations are taken, since one left free could still be bound.
    std::vector<FakeHotKeyRegistrar::Combination> taken;
    for (const ShortcutBinding& b : bindings(Shortcut::region))
        taken.emplace_back(b.keyCode, b.modifierFlags);
    Keys keys(taken);
    ASSERT_FALSE(keys.hotKeys->binding(Shortcut::region));

    auto menu = keys.menu();
    EXPECT_EQ(menu[2].title, QStringLiteral("区域截图"));
    EXPECT_EQ(menu[2].keyText, QString());
    // The next action keeps its own key, so one refusal does not affect the others.
    EXPECT_EQ(menu[3].keyText, QStringLiteral("Super+Shift+3"));

    // ⌥⌘R: R is key code 15.
    keys.hotKeys->assign(
        ShortcutBinding{15, QStringLiteral("r"), ShortcutBinding::command | ShortcutBinding::option},
        Shortcut::region);
    menu = keys.menu();
    // The command flag is written as Ctrl and the option flag as Alt here, so command, option and
    // R read Ctrl+Alt+R.
    EXPECT_EQ(menu[2].keyText, QStringLiteral("Ctrl+Alt+R"));
}

TEST(StatusMenu, TheQMenuShowsKeysAfterATabAndRunsTheChoiceAfterClosing)
{
    Keys keys;
    QMenu menu;
    std::vector<StatusMenuAction> ran;
    fillStatusMenu(&menu, keys.menu(), [&ran](const StatusMenuAction& a) { ran.push_back(a); });
    // Filling again replaces, never appends.
    fillStatusMenu(&menu, keys.menu(), [&ran](const StatusMenuAction& a) { ran.push_back(a); });

    const QList<QAction*> actions = menu.actions();
    // 21 entries after two fills; appending would have given 42.
    ASSERT_EQ(actions.size(), 21);
    // QMenu draws the text after a tab in the shortcut column. An entry without keys, such as
    // number 11, gets no tab.
    EXPECT_EQ(actions[2]->text(), QStringLiteral("区域截图\tCtrl+Shift+A"));
    EXPECT_EQ(actions[11]->text(), QStringLiteral("步骤编号"));
    EXPECT_TRUE(actions[1]->isSeparator());
    // Only a look: the menu holds no real shortcut that could steal the key.
    for (QAction* a : actions)
        EXPECT_TRUE(a->shortcut().isEmpty());

    // Triggering only queues the choice. It runs when events are next processed, which gives a
    // real menu time to close before a capture looks at the screen.
    actions[11]->trigger();
    EXPECT_TRUE(ran.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], StatusMenuAction::of(MarkupTool::step));
}

TEST(StatusPopoverFrame, SitsUnderTheIconOrAboveItAndStaysOnTheScreen)
{
    const QSize size(340, 420);
    const QRect screen(0, 0, 1920, 1080);
    // The anchor is the icon's rectangle, or an empty one at the pointer. The available area is
    // the screen without its panels, and the result must lie inside it where it fits.
    struct Case {
        const char* name;
        QRect anchor;
        QRect available;
        QRect expected;
    };
    // The left edge is the anchor's centre less half the width: for the top tray 1000 + 12 - 170 =
    // 842, and the top edge is 0 + 24 + 4 = 28. In the right corner 1900 + 10 - 170 = 1740 would
    // run over the edge, so it becomes 1920 - 340 = 1580. In the left corner 10 - 170 = -160
    // becomes 0.
    const Case cases[] = {
        // A tray at the top: centred under the icon, 4 points below it.
        {"top tray", QRect(1000, 0, 24, 24), QRect(0, 28, 1920, 1052), QRect(842, 28, 340, 420)},
        {"top tray, room below", QRect(1000, 30, 24, 24), screen, QRect(842, 58, 340, 420)},
        // A tray at the bottom: above the icon, and above the panel holding it.
        {"bottom tray", QRect(1000, 1056, 24, 24), QRect(0, 0, 1920, 1050), QRect(842, 630, 340, 420)},
        {"bottom tray, icon above the panel", QRect(1000, 1000, 24, 24), QRect(0, 0, 1920, 1050),
         QRect(842, 576, 340, 420)},
        // In the corner: pulled inside the available area.
        {"right corner", QRect(1900, 1056, 20, 24), QRect(0, 0, 1920, 1050), QRect(1580, 630, 340, 420)},
        {"left corner", QRect(0, 0, 20, 20), screen, QRect(0, 24, 340, 420)},
        // Unknown icon geometry: the pointer.
        {"pointer", QRect(500, 300, 0, 0), screen, QRect(330, 304, 340, 420)},
        {"pointer low", QRect(500, 900, 0, 0), screen, QRect(330, 476, 340, 420)},
        // On a second screen to the right.
        {"second screen", QRect(3830, 1056, 20, 24), QRect(1920, 0, 1920, 1050), QRect(3500, 630, 340, 420)},
        // A screen too small either way: the top of the available area.
        {"small screen", QRect(300, 200, 20, 20), QRect(0, 0, 800, 400), QRect(140, 0, 340, 420)},
    };
    // Without room below, the frame goes above. For the low pointer 900 + 4 + 420 = 1324 exceeds
    // 1080, so the top is 900 - 4 - 420 = 476. For the bottom tray 1056 - 424 = 632 would end at
    // 1052, past 1050, so it moves up to 630. On the small screen 200 - 424 = -224 is raised to 0.
    for (const Case& c : cases)
        EXPECT_EQ(statusPopoverFrame(size, c.anchor, c.available), c.expected) << c.name;
}

// A launched application on fakes, with its settings and captures in a temporary folder for each
// test.
class WidgetStatusItem : public ::testing::Test {
protected:
    // Also called a second time by a test that needs other taken keys; that test resets the
    // application first.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        KelvaroApplication::Services s;
        s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        // Only borrowed: the fixture owns the settings, which must outlive the application.
        s.defaults = settings.get();
        // Runs when the application asks for a registrar, so `heldElsewhere` has to be filled
        // before that. The pointer is noted before ownership passes on.
        s.makeHotKeyRegistrar = [this] {
            auto r = std::make_unique<FakeHotKeyRegistrar>();
            r->heldElsewhere = heldElsewhere;
            keys = r.get();
            return r;
        };
        s.pasteboard = std::make_shared<FakePasteboard>();
        // The fakes are installed while the services are still here; after the move below the
        // application holds them.
        screens = install<FakeScreenSource>(s.screens);
        screens->screen = QGuiApplication::primaryScreen();
        overlay = install<FakeOverlay>(s.overlay);
        s.focus = std::make_unique<FakeFocus>();
        s.alerts = std::make_unique<FakeAlerts>();
        s.saveDialogs = std::make_unique<FakeSaveDialogs>();
        s.isActive = [] { return true; };
        // Counts the request instead of ending the test process.
        s.terminate = [this] { ++terminations; };
        app = std::make_unique<KelvaroApplication>(std::move(s));
        app->launch();
    }
    void TearDown() override
    {
        // The application goes first, while the settings and the folder still exist. Events it
        // left behind are then processed, so they do not reach the next test.
        app.reset();
        QCoreApplication::processEvents();
    }
    StatusPanel* panel() const
    {
        // Null if the content is not a StatusPanel. Opening the popover again makes a new panel,
        // so fetch the pointer anew after each toggle.
        return qobject_cast<StatusPanel*>(app->status().statusItem()->popover()->content());
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::vector<FakeHotKeyRegistrar::Combination> heldElsewhere;
    FakeHotKeyRegistrar* keys = nullptr;
    FakeScreenSource* screens = nullptr;
    FakeOverlay* overlay = nullptr;
    int terminations = 0;
    // Declared last, so it is destroyed before everything it uses even without the reset in
    // TearDown().
    std::unique_ptr<KelvaroApplication> app;
};

TEST_F(WidgetStatusItem, TogglingOpensAFreshPanelEachTimeAndClosesIt)
{
    ASSERT_NE(app->status().statusItem(), nullptr);
    app->status().toggleStatusPanel();
    ASSERT_TRUE(app->status().statusItem()->isPanelShown());
    StatusPanel* first = panel();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(app->status().statusItem()->popover()->size(), QSize(340, 420));
    // Both values are moved off their defaults, so a panel that was reused would show in the last
    // two checks.
    first->setQuery(QStringLiteral("abc"));
    first->setFavoritesOnly(true);

    app->status().toggleStatusPanel();
    EXPECT_FALSE(app->status().statusItem()->isPanelShown());

    app->status().toggleStatusPanel();
    ASSERT_TRUE(app->status().statusItem()->isPanelShown());
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->query(), QString());
    EXPECT_FALSE(panel()->favoritesOnly());
}

TEST_F(WidgetStatusItem, ThePanelsCaptureButtonClosesThePopoverAndStartsTheCapture)
{
    app->status().toggleStatusPanel();
    ASSERT_NE(panel(), nullptr);
    // Sends the signal directly, without going through the button itself.
    emit panel()->captureRequested(CaptureMode::window);
    EXPECT_FALSE(app->status().statusItem()->isPanelShown());
    EXPECT_TRUE(app->activeCapture().has_value());
    // The window capture first asks for the list of windows. The request stays unanswered, so the
    // capture is still active here.
    EXPECT_EQ(screens->windowRequests.size(), 1u);
}

TEST_F(WidgetStatusItem, HintsNameOnlyRegisteredKeysAndTheMenuStartsMarkupCaptures)
{
    // The window capture's only default combination is taken by another program.
    app.reset();
    for (const ShortcutBinding& b : bindings(Shortcut::window))
        heldElsewhere.emplace_back(b.keyCode, b.modifierFlags);
    // Launches again with the new list of taken keys. The first application had to be gone,
    // because this call replaces the settings it borrowed.
    SetUp();

    const auto hints = app->status().keyboardHints();
    // Hints use the key symbols, while the menu spells out the same combination as Ctrl+Shift+A.
    EXPECT_EQ(hints.at(CaptureMode::region), QStringLiteral("⇧⌘A"));
    EXPECT_FALSE(hints.contains(CaptureMode::window));
    EXPECT_EQ(hints.at(CaptureMode::display), QStringLiteral("⌥⌘8"));

    app->status().toggleStatusPanel();
    ASSERT_NE(panel(), nullptr);
    // Without a registered key the tooltip is the bare title, with no trailing spaces.
    EXPECT_EQ(panel()->captureTooltip(CaptureMode::window), QStringLiteral("窗口截图"));
    EXPECT_EQ(panel()->captureTooltip(CaptureMode::region), QStringLiteral("区域截图  ⇧⌘A"));

    // A menu item runs its capture; the popover closes first.
    app->status().runStatusMenuAction(StatusMenuAction::of(MarkupTool::text));
    EXPECT_FALSE(app->status().statusItem()->isPanelShown());
    // Left unanswered on purpose: the capture must still be running when the next choice arrives.
    ASSERT_EQ(screens->backdropRequests.size(), 1u);
    // A second choice while the capture runs is ignored by the capture start.
    app->status().runStatusMenuAction(StatusMenuAction::of(Shortcut::region));
    EXPECT_EQ(screens->backdropRequests.size(), 1u);
}

TEST_F(WidgetStatusItem, QuitFromTheMenuAndThePanelEndsTheProgram)
{
    app->status().perform(StatusUtility::closePins); // no pin open: nothing happens
    EXPECT_EQ(terminations, 0);
    app->status().runStatusMenuAction(StatusMenuAction::of(StatusMenuAction::Kind::quit));
    EXPECT_EQ(terminations, 1);
}

TEST_F(WidgetStatusItem, AboutOpensOnePanelWithoutALoopOfItsOwn)
{
    app->status().toggleStatusPanel();
    app->status().showAbout();
    EXPECT_FALSE(app->status().statusItem()->isPanelShown());
    QWidget* about = app->status().aboutPanel();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    // The other way to ask for the panel must find the one already open.
    app->status().perform(StatusUtility::about);
    EXPECT_EQ(app->status().aboutPanel(), about);
    about->close();
    // The closed panel is deleted through a posted event, which is sent here by its type so that
    // the pointer clears before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->status().aboutPanel(), nullptr);
}

TEST_F(WidgetStatusItem, TheClickThatClosedThePopoverDoesNotReopenItAndSuperOpensTheMenu)
{
    StatusItem* item = app->status().statusItem();
    item->handleClick(Qt::NoModifier);
    ASSERT_TRUE(item->isPanelShown());
    // A click outside a popup closes it first; on the icon, the same click then arrives.
    item->popover()->close();
    // Must count as the click that closed the popover, or the icon could never be used to close
    // it.
    item->handleClick(Qt::NoModifier);
    EXPECT_FALSE(item->isPanelShown());

    // The toggle still opens the panel straight after the ignored click, as that rule concerns
    // clicks on the icon only.
    app->status().toggleStatusPanel();
    ASSERT_TRUE(item->isPanelShown());
    QTest::keyClick(item->popover(), Qt::Key_Escape);
    EXPECT_FALSE(item->isPanelShown());

    app->status().toggleStatusPanel();
    // Qt reports the Super key as the Meta modifier. The open popover has to give way to the menu.
    item->handleClick(Qt::MetaModifier);
    EXPECT_FALSE(item->isPanelShown());
    EXPECT_TRUE(item->menu()->isVisible());
    EXPECT_EQ(item->menu()->actions().size(), 21); // filled as it opened
    item->menu()->close();
}

TEST_F(WidgetStatusItem, OneSettingsWindowRecordsTheProgramsOwnKeys)
{
    app->showShortcutSettings();
    // Clears itself when the window is deleted, which is how the end of this test sees the
    // deletion.
    QPointer<ShortcutSettingsWindow> window = app->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("霁图 · 快捷键设置"));
    QApplication::setActiveWindow(window);
    // Activation comes from the window system later, so the test waits for it before sending keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Ctrl+, in the window brings the same one forward.
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(app->shortcutSettingsWindow(), window);

    // While a row records, Ctrl+Q is a combination to judge, not the quit key.
    QTest::mouseClick(window->view()->keyButton(Shortcut::gif), Qt::LeftButton);
    ASSERT_EQ(app->shortcuts().recording(), std::optional<Shortcut>(Shortcut::gif));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(terminations, 0);
    // The combination is judged and refused with an error, and the recording goes on, as the check
    // after the next key shows.
    EXPECT_TRUE(app->shortcuts().recordingError().has_value());
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(app->shortcuts().recording(), std::optional<Shortcut>(Shortcut::gif));

    // Closing ends the recording and forgets the window; the next request builds a new one.
    window->close();
    EXPECT_FALSE(app->shortcuts().recording());
    // The window is deleted some time after close(), so events run until the pointer is null.
    QTRY_VERIFY(window.isNull());
    EXPECT_EQ(app->shortcutSettingsWindow(), nullptr);
    app->showShortcutSettings();
    EXPECT_NE(app->shortcutSettingsWindow(), nullptr);
}
