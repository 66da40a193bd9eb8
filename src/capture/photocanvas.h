#pragma once

#include "capture/cardbackdrop.h"
#include "documents/markup.h"
#include "documents/strokechunks.h"
#include "platform/geometry.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QTransform>

#include <optional>
#include <stop_token>
#include <vector>

class QPainter;

namespace kelvaro {

// Paints a capture with its marks as a card on a plain background: rounded corners, a thin
// edge and a soft shadow, and optionally the dashed frame of a selected mark. Used by every
// view that shows a stored capture with its marks, each with its own card look.
//
// Painting must keep up with the pointer: the image scaled to the card, the committed marks
// drawn over it and the backdrop with the shadow are kept between paints and made again only
// when what they show changes, so a repaint while a mark is drawn or dragged costs copies
// plus that one mark. A stroke being drawn is drawn only where the repainted region reaches
// it, so that a repaint near its end does not cost more as it grows.
class PhotoCanvas {
public:
    using Card = CardLook;

    // A mark shown in place of the mark at `replacing` (a mark being moved, a step path being
    // extended), or above all marks when `replacing` is none (a mark being drawn). An index
    // outside the marks drops it. The mark is not copied: it must outlive the paint.
    struct Preview {
        const Markup* mark = nullptr;
        std::optional<std::size_t> replacing;
    };

    // The mark that carries the dashed frame; with `stop`, only that badge of a step path.
    struct Selection {
        std::size_t mark = 0;
        std::optional<std::size_t> stop;
        bool operator==(const Selection&) const = default;
    };

    // The palette's colours a card is painted on, read on the GUI thread.
    using Colours = CardColours;

    PhotoCanvas();
    explicit PhotoCanvas(Card card);

    const Card& card() const { return backdrop_.look(); }
    void setCard(const Card& card);

    const QImage& image() const { return image_; }
    void setImage(QImage image);

    // Paints the part `dirty` of an area of `areaSize` points (origin top left) at `dpr`
    // device pixels per point: the background everywhere and, when `frame` is not empty, the
    // card in `frame` with the image, `marks` in order, the preview and the selection frame.
    void paint(QPainter& painter, Size areaSize, const QRectF& frame, double dpr,
               const std::vector<Markup>& marks, const std::optional<Preview>& preview,
               std::optional<Selection> selection, const QRegion& dirty);

    // Makes and keeps everything a paint of `marks` without a live mark needs at this size:
    // the backdrop, the card with its marks and corners. Reads no palette, so a copy of a
    // canvas can make it on another thread while the original paints on. A stop requested
    // ends it after the mark being drawn, keeping no card.
    void prepare(Size areaSize, const QRectF& frame, double dpr, const std::vector<Markup>& marks,
                 const Colours& colours, std::stop_token stop = {});
    // Whether drawing `marks` takes longer than a frame or two (hundreds of step badges, a long
    // stroke): such a card is made off the GUI thread while the picture alone stands in.
    static bool drawsSlowly(const std::vector<Markup>& marks);
    // Whether a paint of `marks` without a live mark at this size finds all it needs kept.
    bool isPrepared(Size areaSize, const QRectF& frame, double dpr, const std::vector<Markup>& marks) const;
    // Whether the finished card of `marks` on the palette's colours is kept, at any size.
    bool keepsCard(const std::vector<Markup>& marks) const;
    // Paints what paint() without a live mark does, from the card kept at another size scaled
    // into `frame`: a stand-in for the few frames until the exact card at this size is made,
    // cheap because it makes nothing. False, painting nothing, when no card of `marks` is kept
    // or the kept shadow does not fit this size.
    bool paintScaled(QPainter& painter, Size areaSize, const QRectF& frame, double dpr,
                     const std::vector<Markup>& marks, std::optional<Selection> selection,
                     const QRegion& dirty) const;

    // The part of the area, in points, where `mark` shows on a card in `frame` (with room for
    // antialiasing and mosaic blocks); empty when it shows nowhere.
    QRectF viewBox(const Markup& mark, const QRectF& frame) const;
    // The rectangle the selection frame surrounds (image pixels), before its 3-point outset:
    // the stop's badge, or the mark's outline box, within the image. None when there is none.
    static std::optional<Rect> selectedRect(const Markup& mark, std::optional<std::size_t> stop,
                                            const Rect& bounds);
    // Draws the dashed frame 3 points outside `rect` with a painter in image pixels, where
    // `point` image pixels make one view point.
    static void drawSelectionFrame(QPainter& painter, const Rect& rect, double point);

    // Drops every kept picture (the appearance changed).
    void invalidate();

private:
    // The card's edge and the selection frame over a card painted at `device`, `scale` device
    // pixels per image pixel.
    void paintEdgeAndSelection(QPainter& painter, const QRect& device, double dpr, double scale,
                               const std::vector<Markup>& marks, const Markup* shown,
                               std::optional<std::size_t> split, std::optional<Selection> selection,
                               const QRegion& dirty) const;
    // Makes the backdrop for this size unless it is kept; the layers of a translucent image
    // lie on it, so a new backdrop means new layers.
    void prepareBackdrop(Size areaSize, const QRectF& frame, double dpr, const Colours& colours);
    void prepareLayers(const QRect& device, const std::vector<Markup>& marks,
                       std::optional<std::size_t> split, std::stop_token stop = {});
    QTransform imageToView(const QRect& device, double dpr) const;
    void prepareBelow(const QRect& device);
    // Draws a mark into a layer whose painter maps image pixels with `toLayer`.
    void drawLayerMark(QPainter& painter, const QTransform& toLayer, const Rect& bounds, const Markup& mark);

    QImage image_;

    // The image and its halvings, made as smaller cards need them.
    std::vector<QImage> levels_;
    // The image scaled to the card's device pixels.
    QImage scaled_;
    QSize scaledSize_;
    bool scaledOpaque_ = true;

    // Background and shadow over the whole area, and the rounded shape's outside at each
    // corner, for covering what a live mark drew past the corners.
    CardBackdrop backdrop_;

    // The card's content: the image with the marks below the split; the same with the rounded
    // corners, made when first needed; and the marks above the split on a clear layer.
    QImage content_;
    QImage below_;
    bool belowStale_ = true;
    QImage above_;
    std::vector<Markup> layerMarks_;
    std::optional<std::size_t> layerSplit_;
    QRect layerDevice_;
    bool layersValid_ = false;
    // The content and its marks before the last addition, for an undo of it.
    QImage previousContent_;
    std::vector<Markup> previousMarks_;
    struct KeptMosaic {
        Markup mark;
        double scale = 0;
        QImage picture;
        QPoint at;
    };
    std::vector<KeptMosaic> mosaics_;
    // Device pixels per image pixel of the card being painted, and of the layers.
    double layerScale_ = 1;
    double layerScaleDrawn_ = 0;

    // Bounds of a stroke being drawn, in runs of points, extended as it grows.
    StrokeChunks chunks_;
};

} // namespace kelvaro
