#include "shell/trayitem.h"

#include "capture/screencapture.h"
#include "kit/brandartwork.h"
#include "kit/palette.h"
#include "platform/selectionwatch.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kelvaro {

namespace {

constexpr int popoverGap = 4;

// Clicks on the tray icon that closed the popover arrive this soon after it closed.
constexpr qint64 closingClickMilliseconds = 300;

const QString trayToolTip = QStringLiteral("霁图 · 右键打开快捷菜单");

// A white stop square on a red disc, in the red of a recording's outline.
QIcon recordingIcon()
{
    QIcon icon;
    for (const int side : {16, 22, 32, 44, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1.0f, 0.37f, 0.40f));
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
        painter.setBrush(Qt::white);
        const double square = side * 0.36;
        painter.drawRoundedRect(QRectF((side - square) / 2, (side - square) / 2, square, square), side * 0.05,
                                side * 0.05);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QRect availableAround(const QRect& anchor)
{
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The status menu. A menu closes itself before the entry chosen runs, and that entry may grab
// the screen (the system picker takes its pictures as it opens): what the menu covered is noted
// before it goes, so the grab waits until the windows below have painted it again.
class StatusMenu : public QMenu {
public:
    void setVisible(bool visible) override
    {
        if (!visible && isVisible())
            ScreenCapture::willHide({this});
        QMenu::setVisible(visible);
    }
};

} // namespace

QRect statusPopoverFrame(QSize size, const QRect& anchor, const QRect& available)
{
    // QRect's right() and bottom() are one short of the edge; work with exclusive edges.
    const int anchorBottom = anchor.y() + anchor.height();
    const int availableBottom = available.y() + available.height();
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchorBottom + popoverGap;
    if (y + size.height() > availableBottom && anchor.y() - popoverGap - size.height() >= available.y())
        y = anchor.y() - popoverGap - size.height();
    if (!available.isEmpty()) {
        x = std::clamp(x, available.x(),
                       std::max(available.x(), available.x() + available.width() - size.width()));
        y = std::clamp(y, available.y(), std::max(available.y(), availableBottom - size.height()));
    }
    return QRect(QPoint(x, y), size);
}

StatusPopover::StatusPopover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("霁图"));
    setFixedSize(contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void StatusPopover::present(QWidget* content, const QRect& frame)
{
    if (content_)
        content_->deleteLater();
    content_ = content;
    content->setParent(this);
    layout()->addWidget(content);
    setGeometry(frame);
    show();
    raise();
    activateWindow();
    content->setFocus(Qt::PopupFocusReason);
}

bool StatusPopover::justClosed() const
{
    return closedAt_.isValid() && closedAt_.elapsed() < closingClickMilliseconds;
}

void StatusPopover::setVisible(bool visible)
{
    // As the menu: it may go before the capture it started grabs the screen.
    if (!visible && isVisible())
        ScreenCapture::willHide({this});
    QWidget::setVisible(visible);
}

void StatusPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    closedAt_.start();
    // The panel is rebuilt at the next opening; let this one go.
    if (content_)
        content_->deleteLater();
    content_ = nullptr;
    emit closed();
}

void StatusPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

StatusItem::StatusItem(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks))
{
    popover_ = new StatusPopover();
    menu_ = new StatusMenu();
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        closePanel();
        if (hooks_.fillMenu)
            hooks_.fillMenu(menu_);
    });
    // A tray that starts after the program (the usual autostart at login) or restarts takes
    // its selection: the icon is made for it then. Qt looks for a tray only when an icon is
    // shown, and never again for one that was not there.
    trayWatch_ = new ManagerSelectionWatch("_NET_SYSTEM_TRAY_S", this);
    connect(trayWatch_, &ManagerSelectionWatch::ownerChanged, this, &StatusItem::trayChanged,
            Qt::QueuedConnection);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        showIcon();
}

void StatusItem::showIcon()
{
    tray_ = new QSystemTrayIcon(this);
    if (const auto icon = BrandArtwork::menuBarIcon())
        tray_->setIcon(*icon);
    tray_->setToolTip(trayToolTip);
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    // The icon is a template in the text colour: redraw it when light and dark switch.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, tray_, [this] {
        if (const auto icon = BrandArtwork::menuBarIcon(); icon && !recording_)
            tray_->setIcon(*icon);
    });
    tray_->show();
}

void StatusItem::trayChanged()
{
    // The icon of a tray that went away is dropped (its window would be left on the root);
    // a new tray gets an icon of its own, docked from scratch.
    delete std::exchange(tray_, nullptr);
    if (trayWatch_->owner() != XCB_NONE)
        showIcon();
}

StatusItem::~StatusItem()
{
    delete popover_;
    delete menu_;
}

bool StatusItem::isPanelShown() const
{
    return popover_->isVisible();
}

void StatusItem::togglePanel()
{
    if (popover_->isVisible()) {
        closePanel();
        return;
    }
    QWidget* panel = hooks_.makePanel ? hooks_.makePanel() : nullptr;
    if (!panel)
        return;
    const QRect around = anchor();
    popover_->present(panel, statusPopoverFrame(StatusPopover::contentSize, around, availableAround(around)));
}

void StatusItem::closePanel()
{
    if (popover_->isVisible())
        popover_->hide();
}

void StatusItem::popUpMenu()
{
    closePanel();
    menu_->popup(QCursor::pos());
}

void StatusItem::trayActivated(int reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return; // the context menu opens by itself
    handleClick(QGuiApplication::queryKeyboardModifiers());
}

void StatusItem::handleClick(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::MetaModifier) {
        popUpMenu();
        return;
    }
    if (hooks_.takeClick && hooks_.takeClick())
        return;
    if (popover_->justClosed())
        return;
    togglePanel();
}

void StatusItem::setRecording(bool recording)
{
    if (recording_ == recording)
        return;
    recording_ = recording;
    if (recording)
        closePanel();
    if (!tray_)
        return;
    if (recording) {
        tray_->setIcon(recordingIcon());
    } else if (const auto icon = BrandArtwork::menuBarIcon()) {
        tray_->setIcon(*icon);
    }
    tray_->setToolTip(recording ? QString() : trayToolTip);
}

QRect StatusItem::anchor() const
{
    if (tray_) {
        const QRect icon = tray_->geometry();
        if (icon.isValid() && !icon.isEmpty())
            return icon;
    }
    return QRect(QCursor::pos(), QSize(0, 0));
}

} // namespace kelvaro
