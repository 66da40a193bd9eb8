/*
 * Builds Markup values in one call for tests; the overload that takes an ink calls the other and
 * then replaces the default colour.
 */
#pragma once

#include "documents/markup.h"

#include <optional>
#include <vector>

namespace kelvaro::testing {

// A mark for table tests: red unless an ink is given.
inline Markup mark(MarkupTool tool, double width, std::vector<Point> points,
                   std::optional<std::int64_t> step = std::nullopt,
                   std::optional<MarkupStyle> style = std::nullopt)
{
    Markup m;
    m.tool = tool;
    m.width = width;
    m.points = std::move(points);
    m.stepNumber = step;
    m.style = style;
    return m;
}

// The optional arguments come in the other order here, style before step, so calls cannot be
// switched between overloads unchanged.
inline Markup mark(MarkupTool tool, InkColor ink, double width, std::vector<Point> points,
                   std::optional<MarkupStyle> style = std::nullopt,
                   std::optional<std::int64_t> step = std::nullopt)
{
    Markup m = mark(tool, width, std::move(points), step, style);
    m.ink = ink;
    return m;
}

} // namespace kelvaro::testing
