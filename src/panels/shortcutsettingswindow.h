#pragma once

#include "capture/shortcut.h"
#include "kit/utilitybuttonstyle.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace kelvaro {

class HotKeys;

// The text of an action's key button: "等待按键…" while it records, else the binding
// registered now, else the user's override, else the first default, in this platform's
// key names.
QString shortcutButtonText(const HotKeys& hotKeys, Shortcut shortcut);

// The bordered text button of a row, in the common button style.
class ShortcutKeyButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ShortcutKeyButton(QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool active_ = false;
    bool over_ = false;
};

// The content of the hot-key settings window: one row per action in the menu's order, a
// footer with the recording hint or error and "恢复默认". It only reads HotKeys and sets its
// recording state; validation, registration and storage are HotKeys' own.
class ShortcutSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutSettingsView(HotKeys* hotKeys, QWidget* parent = nullptr);

    ShortcutKeyButton* keyButton(Shortcut shortcut) const;
    // Whether the row shows "未启用" (no combination is registered for it now).
    bool showsDisabled(Shortcut shortcut) const;
    // The footer's text: the error, else the recording hint, else empty.
    QString footerText() const;
    QPushButton* resetButton() const { return reset_; }
    // Whether a divider lies above the row (all but the first).
    bool hasDividerAbove(Shortcut shortcut) const;

private:
    struct Row {
        Shortcut shortcut;
        QWidget* divider = nullptr;
        QLabel* disabled = nullptr;
        ShortcutKeyButton* button = nullptr;
    };

    void refresh();
    const Row* row(Shortcut shortcut) const;

    QPointer<HotKeys> hotKeys_;
    std::array<Row, 9> rows_;
    QLabel* footer_ = nullptr;
    QPushButton* reset_ = nullptr;
};

// The titled window "霁图 · 快捷键设置". While it is the active window, key presses go to
// HotKeys::record as long as a combination is being recorded, with the keyboard grabbed so
// that no other program's binding takes them; losing activation or closing ends the recording.
// Titled and closable only: it is neither minimised, maximised nor resized by the user.
class ShortcutSettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize contentSize{450, 492};
    static constexpr QSize minimumContentSize{350, 330};

    explicit ShortcutSettingsWindow(HotKeys* hotKeys, QWidget* parent = nullptr);

    ShortcutSettingsView* view() const { return view_; }

signals:
    void closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void endRecording();
    // Holds the keyboard exactly while a combination is recorded in the active window.
    void holdKeyboard();

    QPointer<HotKeys> hotKeys_;
    ShortcutSettingsView* view_ = nullptr;
};

} // namespace kelvaro
