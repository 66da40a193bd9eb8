/*
 * Averages an image area into a grid of blocks and paints them as flat colours. average() splits
 * the area into columns and rows, sums the premultiplied pixels of each cell and stores one colour
 * per cell, row by row. paint() writes these colours straight into the painter's image when there
 * is a writable one and the transform is a whole-pixel shift; otherwise it fills one rectangle per
 * cell.
 */
#include "documents/mosaic.h"

#include "documents/devicepixels.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace kelvaro::mosaic {

namespace {

// Returns count + 1 borders, so cell i runs from entry i up to entry i + 1. Origin 0, length 10
// and count 3 give 0, 3, 6, 10: the remainder is spread without gaps. The product is 64-bit
// because i * length can exceed an int.
std::vector<int> starts(int origin, int length, int count)
{
    std::vector<int> out(std::size_t(count) + 1);
    for (int i = 0; i <= count; ++i)
        out[std::size_t(i)] = origin + int(std::int64_t(i) * length / count);
    return out;
}

// Channel totals of one cell. 32 bits would overflow after about 16.8 million pixels of value 255.
struct Sum {
    std::uint64_t a = 0, r = 0, g = 0, b = 0;
};

// Adds one row's run of premultiplied pixels to `sum`, two channels per 32-bit add. A run of
// at most 256 pixels cannot carry between the 16-bit lanes.
void addRun(const std::uint32_t* pixels, int count, Sum& sum)
{
    while (count > 0) {
        // 256 pixels of value 255 add up to 65280, which still fits a 16-bit lane; the lanes are
        // emptied into the 64-bit totals after each piece.
        const int n = std::min(count, 256);
        std::uint32_t redBlue = 0;
        std::uint32_t alphaGreen = 0;
        for (int k = 0; k < n; ++k) {
            // The mask leaves red in the upper lane and blue in the lower; shifting by 8 brings
            // alpha and green to the same places.
            redBlue += pixels[k] & 0x00FF00FFu;
            alphaGreen += (pixels[k] >> 8) & 0x00FF00FFu;
        }
        sum.b += redBlue & 0xFFFFu;
        sum.r += redBlue >> 16;
        sum.g += alphaGreen & 0xFFFFu;
        sum.a += alphaGreen >> 16;
        pixels += n;
        count -= n;
    }
}

std::uint32_t mean(const Sum& s, std::uint64_t count)
{
    // Adding half the count rounds to the nearest value: a sum of 7 over 4 pixels gives (7 + 2) /
    // 4 = 2. The count must not be 0.
    auto channel = [count](std::uint64_t v) { return std::uint32_t((v + count / 2) / count); };
    return channel(s.a) << 24 | channel(s.r) << 16 | channel(s.g) << 8 | channel(s.b);
}

// The device rectangle of a writable image (see writableImage) to write directly, possibly
// empty, or none when the painter transforms by more than a whole-pixel shift.
std::optional<QRect> directTarget(QPainter& painter, const QImage& target, const QRect& area)
{
    // A fractional shift would put cell borders between pixels. The limit of 1e9 keeps the
    // conversions to int below in range.
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()) ||
        std::abs(t.dx()) > 1e9 || std::abs(t.dy()) > 1e9)
        return std::nullopt;
    const QPoint offset(int(t.dx()), int(t.dy()));
    QRect writable = area.translated(offset) & target.rect();
    if (painter.hasClipping())
        writable &= painter.clipRegion().boundingRect().translated(offset);
    return writable;
}

void write(QImage& target, const Blocks& blocks, const QRect& writable, QPoint offset)
{
    if (writable.isEmpty())
        return;
    const int columns = blocks.columns();
    // One expanded row per block row, copied onto every image row of that block.
    std::vector<std::uint32_t> expanded(std::size_t(writable.width()));
    for (int row = 0; row < blocks.rows(); ++row) {
        const int top = std::max(blocks.rowStarts[std::size_t(row)] + offset.y(), writable.top());
        // The block borders are half-open, while QRect::bottom() is the last row inside, hence the
        // + 1.
        const int bottom =
            std::min(blocks.rowStarts[std::size_t(row) + 1] + offset.y(), writable.bottom() + 1);
        if (top >= bottom)
            continue;
        for (int c = 0; c < columns; ++c) {
            const int left = std::max(blocks.columnStarts[std::size_t(c)] + offset.x(), writable.left());
            const int right =
                std::min(blocks.columnStarts[std::size_t(c) + 1] + offset.x(), writable.right() + 1);
            const std::uint32_t color =
                blocks.colors[std::size_t(row) * std::size_t(columns) + std::size_t(c)];
            std::fill(expanded.begin() + (left - writable.left()),
                      expanded.begin() + (right - writable.left()), color);
        }
        for (int y = top; y < bottom; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(target.scanLine(y)) + writable.left();
            std::memcpy(line, expanded.data(), expanded.size() * sizeof(std::uint32_t));
        }
    }
}

} // namespace

Blocks average(const QImage& source, const QRect& area, double block)
{
    Blocks out;
    if (area.isEmpty() || !source.rect().contains(area))
        return out;
    // The negated test also catches NaN. With a block of at least 1 there are never more columns
    // or rows than pixels, so no cell is empty and mean() does not divide by zero.
    if (!(block >= 1))
        block = 1;
    // Rounding down makes cells at least as wide as the block, unless the area itself is narrower:
    // 100 pixels with a block of 14 give 7 columns of 14 or 15 pixels.
    const int columns = int(std::max(std::floor(area.width() / block), 1.0));
    const int rows = int(std::max(std::floor(area.height() / block), 1.0));

    QImage converted;
    const QImage* pixels = &source;
    QPoint origin = area.topLeft();
    // The converted copy holds only the area, so reading starts at its own corner while the
    // borders stay in source coordinates.
    if (!premultipliedWords(source.format())) {
        converted = source.copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return out;
        pixels = &converted;
        origin = QPoint(0, 0);
    }

    out.area = area;
    out.columnStarts = starts(area.x(), area.width(), columns);
    out.rowStarts = starts(area.y(), area.height(), rows);
    out.colors.resize(std::size_t(columns) * std::size_t(rows));
    std::vector<Sum> sums(static_cast<std::size_t>(columns));
    for (int row = 0; row < rows; ++row) {
        std::fill(sums.begin(), sums.end(), Sum{});
        const int top = out.rowStarts[std::size_t(row)];
        const int bottom = out.rowStarts[std::size_t(row) + 1];
        for (int y = top; y < bottom; ++y) {
            // For an area starting at y = 40, source row 42 is row 42 of the source itself but row
            // 2 of a converted copy.
            const auto* line =
                reinterpret_cast<const std::uint32_t*>(pixels->constScanLine(y - area.y() + origin.y()));
            for (int c = 0; c < columns; ++c) {
                const int left = out.columnStarts[std::size_t(c)];
                const int right = out.columnStarts[std::size_t(c) + 1];
                addRun(line + (left - area.x() + origin.x()), right - left, sums[std::size_t(c)]);
            }
        }
        for (int c = 0; c < columns; ++c) {
            // Counted for each cell, because cell sizes can differ by a pixel.
            const std::uint64_t count =
                std::uint64_t(bottom - top) *
                std::uint64_t(out.columnStarts[std::size_t(c) + 1] - out.columnStarts[std::size_t(c)]);
            out.colors[std::size_t(row) * std::size_t(columns) + std::size_t(c)] =
                mean(sums[std::size_t(c)], count);
        }
    }
    return out;
}

void paint(QPainter& painter, const Blocks& blocks)
{
    if (blocks.colors.empty())
        return;
    if (QImage* target = writableImage(painter)) {
        // An empty rectangle still counts as handled: write() returns at once and the slower path
        // is not taken.
        if (const auto writable = directTarget(painter, *target, blocks.area)) {
            const QTransform t = painter.deviceTransform();
            write(*target, blocks, *writable, QPoint(int(t.dx()), int(t.dy())));
            return;
        }
    }

    const int columns = blocks.columns();
    painter.save();
    // Source mode replaces what lies beneath, so a translucent block does not blend with the
    // pixels it covers.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int row = 0; row < blocks.rows(); ++row) {
        const int top = blocks.rowStarts[std::size_t(row)];
        const int height = blocks.rowStarts[std::size_t(row) + 1] - top;
        for (int c = 0; c < columns; ++c) {
            const int left = blocks.columnStarts[std::size_t(c)];
            const QRect cell(left, top, blocks.columnStarts[std::size_t(c) + 1] - left, height);
            const QRgb color = blocks.colors[std::size_t(row) * std::size_t(columns) + std::size_t(c)];
            // The stored colours are premultiplied, while QColor takes plain channels.
            painter.fillRect(cell, QColor::fromRgba(qUnpremultiply(color)));
        }
    }
    painter.restore();
}

} // namespace kelvaro::mosaic
