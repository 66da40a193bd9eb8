#pragma once

#include "documents/strokechunks.h"
#include "platform/geometry.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QFont;

namespace kelvaro {

class QuickCaptureCanvas;

// The transparent layer over the whole review canvas on which all of the review is painted.
// It never takes clicks; the canvas asks it for repaints.
class QuickCaptureLayer : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRegion&)>;
    explicit QuickCaptureLayer(QWidget* parent = nullptr);
    Paint paint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Paints the quick review from its canvas, in view points: the frozen picture, clear inside the
// selection and dimmed around it (over the frozen screen dimmed around a window's picture), the
// marks clipped to the selection with the mark being drawn or moved, the selected mark's dashed
// frame, the selection's outline and grips, the size label and the message pill.
class QuickCapturePainter {
public:
    explicit QuickCapturePainter(const QuickCaptureCanvas& canvas);

    // Paints the part `region` of the canvas.
    void paint(QPainter& painter, const QRegion& region);

    // Where the size label and the message pill go, for placement and hit checks.
    QString sizeLabelText() const;
    Rect sizeLabelFrame() const;
    bool sizeLabelShown() const;
    // The size label's frame with its painted height.
    Rect paintedSizeLabelFrame() const;
    Rect messageFrame() const;

    // The stroke in progress has ended: the bounds kept of its pieces go.
    void strokeEnded() { strokeChunks_.clear(); }

private:
    // The frozen picture over black, the same dimmed, and the frozen screen around it dimmed,
    // in the window buffer's format: made once, so that every repaint is a plain copy.
    void preparePictures(QImage::Format format);
    void paintPictures(QPainter& painter, const QRegion& region);
    void paintMarks(QPainter& painter, const QRegion& region);
    void paintPill(QPainter& painter, const QString& text, const QFont& font, const QColor& color, Point at,
                   double margin) const;
    // The bounds of the stroke in progress, extended as it grows.
    const std::vector<Rect>& strokeChunks();

    const QuickCaptureCanvas& canvas_;
    QImage picture_;
    QImage dimmed_;
    QImage dimmedBackdrop_;
    StrokeChunks strokeChunks_;
};

} // namespace kelvaro
