#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <initializer_list>

namespace kelvaro::test {

// Keycodes of Xvfb's default (evdev) keymap.
constexpr xcb_keycode_t kSuperL = 133, kShiftL = 50, kAltL = 64, kControlL = 37, kNumLock = 77, kEscape = 9,
                        kA = 38, kG = 42, kJ = 44, kK = 45, kQ = 24, kTwo = 11, kThree = 12, kEight = 17,
                        kSpace = 65, kReturn = 36, kTab = 23;

// Another program on the same display: it holds grabs and types through XTest.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool ok() const;
    xcb_connection_t* connection() const { return c_; }

    // A passive grab of the key on the root window; false when another client holds it.
    bool grab(xcb_keycode_t key, std::uint16_t modifiers);
    // A press is delayed by the server by a millisecond: hands never press a key within the
    // millisecond of its release, and a release and press with one timestamp is auto-repeat.
    void key(xcb_keycode_t key, bool press);
    // Holds the modifiers, taps the key, and lets the modifiers go.
    void chord(std::initializer_list<xcb_keycode_t> modifiers, xcb_keycode_t key);
    void tap(xcb_keycode_t key);
    // Moves the pointer to a root position (pixels) and clicks the left button there.
    void click(int x, int y);
    void sync();

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// Waits until the server has handled every request the application sent, so that another
// client's next request sees their effect.
void syncApplication();

// A mark in the stream of events the application receives. Another client's message sent
// after its key presses reaches the application after them; once it has been read, the calls
// those presses queued (and a regrab scheduled by a mapping change) run before the two queued
// here. Tests wait on this instead of on the clock.
class EventFence : public QAbstractNativeEventFilter {
public:
    EventFence();
    ~EventFence() override;

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override;
    // Waits until the application has handled everything `client` caused so far.
    bool pass(xcb_connection_t* client);

private:
    xcb_window_t window_ = 0;
    std::uint32_t sent_ = 0, seen_ = 0;
};

} // namespace kelvaro::test
