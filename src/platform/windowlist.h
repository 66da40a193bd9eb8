#pragma once

#include <xcb/xcb.h>

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvaro {

// One top-level window as the X server and the window manager describe it.
struct WindowRecord {
    enum class Kind { normal, dialog, other };

    std::uint32_t id = 0;             // the client window
    xcb_window_t frame = 0;           // the top-level ancestor (the manager's frame, or the client)
    QRect frameRect;                  // root pixels, decorations (frame extents) included
    std::optional<QString> netWmName; // _NET_WM_NAME
    std::optional<QString> wmName;    // WM_NAME
    std::optional<std::uint32_t> pid; // _NET_WM_PID
    std::optional<QString> wmClass;   // the class half of WM_CLASS
    Kind kind = Kind::normal;
    bool viewable = true; // mapped and not minimised
    bool onCurrentDesktop = true;
    std::uint8_t depth = 24; // of `frame`, for composite pictures

    bool operator==(const WindowRecord&) const = default;
};

struct WindowListing {
    // The manager's client list (_NET_CLIENT_LIST, in mapping order), or without a manager
    // the root's mapped children.
    std::vector<WindowRecord> windows;
    // Window ids front to back: _NET_CLIENT_LIST_STACKING reversed, or the reversed
    // xcb_query_tree order when no manager runs. None when neither could be read.
    std::optional<std::vector<std::uint32_t>> frontToBack;
};

namespace windowlist {

// Whether a manager announces itself through _NET_SUPPORTING_WM_CHECK.
bool windowManagerRunning(xcb_connection_t* c);

WindowListing list(xcb_connection_t* c);

// For each window, the child of the root that holds it (the manager's frame around a
// client, or the window itself).
std::vector<xcb_window_t> topLevels(xcb_connection_t* c, const std::vector<xcb_window_t>& windows);

} // namespace windowlist

} // namespace kelvaro
