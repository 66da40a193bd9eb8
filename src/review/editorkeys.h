#pragma once

class QKeyEvent;
class QWidget;

namespace kelvaro {

// What a key pressed in an editor window asks of the editor itself.
enum class EditorKeyCommand { none, exportImage, copy, undo, redo };

// Ctrl+S always exports. Ctrl+C, Ctrl+Z and Shift+Ctrl+Z act on the picture only while no
// text widget has the focus, so they copy and undo in the text the user is working in.
EditorKeyCommand editorKeyCommand(const QKeyEvent& event, const QWidget* focus);

// Whether the widget takes text keys for itself: line edits, text views (read-only ones
// too, which copy their selection) and spin boxes.
bool isTextWidget(const QWidget* widget);

} // namespace kelvaro
