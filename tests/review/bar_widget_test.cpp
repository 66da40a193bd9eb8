/*
 * Builds a real capture canvas with its toolbar and tests the bar from several sides: the row of
 * items, the arithmetic of its layout, the look of a button in each state, and clicks. Clicks
 * travel from a button through the canvas, which either changes its tool or reports an action to
 * the callback that the fixture records. The layout and look functions are called directly with
 * plain values, without showing a window. Enabling and busy state are set from outside, in the
 * order the caller of the bar uses, and that order matters for undo.
 */
#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"

#include "kit/palette.h"
#include "kit/toolbartooltip.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

using namespace kelvaro;
using Fill = UtilityButtonStyle::Fill;
using Border = UtilityButtonStyle::Border;

namespace {

// A canvas over a plain grey picture, together with the actions it reports. The callback keeps a
// pointer to this struct, so an instance has to stay where it was built; moving it would leave the
// callback writing to the old address.
struct Canvas {
    std::vector<QuickCaptureAction> actions;
    std::unique_ptr<QuickCaptureCanvas> canvas;

    explicit Canvas(CaptureMode mode, bool allowsRecording = true)
    {
        QuickCaptureDraft d;
        d.image = QImage(1440, 900, QImage::Format_ARGB32_Premultiplied);
        d.image.fill(Qt::gray);
        d.mode = mode;
        d.imageFrame = Rect(0, 0, 1440, 900);
        d.selection = Rect(200, 150, 600, 400);
        d.allowsRecording = allowsRecording;
        canvas =
            std::make_unique<QuickCaptureCanvas>(d, Size(1440, 900), Rect(0, 25, 1440, 875), std::nullopt,
                                                 [this](QuickCaptureAction a) { actions.push_back(a); });
    }
    QuickCaptureBar* bar() const { return canvas->toolbar(); }
    QuickCaptureButton* button(const char* id) const { return bar()->button(QString::fromLatin1(id)); }
};

// Turns the row into text: items that match a registered button by pointer give its id, and the
// rest, the dividers, give a bar. The copy button is not among the items, so it does not show up
// here although it can be looked up by id.
QStringList rowIds(const QuickCaptureBar* bar)
{
    QStringList ids;
    for (const auto& item : bar->items()) {
        QString id = QStringLiteral("|");
        for (const auto& [key, b] : bar->buttons())
            if (b == item.view)
                id = key;
        ids << id;
    }
    return ids;
}

} // namespace

TEST(WidgetQuickCaptureBar, RowsAndWidthsByMode)
{
    const Canvas region(CaptureMode::region);
    // 18 buttons and 5 dividers. At full size a button is 34 wide, a divider 1, the gaps 2 and the
    // end padding 7, so 612 + 5 + 44 + 14 = 675.
    EXPECT_EQ(region.bar()->items().size(), 23u);
    EXPECT_EQ(region.bar()->capsuleWidth(), 675);
    // The capsule plus a gap of 12 and the copy circle of 48: 675 + 60 = 735.
    EXPECT_EQ(region.bar()->naturalWidth(), 735);
    EXPECT_EQ(rowIds(region.bar()).join(' '),
              QStringLiteral("cancel | longshot gif | selection undo | rectangle arrow line pen highlight "
                             "mosaic text step stepPath | editor ocr | pin save"));
    EXPECT_EQ(region.button("selection")->title(), QStringLiteral("调整选区"));
    EXPECT_EQ(region.button("stepPath")->iconName(), QStringLiteral("kelvaro.step-path"));
    EXPECT_EQ(region.button("mosaic")->hint(), QStringLiteral("马赛克"));
    EXPECT_EQ(region.button("copy")->hint(), QStringLiteral("完成并复制 · Enter 或 ⌘C"));
    EXPECT_FALSE(region.button("undo")->isEnabled());
    EXPECT_TRUE(region.button("selection")->selected());

    // Window mode and a region without recording end up with the same widths. Three items fewer,
    // two buttons and a divider with their gaps, take away 68 + 1 + 6 = 75. The instances are
    // built in place in the list, as the fixture requires.
    for (const Canvas& other : {Canvas(CaptureMode::window), Canvas(CaptureMode::region, false)}) {
        EXPECT_EQ(other.bar()->items().size(), 20u);
        EXPECT_EQ(other.bar()->capsuleWidth(), 600);
        EXPECT_EQ(other.bar()->naturalWidth(), 660);
        EXPECT_EQ(other.button("gif"), nullptr);
    }
    // The same button has another title here than in region mode.
    EXPECT_EQ(Canvas(CaptureMode::window).button("selection")->title(), QStringLiteral("选择标注"));
}

TEST(WidgetQuickCaptureBar, ArrangementScalesWidthsNotHeights)
{
    const Canvas c(CaptureMode::region);
    const auto& items = c.bar()->items();
    // Half the natural width: s = 0.5.
    const auto half = QuickCaptureBar::arrange(items, 367.5, 48);
    // 367.5 / 735 gives the factor 0.5, and 675 halved is 337.5.
    EXPECT_DOUBLE_EQ(half.capsule.width(), 337.5);
    // Padding 7 becomes 3.5 and width 34 becomes 17, but the height stays 34, centred at (48 - 34)
    // / 2 = 7.
    EXPECT_EQ(half.items[0], QRectF(3.5, 7, 17, 34));
    EXPECT_DOUBLE_EQ(half.items[1].left(), 3.5 + 17 + 1); // a divider, 1 wide scaled to 0.5
    EXPECT_EQ(half.items[1].height(), 20);
    // The copy circle shrinks in both directions so that it stays round: the gap 12 becomes 6, the
    // diameter 48 becomes 24, and the top is (48 - 24) / 2 = 12.
    EXPECT_EQ(half.copy, QRectF(337.5 + 6, 12, 24, 24));
    // Lower than a button: buttons take the bar's height, dividers stay 20 until lower than that.
    const auto low = QuickCaptureBar::arrange(items, 735, 30);
    EXPECT_EQ(low.items[0].height(), 30);
    EXPECT_EQ(low.items[1].height(), 20);
    EXPECT_EQ(QuickCaptureBar::arrange(items, 735, 16).items[1].height(), 16);
    // Natural width: the copy circle 12 past the capsule, full size.
    EXPECT_EQ(QuickCaptureBar::arrange(items, 735, 48).copy, QRectF(687, 0, 48, 48));
}

TEST(WidgetQuickCaptureBar, StyleStateTable)
{
    struct Case {
        bool enabled, selected, hover, pressed;
        Fill fill;
        Border border;
        double opacity;
        QColor tint;
    };
    const QColor ink = Palette::toolbarInk();
    const QColor selectedInk = Palette::toolbarSelectedInk();
    // The rows fix which state wins. Pressed replaces the selection's fill but keeps its edge, and
    // selection hides hover. When a button is disabled, hover and press have no effect, selection
    // still shows, and the opacity drops to 0.46. The tint depends on selection alone.
    const Case cases[] = {
        {true, false, false, false, Fill::none, Border::none, 1, ink},
        {true, false, true, false, Fill::hover, Border::none, 1, ink},
        {true, true, false, false, Fill::selection, Border::selectionEdge, 1, selectedInk},
        {true, true, true, false, Fill::selection, Border::selectionEdge, 1, selectedInk},
        {true, false, true, true, Fill::pressed, Border::none, 1, ink},
        {true, true, true, true, Fill::pressed, Border::selectionEdge, 1, selectedInk},
        {false, false, true, true, Fill::none, Border::none, 0.46, ink},
        {false, true, true, true, Fill::selection, Border::selectionEdge, 0.46, selectedInk},
    };
    for (const Case& c : cases) {
        const auto look = QuickCaptureButton::look(false, c.enabled, c.selected, c.hover, c.pressed);
        // The four flags are printed on failure, because they identify the row.
        EXPECT_EQ(look.surface.fill, c.fill) << c.enabled << c.selected << c.hover << c.pressed;
        EXPECT_EQ(look.surface.border, c.border);
        EXPECT_DOUBLE_EQ(look.surface.opacity, c.opacity);
        EXPECT_EQ(look.tint, c.tint);
    }
    // With the first argument true, a disabled button under a pressed pointer has no fill either.
    const auto copy = QuickCaptureButton::look(true, false, false, true, true);
    EXPECT_EQ(copy.surface.fill, Fill::none);
    EXPECT_DOUBLE_EQ(copy.surface.opacity, 0.46);
}

TEST(WidgetQuickCaptureBar, BusyCycleOfTheCopyButton)
{
    Canvas c(CaptureMode::region);
    c.canvas->show();
    QuickCaptureBar* bar = c.bar();
    // The shell's calls while it delivers.
    c.canvas->setBusy(true);
    bar->setEnabledExcept(false, QStringLiteral("cancel"));
    // Undo is set on its own because it depends on the history as well as on the delivery.
    bar->setEnabled(false, QStringLiteral("undo"));
    bar->setCopyBusy(true);
    EXPECT_EQ(c.button("copy")->iconName(), QStringLiteral("hourglass"));
    EXPECT_EQ(c.button("copy")->title(), QStringLiteral("正在处理"));
    // While busy the hint is just the title; the shortcuts come back with the normal state.
    EXPECT_EQ(c.button("copy")->hint(), QStringLiteral("正在处理"));
    for (const auto& [id, b] : bar->buttons())
        EXPECT_EQ(b->isEnabled(), id == QStringLiteral("cancel")) << id.toStdString();

    QTest::mouseClick(c.button("copy"), Qt::LeftButton);
    QTest::mouseClick(c.button("save"), Qt::LeftButton);
    EXPECT_TRUE(c.actions.empty());
    // A guarded press that slips through while busy still does nothing.
    c.canvas->guardedAction(QuickCaptureAction::copy);
    EXPECT_TRUE(c.actions.empty());
    // Cancel is the one way out during delivery, so it passes both the disabled bar and the busy
    // canvas.
    QTest::mouseClick(c.button("cancel"), Qt::LeftButton);
    EXPECT_EQ(c.actions, std::vector<QuickCaptureAction>{QuickCaptureAction::cancel});

    // A dismissed save panel: everything back, undo only with something to undo.
    c.canvas->setBusy(false);
    bar->setEnabledExcept(true, QStringLiteral("cancel"));
    // This has to follow the call that enables the whole bar; the other way round, undo would end
    // up enabled with an empty history.
    bar->setEnabled(!c.canvas->history().past().empty(), QStringLiteral("undo"));
    bar->setCopyBusy(false);
    EXPECT_EQ(c.button("copy")->iconName(), QStringLiteral("checkmark"));
    EXPECT_EQ(c.button("copy")->hint(), QStringLiteral("完成并复制 · Enter 或 ⌘C"));
    EXPECT_FALSE(c.button("undo")->isEnabled());
    EXPECT_TRUE(c.button("copy")->isEnabled());
    // The click gets through only if both the button is enabled again and the canvas is no longer
    // busy.
    QTest::mouseClick(c.button("copy"), Qt::LeftButton);
    EXPECT_EQ(c.actions.back(), QuickCaptureAction::copy);
    // Unknown ids do nothing.
    bar->setEnabled(false, QStringLiteral("nothing"));
}

TEST(WidgetQuickCaptureBar, ToolButtonsToggleTheTool)
{
    Canvas c(CaptureMode::region);
    c.canvas->show();
    QTest::mouseClick(c.button("arrow"), Qt::LeftButton);
    EXPECT_EQ(c.canvas->tool(), MarkupTool::arrow);
    EXPECT_TRUE(c.button("arrow")->selected());
    EXPECT_FALSE(c.button("selection")->selected());
    // A second click on the active tool switches it off, and having no tool is what the selection
    // button stands for. Clicking that button when no tool is set changes nothing.
    QTest::mouseClick(c.button("arrow"), Qt::LeftButton);
    EXPECT_EQ(c.canvas->tool(), std::nullopt);
    EXPECT_TRUE(c.button("selection")->selected());
    QTest::mouseClick(c.button("selection"), Qt::LeftButton);
    EXPECT_EQ(c.canvas->tool(), std::nullopt);
    int selected = 0;
    // Adds up the flags: exactly one button may be selected, whichever way the tool was changed.
    for (const auto& [id, b] : c.bar()->buttons())
        selected += b->selected();
    EXPECT_EQ(selected, 1);
}

TEST(WidgetQuickCaptureBar, TooltipFollowsTheCopyButtonsPresentation)
{
    Canvas c(CaptureMode::region);
    c.canvas->show();
    c.canvas->activateWindow();
    // Some platforms, such as the offscreen one, may never activate a window; the test is then
    // skipped rather than failed.
    if (!QTest::qWaitForWindowActive(c.canvas.get()))
        GTEST_SKIP() << "the platform activates no window";
    QuickCaptureButton* copy = c.button("copy");
    // The enter event is built and sent by hand, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), copy->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(copy, &enter);
    // One tooltip is shared by the buttons, so the source has to be checked along with its
    // visibility.
    ToolbarTooltip& tip = ToolbarTooltip::shared();
    ASSERT_TRUE(tip.isShown());
    EXPECT_EQ(tip.source(), copy);
    EXPECT_TRUE(copy->hovering());
    EXPECT_TRUE(c.bar()->copyBackdrop()->copyHovered);
    c.bar()->setCopyBusy(true);
    // The tooltip is already open when the button turns busy, so its text must be updated in
    // place.
    EXPECT_EQ(tip.text(), QStringLiteral("正在处理"));
    // Leaving another button leaves this tooltip alone; leaving this one closes it.
    QEvent leave(QEvent::Leave);
    // The shared tooltip belongs to the copy button at this point, so a leave event from another
    // button must not close it.
    QApplication::sendEvent(c.button("save"), &leave);
    EXPECT_TRUE(tip.isShown());
    QApplication::sendEvent(copy, &leave);
    EXPECT_FALSE(tip.isShown());
    EXPECT_FALSE(c.bar()->copyBackdrop()->copyHovered);
}
