#include "documents/imagepipeline.h"

#include "documents/clipping.h"
#include "documents/devicepixels.h"
#include "documents/ellipse.h"
#include "documents/keptimages.h"
#include "documents/markuplayout.h"
#include "documents/markupmath.h"
#include "documents/mosaic.h"
#include "documents/pngencoder.h"
#include "documents/roundstroke.h"
#include "documents/textsprite.h"
#include "documents/thumbnail.h"
#include "platform/numeric.h"

#include <QColorSpace>
#include <QPainter>
#include <QPainterPath>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvaro::ImagePipeline {

using markupmath::atLeast;

namespace {

// Restores the painter however a mark's drawing ends.
class SavedState {
public:
    explicit SavedState(QPainter& painter) : painter_(painter) { painter_.save(); }
    ~SavedState() { painter_.restore(); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    QPainter& painter_;
};

// Marks come from files a user can edit. Strokes wider than this cannot change what the
// image shows any further, and geometry far outside the image is cut before it reaches the
// rasteriser, so no width or coordinate can blow up its work.
struct Limits {
    double maxStroke;
    Rect box; // bounds grown by the largest half stroke and a margin

    explicit Limits(const Rect& bounds)
    {
        const double reach = 2 * (bounds.width() + bounds.height()) + 16;
        maxStroke = 2 * reach;
        box = bounds.insetBy(-(reach + 2), -(reach + 2));
    }

    double stroke(double width) const { return clampFinite(width, 0, maxStroke); }
};

// The polyline cut to the box; it breaks into several pieces where it leaves the box.
std::vector<std::vector<QPointF>> clippedPolylines(const std::vector<Point>& points, const Rect& box)
{
    std::vector<std::vector<QPointF>> pieces;
    bool open = false;
    Point last;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto piece = clipSegment(points[i - 1], points[i], box);
        if (!piece) {
            open = false;
            continue;
        }
        if (!open || !(piece->from == last))
            pieces.push_back({piece->from.toQt()});
        pieces.back().push_back(piece->to.toQt());
        last = piece->to;
        open = true;
    }
    return pieces;
}

QPainterPath pathOf(const std::vector<std::vector<QPointF>>& pieces)
{
    QPainterPath path;
    for (const auto& piece : pieces) {
        path.moveTo(piece.front());
        for (std::size_t i = 1; i < piece.size(); ++i)
            path.lineTo(piece[i]);
    }
    return path;
}

// Strokes with the painter's pen (round caps and joins): through the capsule rasteriser
// where it can, else through Qt.
void strokePieces(QPainter& painter, const std::vector<std::vector<QPointF>>& pieces)
{
    const QPen pen = painter.pen();
    if (!roundstroke::paint(painter, pieces, pen.widthF(), pen.color()))
        painter.strokePath(pathOf(pieces), pen);
}

void strokeSegments(QPainter& painter, const std::vector<Point>& points, const Limits& limits)
{
    strokePieces(painter, clippedPolylines(points, limits.box));
}

std::vector<Point> corners(const Rect& r)
{
    return {Point(r.minX(), r.minY()), Point(r.maxX(), r.minY()), Point(r.maxX(), r.maxY()),
            Point(r.minX(), r.maxY()), Point(r.minX(), r.minY())};
}

// What the painter can still change, in its own units, grown by `margin`: the device and the
// clip mapped back. Everything when the mapping cannot be undone.
Rect visibleArea(QPainter& painter, double margin)
{
    const Rect everything(-std::numeric_limits<double>::max() / 4, -std::numeric_limits<double>::max() / 4,
                          std::numeric_limits<double>::max() / 2, std::numeric_limits<double>::max() / 2);
    bool invertible = false;
    const QTransform toLogical = painter.deviceTransform().inverted(&invertible);
    if (!invertible || !painter.device())
        return everything;
    QRectF area = toLogical.mapRect(deviceRect(painter));
    if (painter.hasClipping())
        area &= painter.clipBoundingRect();
    const Rect visible = Rect::fromQt(area).insetBy(-margin, -margin);
    if (!std::isfinite(visible.minX()) || !std::isfinite(visible.maxX()) || !std::isfinite(visible.minY()) ||
        !std::isfinite(visible.maxY()))
        return everything;
    return visible;
}

// A tenth of a device pixel, in the painter's units.
double flatteningTolerance(const QPainter& painter)
{
    const double scale = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    return std::clamp(0.1 / scale, 1e-6, 0.1);
}

void drawShape(QPainter& painter, const Markup& mark, const Rect& spanned, const Limits& limits)
{
    const MarkupStyle::Shape* shape = mark.styleAs<MarkupStyle::Shape>();
    const bool filled = shape && shape->filled;
    if (shape && shape->shape == MarkupShape::oval) {
        // Only the part of the true ellipse that can show is flattened, however far the rest
        // reaches, so Qt never meets its far coordinates.
        const double reach = filled ? 1 : painter.pen().widthF() / 2 + 1;
        const Rect box = visibleArea(painter, reach).intersected(limits.box);
        if (box.isNull())
            return;
        const double tolerance = flatteningTolerance(painter);
        if (filled) {
            const QPolygonF area = ellipse::area(spanned, box, tolerance);
            if (area.size() < 3)
                return;
            QPainterPath path;
            path.addPolygon(area);
            path.closeSubpath();
            painter.fillPath(path, painter.brush());
        } else {
            strokePieces(painter, ellipse::outline(spanned, box, tolerance));
        }
        return;
    }
    if (filled) {
        const Rect r = spanned.intersected(limits.box);
        if (!r.isNull())
            painter.fillRect(r.toQt(), painter.brush());
        return;
    }
    strokeSegments(painter, corners(spanned), limits);
}

void drawArrow(QPainter& painter, Point s, Point e, double width, const Markup& mark, const Limits& limits)
{
    const auto arrow = MarkupArrow::make(s, e, width, mark.style);
    if (!arrow)
        return;
    auto pieces = clippedPolylines({s, e}, limits.box);
    const QRectF box = limits.box.toQt();
    for (const QPainterPath& head : arrow->heads) {
        if (!head.boundingRect().intersects(box))
            continue;
        if (arrow->filled) {
            painter.fillPath(head, painter.brush());
        } else {
            std::vector<QPointF> corners;
            for (int i = 0; i < head.elementCount(); ++i)
                corners.push_back(head.elementAt(i));
            pieces.push_back(std::move(corners));
        }
    }
    strokePieces(painter, pieces);
}

void drawLine(QPainter& painter, Point s, Point e, double width, const Markup& mark, const Limits& limits)
{
    const auto piece = clipSegment(s, e, limits.box);
    if (!piece)
        return;
    QPen pen = painter.pen();
    const MarkupStyle::Line* line = mark.styleAs<MarkupStyle::Line>();
    if (line && line->dashed) {
        // Dash lengths are in units of the pen width (one pixel for a hairline). Dashes too
        // fine to tell apart would only cost time, so such a line is drawn solid.
        const double unit = width > 0 ? width : 1;
        const double cycle = 4.8 * unit;
        const double length = std::hypot(piece->to.x - piece->from.x, piece->to.y - piece->from.y);
        if (length / cycle < 100000) {
            pen.setDashPattern({2.8, 2.0});
            const double skipped = piece->startFraction * std::hypot(e.x - s.x, e.y - s.y);
            pen.setDashOffset(std::fmod(skipped, cycle) / unit);
        }
    }
    if (pen.style() == Qt::SolidLine) {
        strokePieces(painter, {{piece->from.toQt(), piece->to.toQt()}});
        return;
    }
    QPainterPath path;
    path.moveTo(piece->from.toQt());
    path.lineTo(piece->to.toQt());
    painter.strokePath(path, pen);
}

void drawMosaic(QPainter& painter, const Markup& mark, const Rect& spanned, const QImage& image,
                const Rect& bounds)
{
    const Rect area = spanned.integral().intersected(bounds);
    if (area.isEmpty())
        return;
    if (mark.styleAs<MarkupStyle::Cover>()) {
        painter.fillRect(area.toQt(), color(mark.ink));
        return;
    }
    const Rect source = area.intersected(Rect(0, 0, image.width(), image.height())).integral();
    if (source.isEmpty())
        return;
    const QRect pixels(int(source.minX()), int(source.minY()), int(source.width()), int(source.height()));
    const MarkupStyle::Pixelation* pixelation = mark.styleAs<MarkupStyle::Pixelation>();
    const double block = pixelation ? atLeast(pixelation->blockSize, 1) : atLeast(5 * mark.width, 12);
    mosaic::paint(painter, mosaic::average(image, pixels, block));
}

void drawText(QPainter& painter, const Markup& mark, const Rect& bounds, const TextShaper& shaper)
{
    const auto layout = MarkupTextLayout::make(mark, bounds, shaper);
    if (!layout)
        return;
    std::optional<QColor> plate;
    if (layout->padding > 0)
        plate =
            mark.ink == InkColor::black ? QColor::fromRgbF(1, 1, 1, 0.86f) : QColor::fromRgbF(0, 0, 0, 0.86f);
    textsprite::draw(painter, *layout, *mark.text, color(mark.ink), plate,
                     shaper.keepsDrawnLines() ? &shaper : nullptr);
}

void drawBadge(QPainter& painter, std::int64_t number, const Rect& frame, const Markup& mark,
               const TextShaper& shaper)
{
    SavedState saved(painter);
    const double d = frame.width();
    const Rect inner = frame.insetBy(0.0325 * d, 0.0325 * d);
    const double ring = 0.065 * d;
    const QColor white = QColor::fromRgbF(1, 1, 1, 0.88f);
    const QColor ink = color(mark.ink);
    // The white ring is the stroke of the inner outline. It is filled as the band between the
    // outline grown and shrunk by half the ring, which is what stroking gives (the corner
    // radius exceeds half the ring) without running the stroker for every badge.
    const Rect outer = inner.insetBy(-ring / 2, -ring / 2);
    const Rect hole = inner.insetBy(ring / 2, ring / 2);
    QPainterPath band;
    band.setFillRule(Qt::OddEvenFill);
    if (hasSquareBadges(mark)) {
        const double radius = 0.18 * d;
        QPainterPath body;
        body.addRoundedRect(inner.toQt(), radius, radius);
        painter.fillPath(body, ink);
        band.addRoundedRect(outer.toQt(), radius + ring / 2, radius + ring / 2);
        if (!hole.isNull())
            band.addRoundedRect(hole.toQt(), radius - ring / 2, radius - ring / 2);
    } else {
        QPainterPath disc;
        disc.addEllipse(frame.toQt());
        painter.fillPath(disc, ink);
        band.addEllipse(outer.toQt());
        if (!hole.isNull())
            band.addEllipse(hole.toQt());
    }
    painter.fillPath(band, white);

    const auto line = shaper.line(QString::number(number), TextFace::bold, 0.64 * d);
    const double tw = line->width();
    const double k = std::min(0.72 * d / std::max(tw, 1.0), 1.0);
    painter.translate(frame.midX() - tw * k / 2, frame.midY() + (line->ascent() - line->descent()) * k / 2);
    painter.scale(k, k);
    const QColor digits =
        mark.ink == InkColor::black ? QColor(Qt::white) : QColor::fromRgbF(0.08f, 0.10f, 0.13f);
    line->draw(painter, digits);
}

// Badges are drawn through kept images: a document may hold many, and each is a handful of
// antialiased curves and glyphs.
void drawKeptBadge(QPainter& painter, std::int64_t number, const Rect& frame, const Markup& mark,
                   const TextShaper& shaper)
{
    if (shaper.keepsDrawnLines()) {
        QByteArray identity("badge");
        keptimages::append(identity, &shaper);
        keptimages::append(identity, number);
        keptimages::append(identity, frame.width());
        keptimages::append(identity, mark.ink);
        keptimages::append(identity, hasSquareBadges(mark));
        const bool kept =
            keptimages::draw(painter, identity, frame.toQt(), [&](QImage& image, const QTransform& place) {
                QPainter badge(&image);
                badge.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                badge.setTransform(place);
                drawBadge(badge, number, frame, mark, shaper);
            });
        if (kept)
            return;
    }
    drawBadge(painter, number, frame, mark, shaper);
}

void drawStepPath(QPainter& painter, const Markup& mark, const Rect& bounds, const Limits& limits,
                  const TextShaper& shaper)
{
    const StepPathLayout layout(mark, bounds);
    QPen pen = painter.pen();
    pen.setWidthF(limits.stroke(layout.lineWidth));
    painter.setPen(pen);
    std::vector<std::vector<QPointF>> shafts;
    for (const MarkupArrow& arrow : layout.arrows) {
        shafts.push_back({arrow.shaft.elementAt(0), arrow.shaft.elementAt(1)});
        for (const QPainterPath& head : arrow.heads)
            painter.fillPath(head, painter.brush());
    }
    strokePieces(painter, shafts);
    for (std::size_t i = 0; i < layout.badgeFrames.size(); ++i) {
        std::int64_t number = 0;
        if (!layout.badgeFrames[i] || __builtin_add_overflow(*mark.stepNumber, std::int64_t(i), &number))
            continue;
        drawKeptBadge(painter, number, *layout.badgeFrames[i], mark, shaper);
    }
}

} // namespace

void drawMark(const Markup& mark, const QImage& image, const Rect& bounds, QPainter& painter,
              const TextShaper& shaper)
{
    if (mark.points.empty() || bounds.isNull())
        return;
    SavedState saved(painter);
    const Limits limits(bounds);
    const double width = limits.stroke(mark.width);
    const QColor ink = color(mark.ink);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(ink);

    const Point s = mark.points.front();
    const Point e = mark.points.back();
    const Rect spanned = spannedRect(mark);

    switch (mark.tool) {
    case MarkupTool::rectangle:
        drawShape(painter, mark, spanned, limits);
        break;
    case MarkupTool::arrow:
        drawArrow(painter, s, e, width, mark, limits);
        break;
    case MarkupTool::line:
        drawLine(painter, s, e, width, mark, limits);
        break;
    case MarkupTool::pen:
        strokeSegments(painter, mark.points, limits);
        break;
    case MarkupTool::highlight: {
        const MarkupStyle::Highlighter* style = mark.styleAs<MarkupStyle::Highlighter>();
        QColor tint = ink;
        tint.setAlphaF(float(style ? clampFinite(style->opacity, 0, 1) : 0.34));
        painter.setPen(QPen(tint, limits.stroke(highlighterWidth(mark.width)), Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        strokeSegments(painter, mark.points, limits);
        break;
    }
    case MarkupTool::mosaic:
        drawMosaic(painter, mark, spanned, image, bounds);
        break;
    case MarkupTool::text:
        drawText(painter, mark, bounds, shaper);
        break;
    case MarkupTool::step:
        if (mark.stepNumber) {
            if (const auto frame = badgeFrame(mark, 0, bounds))
                drawKeptBadge(painter, *mark.stepNumber, *frame, mark, shaper);
        }
        break;
    case MarkupTool::stepPath:
        if (mark.stepNumber)
            drawStepPath(painter, mark, bounds, limits, shaper);
        break;
    }
}

namespace {

// A new premultiplied bitmap. A large one is asked of the kernel in huge pages: a 5K canvas
// is 59 MB, and faulting that in 4 KB pages costs more than drawing the marks and copying the
// pixels together.
QImage newCanvas(QSize size)
{
    constexpr std::size_t hugePage = 2 * 1024 * 1024;
    const auto bytesPerLine = qsizetype(size.width()) * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(std::max(size.height(), 0));
    // (Sizes beyond any screen, whose byte count might wrap, are left to QImage.)
    if (size.width() > 0 && size.width() < (1 << 20) && size.height() < (1 << 20) && bytes >= 8 * hugePage) {
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        if (void* memory = std::aligned_alloc(hugePage, rounded)) {
            madvise(memory, rounded, MADV_HUGEPAGE); // a hint: without it, ordinary pages
            QImage canvas(
                static_cast<uchar*>(memory), size.width(), size.height(), bytesPerLine,
                QImage::Format_ARGB32_Premultiplied, [](void* p) { std::free(p); }, memory);
            if (!canvas.isNull())
                return canvas;
            std::free(memory);
        }
    }
    return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

// The image's pixels in a new premultiplied bitmap. Screen captures are RGB32 or already
// premultiplied, whose pixels are the same words: those rows are copied as they are, which
// Qt's general conversion takes many times longer to do.
QImage canvasFrom(const QImage& image)
{
    const QImage::Format format = image.format();
    if (!premultipliedWords(format))
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage canvas = newCanvas(image.size());
    if (canvas.isNull())
        return canvas;
    const auto rowBytes = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(canvas.scanLine(y), image.constScanLine(y), rowBytes);
    return canvas;
}

void drawMarks(const QImage& image, std::span<const Markup> marks, QPainter& painter,
               const TextShaper& shaper)
{
    const Rect bounds(0, 0, image.width(), image.height());
    if (bounds.isEmpty())
        return;
    for (const Markup& mark : marks)
        drawMark(mark, image, bounds, painter, shaper);
}

} // namespace

void draw(const QImage& image, std::span<const Markup> marks, QPainter& painter, const TextShaper& shaper)
{
    SavedState saved(painter);
    const QRectF whole(0, 0, image.width(), image.height());
    painter.setClipRect(whole, Qt::IntersectClip);
    {
        SavedState imageState(painter);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(whole, image, QRectF(image.rect()));
    }
    drawMarks(image, marks, painter, shaper);
}

QImage render(const QImage& image, std::span<const Markup> marks, const TextShaper& shaper)
{
    if (marks.empty())
        return image;
    if (image.width() < 1 || image.height() < 1)
        throw ImageError(ImageError::Kind::render);
    // Starting from the image's own pixels is what drawing it onto a clear canvas of its size
    // gives, without clearing and blending every pixel first.
    QImage canvas = canvasFrom(image);
    if (canvas.isNull() || canvas.size() != image.size())
        throw ImageError(ImageError::Kind::render);
    canvas.setDevicePixelRatio(1);
    canvas.setColorSpace(QColorSpace::SRgb);
    QPainter painter(&canvas);
    if (!painter.isActive())
        throw ImageError(ImageError::Kind::render);
    drawMarks(image, marks, painter, shaper); // the canvas is the image's size: no clip needed
    painter.end();
    return canvas;
}

Rect pixelRect(const Rect& rect, Size frame, const QImage& image)
{
    if (!(frame.width > 0) || !(frame.height > 0))
        return Rect::null();
    const double sx = image.width() / frame.width;
    const double sy = image.height() / frame.height;
    const Rect scaled(rect.origin.x * sx, rect.origin.y * sy, rect.size.width * sx, rect.size.height * sy);
    if (!std::isfinite(scaled.origin.x) || !std::isfinite(scaled.origin.y) ||
        !std::isfinite(scaled.size.width) || !std::isfinite(scaled.size.height))
        return Rect::null();
    return scaled.integral().intersected(Rect(0, 0, image.width(), image.height()));
}

QByteArray png(const QImage& image)
{
    return encodePng(image);
}

QImage thumbnail(const QImage& image, int maxSide)
{
    return makeThumbnail(image, maxSide);
}

} // namespace kelvaro::ImagePipeline
