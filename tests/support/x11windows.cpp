/*
 * Reads back what the X server and window manager hold for a widget's window. Each query is a
 * fresh round trip on the application's connection, with nothing cached, so repeated calls can
 * watch the manager's changes arrive. A missing or malformed property gives an empty result.
 */
#include "support/x11windows.h"

#include "platform/x11.h"

#include <QTest>
#include <QWidget>

namespace kelvaro::test {

ManagedWindow::ManagedWindow(const QWidget& window) : id_(xcb_window_t(window.winId())) {}

std::vector<std::uint32_t> ManagedWindow::cardinals(const char* property) const
{
    xcb_connection_t* c = x11::connection();
    // The length limit counts 32-bit units, so at most 64 values come back.
    const auto r =
        x11::reply(c, xcb_get_property_reply,
                   xcb_get_property(c, 0, id_, x11::atom(c, property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
    if (!r || r->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // The reply's length is in bytes: 16 bytes make 4 values.
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<QMargins> ManagedWindow::frameExtents() const
{
    const auto e = cardinals("_NET_FRAME_EXTENTS");
    if (e.size() != 4)
        return std::nullopt;
    // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom:
    // {1, 2, 20, 4} becomes (1, 20, 2, 4).
    return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
}

std::optional<std::uint32_t> ManagedWindow::motifFunctions() const
{
    // flags, functions, decorations, input mode, status; bit 0 of the flags says functions
    // are set.
    const auto h = cardinals("_MOTIF_WM_HINTS");
    if (h.size() < 2 || !(h[0] & 1))
        return std::nullopt;
    return h[1];
}

QList<QByteArray> ManagedWindow::allowedActions() const
{
    xcb_connection_t* c = x11::connection();
    QList<QByteArray> names;
    for (std::uint32_t atom : cardinals("_NET_WM_ALLOWED_ACTIONS")) {
        const auto name = x11::reply(c, xcb_get_atom_name_reply, xcb_get_atom_name(c, atom));
        if (name)
            names << QByteArray(xcb_get_atom_name_name(name.get()),
                                xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

QRect ManagedWindow::rootRect() const
{
    xcb_connection_t* c = x11::connection();
    // A window's geometry position is relative to its parent, which is the frame once a manager
    // reparents it, so the origin is translated to the root instead.
    const auto at = x11::reply(c, xcb_translate_coordinates_reply,
                               xcb_translate_coordinates(c, id_, x11::rootWindow(c), 0, 0));
    const auto g = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, id_));
    if (!at || !g)
        return {};
    return QRect(at->dst_x, at->dst_y, g->width, g->height);
}

bool ManagedWindow::waitUntilManaged() const
{
    return QTest::qWaitFor([this] { return frameExtents() && !allowedActions().isEmpty(); }, 10000);
}

} // namespace kelvaro::test
