#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

class QPainter;

namespace kelvaro::mosaic {

// A grid of `columns` × `rows` blocks over `area`; blocks share the area's pixels evenly
// (the last ones take the remainder), so the grid covers it exactly.
struct Blocks {
    QRect area;
    std::vector<int> columnStarts;     // columns + 1 entries, absolute x
    std::vector<int> rowStarts;        // rows + 1 entries, absolute y
    std::vector<std::uint32_t> colors; // premultiplied ARGB, row by row

    int columns() const { return int(columnStarts.size()) - 1; }
    int rows() const { return int(rowStarts.size()) - 1; }
};

// The box average of `source` over every block of `area` (which must lie inside the
// source), with blocks of about `block` pixels. Empty when the source cannot be read.
Blocks average(const QImage& source, const QRect& area, double block);

// Replaces everything under the blocks with their colours, ignoring the painter's
// composition mode: writes straight into an image painted without scaling, else fills each
// block through the painter.
void paint(QPainter& painter, const Blocks& blocks);

} // namespace kelvaro::mosaic
