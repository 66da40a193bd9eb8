#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace kelvaro::bench {

// Sends `w` a press, move or release of the left button at `pos` (its own points), as a drag
// with the left button makes them.
inline void sendMouse(QWidget* w, QEvent::Type type, QPointF pos)
{
    QMouseEvent e(type, pos, pos, w->mapToGlobal(pos),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace kelvaro::bench
