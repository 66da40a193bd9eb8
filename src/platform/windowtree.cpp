/*
 * Reads the X server's window tree and turns its geometry into Qt rectangles and points. The walk
 * goes breadth first, sending the requests for a whole level before it waits for their answers,
 * and carries each window's origin down to its children. Windows that vanish in between give no
 * reply and are left out.
 */
#include "platform/windowtree.h"

#include "platform/x11.h"

namespace kelvaro::windowtree {

std::vector<xcb_window_t> xids(const std::vector<quintptr>& windows)
{
    std::vector<xcb_window_t> ids;
    for (quintptr w : windows)
        ids.push_back(xcb_window_t(w));
    return ids;
}

std::vector<xcb_window_t> rootChildren(xcb_connection_t* c)
{
    const auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, x11::rootWindow(c)));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The ids lie inside the reply, which is freed on return, so they are copied.
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// X reports the size without the border: a width of 100 with a border of 2 gives 104.
QRect outerRect(const xcb_get_geometry_reply_t& g)
{
    return QRect(g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width);
}

// `top` itself is not visited. A parent is visited before its children, and an empty `skip` leaves
// nothing out.
void walk(xcb_connection_t* c, xcb_window_t top, const std::function<bool(xcb_window_t)>& skip,
          const std::function<bool(const Viewable&)>& visit)
{
    struct Level {
        xcb_window_t window;
        QPoint origin;
    };
    std::vector<Level> parents{{top, QPoint(0, 0)}};
    while (!parents.empty()) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (const Level& p : parents)
            trees.push_back(xcb_query_tree(c, p.window));
        struct Child {
            xcb_window_t window;
            QPoint parentOrigin;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
        };
        std::vector<Child> children;
        for (std::size_t i = 0; i < parents.size(); ++i) {
            const auto tree = x11::reply(c, xcb_query_tree_reply, trees[i]);
            if (!tree)
                continue;
            const xcb_window_t* ids = xcb_query_tree_children(tree.get());
            for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k)
                if (!skip || !skip(ids[k]))
                    children.push_back({ids[k], parents[i].origin, xcb_get_window_attributes(c, ids[k]),
                                        xcb_get_geometry(c, ids[k])});
        }
        parents.clear();
        for (const Child& child : children) {
            // Both replies are fetched before either is tested, so neither stays queued on the
            // connection.
            const auto a = x11::reply(c, xcb_get_window_attributes_reply, child.attributes);
            const auto g = x11::reply(c, xcb_get_geometry_reply, child.geometry);
            // Nothing below such a window can qualify either, so its tree is dropped with it.
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            // With the parent's inside at 30, a child at x 10 with a border of 2 has its inside at
            // 42.
            const QPoint origin = child.parentOrigin + QPoint(g->x + g->border_width, g->y + g->border_width);
            // The visitor gets references to these two replies, valid only during the call.
            if (visit({child.window, origin, *a, *g}))
                parents.push_back({child.window, origin});
        }
    }
}

} // namespace kelvaro::windowtree
