/*
 * Turns changes in the quick review into repaint requests on one widget. Boxes of marks and frames
 * are worked out in image pixels, mapped to view points through the draft, and widened a little to
 * take in strokes and rounding. update() compares the state it is given with the one kept from the
 * previous call, gathers the differing areas in a single region and hands that to the widget. It
 * reads the gesture's mark boxes, so these must already match the history when it runs.
 */
#include "review/quickcapturedamage.h"

#include "capture/photocanvas.h"
#include "documents/markupgeometry.h"
#include "review/quickcapturegesture.h"

#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvaro {

namespace {

// Points around the selection's edge that its outline and grips may touch.
constexpr double kEdgeBand = 6;

bool usable(const Rect& r)
{
    return !r.isNull() && !r.isEmpty();
}

Rect spanned(Point a, Point b)
{
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

} // namespace

QuickCaptureDamage::QuickCaptureDamage(const QuickCaptureDraft& draft, QWidget& layer)
    : draft_(draft), layer_(layer)
{
}

Rect QuickCaptureDamage::viewRect(const Rect& pixels) const
{
    // Two opposite corners are mapped and spanned() orders them, so neither side comes out
    // negative.
    return spanned(draft_.viewPoint(pixels.origin), draft_.viewPoint(Point(pixels.maxX(), pixels.maxY())));
}

Rect QuickCaptureDamage::viewBox(const Markup& mark) const
{
    const Rect image(0, 0, draft_.image.width(), draft_.image.height());
    Rect box = image;
    if (const auto g = kelvaro::geometry(mark, image)) {
        // A stroke 3 pixels wide grows the box by 2 * 3 + 4 = 10 image pixels a side; a mark
        // without geometry keeps the whole image.
        const double grow = 2 * std::max(mark.width, 1.0) + 4;
        box = g->box().insetBy(-grow, -grow);
    }
    // A mosaic block shows whole blocks, which may reach past its outline.
    if (const auto* px = mark.styleAs<MarkupStyle::Pixelation>())
        box = box.insetBy(-px->blockSize, -px->blockSize);
    return viewRect(box).insetBy(-1, -1);
}

Rect QuickCaptureDamage::frameViewBox(const Markup& mark, std::optional<std::size_t> stop) const
{
    const auto box = PhotoCanvas::selectedRect(mark, stop, draft_.pixelRect());
    if (!box)
        return Rect::null();
    // The dashed line lies 3 points outside the box and is 2.6 points wide.
    const double grow = 5 * draft_.pixelScale();
    // The line's outer edge lies 3 + 1.3 = 4.3 points out, within the 5 allowed above.
    return viewRect(box->insetBy(-grow, -grow)).insetBy(-1, -1);
}

void QuickCaptureDamage::invalidate(const Rect& r)
{
    if (usable(r))
        layer_.update(r.toQt().toAlignedRect());
}

void QuickCaptureDamage::update(const Painted& now, const QuickCaptureGesture& gesture)
{
    // The first call compares with null rectangles, so usable ones in `now` count as new.
    const Painted before = std::exchange(painted_, now);
    const Painted& after = now;
    QRegion dirty;
    auto include = [&](const Rect& r) {
        if (usable(r))
            dirty += r.toQt().toAlignedRect();
    };
    auto band = [&](const Rect& s) {
        if (!usable(s))
            return;
        QRegion ring(s.insetBy(-kEdgeBand, -kEdgeBand).toQt().toAlignedRect());
        // A selection 10 points wide has nothing left after losing 6 on each side; the whole grown
        // rectangle is then repainted.
        const Rect inner = s.insetBy(kEdgeBand, kEdgeBand);
        if (usable(inner))
            ring -= inner.toQt().toRect();
        dirty += ring;
    };
    if (!(before.selection == after.selection)) {
        QRegion a = usable(before.selection) ? QRegion(before.selection.toQt().toAlignedRect()) : QRegion();
        QRegion b = usable(after.selection) ? QRegion(after.selection.toQt().toAlignedRect()) : QRegion();
        // The area inside both selections is left out: growing from 100 to 120 points wide adds a
        // strip of 20.
        dirty += a.xored(b);
        band(before.selection);
        band(after.selection);
    }
    if (!(before.label == after.label) || before.labelShown != after.labelShown ||
        !(before.pixelRect == after.pixelRect)) {
        include(before.label.insetBy(-1, -1));
        include(after.label.insetBy(-1, -1));
    }
    if (!(before.message == after.message)) {
        include(before.message.insetBy(-1, -1));
        include(after.message.insetBy(-1, -1));
    }
    // Marks are confined to the reviewed pixels: one that reaches past what both rectangles
    // share may be drawn differently now.
    if (!(before.pixelRect == after.pixelRect)) {
        const Rect kept = before.pixelRect.intersected(after.pixelRect);
        const Rect shown =
            usable(before.selection) ? before.selection.united(after.selection) : after.selection;
        for (const Rect& box : gesture.markBoxes()) {
            if (usable(kept) && kept.contains(box))
                continue;
            include(viewRect(box).intersected(shown).insetBy(-1, -1));
        }
    }
    if (!dirty.isEmpty())
        layer_.update(dirty);
}

} // namespace kelvaro
