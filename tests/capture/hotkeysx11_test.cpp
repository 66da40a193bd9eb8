#include "capture/hotkeys.h"
#include "capture/shortcutrecorder.h"
#include "platform/hotkeyregistrar.h"
#include "platform/x11.h"
#include "support/x11keys.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Counts the presses of one keycode that reach the application, repeats included.
class PressCounter : public QAbstractNativeEventFilter {
public:
    explicit PressCounter(xcb_keycode_t key) : key_(key) { qApp->installNativeEventFilter(this); }
    ~PressCounter() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
            reinterpret_cast<const xcb_key_press_event_t*>(event)->detail == key_)
            ++count;
        return false;
    }
    int count = 0;

private:
    xcb_keycode_t key_;
};

class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x11::connection())
            GTEST_SKIP() << "needs the xcb platform";
        ASSERT_TRUE(other.ok());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        fence = std::make_unique<EventFence>();
    }

    HotKeys& start()
    {
        hotKeys = std::make_unique<HotKeys>(
            settings.get(), std::make_unique<X11HotKeyRegistrar>(), [this](Shortcut s) {
                pressed.push_back(s);
                onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
                if (action)
                    action();
            });
        hotKeys->start();
        EXPECT_TRUE(hotKeys->isStarted());
        return *hotKeys;
    }

    // Lets the keyboard notifications of the first typed key (the server switches to the test
    // keyboard device) and the regrab they cause pass, so that none falls inside a test's hold.
    void settle()
    {
        other.tap(kShiftL);
        ASSERT_TRUE(fence->pass(other.connection()));
    }

    // Lets every key the other client typed so far reach the actions, then counts them.
    void expectPresses(std::size_t count)
    {
        ASSERT_TRUE(fence->pass(other.connection()));
        EXPECT_EQ(pressed.size(), count);
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    OtherClient other;
    std::unique_ptr<HotKeys> hotKeys;
    std::unique_ptr<EventFence> fence;
    std::vector<Shortcut> pressed;
    std::function<void()> action; // runs after each press is counted
    bool onGuiThread = true;
};

} // namespace

TEST_F(X11HotKeys, TakenDefaultFallsBackAndPressesArriveOnce)
{
    ASSERT_TRUE(other.grab(kA, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL)); // ⇧⌘A elsewhere
    auto& keys = start();
    EXPECT_EQ(keys.binding(Shortcut::region), (ShortcutBinding{19, "2", 0x60000}));

    other.chord({kSuperL, kShiftL}, kTwo);
    expectPresses(1);
    EXPECT_EQ(pressed.back(), Shortcut::region);

    // Num Lock on changes the event state; the press still counts.
    other.tap(kNumLock);
    other.chord({kSuperL, kShiftL}, kTwo);
    other.tap(kNumLock);
    expectPresses(2);

    // Held down: the server repeats the key, and XTest presses it again; one action.
    PressCounter counter(kTwo);
    other.key(kSuperL, true);
    other.key(kShiftL, true);
    other.key(kTwo, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.count > 1; }, 20000)); // the server repeats it
    other.key(kTwo, true);
    other.key(kTwo, false);
    other.key(kShiftL, false);
    other.key(kSuperL, false);
    expectPresses(3);
    EXPECT_EQ(pressed, std::vector<Shortcut>(3, Shortcut::region));
    EXPECT_TRUE(onGuiThread);
}

TEST_F(X11HotKeys, AssigningACombinationHeldElsewhereIsOccupied)
{
    // Only the Caps Lock variant is taken: the grabs already made are undone.
    ASSERT_TRUE(other.grab(kK, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK));
    auto& keys = start();
    const auto before = keys.keys();
    try {
        keys.assign({40, "k", 0x180000}, Shortcut::window); // ⌥⌘K
        ADD_FAILURE() << "assigned a combination another client holds";
    } catch (const ShortcutError& e) {
        EXPECT_EQ(e.errorDescription(), "这个组合键已被系统或其他应用占用。");
    }
    EXPECT_EQ(keys.keys(), before);
    EXPECT_TRUE(keys.overrides().empty());
    syncApplication();
    EXPECT_TRUE(other.grab(kK, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));

    // Our own grabs are released on stop.
    keys.stop();
    syncApplication();
    EXPECT_TRUE(other.grab(kThree, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT));
}

TEST_F(X11HotKeys, ModifierMapChangesGrabAgain)
{
    auto& keys = start();
    ASSERT_EQ(keys.binding(Shortcut::window)->label(), "⌃⇧3");

    // Move Super from Mod4 to Mod3, as a desktop's keyboard settings might.
    xcb_connection_t* c = other.connection();
    const auto original = x11::reply(c, xcb_get_modifier_mapping_reply, xcb_get_modifier_mapping(c));
    ASSERT_TRUE(original);
    const int perModifier = original->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(original.get());
    std::vector<xcb_keycode_t> saved(codes, codes + 8 * perModifier);
    std::vector<xcb_keycode_t> moved = saved;
    for (int i = 0; i < perModifier; ++i) {
        moved[5 * perModifier + i] = saved[6 * perModifier + i];
        moved[6 * perModifier + i] = 0;
    }
    auto setMap = [&](const std::vector<xcb_keycode_t>& map) {
        const auto reply = x11::reply(c, xcb_set_modifier_mapping_reply,
                                      xcb_set_modifier_mapping(c, perModifier, map.data()));
        return reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
    };
    ASSERT_TRUE(setMap(moved));
    struct Restore {
        std::function<void()> f;
        ~Restore() { f(); }
    } restore{[&] { setMap(saved); }};

    ASSERT_TRUE(fence->pass(c)); // the mapping notifications reach us and the keys are grabbed again
    other.chord({kSuperL, kShiftL}, kThree);
    expectPresses(1);
    EXPECT_EQ(pressed, std::vector<Shortcut>{Shortcut::window});
}

TEST_F(X11HotKeys, CaptureEscapeIsAGrabOfItsOwn)
{
    auto& keys = start();
    int cancelled = 0;
    keys.registerCaptureEscape([&] { ++cancelled; });
    ASSERT_TRUE(keys.hasCaptureEscape());
    EXPECT_FALSE(other.grab(9, 0)); // Escape is ours now
    other.tap(9);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled == 1; }, 20000));
    keys.unregisterCaptureEscape();
    syncApplication();
    EXPECT_TRUE(other.grab(9, 0));
    EXPECT_TRUE(pressed.empty());
}

TEST_F(X11HotKeys, RecordingTranslatesPhysicalKeys)
{
    auto& keys = start();
    QWidget window;
    auto* edit = new QLineEdit(&window);
    new ShortcutRecorder(&keys, &window);
    window.show();
    window.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    keys.setRecording(Shortcut::window);
    other.tap(71); // F5 alone
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.recording(); }, 20000));
    EXPECT_EQ(keys.binding(Shortcut::window), (ShortcutBinding{96, QString(QChar(0xF708)), 0}));

    keys.setRecording(Shortcut::gif);
    other.chord({kAltL, kControlL}, kK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.recording(); }, 20000));
    EXPECT_EQ(keys.binding(Shortcut::gif), (ShortcutBinding{40, "k", 0x180000}));
    EXPECT_FALSE(keys.recordingError());
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(pressed.empty());
}

TEST_F(X11HotKeys, AReleaseDuringAnOverlaysGrabEndsTheHold)
{
    ASSERT_EQ(start().binding(Shortcut::region)->label(), "⇧⌘A");
    settle();
    // The action opens an overlay that takes the keyboard while the hot key is still down, so
    // the server reports the key's release to the overlay instead of the root window.
    xcb_connection_t* c = x11::connection();
    xcb_window_t overlay = 0;
    std::uint8_t grabStatus = XCB_GRAB_STATUS_NOT_VIEWABLE;
    action = [&] {
        if (overlay)
            return;
        overlay = xcb_generate_id(c);
        const std::uint32_t values[] = {1}; // override-redirect
        xcb_create_window(c, XCB_COPY_FROM_PARENT, overlay, x11::rootWindow(c), 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(c, overlay);
        if (const auto reply = x11::reply(
                c, xcb_grab_keyboard_reply,
                xcb_grab_keyboard(c, 0, overlay, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)))
            grabStatus = reply->status;
    };

    other.key(kControlL, true);
    other.key(kShiftL, true);
    other.key(kA, true);
    expectPresses(1);
    EXPECT_EQ(grabStatus, XCB_GRAB_STATUS_SUCCESS);
    other.key(kA, false);
    other.key(kShiftL, false);
    other.key(kControlL, false);
    ASSERT_TRUE(fence->pass(other.connection()));

    // The overlay closes; the next press is a new one.
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_destroy_window(c, overlay);
    syncApplication();
    other.chord({kControlL, kShiftL}, kA);
    expectPresses(2);
    EXPECT_EQ(pressed, std::vector<Shortcut>(2, Shortcut::region));
}

TEST_F(X11HotKeys, AKeyHeldAcrossARegrabStaysHeld)
{
    ASSERT_EQ(start().binding(Shortcut::region)->label(), "⇧⌘A");
    settle();
    other.key(kControlL, true);
    other.key(kShiftL, true);
    other.key(kA, true);
    expectPresses(1);

    // A keyboard mapping change (as a new keyboard device brings) grabs everything again
    // while the key is still down. Writing a key's own symbols back is enough to notify.
    xcb_connection_t* c = other.connection();
    const xcb_keycode_t unrelated = 200;
    const auto mapping =
        x11::reply(c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c, unrelated, 1));
    ASSERT_TRUE(mapping);
    xcb_change_keyboard_mapping(c, 1, unrelated, mapping->keysyms_per_keycode,
                                xcb_get_keyboard_mapping_keysyms(mapping.get()));
    ASSERT_TRUE(fence->pass(c));

    // The server keeps repeating the key: still one press.
    PressCounter repeats(kA);
    EXPECT_TRUE(QTest::qWaitFor([&] { return repeats.count > 0; }, 20000));
    expectPresses(1);
    other.key(kA, false);
    other.key(kShiftL, false);
    other.key(kControlL, false);

    other.chord({kControlL, kShiftL}, kA);
    expectPresses(2);
}

TEST_F(X11HotKeys, NoPressIsLostToAMappingChangeThatLeavesOurKeys)
{
    // The last action's key: after a change, the keys are taken again one after another.
    ASSERT_EQ(start().binding(Shortcut::ocr)->label(), "⌥⌘5");
    settle();
    constexpr xcb_keycode_t kFive = 14;
    // Another program maps a spare key before each chord, as a typing tool does for a symbol
    // the layout lacks, while the application handles the notifications of the earlier ones.
    constexpr int kChords = 60;
    std::atomic<bool> typed = false;
    std::thread typist([&] {
        OtherClient hands;
        xcb_connection_t* c = hands.connection();
        const xcb_keycode_t spare = 200;
        const auto mapping =
            x11::reply(c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c, spare, 1));
        for (int i = 0; mapping && i < kChords; ++i) {
            xcb_change_keyboard_mapping(c, 1, spare, mapping->keysyms_per_keycode,
                                        xcb_get_keyboard_mapping_keysyms(mapping.get()));
            hands.chord({kControlL, kAltL}, kFive);
        }
        typed = true;
    });
    const bool done = QTest::qWaitFor([&] { return typed.load(); }, 120000);
    typist.join();
    ASSERT_TRUE(done);
    expectPresses(kChords);
}
