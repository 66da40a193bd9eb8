#include "documents/roundstroke.h"

#include "documents/devicepixels.h"
#include "documents/keptimages.h"
#include "documents/markupmath.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace kelvaro::roundstroke {

using markupmath::squaredDistanceToSegment;

namespace {

struct Span {
    double from = std::numeric_limits<double>::infinity();
    double to = -std::numeric_limits<double>::infinity();
    void add(double a, double b)
    {
        from = std::min(from, a);
        to = std::max(to, b);
    }
};

struct Segment {
    QPointF a;
    QPointF b;
    double length = 0;
    double ux = 0; // unit direction
    double uy = 0;

    Segment(QPointF from, QPointF to)
        : a(from), b(to), length(std::hypot(to.x() - from.x(), to.y() - from.y()))
    {
        if (length > 0) {
            ux = (to.x() - from.x()) / length;
            uy = (to.y() - from.y()) / length;
        }
    }
};

// The x interval where a horizontal line at `y` lies within `reach` of the segment: the
// union of the two end discs and the band between them (one interval: a capsule is convex).
Span reachOnRow(const Segment& s, double y, double reach)
{
    Span span;
    for (QPointF end : {s.a, s.b}) {
        const double dy = y - end.y();
        if (std::abs(dy) <= reach) {
            const double half = std::sqrt(reach * reach - dy * dy);
            span.add(end.x() - half, end.x() + half);
        }
    }
    if (s.length == 0)
        return span;
    // |(x − a.x)·uy − (y − a.y)·ux| ≤ reach and 0 ≤ (x − a.x)·ux + (y − a.y)·uy ≤ length.
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    auto limit = [&](double coefficient, double constant, double low, double high) {
        // low ≤ coefficient·x + constant ≤ high
        if (coefficient == 0) {
            if (constant < low || constant > high)
                hi = lo - 1;
            return;
        }
        double x1 = (low - constant) / coefficient;
        double x2 = (high - constant) / coefficient;
        if (x1 > x2)
            std::swap(x1, x2);
        lo = std::max(lo, x1);
        hi = std::min(hi, x2);
    };
    const double dy = y - s.a.y();
    limit(s.uy, -s.a.x() * s.uy - dy * s.ux, -reach, reach);
    limit(s.ux, -s.a.x() * s.ux + dy * s.uy, 0, s.length);
    if (lo <= hi)
        span.add(lo, hi);
    return span;
}

// The next covered cell at or after `x` (up to `end`), skipping empty cells eight at a time.
int nextCovered(const std::uint8_t* cells, int x, int end)
{
    while (x < end && (x & 7) != 0 && cells[x] == 0)
        ++x;
    while (x + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, cells + x, sizeof word);
        if (word != 0)
            break;
        x += 8;
    }
    while (x < end && cells[x] == 0)
        ++x;
    return x;
}

// Each channel of a premultiplied pixel times coverage / 255, rounded.
QRgb scaled(QRgb pixel, unsigned coverage)
{
    std::uint32_t redBlue = (pixel & 0x00FF00FFu) * coverage;
    redBlue = ((redBlue + ((redBlue >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    std::uint32_t alphaGreen = ((pixel >> 8) & 0x00FF00FFu) * coverage;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return alphaGreen | redBlue;
}

// Points that lie within this many device pixels of the chord that skips them change no
// pixel visibly; a dense pointer trail loses most of its points to it.
constexpr double simplification = 0.02;
constexpr std::size_t keptCells = 16 * 1024 * 1024;

// The polyline in device pixels, keeping each point that the chord from the last kept point
// would otherwise pass too far from.
std::vector<QPointF> simplified(const std::vector<QPointF>& line, const QTransform& t)
{
    std::vector<QPointF> mapped;
    mapped.reserve(line.size());
    for (QPointF p : line)
        mapped.push_back(t.map(p));
    if (mapped.size() <= 2)
        return mapped;
    std::vector<QPointF> kept{mapped.front()};
    std::size_t anchor = 0;
    const double limit = simplification * simplification;
    for (std::size_t candidate = 2; candidate < mapped.size(); ++candidate) {
        // Extend the chord from the anchor to `candidate` while every skipped point stays on it.
        bool fits = true;
        for (std::size_t k = anchor + 1; k < candidate && fits; ++k)
            fits = squaredDistanceToSegment(mapped[k].x(), mapped[k].y(), mapped[anchor],
                                            mapped[candidate]) <= limit;
        if (!fits || candidate - anchor > 16) {
            anchor = candidate - 1;
            kept.push_back(mapped[anchor]);
        }
    }
    kept.push_back(mapped.back());
    return kept;
}

// The painter's image when blending into it by hand gives what the painter would: a writable
// image (its clip already applied to the covered area) painted with plain source-over.
QImage* directTarget(QPainter& painter)
{
    QImage* image = writableImage(painter);
    if (!image || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        image->devicePixelRatio() != 1.0)
        return nullptr;
    return image;
}

} // namespace

namespace {

// The cells one stroke covers, as runs along rows of device pixels.
struct Coverage {
    struct Run {
        int y;
        int x;
        int length;
        std::size_t offset; // of the run's first value
    };
    QRect area;
    std::vector<Run> runs;
    std::vector<std::uint8_t> values;

    qint64 bytes() const { return qint64(sizeof(Coverage) + runs.size() * sizeof(Run) + values.size()); }
};

// Coverage is kept between calls: a view repaints the same strokes on every pointer event, and
// a long pen stroke costs far more to cover than to blend.
constexpr qint64 keptCoverageBytes = 32 * 1024 * 1024;

keptimages::Store<std::shared_ptr<const Coverage>>& keptCoverage()
{
    static keptimages::Store<std::shared_ptr<const Coverage>> kept(
        keptCoverageBytes, [](const std::shared_ptr<const Coverage>& c) { return c->bytes(); });
    return kept;
}

} // namespace

void forgetCoverage()
{
    keptCoverage().clear();
}

namespace {

std::shared_ptr<const Coverage> cover(const std::vector<std::vector<QPointF>>& polylines, const QTransform& t,
                                      double reach, const QRectF& limit, const std::optional<QRectF>& clip)
{
    auto result = std::make_shared<Coverage>();
    const double outerSquared = reach * reach;
    const double innerSquared = reach > 1 ? (reach - 1) * (reach - 1) : 0;
    std::vector<std::vector<QPointF>> mapped;
    QRectF extent;
    for (const auto& line : polylines) {
        if (line.size() < 2)
            continue;
        std::vector<QPointF> points = simplified(line, t);
        for (QPointF p : points)
            extent |= QRectF(p.x() - reach, p.y() - reach, 2 * reach, 2 * reach);
        mapped.push_back(std::move(points));
    }
    QRect area = (extent & limit).toAlignedRect() & limit.toAlignedRect();
    if (clip)
        area &= clip->toRect(); // whole pixels, as the rasteriser clips
    if (area.isEmpty())
        return result;
    result->area = area;

    const int w = area.width();
    const int h = area.height();
    // The coverage buffer is kept per thread: a fresh one each time would cost its page
    // faults again and again.
    thread_local std::vector<std::uint8_t> kept;
    std::vector<std::uint8_t> local;
    const std::size_t cellCount = std::size_t(w) * std::size_t(h);
    std::vector<std::uint8_t>& coverage = cellCount <= keptCells ? kept : local;
    coverage.assign(cellCount, 0);
    std::vector<int> rowFrom(std::size_t(h), w);
    std::vector<int> rowTo(std::size_t(h), -1);
    for (const auto& points : mapped) {
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Segment segment(points[i - 1], points[i]);
            const QPointF a = segment.a;
            const QPointF b = segment.b;
            // Clamped as doubles: a far segment must not overflow the conversion.
            const int top = int(std::max(std::floor(std::min(a.y(), b.y()) - reach), double(area.top())));
            const int bottom =
                int(std::min(std::ceil(std::max(a.y(), b.y()) + reach), double(area.bottom())));
            for (int y = top; y <= bottom; ++y) {
                const double py = y + 0.5;
                const Span span = reachOnRow(segment, py, reach + 0.5);
                if (span.from > span.to)
                    continue;
                const int left = int(std::max(std::floor(span.from), double(area.left())));
                const int right = int(std::min(std::ceil(span.to), double(area.right())));
                if (left > right)
                    continue;
                const std::size_t row = std::size_t(y - area.top());
                std::uint8_t* cells = coverage.data() + row * std::size_t(w);
                for (int x = left; x <= right; ++x) {
                    std::uint8_t& cell = cells[x - area.left()];
                    if (cell == 255)
                        continue;
                    const double d2 = squaredDistanceToSegment(x + 0.5, py, a, b);
                    if (d2 >= outerSquared)
                        continue;
                    const std::uint8_t value =
                        d2 <= innerSquared ? 255 : std::uint8_t((reach - std::sqrt(d2)) * 255 + 0.5);
                    cell = std::max(cell, value);
                }
                rowFrom[row] = std::min(rowFrom[row], left - area.left());
                rowTo[row] = std::max(rowTo[row], right - area.left());
            }
        }
    }

    for (int y = 0; y < h; ++y) {
        const std::uint8_t* cells = coverage.data() + std::size_t(y) * std::size_t(w);
        const int end = rowTo[std::size_t(y)] + 1;
        for (int x = nextCovered(cells, rowFrom[std::size_t(y)], end); x < end;) {
            int past = x + 1;
            while (past < end && cells[past] != 0)
                ++past;
            result->runs.push_back({y, x, past - x, result->values.size()});
            result->values.insert(result->values.end(), cells + x, cells + past);
            x = nextCovered(cells, past, end);
        }
    }
    return result;
}

} // namespace

bool paint(QPainter& painter, const std::vector<std::vector<QPointF>>& polylines, double width,
           const QColor& color)
{
    const QTransform t = painter.deviceTransform();
    const std::optional<double> scale = uniformScale(t);
    if (!scale || !painter.device())
        return false;
    // A zero width is a hairline of one device pixel, as Qt draws it.
    const double radius = width > 0 ? width / 2 * *scale : 0.5;
    const double reach = radius + 0.5;

    QRectF limit = deviceRect(painter);
    std::optional<QRectF> clip;
    if (painter.hasClipping()) {
        clip = t.mapRect(painter.clipBoundingRect());
        limit &= *clip;
    }

    // Everything the covered cells depend on.
    QByteArray key;
    for (double value : {t.m11(), t.m22(), t.dx(), t.dy(), reach, limit.x(), limit.y(), limit.width(),
                         limit.height(), clip ? clip->x() : 0.0, clip ? clip->y() : 0.0,
                         clip ? clip->width() : -1.0, clip ? clip->height() : -1.0})
        keptimages::append(key, value);
    for (const auto& line : polylines) {
        keptimages::append(key, line.size());
        key.append(reinterpret_cast<const char*>(line.data()), qsizetype(line.size() * sizeof(QPointF)));
    }
    std::shared_ptr<const Coverage> coverage;
    if (auto found = keptCoverage().find(key)) {
        coverage = std::move(*found);
    } else {
        coverage = cover(polylines, t, reach, limit, clip);
        if (coverage->bytes() + key.size() <= keptCoverageBytes / 4)
            keptCoverage().insert(key, coverage);
    }
    const QRect area = coverage->area;
    if (area.isEmpty())
        return true;

    const QRgb premultiplied = qPremultiply(color.rgba());
    if (QImage* target = directTarget(painter)) {
        // Source-over straight into the image: only covered pixels are touched. They lie
        // scattered over a large image, so each run's pixels are fetched well before they are
        // blended rather than waited for one run at a time.
        uchar* const bits = target->bits();
        const qsizetype stride = target->bytesPerLine();
        const auto pixels = [&](const Coverage::Run& run) {
            return reinterpret_cast<QRgb*>(bits + (area.top() + run.y) * stride) + area.left() + run.x;
        };
        constexpr std::size_t ahead = 16;
        const std::vector<Coverage::Run>& runs = coverage->runs;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (r + ahead < runs.size())
                __builtin_prefetch(pixels(runs[r + ahead]), 1);
            const Coverage::Run& run = runs[r];
            QRgb* line = pixels(run);
            const std::uint8_t* cells = coverage->values.data() + run.offset;
            for (int i = 0; i < run.length; ++i) {
                const QRgb source = cells[i] == 255 ? premultiplied : scaled(premultiplied, cells[i]);
                line[i] = source + scaled(line[i], 255 - qAlpha(source));
            }
        }
        return true;
    }

    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return false; // no memory for the layer: the caller strokes with Qt instead
    layer.fill(Qt::transparent);
    for (const Coverage::Run& run : coverage->runs) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(run.y)) + run.x;
        const std::uint8_t* cells = coverage->values.data() + run.offset;
        for (int i = 0; i < run.length; ++i)
            line[i] = cells[i] == 255 ? premultiplied : scaled(premultiplied, cells[i]);
    }
    drawInDevicePixels(painter, std::move(layer), area.topLeft());
    return true;
}

} // namespace kelvaro::roundstroke
