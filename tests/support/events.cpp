/*
 * Builds mouse and key events by hand and delivers them with QApplication::sendEvent, so the
 * widget's handlers have run by the time a helper returns. Clicks and drags are sequences of
 * sendMouse calls, which works out the button state for each event type. Fixture paths are
 * resolved against a folder named by an environment variable.
 */
#include "support/events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace kelvaro::test {

void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers)
{
    const QPointF global = widget->mapToGlobal(pos);
    Qt::MouseButtons buttons = Qt::NoButton;
    // A press carries its own button as held, a move adds it to those the application reports, and
    // a release leaves the set empty, since Qt excludes the released button there.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick)
        buttons = (type == QEvent::MouseMove) ? QApplication::mouseButtons() | button : Qt::MouseButtons(button);
    // A move without a button is a plain hover, whatever the application reports as held.
    if (type == QEvent::MouseMove && button == Qt::NoButton)
        buttons = Qt::NoButton;
    const Qt::MouseButton eventButton = (type == QEvent::MouseMove) ? Qt::NoButton : button;
    QMouseEvent event(type, pos, pos, global, eventButton, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

void drag(QWidget* widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers, int steps,
          Qt::MouseButton button)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, button, modifiers);
    for (int i = 1; i <= steps; ++i) {
        // With 4 steps t is 0.25, 0.5, 0.75 and 1, so the last move lands on `to` before the
        // release.
        const double t = double(i) / steps;
        sendMouse(widget, QEvent::MouseMove, from + (to - from) * t, button, modifiers);
    }
    sendMouse(widget, QEvent::MouseButtonRelease, to, button, modifiers);
}

void click(QWidget* widget, QPointF pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, modifiers);
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, modifiers);
}

void sendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers, const QString& text,
             bool autoRepeat, bool pressOnly)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(widget, &press);
    if (!pressOnly) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
        QApplication::sendEvent(widget, &release);
    }
}

QString sourcePath(const QString& relative)
{
    return qEnvironmentVariable("KELVARO_TEST_SOURCE") + '/' + relative;
}

} // namespace kelvaro::test
