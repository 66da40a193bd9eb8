#include "capture/shortcutrecorder.h"

#include "capture/hotkeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kelvaro {

ShortcutRecorder::ShortcutRecorder(HotKeys* hotKeys, QWidget* window)
    : QObject(window), hotKeys_(hotKeys), window_(window)
{
    // Shortcut overrides go to the focus widget, not the window, so the filter sits on the
    // application and picks the events of this window out.
    qApp->installEventFilter(this);
}

ShortcutRecorder::~ShortcutRecorder()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !hotKeys_ || !window_ ||
        !hotKeys_->recording() || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != window_)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepting the override turns the key into a plain key press for the focus widget.
        event->accept();
        return true;
    }
    return hotKeys_->record(*static_cast<QKeyEvent*>(event));
}

} // namespace kelvaro
