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
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

QRect outerRect(const xcb_get_geometry_reply_t& g)
{
    return QRect(g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width);
}

} // namespace kelvaro::windowtree
