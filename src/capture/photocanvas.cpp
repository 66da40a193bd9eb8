#include "capture/photocanvas.h"

#include "documents/imagepipeline.h"
#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"
#include "documents/strokechunks.h"
#include "kit/blur.h"
#include "kit/palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// The device pixels that a logical rectangle touches at all.
QRect coveringRect(const QRectF& r, double dpr)
{
    const int x0 = int(std::floor(r.left() * dpr));
    const int y0 = int(std::floor(r.top() * dpr));
    const int x1 = int(std::ceil(r.right() * dpr));
    const int y1 = int(std::ceil(r.bottom() * dpr));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

// The card in device pixels: its origin rounded, its sides the image's at `scale` device
// pixels per image pixel, so that marks are drawn at one even scale.
QRect cardDevice(const QRectF& frame, double dpr, double scale, const QSize& image)
{
    return QRect(int(std::lround(frame.x() * dpr)), int(std::lround(frame.y() * dpr)),
                 std::max(1, int(std::lround(image.width() * scale))),
                 std::max(1, int(std::lround(image.height() * scale))));
}

QRectF logical(const QRect& r, double dpr)
{
    return QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr);
}

QPainterPath roundedPath(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

PhotoCanvas::Colours PhotoCanvas::Colours::current()
{
    return {Palette::background(), Palette::edge()};
}

PhotoCanvas::PhotoCanvas() = default;

PhotoCanvas::PhotoCanvas(Card card) : card_(card) {}

void PhotoCanvas::setCard(const Card& card)
{
    if (card_ == card)
        return;
    card_ = card;
    invalidate();
}

void PhotoCanvas::setImage(QImage image)
{
    image_ = std::move(image);
    scaled_ = QImage();
    scaledSize_ = QSize();
    levels_.clear();
    mosaics_.clear();
    invalidate();
}

void PhotoCanvas::invalidate()
{
    backdrop_ = QImage();
    shadow_ = QImage();
    layersValid_ = false;
    previousContent_ = QImage();
    previousMarks_.clear();
}

QTransform PhotoCanvas::imageToView(const QRect& device, double dpr) const
{
    QTransform t;
    t.translate(device.x() / dpr, device.y() / dpr);
    t.scale(device.width() / dpr / std::max(image_.width(), 1),
            device.height() / dpr / std::max(image_.height(), 1));
    return t;
}

PhotoCanvas::ShadowCut PhotoCanvas::shadowCut(const QRect& card, double dpr) const
{
    ShadowCut cut;
    cut.blur = std::max(1, int(std::lround(card_.shadowRadius * dpr / 2)));
    cut.pad = 3 * cut.blur;
    // A corner piece: the spread outside, the corner, the spread inside.
    cut.slice = int(std::ceil(card_.cornerRadius * dpr)) + 2 * cut.pad;
    const QSize model(2 * cut.slice + 1, 2 * cut.slice + 1);
    cut.sliced = card.width() + 2 * cut.pad >= model.width() && card.height() + 2 * cut.pad >= model.height();
    cut.blurred = cut.sliced ? model : card.size() + QSize(2 * cut.pad, 2 * cut.pad);
    return cut;
}

void PhotoCanvas::drawShadow(QPainter& p, const QRect& card, double dpr, bool middle) const
{
    const ShadowCut cut = shadowCut(card, dpr);
    const QRect target(
        QPoint(card.x() - cut.pad, card.y() - cut.pad + int(std::lround(card_.shadowOffset * dpr))),
        card.size() + QSize(2 * cut.pad, 2 * cut.pad));
    if (!cut.sliced) {
        p.drawImage(target.topLeft(), shadow_);
        return;
    }
    const int slice = cut.slice;
    const int xs[4] = {target.left(), target.left() + slice, target.right() + 1 - slice, target.right() + 1};
    const int ys[4] = {target.top(), target.top() + slice, target.bottom() + 1 - slice, target.bottom() + 1};
    const int sx[4] = {0, slice, slice + 1, cut.blurred.width()};
    const int sy[4] = {0, slice, slice + 1, cut.blurred.height()};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1 && !middle)
                continue;
            const QRect to(QPoint(xs[column], ys[row]), QPoint(xs[column + 1] - 1, ys[row + 1] - 1));
            const QRect from(QPoint(sx[column], sy[row]), QPoint(sx[column + 1] - 1, sy[row + 1] - 1));
            if (!to.isEmpty() && !from.isEmpty())
                p.drawImage(to, shadow_, from);
        }
}

void PhotoCanvas::prepareBackdrop(Size areaSize, const QRectF& frame, double dpr, const Colours& colours)
{
    const QColor background = colours.background;
    const QColor edge = colours.edge;
    if (!backdrop_.isNull() && backdropArea_ == areaSize && backdropFrame_ == frame && backdropDpr_ == dpr &&
        backdropColor_ == background && edgeColor_ == edge)
        return;
    backdropArea_ = areaSize;
    backdropFrame_ = frame;
    backdropDpr_ = dpr;
    backdropColor_ = background;
    edgeColor_ = edge;
    layersValid_ = false;

    const QSize pixels(std::max(1, int(std::ceil(areaSize.width * dpr))),
                       std::max(1, int(std::ceil(areaSize.height * dpr))));
    backdrop_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    backdrop_.fill(background);
    for (QImage& c : corners_)
        c = QImage();
    if (frame.isEmpty())
        return;

    const QRect card =
        cardDevice(frame, dpr, frame.width() * dpr / std::max(image_.width(), 1), image_.size());
    // The shadow is a blurred rounded rectangle. Away from its corners it only repeats its
    // edge, so a small one is blurred once and drawn in nine pieces, its middle row and column
    // stretched: a new card size costs no blur.
    const ShadowCut cut = shadowCut(card, dpr);
    if (shadow_.isNull() || shadowFor_ != QSizeF(cut.blurred)) {
        shadowFor_ = QSizeF(cut.blurred);
        shadow_ = QImage(cut.blurred, QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        QPainter p(&shadow_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(std::clamp(card_.shadowOpacity, 0.0, 1.0))));
        p.drawPath(roundedPath(
            QRectF(cut.pad, cut.pad, cut.blurred.width() - 2 * cut.pad, cut.blurred.height() - 2 * cut.pad),
            card_.cornerRadius * dpr));
        p.end();
        boxBlur(shadow_, cut.blur);
    }
    {
        QPainter p(&backdrop_);
        drawShadow(p, card, dpr, true);
    }

    // What shows outside the rounded shape at each corner, to put back over a live mark.
    const int side = int(std::ceil(card_.cornerRadius * dpr)) + 1;
    const QRect squares[4] = {QRect(card.left(), card.top(), side, side),
                              QRect(card.right() - side + 1, card.top(), side, side),
                              QRect(card.left(), card.bottom() - side + 1, side, side),
                              QRect(card.right() - side + 1, card.bottom() - side + 1, side, side)};
    for (int i = 0; i < 4; ++i) {
        QImage patch = backdrop_.copy(squares[i]);
        QPainter p(&patch);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.translate(-squares[i].topLeft());
        p.drawPath(roundedPath(QRectF(card), card_.cornerRadius * dpr));
        p.end();
        corners_[i] = std::move(patch);
    }
}

void PhotoCanvas::prepareLayers(const QRect& device, const std::vector<Markup>& marks,
                                std::optional<std::size_t> split)
{
    const bool sameCard = layersValid_ && layerDevice_ == device && layerScaleDrawn_ == layerScale_;
    if (sameCard && layerSplit_ == split && layerMarks_ == marks)
        return;
    const Rect bounds(0, 0, image_.width(), image_.height());
    // One scale for both axes: kept mark pictures serve only evenly scaled painters.
    QTransform toLayer;
    toLayer.scale(layerScale_, layerScale_);
    auto drawMarks = [&](QImage& layer, std::size_t from, std::size_t to) {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(toLayer);
        p.setClipRect(bounds.toQt(), Qt::IntersectClip);
        for (std::size_t i = from; i < to; ++i)
            drawLayerMark(p, toLayer, bounds, marks[i]);
    };

    if (sameCard && !split && !layerSplit_) {
        // Marks added on top of those drawn (a new mark, a redo): only they are drawn. The
        // picture before is kept for an undo of that addition.
        if (marks.size() > layerMarks_.size() &&
            std::equal(layerMarks_.begin(), layerMarks_.end(), marks.begin())) {
            previousContent_ = content_;
            previousMarks_ = layerMarks_;
            drawMarks(content_, layerMarks_.size(), marks.size());
            layerMarks_ = marks;
            belowStale_ = true;
            return;
        }
        if (!previousContent_.isNull() && previousMarks_ == marks) {
            std::swap(content_, previousContent_);
            belowStale_ = true;
            std::swap(layerMarks_, previousMarks_);
            return;
        }
    }
    layerDevice_ = device;
    layerSplit_ = split;
    layerMarks_ = marks;
    layersValid_ = true;
    layerScaleDrawn_ = layerScale_;
    previousContent_ = QImage();
    previousMarks_.clear();

    if (scaledSize_ != device.size() || scaled_.isNull()) {
        scaledSize_ = device.size();
        // Scaled from the smallest kept halving that is still at least the card's size: a
        // resize of the window then scales far fewer pixels than the full image.
        if (levels_.empty())
            levels_.push_back(image_);
        while (levels_.back().width() / 2 >= device.width() && levels_.back().height() / 2 >= device.height())
            levels_.push_back(levels_.back().scaled(levels_.back().width() / 2, levels_.back().height() / 2,
                                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const QImage* source = &levels_.front();
        for (const QImage& level : levels_)
            if (level.width() >= device.width() && level.height() >= device.height())
                source = &level;
        scaled_ = source->scaled(device.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        scaledOpaque_ = true;
        const int width = scaled_.width();
        for (int y = 0; y < scaled_.height() && scaledOpaque_; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(scaled_.constScanLine(y));
            for (int x = 0; x < width; ++x)
                if (qAlpha(row[x]) != 255) {
                    scaledOpaque_ = false;
                    break;
                }
        }
    }
    const std::size_t cut = split ? std::min(*split, marks.size()) : marks.size();
    // The layers below are opaque, so that every paint copies them as blocks.
    if (scaledOpaque_) {
        content_ = scaled_.copy();
    } else {
        content_ = backdrop_.copy(device);
        QPainter p(&content_);
        p.drawImage(0, 0, scaled_);
    }
    drawMarks(content_, 0, cut);
    belowStale_ = true;
    above_ = QImage();
    if (split && cut + 1 < marks.size()) {
        above_ = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
        above_.fill(Qt::transparent);
        drawMarks(above_, cut + 1, marks.size());
    }
}

void PhotoCanvas::prepareBelow(const QRect& device)
{
    if (!belowStale_ && !below_.isNull())
        return;
    belowStale_ = false;
    // Each corner's antialiased edge is blended once, over the content.
    below_ = content_.copy();
    QPainter p(&below_);
    for (int i = 0; i < 4; ++i)
        if (!corners_[i].isNull())
            p.drawImage(cornerAt(i, device) - device.topLeft(), corners_[i]);
}

QPoint PhotoCanvas::cornerAt(int corner, const QRect& device) const
{
    const int side = corners_[corner].width();
    switch (corner) {
    case 0:
        return device.topLeft();
    case 1:
        return QPoint(device.right() - side + 1, device.top());
    case 2:
        return QPoint(device.left(), device.bottom() - side + 1);
    default:
        return QPoint(device.right() - side + 1, device.bottom() - side + 1);
    }
}

void PhotoCanvas::drawLayerMark(QPainter& painter, const QTransform& toLayer, const Rect& bounds,
                                const Markup& mark)
{
    // A mosaic averages the full-size image under it, which costs more than every other mark:
    // its blocks are kept as a picture while the mark and the scale stay the same.
    if (mark.tool != MarkupTool::mosaic || mark.styleAs<MarkupStyle::Cover>() || mark.points.empty()) {
        painter.setTransform(toLayer);
        ImagePipeline::drawMark(mark, image_, bounds, painter);
        return;
    }
    auto kept = std::find_if(mosaics_.begin(), mosaics_.end(),
                             [&](const KeptMosaic& k) { return k.scale == layerScale_ && k.mark == mark; });
    if (kept == mosaics_.end()) {
        double x0 = mark.points.front().x, x1 = x0, y0 = mark.points.front().y, y1 = y0;
        for (const Point& p : mark.points) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        const QRectF area = QRectF(std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0),
                                   std::ceil(y1) - std::floor(y0))
                                .intersected(bounds.toQt());
        const QRect layer =
            painter.device() ? QRect(0, 0, painter.device()->width(), painter.device()->height()) : QRect();
        const QRect at = toLayer.mapRect(area).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(layer);
        KeptMosaic made{mark, layerScale_, QImage(), at.topLeft()};
        if (!at.isEmpty()) {
            made.picture = QImage(at.size(), QImage::Format_ARGB32_Premultiplied);
            made.picture.fill(Qt::transparent);
            QPainter p(&made.picture);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(-at.topLeft());
            p.setTransform(toLayer, true);
            p.setClipRect(bounds.toQt());
            ImagePipeline::drawMark(mark, image_, bounds, p);
        }
        if (mosaics_.size() >= 16)
            mosaics_.erase(mosaics_.begin());
        mosaics_.push_back(std::move(made));
        kept = mosaics_.end() - 1;
    }
    if (kept->picture.isNull())
        return;
    painter.setTransform(QTransform());
    painter.drawImage(kept->at, kept->picture);
}

std::optional<Rect> PhotoCanvas::selectedRect(const Markup& mark, std::optional<std::size_t> stop,
                                              const Rect& bounds)
{
    if (stop)
        if (const auto badge = badgeFrame(mark, *stop, bounds))
            return badge;
    const auto g = geometry(mark, bounds);
    if (!g)
        return std::nullopt;
    const Rect r = g->box().intersected(bounds);
    if (r.isNull() || r.isEmpty())
        return std::nullopt;
    return r;
}

QRectF PhotoCanvas::viewBox(const Markup& mark, const QRectF& frame) const
{
    if (frame.isEmpty() || image_.isNull())
        return {};
    const Rect image(0, 0, image_.width(), image_.height());
    Rect box = image;
    if (const auto g = geometry(mark, image)) {
        const double grow = 2 * std::max(mark.width, 1.0) + 4;
        box = g->box().insetBy(-grow, -grow);
    }
    // A mosaic shows whole blocks, which may reach past its outline.
    if (const auto* px = mark.styleAs<MarkupStyle::Pixelation>())
        box = box.insetBy(-px->blockSize, -px->blockSize);
    const double sx = frame.width() / image_.width();
    const double sy = frame.height() / image_.height();
    const QRectF r(frame.x() + box.minX() * sx, frame.y() + box.minY() * sy, box.width() * sx,
                   box.height() * sy);
    return r.adjusted(-2, -2, 2, 2).intersected(frame);
}

void PhotoCanvas::prepare(Size areaSize, const QRectF& frame, double dpr, const std::vector<Markup>& marks,
                          const Colours& colours)
{
    const bool hasCard = !frame.isEmpty() && !image_.isNull();
    prepareBackdrop(areaSize, hasCard ? frame : QRectF(), dpr, colours);
    if (!hasCard)
        return;
    layerScale_ = frame.width() * dpr / image_.width();
    const QRect device = cardDevice(frame, dpr, layerScale_, image_.size());
    if (device.isEmpty())
        return;
    prepareLayers(device, marks, std::nullopt);
    prepareBelow(device);
}

bool PhotoCanvas::isPrepared(Size areaSize, const QRectF& frame, double dpr,
                             const std::vector<Markup>& marks) const
{
    const bool hasCard = !frame.isEmpty() && !image_.isNull();
    if (backdrop_.isNull() || backdropArea_ != areaSize || backdropFrame_ != (hasCard ? frame : QRectF()) ||
        backdropDpr_ != dpr || !(Colours{backdropColor_, edgeColor_} == Colours::current()))
        return false;
    if (!hasCard)
        return true;
    const double scale = frame.width() * dpr / image_.width();
    const QRect device = cardDevice(frame, dpr, scale, image_.size());
    return device.isEmpty() ||
           (layersValid_ && layerDevice_ == device && layerScaleDrawn_ == scale && keepsCard(marks));
}

bool PhotoCanvas::keepsCard(const std::vector<Markup>& marks) const
{
    return layersValid_ && !layerSplit_ && !belowStale_ && !below_.isNull() && layerMarks_ == marks &&
           Colours{backdropColor_, edgeColor_} == Colours::current();
}

bool PhotoCanvas::paintScaled(QPainter& painter, Size areaSize, const QRectF& frame, double dpr,
                              const std::vector<Markup>& marks, std::optional<Selection> selection,
                              const QRegion& dirty) const
{
    if (frame.isEmpty() || image_.isNull() || !keepsCard(marks))
        return false;
    const double scale = frame.width() * dpr / image_.width();
    const QRect device = cardDevice(frame, dpr, scale, image_.size());
    const ShadowCut cut = shadowCut(device, dpr);
    if (device.isEmpty() || !cut.sliced || shadow_.isNull() || shadowFor_ != QSizeF(cut.blurred))
        return false;
    const QRectF cardRect = logical(device, dpr);
    const QRegion area =
        dirty.intersected(QRect(0, 0, int(std::ceil(areaSize.width)), int(std::ceil(areaSize.height))));
    painter.save();
    painter.setClipRegion(area);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Around the card: the points it covers whole are left to it.
    const QRect covered(
        QPoint(int(std::ceil(cardRect.left())), int(std::ceil(cardRect.top()))),
        QPoint(int(std::floor(cardRect.right())) - 1, int(std::floor(cardRect.bottom())) - 1));
    for (const QRect& r : area.subtracted(covered))
        painter.fillRect(r, backdropColor_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    {
        // The shadow in device pixels, as the backdrop holds it; its middle lies under the card.
        painter.save();
        painter.scale(1 / dpr, 1 / dpr);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        drawShadow(painter, device, dpr, false);
        painter.restore();
    }
    // The kept card, corners and all, is opaque.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(cardRect, below_);
    painter.restore();
    paintEdgeAndSelection(painter, device, dpr, scale, marks, nullptr, std::nullopt, selection, dirty);
    return true;
}

void PhotoCanvas::paint(QPainter& painter, Size areaSize, const QRectF& frame, double dpr,
                        const std::vector<Markup>& marks, const std::optional<Preview>& preview,
                        std::optional<Selection> selection, const QRegion& dirty)
{
    const bool hasCard = !frame.isEmpty() && !image_.isNull();
    prepareBackdrop(areaSize, hasCard ? frame : QRectF(), dpr, Colours::current());
    layerScale_ = hasCard ? frame.width() * dpr / image_.width() : 1;
    const QRect device = hasCard ? cardDevice(frame, dpr, layerScale_, image_.size()) : QRect();
    const bool usable = hasCard && !device.isEmpty();

    // The preview goes in place of the mark it replaces, or on top.
    std::optional<std::size_t> split;
    const Markup* shown = nullptr;
    if (preview && preview->mark) {
        if (!preview->replacing) {
            shown = preview->mark;
        } else if (*preview->replacing < marks.size()) {
            split = preview->replacing;
            shown = preview->mark;
        }
    }
    if (usable) {
        prepareLayers(device, marks, split);
        // Without a live mark the finished card is copied; with one, the content, and the
        // corners go over everything once at the end.
        if (!shown)
            prepareBelow(device);
    }
    const QImage& base = shown ? content_ : below_;

    painter.save();
    for (const QRect& r : dirty) {
        const QRect d = coveringRect(QRectF(r), dpr).intersected(backdrop_.rect());
        if (d.isEmpty())
            continue;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (!usable || !device.contains(d))
            painter.drawImage(logical(d, dpr), backdrop_, d);
        if (!usable)
            continue;
        const QRect inside = d.intersected(device);
        if (!inside.isEmpty())
            painter.drawImage(logical(inside, dpr), base, inside.translated(-device.topLeft()));
    }
    painter.restore();
    if (!usable)
        return;

    const QRectF cardRect = logical(device, dpr);
    const Rect bounds(0, 0, image_.width(), image_.height());
    const QTransform toView = imageToView(device, dpr);
    const QRegion clip = dirty.intersected(cardRect.toAlignedRect());

    if (shown && !clip.isEmpty()) {
        painter.save();
        painter.setClipRegion(clip);
        const QTransform world = painter.worldTransform();
        painter.setTransform(toView, true);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool stroke = !split && markuptool::followsPointer(shown->tool) &&
                            shown->points.size() > StrokeChunks::segments;
        if (stroke) {
            // Only the run of the stroke that reaches the repainted parts: the cost of a
            // repaint near the pointer does not grow with the stroke.
            const std::vector<Rect>& chunks = chunks_.update(shown->points);
            const QTransform back = toView.inverted();
            std::vector<Rect> dirtyPixels;
            for (const QRect& r : clip)
                dirtyPixels.push_back(Rect::fromQt(back.mapRect(QRectF(r))));
            if (const auto run = reachingRun(*shown, chunks, dirtyPixels))
                ImagePipeline::drawMark(*run, image_, bounds, painter);
        } else if (shown->tool == MarkupTool::mosaic && !shown->styleAs<MarkupStyle::Cover>()) {
            // A mosaic on the move averages the image as the card shows it rather than the
            // full-size image, which would cost most of a frame; it is drawn exactly once it
            // stays where it is.
            const double k = layerScale_;
            const auto* px = shown->styleAs<MarkupStyle::Pixelation>();
            const double block = px ? px->blockSize : std::max(5 * shown->width, 12.0);
            Markup onCard = *shown;
            for (Point& q : onCard.points)
                q = Point(q.x * k, q.y * k);
            onCard.width = shown->width * k;
            onCard.style = MarkupStyle::pixelation(std::max(block * k, 1.0));
            painter.setTransform(
                QTransform::fromTranslate(device.x() / dpr, device.y() / dpr).scale(1 / dpr, 1 / dpr) *
                world);
            ImagePipeline::drawMark(onCard, scaled_, Rect(0, 0, scaled_.width(), scaled_.height()), painter);
        } else {
            ImagePipeline::drawMark(*shown, image_, bounds, painter);
        }
        painter.restore();
    }

    if (!above_.isNull()) {
        for (const QRect& r : clip) {
            const QRect inside = coveringRect(QRectF(r), dpr).intersected(device);
            if (!inside.isEmpty())
                painter.drawImage(logical(inside, dpr), above_, inside.translated(-device.topLeft()));
        }
    }

    // A live mark may have drawn past the rounded corners: put the backdrop back there.
    if (shown) {
        painter.save();
        painter.setClipRegion(dirty);
        for (int i = 0; i < 4; ++i) {
            if (corners_[i].isNull())
                continue;
            const QRectF target = logical(QRect(cornerAt(i, device), corners_[i].size()), dpr);
            if (dirty.intersects(target.toAlignedRect()))
                painter.drawImage(target, corners_[i]);
        }
        painter.restore();
    }

    paintEdgeAndSelection(painter, device, dpr, layerScale_, marks, shown, split, selection, dirty);
}

void PhotoCanvas::paintEdgeAndSelection(QPainter& painter, const QRect& device, double dpr, double scale,
                                        const std::vector<Markup>& marks, const Markup* shown,
                                        std::optional<std::size_t> split, std::optional<Selection> selection,
                                        const QRegion& dirty) const
{
    const QRectF cardRect = logical(device, dpr);
    const Rect bounds(0, 0, image_.width(), image_.height());
    painter.save();
    painter.setClipRegion(dirty);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edgeColor_, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), card_.cornerRadius - 0.5));

    if (selection) {
        const Markup* mark = nullptr;
        if (shown && split && *split == selection->mark)
            mark = shown;
        else if (selection->mark < marks.size())
            mark = &marks[selection->mark];
        else if (shown && !split && selection->mark == marks.size())
            mark = shown;
        const auto r = mark ? selectedRect(*mark, selection->stop, bounds) : std::nullopt;
        if (r) {
            // One view point in image pixels, so the frame looks the same at every zoom.
            painter.setClipRect(cardRect, Qt::IntersectClip);
            painter.setTransform(imageToView(device, dpr), true);
            drawSelectionFrame(painter, *r, dpr / scale);
        }
    }
    painter.restore();
}

void PhotoCanvas::drawSelectionFrame(QPainter& painter, const Rect& rect, double point)
{
    const QRectF framed = rect.insetBy(-3 * point, -3 * point).toQt();
    QPen dark(QColor::fromRgbF(0, 0, 0, 0.66f), 2.6 * point, Qt::CustomDashLine, Qt::FlatCap);
    dark.setDashPattern({4 / 2.6, 3 / 2.6});
    painter.setPen(dark);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(framed);
    QPen light(Qt::white, 1.2 * point, Qt::CustomDashLine, Qt::FlatCap);
    light.setDashPattern({4 / 1.2, 3 / 1.2});
    painter.setPen(light);
    painter.drawRect(framed);
}

} // namespace kelvaro
