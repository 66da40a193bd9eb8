#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QScreen;
class QSystemTrayIcon;

namespace kelvaro {

class ManagerSelectionWatch;

// Where the status popover of `size` goes, in global points: under `anchor` (the tray
// icon's geometry when the tray tells it, else the pointer as an empty rectangle) and
// centred on it, or above it when there is no room below; then kept inside `available`, the
// screen's area without its panels.
QRect statusPopoverFrame(QSize size, const QRect& anchor, const QRect& available);

// The borderless window that holds the status panel. It is a popup: it takes the keyboard,
// and a click anywhere else closes it.
class StatusPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize contentSize{340, 420};

    explicit StatusPopover(QWidget* parent = nullptr);

    // Shows `content` (taking it over, dropping the one before) at `frame`.
    void present(QWidget* content, const QRect& frame);
    QWidget* content() const { return content_; }
    // Whether it closed within the last moment: the click on the tray icon that closed it
    // must not open it again.
    bool justClosed() const;

    void setVisible(bool visible) override;

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> content_;
    QElapsedTimer closedAt_;
};

// The program's item in the system tray: a left click toggles the status popover, a right
// click (or Super with a left click) opens the status menu, rebuilt each time it opens. When
// the desktop has no tray there is no icon; the popover still opens on request. A tray that
// appears later, or restarts, gets the icon then.
class StatusItem : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Fills the status menu just before it shows.
        std::function<void(QMenu*)> fillMenu;
        // A new panel for the popover, made at each opening.
        std::function<QWidget*()> makePanel;
        // A left click the program answers itself (it finishes a running recording); true
        // when it did, and then the popover stays shut.
        std::function<bool()> takeClick;
    };

    explicit StatusItem(Hooks hooks, QObject* parent = nullptr);
    ~StatusItem() override;

    // Whether an icon is in the tray.
    bool hasIcon() const { return tray_ != nullptr; }
    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* menu() const { return menu_; }
    StatusPopover* popover() const { return popover_; }

    bool isPanelShown() const;
    // Opens the popover with a new panel, or closes it when it is shown.
    void togglePanel();
    void closePanel();
    // Opens the status menu at the pointer (the tray's own right click opens it by itself).
    void popUpMenu();
    // A left click on the icon: with Super held the menu, else the program's own answer
    // (`takeClick`), else the popover toggles.
    void handleClick(Qt::KeyboardModifiers modifiers);
    // While a recording runs the icon is a stop mark that a click presses, and it shows no
    // tooltip: a tooltip is a window of ours that the recording would hold.
    void setRecording(bool recording);
    bool isRecording() const { return recording_; }

private:
    void showIcon();
    void trayChanged();
    void trayActivated(int reason);
    QRect anchor() const;

    Hooks hooks_;
    ManagerSelectionWatch* trayWatch_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    StatusPopover* popover_ = nullptr;
    bool recording_ = false;
};

} // namespace kelvaro
