/*
 * Small painted pieces and text helpers; the widgets ask Palette for their colours at each paint,
 * so a repaint is enough to show a new appearance.
 */
#include "kit/chromeshapes.h"

#include <QPainter>

namespace kelvaro {

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::edge());
}

RoundedWell::RoundedWell(Fill fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius)
{
}

void RoundedWell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Palette::edge(), 1));
    p.setBrush(fill_(Palette::appearance()));
    // Half a point in on each side keeps the 1-point stroke inside: a 100-wide well strokes along
    // 0.5 and 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget& widget, const QColor& color)
{
    // Only these two roles change.
    QPalette colours = widget.palette();
    colours.setColor(QPalette::WindowText, color);
    colours.setColor(QPalette::Text, color);
    widget.setPalette(colours);
}

} // namespace kelvaro
