#include "documents/thumbnail.h"

#include "documents/devicepixels.h"
#include "documents/imageerror.h"
#include "platform/parallel.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace kelvaro {

namespace {

// Below this many source pixels a second thread costs more than it saves.
constexpr std::int64_t kThreadedPixels = 2'000'000;

// Where the source pixels covered by one thumbnail pixel lie along one axis. Positions are
// counted in 1/target of a source pixel, so every overlap is a whole number and the weights of
// one thumbnail pixel add up to exactly `source`.
struct Span {
    int first = 0;
    int last = 0;
};

Span spanOf(std::int64_t index, std::int64_t source, std::int64_t target)
{
    return {static_cast<int>(index * source / target), static_cast<int>(((index + 1) * source - 1) / target)};
}

std::int64_t weightOf(std::int64_t index, std::int64_t pixel, std::int64_t source, std::int64_t target)
{
    return std::min((pixel + 1) * target, (index + 1) * source) - std::max(pixel * target, index * source);
}

// The row loops below run in fixed blocks so that the compiler vectorises them without a
// costly epilogue; target_clones adds an AVX2 version picked at load time where available.
constexpr std::size_t kBlock = 64;

// One row of column sums: out = full × (sum of the inner rows) + w0 × edge0 + w1 × edge1. A
// block of columns is summed down all inner rows at once, so the sums stay in registers and
// the source is read exactly once.
template <typename Sum, typename Acc>
inline void sumColumnsGeneric(Acc* __restrict out, const std::uint8_t* const* inner, std::size_t count,
                              Acc full, const std::uint8_t* __restrict edge0, Acc w0,
                              const std::uint8_t* __restrict edge1, Acc w1, std::size_t n)
{
    std::size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        Sum sum[kBlock] = {};
        for (std::size_t r = 0; r < count; ++r) {
            const std::uint8_t* __restrict line = inner[r] + k;
            for (std::size_t m = 0; m < kBlock; ++m)
                sum[m] = static_cast<Sum>(sum[m] + line[m]);
        }
        for (std::size_t m = 0; m < kBlock; ++m)
            out[k + m] = full * sum[m] + w0 * edge0[k + m] + w1 * edge1[k + m];
    }
    for (; k < n; ++k) {
        Acc sum = 0;
        for (std::size_t r = 0; r < count; ++r)
            sum += inner[r][k];
        out[k] = full * sum + w0 * edge0[k] + w1 * edge1[k];
    }
}

__attribute__((target_clones("avx2", "default"))) void
sumColumns16(std::uint32_t* out, const std::uint8_t* const* inner, std::size_t count, std::uint32_t full,
             const std::uint8_t* edge0, std::uint32_t w0, const std::uint8_t* edge1, std::uint32_t w1,
             std::size_t n)
{
    sumColumnsGeneric<std::uint16_t, std::uint32_t>(out, inner, count, full, edge0, w0, edge1, w1, n);
}

template <typename Sum, typename Acc>
void sumColumns(Acc* out, const std::uint8_t* const* inner, std::size_t count, Acc full,
                const std::uint8_t* edge0, Acc w0, const std::uint8_t* edge1, Acc w1, std::size_t n)
{
    if constexpr (std::is_same_v<Sum, std::uint16_t>)
        sumColumns16(out, inner, count, full, edge0, w0, edge1, w1, n);
    else
        sumColumnsGeneric<Sum, Acc>(out, inner, count, full, edge0, w0, edge1, w1, n);
}

// The thumbnail's pixels, taken once on the calling thread: QImage::scanLine() counts
// detaches and must not be called from two threads at once.
struct Canvas {
    std::uint8_t* bits;
    std::size_t bytesPerLine;
    int width;
    int height;
};

// Scales the thumbnail rows [rowBegin, rowEnd). Each source row lies wholly inside one
// thumbnail row (weight = target height) or is shared by two, so a thumbnail row is the plain
// sum (Sum) of its inner rows times that weight plus at most two weighted edge rows (Acc);
// the same holds across for columns.
template <typename Sum, typename Acc>
void scaleRows(const QImage& source, const Canvas& target, int rowBegin, int rowEnd)
{
    const std::int64_t sw = source.width();
    const std::int64_t sh = source.height();
    const std::int64_t tw = target.width;
    const std::int64_t th = target.height;
    const std::size_t n = static_cast<std::size_t>(sw) * 4;
    std::vector<Acc> columnSums(n);
    std::vector<const std::uint8_t*> inner;
    const std::vector<std::uint8_t> zeros(n);

    struct Column {
        std::size_t first; // byte offsets of the first and the last covered pixel
        std::size_t last;
        std::uint64_t firstWeight;
        std::uint64_t lastWeight;
    };
    std::vector<Column> columns(static_cast<std::size_t>(tw));
    for (std::int64_t i = 0; i < tw; ++i) {
        const Span span = spanOf(i, sw, tw);
        columns[static_cast<std::size_t>(i)] = {static_cast<std::size_t>(span.first) * 4,
                                                static_cast<std::size_t>(span.last) * 4,
                                                static_cast<std::uint64_t>(weightOf(i, span.first, sw, tw)),
                                                static_cast<std::uint64_t>(weightOf(i, span.last, sw, tw))};
    }
    const std::uint64_t total = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);

    for (int j = rowBegin; j < rowEnd; ++j) {
        inner.clear();
        const std::uint8_t* edges[2] = {zeros.data(), zeros.data()};
        Acc edgeWeights[2] = {0, 0};
        int edgeCount = 0;
        const Span rows = spanOf(j, sh, th);
        for (int y = rows.first; y <= rows.last; ++y) {
            const std::int64_t w = weightOf(j, y, sh, th);
            if (w == th) {
                inner.push_back(source.constScanLine(y));
            } else {
                edges[edgeCount] = source.constScanLine(y);
                edgeWeights[edgeCount] = static_cast<Acc>(w);
                ++edgeCount;
            }
        }
        sumColumns<Sum, Acc>(columnSums.data(), inner.data(), inner.size(), static_cast<Acc>(th), edges[0],
                             edgeWeights[0], edges[1], edgeWeights[1], n);

        auto* out = reinterpret_cast<std::uint32_t*>(target.bits + std::size_t(j) * target.bytesPerLine);
        const Acc* a = columnSums.data();
        for (std::int64_t i = 0; i < tw; ++i) {
            const Column& column = columns[static_cast<std::size_t>(i)];
            Acc middle[4] = {0, 0, 0, 0};
            for (std::size_t k = column.first + 4; k < column.last; k += 4)
                for (std::size_t c = 0; c < 4; ++c)
                    middle[c] += a[k + c];
            std::uint8_t pixel[4];
            for (std::size_t c = 0; c < 4; ++c) {
                std::uint64_t sum = std::uint64_t(middle[c]) * static_cast<std::uint64_t>(tw) +
                                    column.firstWeight * a[column.first + c];
                if (column.last != column.first)
                    sum += column.lastWeight * a[column.last + c];
                // The rounded averages keep every colour at or below its alpha, so the result
                // stays validly premultiplied.
                pixel[c] = static_cast<std::uint8_t>((sum + total / 2) / total);
            }
            std::memcpy(out + i, pixel, 4);
        }
    }
}

} // namespace

QImage makeThumbnail(const QImage& image, int maxSide)
{
    const int longer = std::max(image.width(), image.height());
    if (longer <= 0)
        return image;
    const double scale = double(maxSide) / double(longer);
    if (scale >= 1)
        return image;
    const auto side = [scale](int length) {
        return static_cast<int>(std::max(1L, std::lround(double(length) * scale)));
    };
    const int width = side(image.width());
    const int height = side(image.height());

    const QImage source = premultipliedWords(image.format())
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || target.isNull())
        throw ImageError(ImageError::Kind::render);
    target.setColorSpace(source.colorSpace());

    // 16-bit sums hold the inner rows of one thumbnail row while at most 257 are added up, and
    // 32-bit accumulators a column of weighted rows (at most source height × 255) and the
    // columns inside one thumbnail pixel: true of every ordinary picture. Extreme shapes take
    // the wider types.
    const std::uint64_t rowsPerPixel = std::uint64_t(source.height()) / std::uint64_t(height) + 1;
    const std::uint64_t columnsPerPixel = std::uint64_t(source.width()) / std::uint64_t(width) + 1;
    const bool narrow =
        rowsPerPixel * 255u <= std::numeric_limits<std::uint16_t>::max() &&
        columnsPerPixel * std::uint64_t(source.height()) * 255u <= std::numeric_limits<std::uint32_t>::max();
    const Canvas canvas{target.bits(), std::size_t(target.bytesPerLine()), width, height};
    const std::int64_t pixels = std::int64_t(source.width()) * source.height();
    // Large images are scaled in two halves of the thumbnail's rows, on two threads.
    const int parts = pixels < kThreadedPixels || height < 2 ? 1 : 2;
    try {
        parallel::forEachIndex(std::size_t(parts), unsigned(parts), [&](std::size_t part) {
            const int begin = int(std::int64_t(part) * height / parts);
            const int end = int(std::int64_t(part + 1) * height / parts);
            if (narrow)
                scaleRows<std::uint16_t, std::uint32_t>(source, canvas, begin, end);
            else
                scaleRows<std::uint32_t, std::uint64_t>(source, canvas, begin, end);
        });
    } catch (const std::bad_alloc&) {
        throw ImageError(ImageError::Kind::render);
    }
    return target;
}

} // namespace kelvaro
