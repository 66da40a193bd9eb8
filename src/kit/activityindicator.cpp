/*
 * Paints a faint ring with a brighter arc that a timer moves on, the timer running between show
 * and hide events.
 */
#include "kit/activityindicator.h"

#include "kit/palette.h"

#include <QPainter>

#include <cmath>

namespace kelvaro {

ActivityIndicator::ActivityIndicator(int side, QWidget* parent) : QWidget(parent), side_(side)
{
    setFixedSize(side, side);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twenty steps of 0.05, one every 50 ms, make a turn per second.
        turn_ = std::fmod(turn_ + 0.05, 1.0);
        update();
    });
}

void ActivityIndicator::showEvent(QShowEvent* event)
{
    timer_.start();
    QWidget::showEvent(event);
}

void ActivityIndicator::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the 2-wide stroke, half of it outside the box, within the widget.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor track = Palette::secondary();
    track.setAlphaF(0.25);
    p.setPen(QPen(track, 2));
    p.drawEllipse(box);
    p.setPen(QPen(Palette::secondary(), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree anticlockwise from three o'clock, so 90 starts at the top
    // and the negative terms run clockwise.
    p.drawArc(box, int((90 - turn_ * 360) * 16), -100 * 16);
}

} // namespace kelvaro
