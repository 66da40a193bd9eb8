#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>

namespace kelvaro {

// Follows the owner of a manager selection of the screen (a system tray owns
// "_NET_SYSTEM_TRAY_S<n>") through XFixes selection events on Qt's connection: a tray that
// starts after the program, or restarts, is seen as it takes the selection.
class ManagerSelectionWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // `prefix` is the selection's name without the screen number.
    explicit ManagerSelectionWatch(const QByteArray& prefix, QObject* parent = nullptr);
    ~ManagerSelectionWatch() override;

    // False off X11 or without XFixes: then no change is ever reported.
    bool isWatching() const { return connection_ != nullptr; }
    // The owner now (a round trip), 0 when none.
    xcb_window_t owner() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // Another window took the selection (`owner`), or its owner went away (0). Emitted from
    // inside Qt's event handling: receivers that change windows connect queued.
    void ownerChanged(xcb_window_t owner);

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t selection_ = 0;
    std::uint8_t notifyEvent_ = 0;
};

} // namespace kelvaro
