/*
 * Paints the background behind a card, with the card's soft shadow, into a cached image in device
 * pixels. prepare() redraws it when the area, frame, pixel ratio or colours change: it places the
 * card with cardDevice(), blurs a shadow if the kept one has the wrong size, draws it with
 * drawShadow() and cuts four corner patches from the result. shadowCut() holds the shadow
 * measurements that blurring, drawing and fitsSliced() must agree on.
 */
#include "capture/cardbackdrop.h"

#include "kit/blur.h"
#include "kit/palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

QPainterPath roundedPath(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

CardColours CardColours::current()
{
    return {Palette::background(), Palette::edge()};
}

// The origin comes from the frame, but the size comes from the image times the scale. An image of
// 800 by 600 at scale 0.75 gives 600 by 450; a side that rounds to zero becomes 1.
QRect CardBackdrop::cardDevice(const QRectF& frame, double dpr, double scale, const QSize& image)
{
    return QRect(int(std::lround(frame.x() * dpr)), int(std::lround(frame.y() * dpr)),
                 std::max(1, int(std::lround(image.width() * scale))),
                 std::max(1, int(std::lround(image.height() * scale))));
}

// With a shadow radius of 20, a corner radius of 10 and dpr 2, blur is 20, pad 60 and slice 20 +
// 120 = 140. The model is then 281 pixels square, and cards of at least 161 device pixels each way
// are sliced. Smaller ones get a shadow blurred at their own size.
CardBackdrop::ShadowCut CardBackdrop::shadowCut(const QRect& card, double dpr) const
{
    ShadowCut cut;
    cut.blur = std::max(1, int(std::lround(look_.shadowRadius * dpr / 2)));
    cut.pad = 3 * cut.blur;
    // A corner piece: the spread outside, the corner, the spread inside.
    cut.slice = int(std::ceil(look_.cornerRadius * dpr)) + 2 * cut.pad;
    // The extra pixel is the middle row and column that gets stretched.
    const QSize model(2 * cut.slice + 1, 2 * cut.slice + 1);
    cut.sliced = card.width() + 2 * cut.pad >= model.width() && card.height() + 2 * cut.pad >= model.height();
    cut.blurred = cut.sliced ? model : card.size() + QSize(2 * cut.pad, 2 * cut.pad);
    return cut;
}

// Expects shadow_ to have been made for the same cut. With `middle` false the centre cell is left
// out, which matters only for a sliced shadow; a small one is drawn whole.
void CardBackdrop::drawShadow(QPainter& p, const QRect& card, double dpr, bool middle) const
{
    const ShadowCut cut = shadowCut(card, dpr);
    const QRect target(
        QPoint(card.x() - cut.pad, card.y() - cut.pad + int(std::lround(look_.shadowOffset * dpr))),
        card.size() + QSize(2 * cut.pad, 2 * cut.pad));
    if (!cut.sliced) {
        p.drawImage(target.topLeft(), shadow_);
        return;
    }
    const int slice = cut.slice;
    // These are cell boundaries with exclusive ends, hence right() + 1, as QRect::right() is the
    // last pixel inside. A target 600 wide from 0 with slice 140 gives 0, 140, 460, 600, fed from
    // 0, 140, 141, 281.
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

bool CardBackdrop::matches(Size areaSize, const QRectF& frame, double dpr, const CardColours& colours) const
{
    return !backdrop_.isNull() && area_ == areaSize && frame_ == frame && dpr_ == dpr && colours_ == colours;
}

// Returns false when the kept picture still applies and true when it was drawn anew.
bool CardBackdrop::prepare(Size areaSize, const QRectF& frame, double dpr, const QSize& image,
                           const CardColours& colours)
{
    if (matches(areaSize, frame, dpr, colours))
        return false;
    area_ = areaSize;
    frame_ = frame;
    dpr_ = dpr;
    colours_ = colours;

    // Rounded up so a fractional last pixel is covered: 100.5 points at 1.5 is 150.75, giving 151.
    // The minimum of 1 keeps the image from being null, which matches() would take as not
    // prepared.
    const QSize pixels(std::max(1, int(std::ceil(areaSize.width * dpr))),
                       std::max(1, int(std::ceil(areaSize.height * dpr))));
    backdrop_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    backdrop_.fill(colours.background);
    // Patches of an earlier card must not survive an empty frame, which returns before new ones
    // are cut.
    for (QImage& c : corners_)
        c = QImage();
    if (frame.isEmpty())
        return true;

    // The scale makes the image fill the frame's width: 400 points at dpr 2 over 1600 image pixels
    // is 0.5.
    const QRect card = cardDevice(frame, dpr, frame.width() * dpr / std::max(image.width(), 1), image);
    // The shadow is a blurred rounded rectangle. Away from its corners it only repeats its
    // edge, so a small one is blurred once and drawn in nine pieces, its middle row and column
    // stretched: a new card size costs no blur.
    const ShadowCut cut = shadowCut(card, dpr);
    // The sliced model depends on the look and dpr but not on the card, so resizing a large card
    // keeps this shadow.
    if (shadow_.isNull() || shadowFor_ != QSizeF(cut.blurred)) {
        shadowFor_ = QSizeF(cut.blurred);
        shadow_ = QImage(cut.blurred, QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        QPainter p(&shadow_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(std::clamp(look_.shadowOpacity, 0.0, 1.0))));
        p.drawPath(roundedPath(
            QRectF(cut.pad, cut.pad, cut.blurred.width() - 2 * cut.pad, cut.blurred.height() - 2 * cut.pad),
            look_.cornerRadius * dpr));
        // The painter has to let go of the image before the blur changes its pixels.
        p.end();
        boxBlur(shadow_, cut.blur);
    }
    {
        // The inner scope ends this painter before the corners are copied from backdrop_.
        QPainter p(&backdrop_);
        drawShadow(p, card, dpr, true);
    }

    // What shows outside the rounded shape at each corner, to put back over a live mark.
    const int side = int(std::ceil(look_.cornerRadius * dpr)) + 1;
    const QRect squares[4] = {QRect(card.left(), card.top(), side, side),
                              QRect(card.right() - side + 1, card.top(), side, side),
                              QRect(card.left(), card.bottom() - side + 1, side, side),
                              QRect(card.right() - side + 1, card.bottom() - side + 1, side, side)};
    for (int i = 0; i < 4; ++i) {
        QImage patch = backdrop_.copy(squares[i]);
        QPainter p(&patch);
        p.setRenderHint(QPainter::Antialiasing);
        // Erases what lies under the rounded card and keeps the outside, with antialiased edge
        // pixels kept in part, so a patch blends along the curve.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // Lets the path be given in the card's own device coordinates although the patch starts at
        // 0, 0.
        p.translate(-squares[i].topLeft());
        p.drawPath(roundedPath(QRectF(card), look_.cornerRadius * dpr));
        p.end();
        corners_[i] = std::move(patch);
    }
    return true;
}

// A null backdrop_ makes matches() fail and a null shadow_ forces a new blur, so the next
// prepare() rebuilds both.
void CardBackdrop::clear()
{
    backdrop_ = QImage();
    shadow_ = QImage();
}

// Tells whether the shadow already at hand can be stretched to this card without another blur.
bool CardBackdrop::fitsSliced(const QRect& card, double dpr) const
{
    const ShadowCut cut = shadowCut(card, dpr);
    return cut.sliced && !shadow_.isNull() && shadowFor_ == QSizeF(cut.blurred);
}

// Corners are numbered as prepare() cuts them: top left, top right, bottom left, bottom right. The
// side is read from the patch, so prepare() must have cut it for a non-empty frame first.
QPoint CardBackdrop::cornerAt(int corner, const QRect& device) const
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

} // namespace kelvaro
