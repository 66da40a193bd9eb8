#pragma once

#include "platform/keymap.h"

#include <QAbstractNativeEventFilter>
#include <QLoggingCategory>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace kelvaro {

// Every key event the hot keys receive and what became of it ("kelvaro.hotkeys.debug=true"
// in QT_LOGGING_RULES shows them).
Q_DECLARE_LOGGING_CATEGORY(lcHotKeys)

// System-wide key combinations. Keys are given in the stored form (macOS virtual key code,
// AppKit modifier flags) and identified by ids the caller chooses and never reuses.
class HotKeyRegistrar : public QObject {
    Q_OBJECT

public:
    enum class Status { registered, occupied, unavailable };

    using QObject::QObject;

    // Starts listening for presses; false when hot keys cannot work here.
    virtual bool install() = 0;
    // Releases every key and stops listening.
    virtual void uninstall() = 0;
    virtual bool isInstalled() const = 0;

    // `occupied` when another program (or another id of ours) holds the combination,
    // `unavailable` for any other refusal.
    virtual Status registerKey(std::uint32_t id, std::uint32_t keyCode, std::uint64_t modifierFlags) = 0;
    virtual void unregisterKey(std::uint32_t id) = 0;

    // A key event of one of our windows in the stored form.
    virtual KeyStroke keyStroke(const QKeyEvent& event) const { return keyStrokeFromQt(event); }
    // What the key of a stored key code types without modifiers, in the stored form; empty for
    // a key code no key has.
    virtual QString keyCharacters(std::uint32_t keyCode) const;

signals:
    // Once per physical press (auto-repeat does not count), on the GUI thread.
    void pressed(std::uint32_t id);
};

// Passive grabs on the root window of Qt's own X connection. Each combination is grabbed
// four times (with and without Caps Lock and Num Lock) so the locks do not get in the way.
class X11HotKeyRegistrar : public HotKeyRegistrar, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11HotKeyRegistrar(QObject* parent = nullptr);
    ~X11HotKeyRegistrar() override;

    bool install() override;
    void uninstall() override;
    bool isInstalled() const override { return connection_ != nullptr; }
    Status registerKey(std::uint32_t id, std::uint32_t keyCode, std::uint64_t modifierFlags) override;
    void unregisterKey(std::uint32_t id) override;
    KeyStroke keyStroke(const QKeyEvent& event) const override;
    QString keyCharacters(std::uint32_t keyCode) const override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        std::uint32_t keyCode;
        std::uint64_t modifierFlags;
        xcb_keycode_t keycode = 0;
        std::uint16_t mask = 0;
        bool active = false; // grabbed now; false after a mapping change made it impossible
    };

    Status grab(Grab& grab);
    void ungrab(const Grab& grab);
    std::uint16_t variants(std::uint16_t mask, std::uint16_t numLock, std::uint16_t out[4]) const;
    // After a keyboard mapping change: grabs again those combinations the new map puts on
    // other keys or modifiers, each new grab before the old one goes.
    void regrabAll();
    // The id whose combination `key` is, if any.
    std::optional<std::uint32_t> grabbedID(const xcb_key_press_event_t& key) const;
    // Whether `window` is one of this program's top-level windows.
    static bool isOwnWindow(xcb_window_t window);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint8_t xkbFirstEvent_ = 0;
    Keymap keymap_;
    std::map<std::uint32_t, Grab> grabs_;
    std::set<xcb_keycode_t> held_;
    xcb_keycode_t lastReleased_ = 0;
    xcb_timestamp_t lastReleaseTime_ = 0;
    bool regrabPending_ = false;
};

} // namespace kelvaro
