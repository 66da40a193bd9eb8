/*
 * Shows a short text near the bottom of a screen for a set time. Notices owns at most one current
 * panel: show dismisses the old one, places a new one from its text width and the screen's
 * available area, and starts a timer. Timers are not cancelled on replacement; each checks on
 * firing whether its own panel is still current. The panel paints itself and cuts its own rounded
 * outline.
 */
#include "panels/noticepanel.h"

#include "kit/palette.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvaro {

NoticePanel::NoticePanel(const QString& text)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint),
      text_(text)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A notice going away must not count as the last window closing, which could end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(text);
    setFont(textFont());
}

QFont NoticePanel::textFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}

int NoticePanel::widthFor(const QString& text)
{
    const double advance = QFontMetricsF(textFont()).horizontalAdvance(text);
    // Rounding up keeps a fraction of a pixel from clipping the text: an advance of 150.2 gives
    // 151 + 24 = 175, while 100 gives 124 and is raised to 165.
    return std::max(int(std::ceil(advance)) + padding, minimumWidth);
}

QRect NoticePanel::frame(const QRect& available, int width)
{
    const double midX = available.x() + available.width() / 2.0;
    // In an available area of 1920 by 1040 at the origin, a width of 165 gives x = 960 - 82.5,
    // rounded to 878, and y = 1040 - 25 - 35 = 980.
    return QRect(int(std::lround(midX - width / 2.0)),
                 available.y() + available.height() - bottomInset - height, width, height);
}

void NoticePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor background = Palette::chrome();
    background.setAlphaF(0.97f * background.alphaF());
    // Source mode overwrites with transparency, where the normal mode would leave the old pixels
    // as they are; it must be switched back before the translucent fill.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(path, background);
    p.setPen(Palette::text());
    // The text band leaves 9 above and 9 below: 9 + 17 + 9 = 35, the panel's height.
    p.drawText(QRectF(0, 9, width(), 17), Qt::AlignCenter, text_);
}

void NoticePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Rounded by a mask: without a compositor a transparent corner shows black.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

Notices::Notices(QObject* parent) : QObject(parent) {}

Notices::~Notices()
{
    // The panel has no parent widget, so nothing else would delete it.
    delete panel_.data();
}

void Notices::show(const QString& text, QScreen* screen, std::chrono::milliseconds duration)
{
    dismiss();
    // The screen may have been unplugged; the list is searched by pointer value, without touching
    // the object.
    if (!screen || !QGuiApplication::screens().contains(screen))
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    auto* notice = new NoticePanel(text);
    notice->setScreen(screen);
    notice->setGeometry(NoticePanel::frame(screen->availableGeometry(), NoticePanel::widthFor(text)));
    panel_ = notice;
    notice->show();
    QPointer<NoticePanel> shown = notice;
    // If a second notice replaces a two-second one after one second, the first timer still fires
    // at two seconds, leaves the second notice alone and emits expired(false).
    QTimer::singleShot(duration, this, [this, shown] {
        // Replaced meanwhile: the newer notice keeps its own time.
        const bool current = shown && panel_ == shown;
        if (current)
            dismiss();
        emit expired(current);
    });
}

void Notices::dismiss()
{
    if (!panel_)
        return;
    NoticePanel* notice = panel_;
    // Cleared before hiding, so that panel() already reads null while the old notice goes away.
    panel_.clear();
    notice->hide();
    notice->deleteLater();
}

} // namespace kelvaro
