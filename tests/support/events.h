#pragma once

#include <QEvent>
#include <QPointF>
#include <QString>

class QWidget;

namespace kelvaro::test {

// Sends a mouse event with a fractional position and explicit modifiers, which
// QTest::mouseMove cannot carry. `pos` is in the widget's own coordinates.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos,
               Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Press, moves along the straight line in `steps` steps, release.
void drag(QWidget* widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
          int steps = 4, Qt::MouseButton button = Qt::LeftButton);

void click(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Sends a key press (and release unless `pressOnly`), optionally marked as auto-repeat.
void sendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = {}, bool autoRepeat = false, bool pressOnly = false);

// A fixture beside the running test binary's sources.
QString sourcePath(const QString& relative);

} // namespace kelvaro::test
