/*
 * Drives a panel of icon commands and the two menus that show it, one opened by a click over a
 * widget and one by a toolbar button. Synthetic clicks go to the panel's buttons, and the tests
 * check what the panel reports, when the chosen action runs and whether its menu is still open at
 * that moment. The panel itself never runs an action, while the menus run it only after the click
 * has returned, so the menu tests have to spin the event loop before they look. The last fixture
 * counts the presses that reach a row, which shows whether a click was swallowed or passed on.
 */
#include "kit/iconcommand.h"

#include "support/events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

using namespace kelvaro;

namespace {

// A row that counts the presses it receives.
class Row : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // Counting here shows that the press got as far as the widget; accepting it keeps Qt from
        // passing it on to the parent.
        ++presses;
        e->accept();
    }
};

IconCommand command(const QString& title, std::function<void()> action, bool enabled = true)
{
    IconCommand c;
    c.title = title;
    c.icon = "doc.on.doc";
    c.enabled = enabled;
    c.action = std::move(action);
    return c;
}

} // namespace

TEST(WidgetIconCommandPanel, GroupsRowsAndDisabledCommands)
{
    int runs = 0;
    QList<QString> chosen;
    // The buttons come back in one flat list in group order: A and B are 0 and 1, C is 2.
    IconCommandPanel panel({{command("A", [&] { ++runs; }), command("B", {}, false)}, {command("C", {})}},
                           [&](const IconCommand& c) { chosen << c.title; });
    panel.show();
    const auto buttons = panel.buttons();
    ASSERT_EQ(buttons.size(), 3);
    // A and B share a row; C sits below the divider.
    EXPECT_EQ(buttons[0]->y(), buttons[1]->y());
    // C has to start more than 32 + 7 = 39 below the top of A; with A at y = 10 that means 50 or
    // lower.
    EXPECT_GT(buttons[2]->y(), buttons[0]->y() + 32 + 7);
    // Rows start at the leading edge, inside the 10-point inset, whatever their length.
    EXPECT_EQ(buttons[0]->x(), 10);
    EXPECT_EQ(buttons[2]->x(), 10);
    EXPECT_EQ(buttons[1]->state().enabled, false);

    // The disabled button goes first, while the list is still empty, so a wrong report could not
    // hide behind A's.
    test::click(buttons[1], QPointF(16, 16));
    EXPECT_TRUE(chosen.isEmpty());
    test::click(buttons[0], QPointF(16, 16));
    EXPECT_EQ(chosen, QList<QString>{"A"});
    EXPECT_EQ(runs, 0); // the panel only reports; menus run the action later
}

TEST(WidgetIconContextMenu, TheMenuIsClosedWhenItsActionRuns)
{
    bool ran = false;
    // Starts as true so that the final check passes only if the action ran and saw the menu
    // closed.
    bool visibleWhenRun = true;
    // Declared before the menu is built because the action captures it by reference. It turns null
    // if the menu is destroyed, which the action checks before asking for visibility.
    QPointer<QMenu> menu;
    menu = iconContextMenu({{command("复制", [&] {
        ran = true;
        visibleWhenRun = menu && menu->isVisible();
    })}});
    menu->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    auto* panel = menu->findChild<IconCommandPanel*>();
    ASSERT_NE(panel, nullptr);
    test::click(panel->buttons().first(), QPointF(16, 16));
    EXPECT_FALSE(ran); // never inside the click that chose it
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
    EXPECT_FALSE(visibleWhenRun);
    delete menu;
}

TEST(WidgetToolbarMenu, ActiveWhileOpenAndClosedBeforeTheActionRuns)
{
    bool ran = false;
    bool shownWhenRun = true;
    QWidget window;
    auto* button = new ToolbarMenu("更多", "ellipsis", 32, {}, &window);
    // The action may capture the button by reference because the pointer is already set, which is
    // why the groups are given after construction.
    button->setGroups({{command("A", [&] {
        ran = true;
        shownWhenRun = button->isShown();
    })}});
    window.show();
    test::click(button, QPointF(16, 16));
    ASSERT_TRUE(button->isShown());
    EXPECT_TRUE(button->isActive());
    auto* panel = button->menu()->findChild<IconCommandPanel*>();
    test::click(panel->buttons().first(), QPointF(16, 16));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
    EXPECT_FALSE(shownWhenRun);
    EXPECT_FALSE(button->isActive());
}

namespace {

class WidgetIconContextMenuAreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        row = new Row;
        // Row declares no constructor that takes a parent, so it is attached afterwards; from then
        // on the window owns it.
        row->setParent(&window);
        row->setGeometry(0, 0, 200, 50);
        area = new IconContextMenuArea(row, {{command("预览", {})}});
        window.show();
        // The area is assigned before this point because TearDown uses it, and it still runs when
        // this assertion fails.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        if (area->menu())
            delete area->menu();
    }

    QWidget window;
    Row* row = nullptr;
    IconContextMenuArea* area = nullptr;
};

} // namespace

TEST_F(WidgetIconContextMenuAreaTest, RightAndControlClicksOpenTheMenuAndAreSwallowed)
{
    const struct {
        const char* what;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"right click", Qt::RightButton, Qt::NoModifier},
        {"Control-click (Super here)", Qt::LeftButton, Qt::MetaModifier},
    };
    for (const auto& c : cases) {
        test::sendMouse(row, QEvent::MouseButtonPress, QPointF(20, 20), c.button, c.modifiers);
        // The counter is not reset between cases, so 0 in the second round covers both clicks.
        EXPECT_EQ(row->presses, 0) << c.what;
        ASSERT_NE(area->menu(), nullptr) << c.what;
        EXPECT_TRUE(area->menu()->isVisible()) << c.what;
        // Closed so that a visible menu in the next round must have been opened by that round's
        // click.
        area->menu()->close();
    }
}

TEST_F(WidgetIconContextMenuAreaTest, OtherClicksPassThrough)
{
    test::sendMouse(row, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton);
    EXPECT_EQ(row->presses, 1);
    EXPECT_EQ(area->menu(), nullptr);

    // A click in another window.
    Row other;
    other.resize(50, 50);
    other.show();
    test::sendMouse(&other, QEvent::MouseButtonPress, QPointF(20, 20), Qt::RightButton);
    EXPECT_EQ(other.presses, 1);

    // Empty groups.
    area->setGroups({});
    // The same right click that opens the menu elsewhere; with nothing to offer it reaches the
    // row, which makes 2 presses after the left click's 1.
    test::sendMouse(row, QEvent::MouseButtonPress, QPointF(20, 20), Qt::RightButton);
    EXPECT_EQ(row->presses, 2);

    // A hidden area.
    area->setGroups({{command("预览", {})}});
    // The groups are filled again first, so being hidden is the only reason left for the press to
    // pass through.
    row->hide();
    test::sendMouse(row, QEvent::MouseButtonPress, QPointF(20, 20), Qt::RightButton);
    EXPECT_EQ(row->presses, 3);
    EXPECT_EQ(area->menu(), nullptr);
}
