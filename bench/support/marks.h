#pragma once

#include "documents/markup.h"

#include <optional>
#include <vector>

namespace kelvaro::bench {

inline Markup mark(MarkupTool tool, InkColor ink, double width, std::vector<Point> points,
                   std::optional<MarkupStyle> style = std::nullopt)
{
    Markup m;
    m.tool = tool;
    m.ink = ink;
    m.width = width;
    m.points = std::move(points);
    m.style = style;
    return m;
}

} // namespace kelvaro::bench
