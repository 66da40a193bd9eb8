/*
 * Sizes, centres and shows top-level windows, with an opacity fade where the desktop allows it.
 * present() starts the fade before showing the window, so its first frame is already transparent.
 */
#include "kit/windowpresentation.h"

#include "kit/interfacesettings.h"

#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kelvaro {

void placeCentred(QWidget& window, QScreen* screen, QSize size)
{
    if (!screen) {
        window.resize(size.expandedTo(window.minimumSize()));
        return;
    }
    const QRect visible = screen->availableGeometry();
    const QSize capped(std::min(visible.width() - 24, size.width()),
                       std::min(visible.height() - 24, size.height()));
    // The minimum is applied after the cap and so wins: on 1000 available, a wanted 1200 becomes
    // 976, or 1100 if that is the minimum.
    QRect frame(QPoint(0, 0), capped.expandedTo(window.minimumSize()));
    frame.moveCenter(visible.center());
    window.setGeometry(frame);
}

bool fadesIn()
{
    return !InterfaceSettings::shared().reduceMotion() && InterfaceSettings::compositorRunning();
}

void fadeIn(QWidget& window)
{
    if (!fadesIn()) {
        // An earlier fade may have been cut short.
        window.setWindowOpacity(1.0);
        return;
    }
    window.setWindowOpacity(0);
    // The window is the animation's parent, so closing in mid-fade leaves nothing behind if it is
    // destroyed.
    auto* fade = new QPropertyAnimation(&window, "windowOpacity", &window);
    fade->setDuration(180);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void present(QWidget& window)
{
    // Asked before show(), which would make it true.
    if (!window.isVisible())
        fadeIn(window);
    // Clears the minimised bit alone, so a maximised window comes back maximised.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace kelvaro
