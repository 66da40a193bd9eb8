#include "panels/pinpanel.h"

#include "kit/iconcommand.h"
#include "kit/palette.h"
#include "platform/numeric.h"
#include "platform/windowstate.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace kelvaro {

double PinPlacement::scale(QSize imagePixels, const Rect& visible)
{
    // A side without pixels would divide by zero.
    if (imagePixels.width() <= 0 || imagePixels.height() <= 0)
        return 0;
    const double height = std::min(0.55 * visible.height(), 460.0) / imagePixels.height();
    const double width = std::min(0.48 * visible.width(), 530.0) / imagePixels.width();
    const double s = std::min(height, width);
    return std::isfinite(s) && s > 0 ? s : 0;
}

Rect PinPlacement::frame(QSize imagePixels, std::optional<Rect> visible, int openPins)
{
    const Rect area =
        visible ? visible->standardized() : Rect(0, 0, fallbackArea.width(), fallbackArea.height());
    const double s = scale(imagePixels, area);
    const double w = std::max(imagePixels.width() * s, double(minimumShown.width()));
    const double h = std::max(imagePixels.height() * s, double(minimumShown.height()));
    const double c = (std::max(openPins, 0) % cascadeLength) * cascadeStep;
    return Rect(area.maxX() - w - c - 24, area.minY() + c + 64, w, h);
}

PinPanel::PinPanel(const QImage& image, const Rect& contentRect)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      image_(image)
{
    setWindowTitle(QStringLiteral("霁图 · 贴图"));
    setAccessibleName(QStringLiteral("置顶图片"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    const QRect frame = contentRect.toQt().toRect();
    aspect_ = QSize(std::max(frame.width(), 1), std::max(frame.height(), 1));
    setMinimumSize(PinPlacement::minimumContent);
    setGeometry(frame);

    QPointer<PinPanel> self(this);
    auto opacity = [self](double value) {
        return [self, value] {
            if (self)
                self->setWindowOpacity(value);
        };
    };
    menuArea_ = new IconContextMenuArea(
        this, {{
                  {QStringLiteral("不透明度 100%"), QStringLiteral("circle.fill"), false, true, false,
                   std::nullopt, opacity(1.0)},
                  {QStringLiteral("不透明度 75%"), QStringLiteral("circle.lefthalf.filled"), false, true,
                   false, std::nullopt, opacity(0.75)},
                  {QStringLiteral("不透明度 50%"), QStringLiteral("circle.dotted"), false, true, false,
                   std::nullopt, opacity(0.5)},
              }});
}

QSize PinPanel::constrained(QSize proposed, QSize previous) const
{
    const double ratio = double(aspect_.width()) / aspect_.height();
    double w = proposed.width(), h = proposed.height();
    if (std::abs(w - previous.width()) >= std::abs(h - previous.height()))
        h = w / ratio;
    else
        w = h * ratio;
    // Both sides at least the minimum, the proportions kept.
    const double grow =
        std::max({1.0, PinPlacement::minimumContent.width() / w, PinPlacement::minimumContent.height() / h});
    w *= grow;
    h *= grow;
    return QSize(clampToInt(std::ceil(w - 0.01), 1, 32767), clampToInt(std::ceil(h - 0.01), 1, 32767));
}

void PinPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Palette::chrome());
    if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaled up or down with its proportions, centred.
    const double s = std::min(double(width()) / image_.width(), double(height()) / image_.height());
    const QSizeF shown(image_.width() * s, image_.height() * s);
    p.drawImage(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown),
                image_);
}

void PinPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && windowHandle()) {
        // Moved by the window manager from anywhere on the picture.
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PinPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A manager that ignores the aspect hint still ends with the proportions kept.
    const QSize wanted = constrained(size(), event->oldSize().isValid() ? event->oldSize() : size());
    if (std::abs(wanted.width() - width()) > 1 || std::abs(wanted.height() - height()) > 1)
        resize(wanted);
}

void PinPanel::setVisible(bool visible)
{
    if (!visible || isVisible()) {
        QWidget::setVisible(visible);
        return;
    }
    // The states go in before the window is mapped, every time: the manager drops them when the
    // window is withdrawn (hidden for a grab, say). Qt merges its own into them when it maps.
    keepAboveOnAllDesktops(winId());
    QWidget::setVisible(true);
    // After the show: Qt writes the size hints anew when it maps the window.
    setResizeAspect(winId(), aspect_);
}

void PinPanel::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed(this);
}

} // namespace kelvaro
