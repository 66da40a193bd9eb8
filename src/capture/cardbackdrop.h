#pragma once

#include "platform/geometry.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace kelvaro {

// How a card looks: its rounded corners and the soft shadow under it.
struct CardLook {
    double cornerRadius = 7;
    double shadowOpacity = 0.18;
    double shadowRadius = 12;
    double shadowOffset = 6; // downwards
    bool operator==(const CardLook&) const = default;
};

// The palette's colours a card is painted on, read on the GUI thread.
struct CardColours {
    QColor background;
    QColor edge;
    static CardColours current();
    bool operator==(const CardColours&) const = default;
};

// What lies behind a card, kept between paints and made again only when the area, the card's
// frame, the scale or the colours change: the background over the whole area with the card's
// shadow, and what shows outside the card's rounded corners, to put back over a live mark that
// drew past them. The shadow is one small blurred rounded rectangle drawn in nine pieces, its
// middle row and column stretched, so that a new card size costs no blur; a card too small for
// that has a blurred shadow of its own size.
class CardBackdrop {
public:
    explicit CardBackdrop(const CardLook& look = {}) : look_(look) {}

    const CardLook& look() const { return look_; }
    // Takes effect with the next backdrop made; clear() drops the one kept.
    void setLook(const CardLook& look) { look_ = look; }

    // The card in device pixels: its origin rounded, its sides `image`'s at `scale` device
    // pixels per image pixel, so that marks are drawn at one even scale.
    static QRect cardDevice(const QRectF& frame, double dpr, double scale, const QSize& image);

    // Whether the kept backdrop is that of an area of `areaSize` points at `dpr` device pixels
    // per point with a card in `frame` (none when empty) on `colours`.
    bool matches(Size areaSize, const QRectF& frame, double dpr, const CardColours& colours) const;
    // Makes that backdrop, for a card showing a picture of `image` pixels, unless it is kept;
    // true when it was made.
    bool prepare(Size areaSize, const QRectF& frame, double dpr, const QSize& image, const CardColours& colours);
    // Drops the kept backdrop and shadow.
    void clear();

    // The area's background with the shadow, in device pixels.
    const QImage& image() const { return backdrop_; }
    // The colours of the kept backdrop.
    const CardColours& colours() const { return colours_; }

    // Whether the kept shadow is cut in nine pieces that fit a card at `card` (device pixels).
    bool fitsSliced(const QRect& card, double dpr) const;
    // Draws the kept shadow under `card` with a painter in device pixels; without `middle`, not
    // the piece that lies wholly under the card.
    void drawShadow(QPainter& painter, const QRect& card, double dpr, bool middle) const;

    // The kept outside of corner `corner` (clockwise from the top left, then the bottom two),
    // null without a card, and its top left for a card at `device`.
    const QImage& corner(int corner) const { return corners_[corner]; }
    QPoint cornerAt(int corner, const QRect& device) const;

private:
    // How the shadow under a card of `card` device pixels is cut: one small blurred rounded
    // rectangle drawn in nine pieces, or, for a card too small for that, one of its own size.
    struct ShadowCut {
        int blur = 1;
        int pad = 0; // how far the blur spreads
        int slice = 0;
        QSize blurred;
        bool sliced = false;
    };
    ShadowCut shadowCut(const QRect& card, double dpr) const;

    CardLook look_;
    QImage backdrop_;
    QImage shadow_;
    QSizeF shadowFor_;
    Size area_;
    QRectF frame_;
    double dpr_ = 0;
    CardColours colours_;
    QImage corners_[4];
};

} // namespace kelvaro
