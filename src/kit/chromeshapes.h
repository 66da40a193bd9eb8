#pragma once

#include "kit/palette.h"

#include <QFont>
#include <QWidget>

namespace kelvaro {

// A one-point line across its parent in the edge colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A rounded well: a fill colour of the palette in a rounded rectangle with a 1-point edge
// inside it; it follows the appearance as it paints.
class RoundedWell : public QWidget {
    Q_OBJECT
public:
    using Fill = QColor (*)(Appearance);
    RoundedWell(Fill fill, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Fill fill_;
    double radius_;
};

// `base` at a size in pixels (the design's sizes are pixels of a 1x screen) and a weight.
QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal);

// Sets the colour a label or text view draws its text in.
void setTextColor(QWidget& widget, const QColor& color);

} // namespace kelvaro
