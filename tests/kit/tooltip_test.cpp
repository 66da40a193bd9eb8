/*
 * Checks where the toolbar tooltip is placed and when it appears, changes and goes away. Placement
 * is tested as plain arithmetic on rectangles; the rest sends enter, leave, key, click and wheel
 * events to real widgets and then asks the tooltip what it shows. One tooltip is shared by the
 * whole program, so each fixture test ends by dismissing it. The fixture's window has to be active
 * before a test begins, because nothing shows for an inactive one.
 */
#include "kit/toolbaricon.h"
#include "kit/toolbartooltip.h"

#include "support/events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

using namespace kelvaro;

TEST(ToolbarTooltipPlacement, BelowAboveClampedAndCut)
{
    const Rect screen(0, 0, 1000, 800);
    // The tooltip is centred on the anchor with a gap of 6: 450 + 16 - 50 = 416 across and 100 +
    // 32 + 6 = 138 down. Under the anchor at 770 it would end at 823, past the screen, so it goes
    // above: 770 - 6 - 22 = 742.
    const struct {
        const char* what;
        Size size;
        Rect anchor;
        Rect expected;
    } cases[] = {
        {"below, centred", {100, 22}, {450, 100, 32, 32}, {416, 138, 100, 22}},
        {"bottom edge goes above", {100, 22}, {450, 770, 32, 25}, {416, 742, 100, 22}},
        {"left edge clamps 5 inside", {100, 22}, {0, 100, 32, 32}, {5, 138, 100, 22}},
        {"right edge clamps 5 inside", {100, 22}, {980, 100, 20, 32}, {895, 138, 100, 22}},
        {"long text is cut to the frame", {2000, 22}, {450, 100, 32, 32}, {5, 138, 990, 22}},
        {"no room either way stays inside", {100, 900}, {450, 100, 32, 32}, {416, 5, 100, 790}},
    };
    // A margin of 5 is kept on every side. At the right edge the centred x of 940 becomes 1000 - 5
    // - 100 = 895, and a size too large for the screen is cut to 990 wide or 790 high.
    for (const auto& c : cases)
        EXPECT_EQ(ToolbarTooltip::placement(c.size, c.anchor, screen), c.expected) << c.what;
    // A frame off the origin: the margins are measured from the frame.
    EXPECT_EQ(ToolbarTooltip::placement({100, 22}, {1000, 0, 32, 32}, {1000, 0, 800, 600}),
              Rect(1005, 38, 100, 22));
}

namespace {

class WidgetToolbarTooltipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 120);
        auto* row = new QHBoxLayout(&window);
        first = new ToolbarIcon("形状", "rectangle", 32, &window);
        second = new ToolbarIcon("箭头", "arrow.up.right", 32, &window);
        second->setHint(QString::fromUtf8("箭头 · 按住 ⇧ 对齐方向"));
        field = new QLineEdit(&window);
        row->addWidget(first);
        row->addWidget(second);
        row->addWidget(field);
        setImmediateToolbarTooltips(&window, true);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The tooltip outlives the fixture, so it is dismissed while the widget it points at still
    // exists.
    void TearDown() override { ToolbarTooltip::shared().dismiss(); }

    void enter(QWidget* w)
    {
        // Only the event is sent and the real pointer stays where it is, so the tests don't depend
        // on the cursor. The three positions are the same point in widget, window and screen
        // coordinates.
        QEnterEvent e(QPointF(5, 5), w->mapTo(w->window(), QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &e);
    }

    QWidget window;
    ToolbarIcon* first = nullptr;
    ToolbarIcon* second = nullptr;
    QLineEdit* field = nullptr;
};

} // namespace

TEST_F(WidgetToolbarTooltipTest, ShowsBelowTheButtonAndMovesToTheNext)
{
    auto& tooltip = ToolbarTooltip::shared();
    enter(first);
    ASSERT_TRUE(tooltip.isShown());
    EXPECT_EQ(tooltip.source(), first);
    EXPECT_EQ(tooltip.text(), QString::fromUtf8("形状"));
    // The same gap of 6 as in the placement test, measured from the button's lower edge on the
    // screen.
    EXPECT_EQ(tooltip.panel()->geometry().top(), first->mapToGlobal(QPoint(0, first->height())).y() + 6);
    // If the panel took activation, the owner would be deactivated, and that hides the tooltip.
    EXPECT_FALSE(tooltip.panel()->isActiveWindow());

    // No leave event is sent for the first button: entering the next one is enough to move the
    // tooltip.
    enter(second);
    EXPECT_EQ(tooltip.source(), second);
    // The hint was set with the ⇧ sign and is shown with the key's name.
    EXPECT_EQ(tooltip.text(), QString::fromUtf8("箭头 · 按住 Shift 对齐方向"));
    // A hint that changes while shown is shown in place.
    second->setHint(QString("新提示"));
    EXPECT_EQ(tooltip.text(), QString("新提示"));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(second, &leave);
    EXPECT_FALSE(tooltip.isShown());
}

TEST_F(WidgetToolbarTooltipTest, AKeyPressHidesItAndStillReachesItsTarget)
{
    enter(first);
    ASSERT_TRUE(ToolbarTooltip::shared().isShown());
    // The key goes to the field while the tooltip belongs to the button, so the press has to be
    // noticed outside the tooltip's source.
    test::sendKey(field, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());
    EXPECT_EQ(field->text(), QString("a"));
}

TEST_F(WidgetToolbarTooltipTest, AClickOrScrollHidesIt)
{
    enter(first);
    int clicks = 0;
    second->setAction([&] { ++clicks; });
    // Clicks a different button from the one the tooltip belongs to; its action must still run
    // once.
    test::click(second, QPointF(10, 10));
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());
    EXPECT_EQ(clicks, 1);

    enter(first);
    // An angle of 120 is one notch of a common mouse wheel.
    QWheelEvent wheel(QPointF(5, 5), first->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(first, &wheel);
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());
}

TEST_F(WidgetToolbarTooltipTest, NothingShowsForAWindowThatIsNotActive)
{
    QWidget other;
    auto* button = new ToolbarIcon("贴图", "pin", 32, &other);
    setImmediateToolbarTooltips(&other, true);
    other.show(); // window stays the active one
    // Confirms the precondition: tooltips are switched on for this window, so being inactive is
    // the one thing that holds them back.
    ASSERT_FALSE(other.isActiveWindow());
    enter(button);
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());
}

TEST_F(WidgetToolbarTooltipTest, DeactivatingOrClosingTheOwnerHidesIt)
{
    enter(first);
    ASSERT_TRUE(ToolbarTooltip::shared().isShown());
    // Sent by hand, so the window really stays active and the tooltip can be shown again for the
    // second half.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());

    enter(first);
    window.close();
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());
}

TEST_F(WidgetToolbarTooltipTest, AnyWidgetCanCarryTheSharedTooltip)
{
    auto* anchor = immediateToolbarTooltip(field, QString::fromUtf8("撤销  ⌘Z"));
    // Asking again for the same widget returns the same anchor instead of adding another.
    EXPECT_EQ(immediateToolbarTooltip(field, QString::fromUtf8("撤销  ⌘Z")), anchor);
    enter(field);
    EXPECT_EQ(ToolbarTooltip::shared().source(), field);
    EXPECT_EQ(ToolbarTooltip::shared().text(), QString::fromUtf8("撤销  Ctrl+Z"));
    // Called for its effect on the tooltip already showing, whose text changes without a new enter
    // event.
    immediateToolbarTooltip(field, "另一段");
    EXPECT_EQ(ToolbarTooltip::shared().text(), QString("另一段"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(field, &leave);
    EXPECT_FALSE(ToolbarTooltip::shared().isShown());
}

TEST_F(WidgetToolbarTooltipTest, ALongTextIsCutToTheScreen)
{
    const QRect available = window.screen()->availableGeometry();
    immediateToolbarTooltip(field, QString(400, QChar(u'长')));
    enter(field);
    ASSERT_TRUE(ToolbarTooltip::shared().isShown());
    // Margins of 5 on both sides: a screen 1000 wide leaves 990 for the text.
    EXPECT_EQ(ToolbarTooltip::shared().panel()->width(), available.width() - 10);
}

TEST_F(WidgetToolbarTooltipTest, GoesAwayWithItsButton)
{
    auto& tooltip = ToolbarTooltip::shared();
    enter(first);
    ASSERT_TRUE(tooltip.isShown());
    // Fetched before the button is deleted; the panel belongs to the tooltip, not to the button,
    // so it can still be asked afterwards.
    QWidget* panel = tooltip.panel();
    delete first;
    // Deleting the button also took it out of the window's children, so the window won't delete it
    // again; the member is cleared to leave no dangling pointer.
    first = nullptr;
    EXPECT_FALSE(panel->isVisible());
}
