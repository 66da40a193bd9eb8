#pragma once

#include "kit/toolbaricon.h"

#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <optional>

namespace kelvaro {

// One entry of an icon menu.
struct IconCommand {
    QString title; // accessible name, and the tooltip when there is no hint
    QString icon;  // a symbol name
    bool selected = false;
    bool enabled = true;
    bool destructive = false;
    std::optional<QString> hint;
    std::function<void()> action;
};

// A menu is groups of commands, in display order.
using IconCommandGroups = QList<QList<IconCommand>>;

// Runs `action` on a later turn of the event loop, after whatever closes now has closed.
void runQueued(std::function<void()> action);

// The panel of a menu: one row of 32-point icon buttons per group, rows divided by a
// 1-point line, on the chrome colour. A disabled command cannot be chosen.
class IconCommandPanel : public QWidget {
    Q_OBJECT
public:
    IconCommandPanel(IconCommandGroups groups, std::function<void(const IconCommand&)> choose,
                     QWidget* parent = nullptr);

    const IconCommandGroups& groups() const { return m_groups; }
    // The buttons in reading order, one per command.
    QList<ToolbarIcon*> buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    IconCommandGroups m_groups;
    QList<ToolbarIcon*> m_buttons;
};

// A menu holding the panel of `groups`. Choosing a command closes the menu, then runs the
// command's action on the next turn of the event loop. The caller shows it with popup(); the
// menu deletes itself once closed.
QMenu* iconContextMenu(const IconCommandGroups& groups, QWidget* parent = nullptr);

// An icon button that opens the panel of its groups beneath itself and shows itself
// active while the menu is open.
class ToolbarMenu : public ToolbarIcon {
    Q_OBJECT
public:
    ToolbarMenu(const QString& title, const QString& icon, double size, IconCommandGroups groups,
                QWidget* parent = nullptr);

    void setGroups(IconCommandGroups groups) { m_groups = std::move(groups); }
    bool isShown() const { return m_menu && m_menu->isVisible(); }
    QMenu* menu() const { return m_menu; }
    void toggle();

private:
    IconCommandGroups m_groups;
    QPointer<QMenu> m_menu;
    QElapsedTimer m_closed; // a click that closed the menu must not reopen it
};

// A small flat button with a symbol and the title as its tooltip; a click pops the menu of
// its groups up under the button's bottom-left corner.
class IconMenuTrigger : public QToolButton {
    Q_OBJECT
public:
    IconMenuTrigger(const QString& title, const QString& icon, IconCommandGroups groups = {},
                    QWidget* parent = nullptr);

    void setGroups(IconCommandGroups groups) { m_groups = std::move(groups); }
    void showMenu();
    QMenu* menu() const { return m_menu; }

private:
    IconCommandGroups m_groups;
    QPointer<QMenu> m_menu;
};

// Opens the menu of its groups on a right-click or Control-click (Super here, as Control
// maps) anywhere over its target widget, and swallows that click; other clicks pass on.
class IconContextMenuArea : public QObject {
    Q_OBJECT
public:
    IconContextMenuArea(QWidget* target, IconCommandGroups groups = {});
    ~IconContextMenuArea() override;

    void setGroups(IconCommandGroups groups) { m_groups = std::move(groups); }
    QMenu* menu() const { return m_menu; }

    // Whether a mouse press asks for a context menu.
    static bool isContextClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool covers(QObject* receiver, QPointF globalPosition) const;

    QPointer<QWidget> m_target;
    IconCommandGroups m_groups;
    QPointer<QMenu> m_menu;
};

} // namespace kelvaro
