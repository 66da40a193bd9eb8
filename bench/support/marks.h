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

// A 5120×2880 capture of a 2× screen marked up the way a review before sharing is: 50 marks of
// every kind, 3 mosaics, 5 texts and 2 step paths among them.
std::vector<Markup> fiftyMarks();

} // namespace kelvaro::bench
