/*
 * Builds popup menus made of icon buttons, and the button, trigger and context-click area that
 * open them. All three go through iconContextMenu(), which puts an IconCommandPanel into a QMenu;
 * choosing a button closes the menu and hands the action to runQueued(). The menu deletes itself
 * on closing, so its openers hold it in a QPointer. Groups are copied into each menu as it is
 * built, so setGroups() affects the next opening, not an open menu.
 */
#include "kit/iconcommand.h"

#include "kit/chromeshapes.h"
#include "kit/palette.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace kelvaro {

namespace {

} // namespace

// An empty action is ignored. The application is the context object, so the call does not depend
// on the menu or button that asked for it.
void runQueued(std::function<void()> action)
{
    if (!action)
        return;
    QMetaObject::invokeMethod(
        qApp, [action = std::move(action)] { action(); }, Qt::QueuedConnection);
}

IconCommandPanel::IconCommandPanel(IconCommandGroups groups, std::function<void(const IconCommand&)> choose,
                                   QWidget* parent)
    : QWidget(parent), m_groups(std::move(groups))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(7);
    for (qsizetype g = 0; g < m_groups.size(); ++g) {
        if (g > 0)
            column->addWidget(new Divider(this));
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        for (const IconCommand& command : std::as_const(m_groups[g])) {
            auto* button = new ToolbarIcon(command.title, command.icon, 32, this);
            button->setActive(command.selected);
            button->setDestructive(command.destructive);
            button->setBordered(true);
            button->setHint(command.hint);
            button->setEnabled(command.enabled);
            // Captures its own copy of the command, so the handler does not refer back into
            // m_groups.
            button->setAction([command, choose] {
                if (command.enabled && choose)
                    choose(command);
            });
            row->addWidget(button);
            m_buttons << button;
        }
        column->addLayout(row);
    }
    // Holds the panel at the size its rows ask for, so the menu wraps around it.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

void IconCommandPanel::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::chrome());
}

QMenu* iconContextMenu(const IconCommandGroups& groups, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 0px; }")
                            .arg(Palette::chrome().name(), Palette::edge().name()));
    QPointer<QMenu> held(menu);
    auto* panel = new IconCommandPanel(groups, [held](const IconCommand& command) {
        if (held)
            held->close();
        // The action is copied into the queue, so it still runs after the closed menu has deleted
        // its panel and buttons.
        runQueued(command.action);
    });
    auto* item = new QWidgetAction(menu);
    // The action takes ownership of the panel, and the menu owns the action, so all go together.
    item->setDefaultWidget(panel);
    menu->addAction(item);
    return menu;
}

ToolbarMenu::ToolbarMenu(const QString& title, const QString& icon, double size, IconCommandGroups groups,
                         QWidget* parent)
    : ToolbarIcon(title, icon, size, parent), m_groups(std::move(groups))
{
    setBordered(true);
    setAction([this] { toggle(); });
}

void ToolbarMenu::toggle()
{
    if (isShown()) {
        m_menu->close();
        return;
    }
    // The press that dismisses an open menu can also reach this button as a click. With the
    // pointer over the button, a click 80 ms after closing is dropped, while one after 300 ms
    // opens the menu again.
    if (m_closed.isValid() && m_closed.elapsed() < 250 && underMouse())
        return;
    m_menu = iconContextMenu(m_groups, this);
    // Runs however the menu closes, by choice, by toggle() or by a click elsewhere, so the active
    // look and the timer stay right.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        setActive(false);
        m_closed.start();
    });
    setActive(true);
    // Centred under the button, or above it when the screen has no room below.
    const QSize size = m_menu->sizeHint();
    QPoint at = mapToGlobal(QPoint(width() / 2 - size.width() / 2, height() + 4));
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // With a screen bottom of 1079, a 52-high menu wanted at 1076 would end at 1128; for a
        // button whose top is 1040 it moves to 1040 - 4 - 52 = 984.
        if (at.y() + size.height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - 4 - size.height());
        // The inner maximum keeps the bounds in order, as std::clamp requires; a menu wider than
        // the screen starts at its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    }
    m_menu->popup(at);
}

IconMenuTrigger::IconMenuTrigger(const QString& title, const QString& icon, IconCommandGroups groups,
                                 QWidget* parent)
    : QToolButton(parent), m_groups(std::move(groups))
{
    setAutoRaise(true);
    useIcon(this, icon, title, 16, Palette::secondary());
    // The tint is passed as a fixed colour, so the icon is made again when the appearance changes.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this,
            [this, icon, title] { useIcon(this, icon, title, 16, Palette::secondary()); });
    connect(this, &QToolButton::clicked, this, &IconMenuTrigger::showMenu);
}

void IconMenuTrigger::showMenu()
{
    if (m_menu)
        m_menu->close();
    m_menu = iconContextMenu(m_groups, this);
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

IconContextMenuArea::IconContextMenuArea(QWidget* target, IconCommandGroups groups)
    : QObject(target), m_target(target), m_groups(std::move(groups))
{
    // Presses go to the widget under the pointer, often a child of the target, so the filter
    // watches the whole application and covers() picks out the relevant ones.
    if (qApp)
        qApp->installEventFilter(this);
}

IconContextMenuArea::~IconContextMenuArea()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool IconContextMenuArea::isContextClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    return button == Qt::RightButton || (button == Qt::LeftButton && modifiers.testFlag(Qt::MetaModifier));
}

// False without groups, so the click then passes on as usual. The window test leaves out popups
// and other windows lying over the target, and the visible region leaves out parts clipped by a
// parent, such as content scrolled out of view.
bool IconContextMenuArea::covers(QObject* receiver, QPointF globalPosition) const
{
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!m_target || !widget || m_groups.isEmpty())
        return false;
    if (widget->window() != m_target->window() || !m_target->isVisible())
        return false;
    const QPoint local = m_target->mapFromGlobal(globalPosition).toPoint();
    return m_target->rect().contains(local) && m_target->visibleRegion().contains(local);
}

bool IconContextMenuArea::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt delivers a press to the native window object before the widget; covers() refuses that
        // receiver, so the menu opens at the widget stage.
        if (!isContextClick(mouse->button(), mouse->modifiers()) || !covers(watched, mouse->globalPosition()))
            return false;
        if (m_menu)
            m_menu->close();
        m_menu = iconContextMenu(m_groups, m_target);
        m_menu->popup(mouse->globalPosition().toPoint());
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        // The area owns the mouse's context menu over its target.
        auto* context = static_cast<QContextMenuEvent*>(event);
        // Swallows the event that accompanies a right-click, so the widget below does not open a
        // menu too. Keyboard requests pass on.
        return context->reason() == QContextMenuEvent::Mouse && covers(watched, context->globalPos());
    }
    return false;
}

} // namespace kelvaro
