#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace kelvaro::test {

// Bits of the functions word of _MOTIF_WM_HINTS.
enum MotifFunction : std::uint32_t {
    motifResize = 2,
    motifMove = 4,
    motifMinimize = 8,
    motifMaximize = 16,
    motifClose = 32,
};

// A top-level window of this process as the X server and the window manager see it.
class ManagedWindow {
public:
    explicit ManagedWindow(const QWidget& window);

    xcb_window_t id() const { return id_; }
    // The frame the manager put around the window (left, top, right, bottom); none before it
    // has framed the window.
    std::optional<QMargins> frameExtents() const;
    // The functions word of _MOTIF_WM_HINTS; none when the window sets no functions.
    std::optional<std::uint32_t> motifFunctions() const;
    // What the manager lets the user do with the window (_NET_WM_ALLOWED_ACTIONS), as names
    // such as "_NET_WM_ACTION_CLOSE".
    QList<QByteArray> allowedActions() const;
    // The window's own rectangle on the root window, in pixels, as the server has it.
    QRect rootRect() const;
    // Waits until the manager has framed the window and lists what it allows.
    bool waitUntilManaged() const;

private:
    std::vector<std::uint32_t> cardinals(const char* property) const;

    xcb_window_t id_;
};

} // namespace kelvaro::test
