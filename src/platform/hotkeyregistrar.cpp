#include "platform/hotkeyregistrar.h"

#include "platform/x11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace kelvaro {

namespace {
// XKB event kinds (xkbType) that change the keyboard mapping.
constexpr std::uint8_t xkbNewKeyboardNotify = 0, xkbMapNotify = 1;
} // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(QObject* parent) : HotKeyRegistrar(parent) {}

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    uninstall();
}

bool X11HotKeyRegistrar::install()
{
    if (connection_)
        return true;
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    if (!c || !root)
        return false;
    Keymap keymap = Keymap::fromServer(c);
    if (keymap.isEmpty())
        return false;
    connection_ = c;
    root_ = root;
    keymap_ = std::move(keymap);
    // Layout switches reach an XKB client as XKB notifications instead of MappingNotify.
    // (xcb/xkb.h does not compile as C++, hence the query by name.)
    static const char xkbName[] = "XKEYBOARD";
    const auto xkb =
        x11::reply(c, xcb_query_extension_reply, xcb_query_extension(c, sizeof xkbName - 1, xkbName));
    xkbFirstEvent_ = xkb && xkb->present ? xkb->first_event : 0;
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

void X11HotKeyRegistrar::uninstall()
{
    if (!connection_)
        return;
    // Once Qt has closed its connection the server has dropped the grabs with it.
    if (x11::connection() == connection_) {
        for (const auto& [id, g] : grabs_)
            ungrab(g);
        xcb_flush(connection_);
    }
    grabs_.clear();
    held_.clear();
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    connection_ = nullptr;
    root_ = 0;
}

std::uint16_t X11HotKeyRegistrar::variants(std::uint16_t mask, std::uint16_t out[4]) const
{
    const std::uint16_t numLock = keymap_.numLockMask();
    std::uint16_t n = 0;
    for (const std::uint16_t extra : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), numLock,
                                      std::uint16_t(XCB_MOD_MASK_LOCK | numLock)}) {
        const std::uint16_t m = mask | extra;
        if (std::find(out, out + n, m) == out + n)
            out[n++] = m;
    }
    return n;
}

HotKeyRegistrar::Status X11HotKeyRegistrar::grab(Grab& g)
{
    g.active = false;
    const auto keycode = keymap_.keycode(g.keyCode);
    const auto mask = keymap_.modifierMask(g.modifierFlags);
    if (!keycode || !mask)
        return Status::unavailable;
    g.keycode = *keycode;
    g.mask = *mask;
    // X lets a client grab the same combination twice; two ids must never share one.
    for (const auto& [id, other] : grabs_)
        if (&other != &g && other.active && other.keycode == g.keycode && other.mask == g.mask)
            return Status::occupied;

    std::uint16_t masks[4];
    const std::uint16_t n = variants(g.mask, masks);
    xcb_void_cookie_t cookies[4];
    for (std::uint16_t i = 0; i < n; ++i)
        cookies[i] = xcb_grab_key_checked(connection_, 0, root_, masks[i], g.keycode, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC);
    Status status = Status::registered;
    bool grabbed[4] = {};
    for (std::uint16_t i = 0; i < n; ++i) {
        xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i]);
        grabbed[i] = !error;
        if (error) {
            // BadAccess: another client holds one of the variants.
            if (error->error_code == XCB_ACCESS && status == Status::registered)
                status = Status::occupied;
            else if (error->error_code != XCB_ACCESS)
                status = Status::unavailable;
            std::free(error);
        }
    }
    if (status != Status::registered) {
        for (std::uint16_t i = 0; i < n; ++i)
            if (grabbed[i])
                xcb_ungrab_key(connection_, g.keycode, root_, masks[i]);
        xcb_flush(connection_);
        return status;
    }
    g.active = true;
    return status;
}

void X11HotKeyRegistrar::ungrab(const Grab& g)
{
    if (!g.active)
        return;
    std::uint16_t masks[4];
    const std::uint16_t n = variants(g.mask, masks);
    for (std::uint16_t i = 0; i < n; ++i)
        xcb_ungrab_key(connection_, g.keycode, root_, masks[i]);
}

HotKeyRegistrar::Status X11HotKeyRegistrar::registerKey(std::uint32_t id, std::uint32_t keyCode,
                                                        std::uint64_t modifierFlags)
{
    if (!connection_ || grabs_.count(id))
        return Status::unavailable;
    Grab g{keyCode, modifierFlags};
    const Status status = grab(g);
    if (status == Status::registered)
        grabs_.emplace(id, g);
    return status;
}

void X11HotKeyRegistrar::unregisterKey(std::uint32_t id)
{
    const auto it = grabs_.find(id);
    if (it == grabs_.end())
        return;
    ungrab(it->second);
    held_.erase(it->second.keycode);
    xcb_flush(connection_);
    grabs_.erase(it);
}

QString HotKeyRegistrar::keyCharacters(std::uint32_t keyCode) const
{
    for (const KeyRow& row : keyTable())
        if (row.macKeyCode == keyCode)
            return QString::fromUcs4(&row.character, 1);
    return {};
}

KeyStroke X11HotKeyRegistrar::keyStroke(const QKeyEvent& event) const
{
    return connection_ ? keymap_.keyStroke(event) : keyStrokeFromQt(event);
}

QString X11HotKeyRegistrar::keyCharacters(std::uint32_t keyCode) const
{
    if (const auto keycode = connection_ ? keymap_.keycode(keyCode) : std::nullopt)
        return keymap_.characters(*keycode);
    return HotKeyRegistrar::keyCharacters(keyCode);
}

void X11HotKeyRegistrar::regrabAll()
{
    regrabPending_ = false;
    if (!connection_)
        return;
    // Ungrab with the old keycodes and masks, then resolve everything against the new map.
    for (auto& [id, g] : grabs_) {
        ungrab(g);
        g.active = false;
    }
    // A key held through the change is still the same press: its auto-repeat must not count
    // again. Ungrabbing leaves an active grab alone, so its release still reaches the root; the
    // server's key state only drops keys whose release went past us.
    if (!held_.empty()) {
        if (const auto keys = x11::reply(connection_, xcb_query_keymap_reply, xcb_query_keymap(connection_)))
            std::erase_if(held_, [&](xcb_keycode_t k) { return !(keys->keys[k / 8] & (1 << (k % 8))); });
    }
    if (Keymap keymap = Keymap::fromServer(connection_); !keymap.isEmpty())
        keymap_ = std::move(keymap);
    for (auto& [id, g] : grabs_)
        grab(g); // a combination the new map cannot hold stays inactive until the next change
    xcb_flush(connection_);
}

bool X11HotKeyRegistrar::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!connection_ || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;

    const bool keyboardMapChanged =
        (type == XCB_MAPPING_NOTIFY &&
         reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER) ||
        (xkbFirstEvent_ && type == xkbFirstEvent_ &&
         (event->pad0 == xkbNewKeyboardNotify || event->pad0 == xkbMapNotify));
    if (keyboardMapChanged) {
        // Several notifications arrive for one change; grab again once they are all in.
        if (!regrabPending_) {
            regrabPending_ = true;
            QTimer::singleShot(0, this, [this] { regrabAll(); });
        }
        return false; // Qt needs them too
    }

    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != root_) {
        // A window of ours that took the keyboard while a hot key was down (an overlay opened
        // by the action) receives that key's release; it ends the press all the same.
        if (type == XCB_KEY_RELEASE && held_.erase(key->detail)) {
            lastReleased_ = key->detail;
            lastReleaseTime_ = key->time;
        }
        // While a popup of ours (a menu, the status popover) holds the keyboard, the root's
        // passive grabs stay idle and the press comes to the popup instead. A combination with
        // modifiers is a hot key there too; plain keys (a running capture's Escape) belong to
        // the popup. The release may go to another client once the popup has closed, so the
        // key is not counted as held: a repeat reaches the popup only before the action closed it.
        if (type == XCB_KEY_PRESS && !held_.count(key->detail) && isPopup(key->event)) {
            if (const auto id = grabbedID(*key); id && grabs_.at(*id).mask != 0) {
                emit pressed(*id);
                return true;
            }
        }
        return false;
    }

    if (type == XCB_KEY_RELEASE) {
        if (!held_.erase(key->detail))
            return false;
        lastReleased_ = key->detail;
        lastReleaseTime_ = key->time;
        return true;
    }

    const auto id = grabbedID(*key);
    if (!id)
        return false;
    // Auto-repeat comes as release and press with the same time, or as presses alone.
    const bool repeat =
        held_.count(key->detail) || (lastReleased_ == key->detail && lastReleaseTime_ == key->time);
    held_.insert(key->detail);
    if (!repeat)
        emit pressed(*id);
    return true;
}

std::optional<std::uint32_t> X11HotKeyRegistrar::grabbedID(const xcb_key_press_event_t& key) const
{
    const std::uint16_t relevant = 0xff & ~(XCB_MOD_MASK_LOCK | keymap_.numLockMask());
    for (const auto& [id, g] : grabs_)
        if (g.active && g.keycode == key.detail && g.mask == (key.state & relevant))
            return id;
    return std::nullopt;
}

bool X11HotKeyRegistrar::isPopup(xcb_window_t window)
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [window](const QWindow* w) {
        return w->type() == Qt::Popup && w->handle() && xcb_window_t(w->winId()) == window;
    });
}

} // namespace kelvaro
