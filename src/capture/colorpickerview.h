#pragma once

#include "capture/screenpixelcolor.h"
#include "platform/geometry.h"

#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>

namespace kelvaro {

// The colour-picking overlay of one screen: the frozen picture of the screen and, beside the
// pointer, a card with a 9 × 9-pixel magnifier, a swatch and the hex value. A click hands the
// hex text to `pick`; a right click cancels through the hosting surface.
class ColorPickerView : public QWidget {
    Q_OBJECT
public:
    struct Sample {
        Point pixel; // column and row in the image
        QImage crop; // the up-to-9 × 9 neighbourhood
        Point cell;  // the sampled pixel inside `crop`
        ScreenPixelColor color;
        QString hex;
        Rect card; // view points
    };

    // `pointer` is the pointer's global position when known; a card shows at once when it lies
    // on this screen.
    ColorPickerView(QScreen* screen, QImage image, std::function<void(const QString&)> pick,
                    std::optional<Point> pointer = std::nullopt, QWidget* parent = nullptr);

    const std::optional<Sample>& sample() const { return sample_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateAt(Point p);
    void clearSample();
    void invalidate(const Rect& r);

    QImage image_;
    std::function<void(const QString&)> pick_;
    std::optional<Sample> sample_;
};

} // namespace kelvaro
