/*
 * Shows a still picture stretched over a widget the size of one screen, with a small card
 * describing the pixel under the pointer. Pointer events lead to updateAt(), which builds a
 * complete sample_ or clears it and asks for a repaint of just the old and new card areas.
 * paintEvent() draws from image_ and sample_ alone and changes neither. Releasing the left button
 * refreshes the sample once more and passes its hex text to the callback.
 */
#include "capture/colorpickerview.h"

#include "capture/captureplacement.h"
#include "capture/capturesurface.h"
#include "capture/overlaystyle.h"
#include "kit/keyglyphs.h"
#include "kit/palette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kelvaro {
namespace {

// The width is the 90-point magnifier with 12 points on either side; the height leaves 32 points
// under the magnifier for the swatch and the hex text.
constexpr double kCardWidth = 114;
constexpr double kCardHeight = 134;
constexpr double kMagnifier = 90;

} // namespace

// The size must be set before updateAt() runs, since that maps the pointer through width() and
// height(). The pointer is global while updateAt() takes view points: on a screen starting at x
// 1920, a global x of 2000 becomes 80. Without a screen the view is empty.
ColorPickerView::ColorPickerView(QScreen* screen, QImage image, std::function<void(const QString&)> pick,
                                 std::optional<Point> pointer, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), pick_(std::move(pick))
{
    const QRect g = screen ? screen->geometry() : QRect();
    setGeometry(0, 0, g.width(), g.height());
    // Qt no longer clears the background, so paintEvent() has to cover each exposed pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setAccessibleName(QStringLiteral("屏幕拾色"));
    if (pointer && Rect::fromQt(g).contains(*pointer))
        updateAt(*pointer - Point(g.x(), g.y()));
}

// The aligned rectangle rounds outwards, so a card at fractional coordinates leaves no stale edge
// behind.
void ColorPickerView::invalidate(const Rect& r)
{
    update(r.toQt().toAlignedRect());
}

void ColorPickerView::clearSample()
{
    if (sample_)
        invalidate(sample_->card);
    sample_.reset();
    setAccessibleDescription({});
}

void ColorPickerView::updateAt(Point p)
{
    if (image_.isNull()) {
        clearSample();
        return;
    }
    const Rect bounds(0, 0, width(), height());
    const Point pixel = ScreenPixelColor::pixel(p, bounds, image_);
    // Moves within one image pixel change nothing, so the card stays where that pixel first put
    // it.
    if (sample_ && sample_->pixel == pixel)
        return;
    const int w = image_.width();
    const int h = image_.height();
    const int cw = std::min(w, 9);
    const int ch = std::min(h, 9);
    // Near an edge the crop is shifted inwards instead of padded, and the sampled pixel leaves its
    // middle. In a picture 1920 wide, column 100 gives a crop from 96 and cell 4, but column 1918
    // gives a crop from 1911 and cell 7.
    const int cx = std::clamp(int(pixel.x) - cw / 2, 0, w - cw);
    const int cy = std::clamp(int(pixel.y) - ch / 2, 0, h - ch);
    const QImage crop = image_.copy(cx, cy, cw, ch);
    const auto color = ScreenPixelColor::read(image_, pixel);
    if (crop.isNull() || !color) {
        clearSample();
        return;
    }
    const Rect card =
        CapturePlacement::besidePointer(p, Size(kCardWidth, kCardHeight), 18, bounds.insetBy(8, 8));
    Sample s{
        pixel, crop, Point(pixel.x - cx, pixel.y - cy), *color, color->value(ScreenPixelColor::Format::hex),
        card};
    // The old card's area is needed for the repaint, so it is marked before the sample is
    // replaced.
    if (sample_)
        invalidate(sample_->card);
    sample_ = std::move(s);
    invalidate(sample_->card);
    setAccessibleDescription(sample_->hex);
}

void ColorPickerView::mouseMoveEvent(QMouseEvent* event)
{
    updateAt(Point::fromQt(event->position()));
}

void ColorPickerView::enterEvent(QEnterEvent* event)
{
    updateAt(Point::fromQt(event->position()));
}

void ColorPickerView::leaveEvent(QEvent*)
{
    if (sample_)
        clearSample();
}

void ColorPickerView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        return;
    if (auto* surface = qobject_cast<CaptureSurface*>(window()))
        surface->cancelOperation();
}

void ColorPickerView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Point p = Point::fromQt(event->position());
    // A drag can end outside the view, as the pressed widget keeps receiving the mouse; such a
    // release picks nothing.
    if (!Rect(0, 0, width(), height()).contains(p))
        return;
    updateAt(p);
    if (sample_ && pick_) {
        const auto pick = pick_;
        pick(sample_->hex);
    }
}

void ColorPickerView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Image pixels per view point: a picture 3840 wide on 1920 points gives 2, so a strip at x 100
    // is read from 200. An empty view uses 1 to avoid dividing by zero.
    const double sx = width() > 0 ? image_.width() / double(width()) : 1;
    const double sy = height() > 0 ? image_.height() / double(height()) : 1;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : event->region()) {
        p.fillRect(r, Qt::black);
        if (!image_.isNull())
            p.drawImage(QRectF(r), image_, QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy));
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!sample_)
        return;
    const Sample& s = *sample_;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::chromeColor());
    p.drawRoundedRect(s.card.toQt(), 10, 10);

    const Rect m(s.card.minX() + 12, s.card.minY() + 12, kMagnifier, kMagnifier);
    p.drawImage(m.toQt(), s.crop);
    // A full crop gives cells of 10 points; a picture narrower or lower than 9 pixels gives larger
    // ones, not always square.
    const double cellW = kMagnifier / s.crop.width();
    const double cellH = kMagnifier / s.crop.height();
    const Rect cell =
        Rect(m.minX() + s.cell.x * cellW, m.minY() + s.cell.y * cellH, cellW, cellH).insetBy(1, 1);
    if (!cell.isNull()) {
        p.setBrush(Qt::NoBrush);
        // The wider black line under the white one shows 0.8 points on each side, so the mark
        // stands out on light and dark pixels alike.
        p.setPen(QPen(Qt::black, 2.8));
        p.drawRect(cell.toQt());
        p.setPen(QPen(Qt::white, 1.2));
        p.drawRect(cell.toQt());
    }
    p.setPen(Qt::NoPen);
    p.setBrush(s.color.color());
    p.drawRoundedRect(QRectF(m.minX(), m.maxY() + 9, 14, 14), 3, 3);
    p.setFont(overlaystyle::loupeFont().font);
    p.setPen(Palette::textColor());
    p.drawText(QRectF(m.minX() + 20, m.maxY() + 8, s.card.maxX() - m.minX() - 20, 20),
               Qt::AlignLeft | Qt::AlignTop, s.hex);
}

} // namespace kelvaro
