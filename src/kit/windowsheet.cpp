#include "kit/windowsheet.h"

#include "kit/palette.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace kelvaro {

WindowSheet::WindowSheet(QWidget* window) : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    applyColors();
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, &WindowSheet::applyColors);
}

void WindowSheet::present(QWidget* anchor)
{
    QWidget* window = parentWidget();
    if (anchor_)
        anchor_->removeEventFilter(this);
    anchor_ = anchor;
    window->installEventFilter(this);
    if (anchor_ && anchor_ != window)
        anchor_->installEventFilter(this);
    // Its content's size, which a window manager neither resizes nor maximises.
    setFixedSize(sizeHint());
    place();
    // Unless its content chose a field, the sheet itself holds the keyboard: no button is
    // focused (nor wears a ring) until Tab moves there, and Escape still cancels.
    if (!focusWidget())
        setFocus(Qt::OtherFocusReason);
    open();
}

QPoint WindowSheet::placement(const QRect& window, const QRect& anchor, QSize size)
{
    int x = anchor.left() + (anchor.width() - size.width()) / 2;
    if (size.width() <= window.width())
        x = std::clamp(x, window.left(), window.right() + 1 - size.width());
    else
        x = window.left() + (window.width() - size.width()) / 2;
    return QPoint(x, anchor.top());
}

void WindowSheet::place()
{
    QWidget* window = parentWidget();
    QRect anchor(QPoint(0, 0), QSize(window->width(), 0));
    if (anchor_ && anchor_ != window && anchor_->isVisibleTo(window))
        anchor = QRect(anchor_->mapTo(window, QPoint(0, 0)), anchor_->size());
    move(window->mapToGlobal(placement(window->rect(), anchor, size())));
}

bool WindowSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() || watched == anchor_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void WindowSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Without a frame, an edge sets the sheet off the window beneath.
    QPainter painter(this);
    painter.setPen(Palette::edge());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void WindowSheet::applyColors()
{
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Palette::chrome());
    colors.setColor(QPalette::WindowText, Palette::text());
    setPalette(colors);
    update();
}

} // namespace kelvaro
