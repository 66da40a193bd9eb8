/*
 * Draws an image with its marks as a card, from pictures kept between paints. The scaled image
 * with the committed marks forms the content, a copy of it with rounded corners forms the finished
 * card, and marks above a replaced one go on a separate clear layer. A paint refreshes the
 * backdrop first, then the layers, since a translucent image is blended onto the backdrop, and
 * then copies the dirty parts. With a live mark it copies the content instead, draws that mark,
 * the layer above and the corners over it, and ends with the edge and the selection frame.
 */
#include "capture/photocanvas.h"

#include "documents/imagepipeline.h"
#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"
#include "documents/strokechunks.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// The device pixels that a logical rectangle touches at all.
QRect coveringRect(const QRectF& r, double dpr)
{
    // Rounds outwards; a QRect built from two points includes the second, hence the - 1. At dpr
    // 1.5 a rectangle from 1 to 2 spans 1.5 to 3, which touches pixels 1 and 2.
    const int x0 = int(std::floor(r.left() * dpr));
    const int y0 = int(std::floor(r.top() * dpr));
    const int x1 = int(std::ceil(r.right() * dpr));
    const int y1 = int(std::ceil(r.bottom() * dpr));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

QRectF logical(const QRect& r, double dpr)
{
    // Not rounded, so that at a fractional dpr the result still lands exactly on the device pixels
    // it came from.
    return QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr);
}

} // namespace

PhotoCanvas::PhotoCanvas() = default;

PhotoCanvas::PhotoCanvas(Card card) : backdrop_(card) {}

void PhotoCanvas::setCard(const Card& card)
{
    // An equal look keeps the pictures, so setting the same card again costs nothing.
    if (backdrop_.look() == card)
        return;
    backdrop_.setLook(card);
    invalidate();
}

void PhotoCanvas::setImage(QImage image)
{
    image_ = std::move(image);
    // These derive from the image alone or from the image and a mark, so invalidate() leaves them
    // and a new image has to drop them here.
    scaled_ = QImage();
    scaledSize_ = QSize();
    levels_.clear();
    mosaics_.clear();
    invalidate();
}

void PhotoCanvas::invalidate()
{
    backdrop_.clear();
    // content_ and below_ stay allocated, but without this flag prepareLayers() makes them anew
    // and keepsCard() refuses them. The undo picture must go too, as it may have the old backdrop
    // blended into it.
    layersValid_ = false;
    previousContent_ = QImage();
    previousMarks_.clear();
}

QTransform PhotoCanvas::imageToView(const QRect& device, double dpr) const
{
    QTransform t;
    t.translate(device.x() / dpr, device.y() / dpr);
    // Each axis has its own scale, because the card's size in whole device pixels need not keep
    // the image's exact proportions. The lower limit of 1 avoids dividing by zero without an
    // image.
    t.scale(device.width() / dpr / std::max(image_.width(), 1),
            device.height() / dpr / std::max(image_.height(), 1));
    return t;
}

void PhotoCanvas::prepareBackdrop(Size areaSize, const QRectF& frame, double dpr, const Colours& colours)
{
    // A new backdrop lies under the content of a translucent image, so the layers are made again.
    if (backdrop_.prepare(areaSize, frame, dpr, image_.size(), colours))
        layersValid_ = false;
}

bool PhotoCanvas::drawsSlowly(const std::vector<Markup>& marks)
{
    // In units of about a microsecond of drawing: a stroke's point, a step badge (a kept
    // picture each, for its number), a text or a mosaic.
    constexpr std::size_t frame = 10'000;
    std::size_t cost = 0;
    for (const Markup& mark : marks) {
        if (markuptool::followsPointer(mark.tool))
            cost += mark.points.size();
        else if (mark.tool == MarkupTool::stepPath)
            cost += 100 * mark.points.size();
        else
            cost += 100;
        // Stops counting once the answer is known. The limit itself still passes: a stroke of
        // 10,000 points is not slow, one of 10,001 is, and so is a step path of 101 badges at 100
        // each.
        if (cost > frame)
            return true;
    }
    return false;
}

// Brings the layers up to date in the cheapest way that fits: nothing if all is the same, only the
// added marks, a swap back to the picture before them, or a full rebuild. layerScale_ must be set
// first, and the device rectangle must not be empty, or the halving of the image below could run
// on without end.
void PhotoCanvas::prepareLayers(const QRect& device, const std::vector<Markup>& marks,
                                std::optional<std::size_t> split, std::stop_token stop)
{
    const bool sameCard = layersValid_ && layerDevice_ == device && layerScaleDrawn_ == layerScale_;
    if (sameCard && layerSplit_ == split && layerMarks_ == marks)
        return;
    const Rect bounds(0, 0, image_.width(), image_.height());
    // One scale for both axes: kept mark pictures serve only evenly scaled painters.
    QTransform toLayer;
    toLayer.scale(layerScale_, layerScale_);
    // Draws the marks from `from` up to but not including `to`. The clip is fixed in layer pixels
    // when it is set, so it holds although drawLayerMark() changes the transform from mark to
    // mark.
    auto drawMarks = [&](QImage& layer, std::size_t from, std::size_t to) {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(toLayer);
        p.setClipRect(bounds.toQt(), Qt::IntersectClip);
        for (std::size_t i = from; i < to && !stop.stop_requested(); ++i)
            drawLayerMark(p, toLayer, bounds, marks[i]);
        // Stopped half way: nothing of it may pass for the card.
        if (stop.stop_requested())
            layersValid_ = false;
    };

    // With a split, now or in the kept layers, the content lacks some of the marks and cannot be
    // extended.
    if (sameCard && !split && !layerSplit_) {
        // Marks added on top of those drawn (a new mark, a redo): only they are drawn. The
        // picture before is kept for an undo of that addition.
        if (marks.size() > layerMarks_.size() &&
            std::equal(layerMarks_.begin(), layerMarks_.end(), marks.begin())) {
            // Shares the pixels until drawMarks() paints on content_, which then detaches; saving
            // it after the drawing would keep the wrong picture.
            previousContent_ = content_;
            previousMarks_ = layerMarks_;
            drawMarks(content_, layerMarks_.size(), marks.size());
            layerMarks_ = marks;
            belowStale_ = true;
            return;
        }
        // With A and B drawn and C added, an undo of C finds A and B here and swaps the pictures.
        // One step is kept: a second undo in a row rebuilds, and a redo of C goes through the
        // branch above.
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
    // Set before the drawing below, because drawMarks() clears it again when a stop is requested.
    // Set afterwards, it would pass a half-drawn card as complete.
    layersValid_ = true;
    layerScaleDrawn_ = layerScale_;
    previousContent_ = QImage();
    previousMarks_.clear();

    // Depends on the card's size but not its place, so moving the card reuses the scaled image.
    if (scaledSize_ != device.size() || scaled_.isNull()) {
        scaledSize_ = device.size();
        // Scaled from the smallest kept halving that is still at least the card's size: a
        // resize of the window then scales far fewer pixels than the full image.
        if (levels_.empty())
            levels_.push_back(image_);
        // A 4000 x 3000 image on a 900 x 675 card gets levels of 2000 x 1500 and 1000 x 750; the
        // next would be narrower than the card.
        while (levels_.back().width() / 2 >= device.width() && levels_.back().height() / 2 >= device.height())
            levels_.push_back(levels_.back().scaled(levels_.back().width() / 2, levels_.back().height() / 2,
                                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Levels shrink along the list, so the last one large enough is the smallest. Some may be
        // too small, left from a smaller card; if the card is larger than the image, the full
        // image is used.
        const QImage* source = &levels_.front();
        for (const QImage& level : levels_)
            if (level.width() >= device.width() && level.height() >= device.height())
                source = &level;
        scaled_ = source->scaled(device.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        scaledOpaque_ = true;
        const int width = scaled_.width();
        // The format set above lets rows be read as QRgb. One translucent pixel settles the
        // question and ends both loops.
        for (int y = 0; y < scaled_.height() && scaledOpaque_; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(scaled_.constScanLine(y));
            for (int x = 0; x < width; ++x)
                if (qAlpha(row[x]) != 255) {
                    scaledOpaque_ = false;
                    break;
                }
        }
    }
    // Marks before the cut go into the content. Without a split that is all of them.
    const std::size_t cut = split ? std::min(*split, marks.size()) : marks.size();
    // The layers below are opaque, so that every paint copies them as blocks.
    if (scaledOpaque_) {
        // A deep copy, as the marks are painted onto it and scaled_ must stay clean for the next
        // rebuild.
        content_ = scaled_.copy();
    } else {
        content_ = backdrop_.image().copy(device);
        QPainter p(&content_);
        p.drawImage(0, 0, scaled_);
    }
    drawMarks(content_, 0, cut);
    belowStale_ = true;
    above_ = QImage();
    // The mark at the cut is in neither layer, since the live one takes its place: of five marks
    // with a split at 2, the content holds 0 and 1, and this layer 3 and 4. If the split is the
    // last mark, the layer stays null and paint() skips it.
    if (split && cut + 1 < marks.size()) {
        above_ = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
        above_.fill(Qt::transparent);
        drawMarks(above_, cut + 1, marks.size());
    }
}

// Makes the finished card from the content, so prepareLayers() must have run. The content itself
// stays without corners, because later marks are added to it and a live mark is drawn over it.
void PhotoCanvas::prepareBelow(const QRect& device)
{
    if (!belowStale_ && !below_.isNull())
        return;
    belowStale_ = false;
    // Each corner's antialiased edge is blended once, over the content.
    below_ = content_.copy();
    QPainter p(&below_);
    // Corner positions count from the area's origin and the picture from the card's, hence the
    // subtraction.
    for (int i = 0; i < 4; ++i)
        if (!backdrop_.corner(i).isNull())
            p.drawImage(backdrop_.cornerAt(i, device) - device.topLeft(), backdrop_.corner(i));
}

void PhotoCanvas::drawLayerMark(QPainter& painter, const QTransform& toLayer, const Rect& bounds,
                                const Markup& mark)
{
    // A mosaic averages the full-size image under it, which costs more than every other mark:
    // its blocks are kept as a picture while the mark and the scale stay the same.
    if (mark.tool != MarkupTool::mosaic || mark.styleAs<MarkupStyle::Cover>() || mark.points.empty()) {
        // Set for each mark, as drawing a kept mosaic leaves the painter without a transform.
        painter.setTransform(toLayer);
        ImagePipeline::drawMark(mark, image_, bounds, painter);
        return;
    }
    // The image is not part of the key, because setImage() empties the list.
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
        // The points' bounding box, widened to whole image pixels and cut to the image.
        const QRectF area = QRectF(std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0),
                                   std::ceil(y1) - std::floor(y0))
                                .intersected(bounds.toQt());
        const QRect layer =
            painter.device() ? QRect(0, 0, painter.device()->width(), painter.device()->height()) : QRect();
        // One more layer pixel on each side leaves room for antialiased edges; what falls outside
        // the layer is not kept.
        const QRect at = toLayer.mapRect(area).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(layer);
        KeptMosaic made{mark, layerScale_, QImage(), at.topLeft()};
        if (!at.isEmpty()) {
            made.picture = QImage(at.size(), QImage::Format_ARGB32_Premultiplied);
            made.picture.fill(Qt::transparent);
            QPainter p(&made.picture);
            p.setRenderHint(QPainter::Antialiasing);
            // Image pixels are scaled first and then shifted: at scale 0.5, with the picture
            // starting at layer pixel 90, image pixel 200 goes to 100 and then to 10.
            p.translate(-at.topLeft());
            p.setTransform(toLayer, true);
            p.setClipRect(bounds.toQt());
            ImagePipeline::drawMark(mark, image_, bounds, p);
        }
        // Keeps at most 16, dropping the one made earliest. Both calls can invalidate iterators,
        // so `kept` is set again after them.
        if (mosaics_.size() >= 16)
            mosaics_.erase(mosaics_.begin());
        mosaics_.push_back(std::move(made));
        kept = mosaics_.end() - 1;
    }
    // A mosaic that misses the layer is kept with a null picture, so its area is not worked out
    // again.
    if (kept->picture.isNull())
        return;
    // The picture is already in layer pixels, so it is copied one to one.
    painter.setTransform(QTransform());
    painter.drawImage(kept->at, kept->picture);
}

std::optional<Rect> PhotoCanvas::selectedRect(const Markup& mark, std::optional<std::size_t> stop,
                                              const Rect& bounds)
{
    // If the stop has no badge, the whole mark's outline is used instead.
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
    // Without a geometry the whole image is taken, so the result is too large rather than too
    // small.
    Rect box = image;
    if (const auto g = geometry(mark, image)) {
        // Room for the line and what surrounds it, in image pixels: a width of 3 adds 10 on every
        // side, and widths below 1 count as 1, adding 6.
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
    // Two more points cover antialiasing and rounding, and the cut to the frame makes the box of a
    // mark outside it empty.
    return r.adjusted(-2, -2, 2, 2).intersected(frame);
}

void PhotoCanvas::prepare(Size areaSize, const QRectF& frame, double dpr, const std::vector<Markup>& marks,
                          const Colours& colours, std::stop_token stop)
{
    const bool hasCard = !frame.isEmpty() && !image_.isNull();
    prepareBackdrop(areaSize, hasCard ? frame : QRectF(), dpr, colours);
    if (!hasCard)
        return;
    // Set before prepareLayers(), which draws at this scale and compares it with that of the kept
    // layers. A frame of 600 points at dpr 2 for an image 2400 pixels wide gives 0.5.
    layerScale_ = frame.width() * dpr / image_.width();
    const QRect device = CardBackdrop::cardDevice(frame, dpr, layerScale_, image_.size());
    if (device.isEmpty())
        return;
    prepareLayers(device, marks, std::nullopt, stop);
    // After a stop the content is incomplete, so no finished card is made from it and below_ stays
    // stale, which keepsCard() checks.
    if (layersValid_)
        prepareBelow(device);
}

bool PhotoCanvas::isPrepared(Size areaSize, const QRectF& frame, double dpr,
                             const std::vector<Markup>& marks) const
{
    const bool hasCard = !frame.isEmpty() && !image_.isNull();
    if (!backdrop_.matches(areaSize, hasCard ? frame : QRectF(), dpr, Colours::current()))
        return false;
    if (!hasCard)
        return true;
    // Computed exactly as paint() and prepare() do, so comparing the doubles for equality works.
    // layerScale_ may still belong to another size.
    const double scale = frame.width() * dpr / image_.width();
    const QRect device = CardBackdrop::cardDevice(frame, dpr, scale, image_.size());
    // A card with no device pixels needs nothing beyond the backdrop.
    return device.isEmpty() ||
           (layersValid_ && layerDevice_ == device && layerScaleDrawn_ == scale && keepsCard(marks));
}

bool PhotoCanvas::keepsCard(const std::vector<Markup>& marks) const
{
    // A split would mean that a mark is missing from the card, and a stale below_ that it shows
    // older marks. The size is left out on purpose, so paintScaled() can use the card at another
    // one.
    return layersValid_ && !layerSplit_ && !belowStale_ && !below_.isNull() && layerMarks_ == marks &&
           backdrop_.colours() == Colours::current();
}

bool PhotoCanvas::paintScaled(QPainter& painter, Size areaSize, const QRectF& frame, double dpr,
                              const std::vector<Markup>& marks, std::optional<Selection> selection,
                              const QRegion& dirty) const
{
    // All reasons to refuse are checked before the painter is touched, so the caller can still
    // paint something else after false.
    if (frame.isEmpty() || image_.isNull() || !keepsCard(marks))
        return false;
    const double scale = frame.width() * dpr / image_.width();
    const QRect device = CardBackdrop::cardDevice(frame, dpr, scale, image_.size());
    if (device.isEmpty() || !backdrop_.fitsSliced(device, dpr))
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
        painter.fillRect(r, backdrop_.colours().background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    {
        // The shadow in device pixels, as the backdrop holds it; its middle lies under the card.
        painter.save();
        // Undoes the dpr, so that one painter unit is one device pixel as drawShadow() is given
        // the card.
        painter.scale(1 / dpr, 1 / dpr);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        backdrop_.drawShadow(painter, device, dpr, false);
        painter.restore();
    }
    // The kept card, corners and all, is opaque.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the card from the size it was made at to the new one.
    painter.drawImage(cardRect, below_);
    painter.restore();
    // Passes the scale of this frame, since layerScale_ describes the kept card.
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
    const QRect device = hasCard ? CardBackdrop::cardDevice(frame, dpr, layerScale_, image_.size()) : QRect();
    const bool usable = hasCard && !device.isEmpty();

    // The preview goes in place of the mark it replaces, or on top.
    std::optional<std::size_t> split;
    // No index puts the preview on top, with the layers unsplit. A valid index splits them around
    // the replaced mark. An index past the end sets neither variable, so the preview is dropped
    // and the marks are painted as they are.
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
        // Widened to whole device pixels, so that each copy below maps pixels one to one even at a
        // fractional dpr.
        const QRect d = coveringRect(QRectF(r), dpr).intersected(backdrop_.image().rect());
        if (d.isEmpty())
            continue;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Skipped where the card covers the whole part, as its layers are opaque and would
        // overwrite it.
        if (!usable || !device.contains(d))
            painter.drawImage(logical(d, dpr), backdrop_.image(), d);
        if (!usable)
            continue;
        const QRect inside = d.intersected(device);
        // Layers start at the card's corner: with the card at (40, 30), device pixel (100, 50) is
        // read from (60, 20).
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
        // Short strokes, and those that replace a mark, are drawn whole.
        const bool stroke = !split && markuptool::followsPointer(shown->tool) &&
                            shown->points.size() > StrokeChunks::segments;
        if (stroke) {
            // Only the run of the stroke that reaches the repainted parts: the cost of a
            // repaint near the pointer does not grow with the stroke.
            const std::vector<Rect>& chunks = chunks_.update(shown->points);
            // The dirty parts go back to image pixels, in which the chunk bounds are kept. If no
            // run reaches them, nothing is drawn.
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
            // Scaling the block with the card keeps the look: without a pixelation style, a width
            // of 2 gives a block of 12, which at a scale of 0.25 is 3 pixels of the scaled image.
            const double block = px ? px->blockSize : std::max(5 * shown->width, 12.0);
            Markup onCard = *shown;
            for (Point& q : onCard.points)
                q = Point(q.x * k, q.y * k);
            onCard.width = shown->width * k;
            onCard.style = MarkupStyle::pixelation(std::max(block * k, 1.0));
            // The mark is now in card pixels, so this replaces the image transform: divide by dpr,
            // move to the card, then apply the caller's own transform.
            painter.setTransform(
                QTransform::fromTranslate(device.x() / dpr, device.y() / dpr).scale(1 / dpr, 1 / dpr) *
                world);
            ImagePipeline::drawMark(onCard, scaled_, Rect(0, 0, scaled_.width(), scaled_.height()), painter);
        } else {
            ImagePipeline::drawMark(*shown, image_, bounds, painter);
        }
        painter.restore();
    }

    // Drawn after the live mark, so a replaced mark keeps its place in the stack. Blended rather
    // than copied, because the layer is clear between its marks.
    if (!above_.isNull()) {
        for (const QRect& r : clip) {
            const QRect inside = coveringRect(QRectF(r), dpr).intersected(device);
            if (!inside.isEmpty())
                painter.drawImage(logical(inside, dpr), above_, inside.translated(-device.topLeft()));
        }
    }

    // A live mark may have drawn past the rounded corners: put the backdrop back there.
    if (shown) {
        // Not needed without a live mark, as below_ already has its corners.
        painter.save();
        painter.setClipRegion(dirty);
        for (int i = 0; i < 4; ++i) {
            const QImage& corner = backdrop_.corner(i);
            if (corner.isNull())
                continue;
            const QRectF target = logical(QRect(backdrop_.cornerAt(i, device), corner.size()), dpr);
            if (dirty.intersects(target.toAlignedRect()))
                painter.drawImage(target, corner);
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
    painter.setPen(QPen(backdrop_.colours().edge, 1));
    painter.setBrush(Qt::NoBrush);
    // The line is one point wide and centred on its path, so a path half a point inside keeps it
    // within the card: with the left side at 20 the path runs at 20.5 and the line covers 20 to
    // 21. The radius shrinks by the same half.
    const double radius = backdrop_.look().cornerRadius - 0.5;
    QPainterPath edge;
    edge.addRoundedRect(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.drawPath(edge);

    if (selection) {
        // The frame follows the live mark if that replaces the selected one. An index equal to the
        // number of marks means the new mark being drawn on top, which is not in the list yet.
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
            // dpr / scale is the number of image pixels in one point: at dpr 2 and scale 0.5 it is
            // 4.
            drawSelectionFrame(painter, *r, dpr / scale);
        }
    }
    painter.restore();
}

void PhotoCanvas::drawSelectionFrame(QPainter& painter, const Rect& rect, double point)
{
    const QRectF framed = rect.insetBy(-3 * point, -3 * point).toQt();
    QPen dark(QColor::fromRgbF(0, 0, 0, 0.66f), 2.6 * point, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths count in pen widths, so dividing by the width gives dashes of 4 points and gaps
    // of 3 for both pens. The light dashes thus lie on the dark ones, leaving (2.6 - 1.2) / 2 =
    // 0.7 points of dark along either side, which shows on light and dark images alike.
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
