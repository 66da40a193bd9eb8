/*
 * Draws the review bottom up from the canvas's draft, history and gesture. The layer's paint event
 * hands a painter and the dirty region to a stored callback, and paint() takes that same pair. The
 * pictures must come first, because they overwrite whatever is under them; marks, outline, grips
 * and pills then go on top. The opaque copies of the pictures are kept between repaints and remade
 * when the buffer needs another format. Layout is in view points while marks are in picture
 * pixels, and paintMarks() converts between the two.
 */
#include "review/quickcapturepainter.h"

#include "capture/overlaystyle.h"
#include "capture/photocanvas.h"
#include "documents/imagepipeline.h"
#include "kit/palette.h"
#include "review/capturegrip.h"
#include "review/quickcapturecanvas.h"
#include "review/reviewlayout.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// Shared by the dimmed pictures and the plain fill around them, so both darken alike: a pixel
// keeps 57 percent of its own colour.
constexpr double kDimAlpha = 0.43;

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor systemOrange()
{
    return Palette::isDark() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
}

const overlaystyle::MeasuredFont& sizeLabelFont()
{
    static const overlaystyle::MeasuredFont font{
        overlaystyle::interfaceFont(10, QFont::Medium),
        QFontMetricsF(overlaystyle::interfaceFont(10, QFont::Medium))};
    return font;
}

const overlaystyle::MeasuredFont& messageFont()
{
    static const overlaystyle::MeasuredFont font{
        overlaystyle::interfaceFont(11, QFont::Medium),
        QFontMetricsF(overlaystyle::interfaceFont(11, QFont::Medium))};
    return font;
}

// Callers test this before dividing by a rectangle's width or height.
bool usable(const Rect& r)
{
    return !r.isNull() && !r.isEmpty();
}

// The part of `r` that whole device pixels cover, so pictures are copied without resampling.
QRectF snapped(const Rect& r, double dpr)
{
    // Edges are rounded rather than sizes, so parts that share an edge still meet without a gap.
    // At a ratio of 1.5 an edge at 11 is device position 16.5, rounds to 17 and comes back as
    // 11.33.
    const double x1 = std::round(r.minX() * dpr) / dpr;
    const double y1 = std::round(r.minY() * dpr) / dpr;
    const double x2 = std::round(r.maxX() * dpr) / dpr;
    const double y2 = std::round(r.maxY() * dpr) / dpr;
    return QRectF(x1, y1, x2 - x1, y2 - y1);
}

} // namespace

QuickCaptureLayer::QuickCaptureLayer(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not clear the layer before a repaint, so the painting has to cover every pixel of
    // the region; paintPictures() does so with opaque pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void QuickCaptureLayer::paintEvent(QPaintEvent* event)
{
    // Calling an empty std::function would throw, so a layer without a callback draws nothing.
    if (!paint)
        return;
    QPainter p(this);
    paint(p, event->region());
}

QuickCapturePainter::QuickCapturePainter(const QuickCaptureCanvas& canvas) : canvas_(canvas)
{
    // A first guess at the format; paintPictures() calls again with the real one when it can see
    // the window's buffer.
    preparePictures(QImage::Format_RGB32);
}

void QuickCapturePainter::preparePictures(QImage::Format format)
{
    // Opaque either way: nothing of the live screen can show through the overlay.
    const QImage::Format wanted =
        format == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    const QuickCaptureDraft& draft = canvas_.draft();
    // Copies already in the wanted format stay. With no picture all three images stay null, and
    // paintPictures() falls back to the plain dimmed colour.
    if (draft.image.isNull() || (!picture_.isNull() && picture_.format() == wanted))
        return;
    // Starting from black makes translucent pixels of the source opaque, which the later plain
    // copy depends on.
    auto overBlack = [wanted](const QImage& image, bool dim) {
        QImage made(image.size(), wanted);
        made.fill(Qt::black);
        QPainter p(&made);
        p.drawImage(0, 0, image);
        if (dim)
            p.fillRect(made.rect(), withAlpha(Palette::dimColor(), kDimAlpha));
        return made;
    };
    picture_ = overBlack(draft.image, false);
    dimmed_ = overBlack(draft.image, true);
    if (!draft.backdrop.isNull() && usable(draft.backdropFrame))
        dimmedBackdrop_ = overBlack(draft.backdrop, true);
}

QString QuickCapturePainter::sizeLabelText() const
{
    return reviewlayout::sizeLabelText(canvas_.draft().pixelRect());
}

Rect QuickCapturePainter::sizeLabelFrame() const
{
    const double tw = sizeLabelFont().metrics.horizontalAdvance(sizeLabelText());
    return reviewlayout::sizeLabelFrame(tw, canvas_.draft().selection, canvas_.safeArea());
}

bool QuickCapturePainter::sizeLabelShown() const
{
    return usable(canvas_.draft().selection) &&
           reviewlayout::sizeLabelShown(sizeLabelFrame(), canvas_.barsFrame());
}

Rect QuickCapturePainter::paintedSizeLabelFrame() const
{
    const Rect label = sizeLabelFrame();
    // The same height that paintPill() gives the label, font height plus 7, so this frame matches
    // what is on the screen.
    return Rect(label.minX(), label.minY(), label.width(), sizeLabelFont().metrics.height() + 7);
}

Rect QuickCapturePainter::messageFrame() const
{
    const std::optional<QString> message = canvas_.message();
    if (!message)
        return Rect::null();
    const auto& f = messageFont();
    const double tw = f.metrics.horizontalAdvance(reviewlayout::messageText(*message));
    const Rect r = reviewlayout::messagePillFrame(tw, canvas_.barsFrame(), canvas_.safeArea());
    return Rect(r.minX(), r.minY(), r.width(), f.metrics.height() + 7);
}

const std::vector<Rect>& QuickCapturePainter::strokeChunks()
{
    // The method returns a reference, so the empty result needs a vector that outlives the call.
    static const std::vector<Rect> none;
    const auto& stroke = canvas_.gesture().inProgress();
    return stroke ? strokeChunks_.update(stroke->points) : none;
}

void QuickCapturePainter::paintPill(QPainter& painter, const QString& text, const QFont& font,
                                    const QColor& color, Point at, double margin) const
{
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text);
    const double th = metrics.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Palette::chromeColor(), 0.97));
    // The margin counts on both sides: text 40 wide and 14 high with a margin of 7 gives a pill of
    // 54 by 21. The baseline below leaves 3 points above the text and 4 under it.
    painter.drawRoundedRect(QRectF(at.x, at.y, tw + 2 * margin, th + 7), 5, 5);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(at.x + margin, at.y + 3 + metrics.ascent()), text);
}

void QuickCapturePainter::paint(QPainter& painter, const QRegion& region)
{
    const QuickCaptureDraft& draft = canvas_.draft();
    const Rect sel = draft.selection;
    paintPictures(painter, region);
    if (!usable(sel))
        return;

    if (!canvas_.history().marks().empty() || canvas_.gesture().inProgress())
        paintMarks(painter, region);

    // The outline (a 2.5-point line with a 1-point white one on it, centred half a point inside
    // the edge) as four bands each: a stroked rectangle is rasterised whole however little of
    // it is repainted.
    const QRectF s = sel.toQt();
    // Positive insets go inwards. With inset 0.5 and width 2.5 the outer edge lies 0.75 outside
    // the selection and the band ends 1.75 inside it; the white line covers 0 to 1, leaving 0.75
    // of the colour on each side.
    auto frameOf = [&](double inset, double width, const QColor& color) {
        const QRectF outer =
            s.adjusted(inset - width / 2, inset - width / 2, width / 2 - inset, width / 2 - inset);
        // Bands on opposite sides would overlap and the side bands get a negative height. A
        // selection 3 points high gives an outer height of 4.5, under 5, and is filled whole.
        if (outer.width() < 2 * width || outer.height() < 2 * width) {
            painter.fillRect(outer, color);
            return;
        }
        painter.fillRect(QRectF(outer.left(), outer.top(), outer.width(), width), color);
        painter.fillRect(QRectF(outer.left(), outer.bottom() - width, outer.width(), width), color);
        painter.fillRect(QRectF(outer.left(), outer.top() + width, width, outer.height() - 2 * width), color);
        painter.fillRect(
            QRectF(outer.right() - width, outer.top() + width, width, outer.height() - 2 * width), color);
    };
    frameOf(0.5, 2.5, Palette::cropOutline());
    frameOf(0.5, 1, Qt::white);
    // Set after the straight bands, for the rounded corners of the grips and pills.
    painter.setRenderHint(QPainter::Antialiasing);

    if (draft.mode == CaptureMode::region) {
        painter.setBrush(Qt::white);
        painter.setPen(QPen(Palette::cropOutline(), 1));
        for (CaptureGrip g : allCases<CaptureGrip>()) {
            const Point h = capturegrip::handle(g, sel);
            painter.drawRoundedRect(QRectF(h.x - 3.5, h.y - 3.5, 7, 7), 1, 1);
        }
    }

    if (sizeLabelShown()) {
        const Rect label = sizeLabelFrame();
        paintPill(painter, sizeLabelText(), sizeLabelFont().font, Palette::textColor(), label.origin, 7);
    }
    // Painted last, so the message stays readable where it meets a grip or the size label.
    if (const std::optional<QString> message = canvas_.message()) {
        const Rect m = messageFrame();
        paintPill(painter, reviewlayout::messageText(*message), messageFont().font, systemOrange(), m.origin,
                  9);
    }
}

void QuickCapturePainter::paintPictures(QPainter& painter, const QRegion& region)
{
    const QuickCaptureDraft& draft = canvas_.draft();
    const Rect frame = draft.imageFrame.standardized();
    const Rect sel = draft.selection;
    const bool hole = usable(sel);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Nothing of the live screen can show through: outside the picture lies the frozen screen
    // dimmed, else dimmed black.
    static const QColor dimOnBlack = [] {
        // The colour is read back from a real one-pixel fill, so it has the same rounding as the
        // dimmed pictures have over black.
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(Qt::black);
        QPainter p(&one);
        p.fillRect(one.rect(), withAlpha(Palette::dimColor(), kDimAlpha));
        p.end();
        return QColor(one.pixel(0, 0));
    }();

    // The pictures in the format of the window's buffer, so that they are copied as blocks.
    if (const auto* buffer = dynamic_cast<const QImage*>(painter.paintEngine()->paintDevice()))
        preparePictures(buffer->format());
    const Rect around = draft.backdropFrame.standardized();
    const bool behind = !dimmedBackdrop_.isNull() && usable(around);
    // When the pictures have the screen's own density, they are copied pixel for pixel in
    // device coordinates; otherwise they are scaled into place.
    auto exactAt = [dpr](const QImage& image, const Rect& at) {
        // Both the density and the origin must fit. At a ratio of 1.5, a picture 3000 pixels wide
        // over 2000 points passes with its left edge at 10 (device 15), but not at 11 (device
        // 16.5).
        const QPointF origin(at.minX() * dpr, at.minY() * dpr);
        return usable(at) && std::abs(image.width() / at.width() - dpr) < 1e-9 &&
               std::abs(image.height() / at.height() - dpr) < 1e-9 &&
               origin == QPointF(std::round(origin.x()), std::round(origin.y()));
    };
    // One transform serves every copy below, so a single picture that does not fit sends both down
    // the scaled path.
    const bool exact = exactAt(draft.image, frame) && (!behind || exactAt(dimmedBackdrop_, around));
    painter.save();
    // Source mode replaces pixels instead of blending them, which suits opaque pictures and lets
    // each later copy simply cover the one before.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Cancels the device ratio, so one unit is one device pixel until restore().
    if (exact)
        painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    // Copies the part `part` (view points) of an image that fills `at`.
    auto copy = [&](const QImage& image, const Rect& at, const Rect& part) {
        const QRectF t = snapped(part, dpr);
        if (t.isEmpty())
            return;
        if (exact) {
            const QPoint origin(qRound(at.minX() * dpr), qRound(at.minY() * dpr));
            // QRect's second corner is inclusive, hence the minus one: a part from 10 to 20 points
            // at a ratio of 1.5 covers pixels 15 to 29, which is 15 wide.
            const QRect device(QPoint(qRound(t.left() * dpr), qRound(t.top() * dpr)),
                               QPoint(qRound(t.right() * dpr) - 1, qRound(t.bottom() * dpr) - 1));
            painter.drawImage(device.topLeft(), image, device.translated(-origin));
        } else {
            // Source pixels per view point: for 1000 pixels over 500 points this is 2, so a part
            // starting 50 points into the frame reads from pixel 100.
            const double sx = image.width() / at.width();
            const double sy = image.height() / at.height();
            painter.drawImage(
                t, image,
                QRectF((t.x() - at.minX()) * sx, (t.y() - at.minY()) * sy, t.width() * sx, t.height() * sy));
        }
    };
    const bool shown = usable(frame) && !dimmed_.isNull();
    for (const QRect& r : region) {
        // One rectangle as the whole clip lets the picture go as a block; under the region's
        // many-rectangle clip every row would be blended span by span.
        const Rect d = Rect::fromQt(r);
        // The clip and the fill use the painter's current units, device pixels in the exact case
        // and view points otherwise.
        const QRectF whole =
            exact ? QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr) : QRectF(r);
        painter.setClipRect(whole);
        if (!shown || !frame.contains(d)) {
            // The plain colour is needed just where the backdrop leaves some of this rectangle
            // uncovered.
            if (!behind || !around.contains(d))
                painter.fillRect(whole, dimOnBlack);
            if (const Rect part = d.intersected(around); behind && usable(part))
                copy(dimmedBackdrop_, around, part);
        }
        if (!shown)
            continue;
        const Rect target = d.intersected(frame);
        if (!usable(target))
            continue;
        // The dimmed picture goes over the whole target first, then the clear one replaces the
        // part inside the selection.
        copy(dimmed_, frame, target);
        if (hole) {
            const Rect inside = target.intersected(sel);
            if (usable(inside))
                copy(picture_, frame, inside);
        }
    }
    painter.restore();
}

void QuickCapturePainter::paintMarks(QPainter& painter, const QRegion& region)
{
    const QuickCaptureDraft& draft = canvas_.draft();
    const QuickCaptureGesture& gesture = canvas_.gesture();
    const auto& textInput = canvas_.textInput();
    const Rect frame = draft.imageFrame.standardized();
    const Rect pixels = draft.pixelRect();
    const Rect bounds = Rect(0, 0, draft.image.width(), draft.image.height()).intersected(pixels);
    if (!usable(frame) || !usable(bounds))
        return;

    // Copies, so the preview can change them while the history stays as it is. Box i belongs to
    // mark i, so each change below is made to both lists.
    std::vector<Markup> list = canvas_.history().marks();
    std::vector<Rect> boxes = gesture.markBoxes();
    bool strokeShown = false;
    // The mark being edited is left out, since the open text field shows its text.
    if (textInput && textInput->index && *textInput->index < list.size()) {
        list.erase(list.begin() + std::ptrdiff_t(*textInput->index));
        boxes.erase(boxes.begin() + std::ptrdiff_t(*textInput->index));
    } else if (gesture.inProgress()) {
        const std::optional<std::size_t> replaced = gesture.replacedIndex();
        const Rect whole = bounds;
        if (replaced && *replaced < list.size()) {
            // The preview takes the old mark's place in the list and so keeps its stacking order.
            // Its box becomes the whole bounds, because the old box no longer tells where it is.
            list[*replaced] = *gesture.previewMark();
            boxes[*replaced] = whole;
        } else if (gesture.drawingStroke()) {
            strokeShown = true;
        } else {
            std::optional<Markup> shown = gesture.previewMark();
            // A new mark is not in the history yet; at the end of the list it is drawn above the
            // others.
            list.push_back(std::move(*shown));
            boxes.push_back(whole);
        }
    }

    // Only marks that reach a repainted part are drawn.
    std::vector<Rect> dirtyPixels;
    // From view points to picture pixels, the space of the mark boxes: with the frame at 10 and a
    // scale of 2, a dirty edge at 110 becomes pixel 200.
    for (const QRect& r : region)
        dirtyPixels.push_back(Rect((r.x() - frame.minX()) * draft.scaleX(),
                                   (r.y() - frame.minY()) * draft.scaleY(), r.width() * draft.scaleX(),
                                   r.height() * draft.scaleY()));
    auto reaches = [&](const Rect& box) {
        return std::any_of(dirtyPixels.begin(), dirtyPixels.end(),
                           [&](const Rect& d) { return box.intersects(d); });
    };

    painter.save();
    // Clipped to the repainted parts as well: the stroke rasteriser covers what its segments
    // reach inside the clip, and the widget's own clip is hidden from it.
    painter.setClipRect(
        draft.selection.toQt().intersected(QRectF(region.boundingRect().adjusted(-1, -1, 1, 1))),
        Qt::IntersectClip);
    // The reverse of the conversion above, so marks are drawn with their own pixel coordinates:
    // pixel 200 lands at view point 110 again.
    painter.translate(frame.minX(), frame.minY());
    painter.scale(1 / draft.scaleX(), 1 / draft.scaleY());
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A mark without a box is drawn anyway rather than skipped.
        if (i < boxes.size() && !reaches(boxes[i]))
            continue;
        ImagePipeline::drawMark(list[i], draft.image, bounds, painter);
    }
    if (strokeShown) {
        // A stroke being drawn repaints only where the pointer just went: drawing just the run
        // of its points that reaches the repainted parts, found through its chunk bounds and
        // never copied whole, keeps each step's cost independent of the stroke's length, and
        // draws the same pixels there.
        if (const auto run = reachingRun(*gesture.inProgress(), strokeChunks(), dirtyPixels))
            ImagePipeline::drawMark(*run, draft.image, bounds, painter);
    }

    const auto selected = gesture.selectedMark();
    // While text is typed, a mark may have been taken out of the list, and the selected index
    // could then point at its neighbour.
    if (!textInput && selected && *selected < list.size()) {
        // A grabbed stop of a step path is framed alone.
        if (const auto box = PhotoCanvas::selectedRect(list[*selected], gesture.heldStop(), pixels)) {
            painter.save();
            painter.setClipRect(pixels.toQt(), Qt::IntersectClip);
            PhotoCanvas::drawSelectionFrame(painter, *box, draft.pixelScale());
            painter.restore();
        }
    }
    painter.restore();
}

} // namespace kelvaro
