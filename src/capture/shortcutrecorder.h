#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kelvaro {

class HotKeys;

// Hands the key presses of a window to HotKeys::record while a combination is being
// recorded, ahead of the window's own shortcuts and menu keys, so that a combination such
// as Ctrl+W becomes the new binding instead of closing the window.
class ShortcutRecorder : public QObject {
    Q_OBJECT

public:
    ShortcutRecorder(HotKeys* hotKeys, QWidget* window);
    ~ShortcutRecorder() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<HotKeys> hotKeys_;
    QPointer<QWidget> window_;
};

} // namespace kelvaro
