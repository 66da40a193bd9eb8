#include "platform/hotkeyregistrar.h"

#include "platform/x11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace kelvaro {

Q_LOGGING_CATEGORY(lcHotKeys, "kelvaro.hotkeys", QtWarningMsg)

namespace {
// XKB event kinds (xkbType) that change the keyboard mapping.
constexpr std::uint8_t xkbNewKeyboardNotify = 0, xkbMapNotify = 1;

struct KeyEvent {
    const xcb_key_press_event_t& key;
};

QDebug operator<<(QDebug d, KeyEvent e)
{
    QDebugStateSaver saver(d);
    d.nospace().noquote() << ((e.key.response_type & 0x7f) == XCB_KEY_PRESS ? "press" : "release")
                          << " keycode " << e.key.detail << " state 0x" << Qt::hex << e.key.state << Qt::dec
                          << " time " << e.key.time << " window 0x" << Qt::hex << e.key.event;
    return d;
}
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

std::uint16_t X11HotKeyRegistrar::variants(std::uint16_t mask, std::uint16_t numLock,
                                           std::uint16_t out[4]) const
{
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
    const std::uint16_t n = variants(g.mask, keymap_.numLockMask(), masks);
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
    const std::uint16_t n = variants(g.mask, keymap_.numLockMask(), masks);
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
    // A key held through the change is still the same press: its auto-repeat must not count
    // again. An active grab outlives the change, so its release still reaches the root; the
    // server's key state only drops keys whose release went past us.
    if (!held_.empty()) {
        if (const auto keys = x11::reply(connection_, xcb_query_keymap_reply, xcb_query_keymap(connection_)))
            std::erase_if(held_, [&](xcb_keycode_t k) { return !(keys->keys[k / 8] & (1 << (k % 8))); });
    }
    Keymap keymap = Keymap::fromServer(connection_);
    if (keymap.isEmpty())
        return;
    // The server announces changes that leave our keys where they were (another program
    // mapping a spare key to type a symbol, the switch to another keyboard device); ungrabbing
    // then would leave a moment in which a press of ours reaches the focused window instead.
    const std::uint16_t oldNumLock = keymap_.numLockMask();
    const bool numLockMoved = keymap.numLockMask() != oldNumLock;
    std::vector<std::pair<std::uint32_t, Grab>> moved; // with their old grabs
    for (auto& [id, g] : grabs_) {
        const auto keycode = keymap.keycode(g.keyCode);
        const auto mask = keymap.modifierMask(g.modifierFlags);
        if (g.active && !numLockMoved && keycode == g.keycode && mask == g.mask)
            continue;
        moved.emplace_back(id, g);
        g.active = false;
    }
    keymap_ = std::move(keymap);
    qCDebug(lcHotKeys) << "keyboard map changed;" << moved.size() << "of" << grabs_.size() << "keys move";
    if (moved.empty())
        return;
    // The new grabs first, then the old ones no grab holds now.
    for (auto& [id, old] : moved)
        grab(grabs_.at(id)); // a combination the new map cannot hold stays inactive until the next change
    for (const auto& [id, old] : moved) {
        if (!old.active)
            continue;
        std::uint16_t masks[4];
        const std::uint16_t n = variants(old.mask, oldNumLock, masks);
        for (std::uint16_t i = 0; i < n; ++i) {
            const bool held = std::any_of(grabs_.begin(), grabs_.end(), [&](const auto& entry) {
                const Grab& g = entry.second;
                if (!g.active || g.keycode != old.keycode)
                    return false;
                std::uint16_t now[4];
                const std::uint16_t k = variants(g.mask, keymap_.numLockMask(), now);
                return std::find(now, now + k, masks[i]) != now + k;
            });
            if (!held)
                xcb_ungrab_key(connection_, old.keycode, root_, masks[i]);
        }
    }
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
            qCDebug(lcHotKeys) << "keyboard map change announced";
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
            qCDebug(lcHotKeys) << KeyEvent{*key} << "ends a hot key's press";
            return false;
        }
        // While a window of ours holds the keyboard (a menu, the status popover, a capture's
        // overlay, review or colour picker), the root's passive grabs stay idle and the press
        // comes to that window instead. A combination with modifiers is a hot key there too;
        // plain keys (a running capture's Escape) belong to the window. The release may go to
        // another client once the window has closed, so the key is not counted as held.
        if (type == XCB_KEY_PRESS && !held_.count(key->detail) && isOwnWindow(key->event)) {
            if (const auto id = grabbedID(*key); id && grabs_.at(*id).mask != 0) {
                qCDebug(lcHotKeys) << KeyEvent{*key} << "to a window of ours holding the keyboard: hot key"
                                   << *id;
                emit pressed(*id);
                return true;
            }
        }
        qCDebug(lcHotKeys) << KeyEvent{*key} << "left to the window";
        return false;
    }

    if (type == XCB_KEY_RELEASE) {
        if (!held_.erase(key->detail)) {
            qCDebug(lcHotKeys) << KeyEvent{*key} << "not a hot key's";
            return false;
        }
        lastReleased_ = key->detail;
        lastReleaseTime_ = key->time;
        qCDebug(lcHotKeys) << KeyEvent{*key} << "ends a hot key's press";
        return true;
    }

    const auto id = grabbedID(*key);
    if (!id) {
        qCDebug(lcHotKeys) << KeyEvent{*key} << "matches no hot key";
        return false;
    }
    // Auto-repeat comes as release and press with the same time, or as presses alone.
    const bool repeat =
        held_.count(key->detail) || (lastReleased_ == key->detail && lastReleaseTime_ == key->time);
    held_.insert(key->detail);
    qCDebug(lcHotKeys) << KeyEvent{*key} << (repeat ? "repeats hot key" : "is hot key") << *id;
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

bool X11HotKeyRegistrar::isOwnWindow(xcb_window_t window)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(), [window](const QWindow* w) {
        return w->handle() && xcb_window_t(w->winId()) == window;
    });
}

} // namespace kelvaro
