/*
 * Plays a second X client that grabs and fakes input, and tells a test when the application has
 * dealt with the results. Input goes out on the client's own connection and ends in a round trip.
 * EventFence then sends a numbered message on that same connection, sees it arrive in the native
 * event filter and lets the Qt queue run.
 */
#include "support/x11keys.h"

#include "platform/x11.h"

#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace kelvaro::test {

OtherClient::OtherClient() : c_(xcb_connect(nullptr, nullptr))
{
    root_ = x11::rootWindow(c_);
}

OtherClient::~OtherClient()
{
    xcb_disconnect(c_);
}

bool OtherClient::ok() const
{
    return !xcb_connection_has_error(c_) && root_;
}

bool OtherClient::grab(xcb_keycode_t key, std::uint16_t modifiers)
{
    // The checked request waits for the server's verdict; a null error means the grab was granted.
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_grab_key_checked(c_, 0, root_, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return !error;
}

void OtherClient::key(xcb_keycode_t key, bool press)
{
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, press ? 1 : XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    sync();
}

void OtherClient::chord(std::initializer_list<xcb_keycode_t> modifiers, xcb_keycode_t key)
{
    for (auto m : modifiers)
        this->key(m, true);
    this->key(key, true);
    this->key(key, false);
    for (auto m : modifiers)
        this->key(m, false);
}

void OtherClient::tap(xcb_keycode_t key)
{
    this->key(key, true);
    this->key(key, false);
}

void OtherClient::click(int x, int y)
{
    // Detail 0 makes the motion absolute, so x and y are root coordinates, not an offset.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y),
                        0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
}

void OtherClient::sync()
{
    // The server answers a connection's requests in order, so any reply proves the earlier ones
    // were processed. The focus itself is of no interest.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void syncApplication()
{
    xcb_connection_t* c = x11::connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

EventFence::EventFence()
{
    xcb_connection_t* c = x11::connection();
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x11::rootWindow(c), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The window must exist on the server before another connection sends to it, as order holds
    // only within one connection.
    syncApplication();
    qApp->installNativeEventFilter(this);
}

EventFence::~EventFence()
{
    qApp->removeNativeEventFilter(this);
    xcb_destroy_window(x11::connection(), window_);
    xcb_flush(x11::connection());
}

bool EventFence::nativeEventFilter(const QByteArray&, void* message, qintptr*)
{
    const auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (m->window != window_)
        return false;
    // Returning true keeps the mark from Qt's own event handling.
    seen_ = m->data.data32[0];
    return true;
}

bool EventFence::pass(xcb_connection_t* client)
{
    // Marks start at 1, so the initial 0 never matches. If pass 1 times out and its mark arrives
    // during pass 2, 1 is not 2 and the wait goes on.
    const std::uint32_t mark = ++sent_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = XCB_ATOM_INTEGER;
    message.data.data32[0] = mark;
    // With an empty event mask the server delivers to the client that created the window, here the
    // application.
    xcb_send_event(client, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
    if (!QTest::qWaitFor([&] { return seen_ == mark; }, 20000))
        return false;
    // Shared ownership lets the two callbacks run safely after a timeout has ended this call.
    auto queued = std::make_shared<int>(0);
    QMetaObject::invokeMethod(
        qApp, [queued] { ++*queued; }, Qt::QueuedConnection);
    // Posted calls and zero timers are separate queues in Qt, so one callback goes through each
    // and both must have run.
    QTimer::singleShot(0, qApp, [queued] { ++*queued; });
    return QTest::qWaitFor([&] { return *queued == 2; }, 20000);
}

} // namespace kelvaro::test
