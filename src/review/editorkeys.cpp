/*
 * Maps one key event to an editor command from its modifiers, its key and the focused widget,
 * keeping no state of its own.
 */
#include "review/editorkeys.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kelvaro {

bool isTextWidget(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

EditorKeyCommand editorKeyCommand(const QKeyEvent& event, const QWidget* focus)
{
    if (event.type() != QEvent::KeyPress)
        return EditorKeyCommand::none;
    // Other modifier bits, such as the keypad flag, are dropped first, since the tests below
    // compare the whole set for equality. Ctrl+Alt+S therefore matches nothing.
    const Qt::KeyboardModifiers mods =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool text = isTextWidget(focus);
    if (mods == Qt::ControlModifier) {
        switch (event.key()) {
        case Qt::Key_S:
            return EditorKeyCommand::exportImage;
        case Qt::Key_C:
            return text ? EditorKeyCommand::none : EditorKeyCommand::copy;
        case Qt::Key_Z:
            return text ? EditorKeyCommand::none : EditorKeyCommand::undo;
        default:
            return EditorKeyCommand::none;
        }
    }
    // Ctrl+Shift is a different set from Ctrl alone, so the switch above is skipped for it, and
    // Shift+Ctrl+S ends in none.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_Z)
        return text ? EditorKeyCommand::none : EditorKeyCommand::redo;
    return EditorKeyCommand::none;
}

} // namespace kelvaro
