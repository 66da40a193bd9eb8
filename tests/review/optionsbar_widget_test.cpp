/*
 * Checks the options bar of the markup tools by working its controls and reading back what they
 * wrote. In most tests a bar stands alone on a MarkupOptionsStore local to the test: a click or a
 * slider value goes through the bar into the store, and a change of the store comes back to the
 * bar's controls. The last two tests build a whole QuickCaptureCanvas and take the bar it made,
 * since the picture under the capsule and the placed step marks belong to the canvas.
 */
#include "review/markupoptionsbar.h"
#include "review/quickcapturecanvas.h"
#include "support/events.h"

#include "kit/frostedbackdrop.h"
#include "kit/toolbaricon.h"
#include "kit/toolbartooltip.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

using namespace kelvaro;

TEST(WidgetMarkupOptionsBar, GroupsOfEachTool)
{
    // The dividers are part of what groups() returns: join puts just a space between entries, so a
    // bar that drops or doubles a divider fails here as well.
    const std::pair<MarkupTool, QString> table[] = {
        {MarkupTool::rectangle, "shape | fill | size | colors"},
        {MarkupTool::arrow, "arrow | size | colors"},
        {MarkupTool::line, "line | size | colors"},
        {MarkupTool::pen, "size | colors"},
        {MarkupTool::highlight, "size | opacity | colors"},
        {MarkupTool::mosaic, "cover | size"},
        {MarkupTool::text, "background | size | colors"},
        {MarkupTool::step, "badge | stepper | size | colors"},
        {MarkupTool::stepPath, "badge | stepper | size | colors"},
    };
    // Shared by the bars below, which leave it unchanged until the mosaic click, so the mosaic
    // size read before that is still the default.
    MarkupOptionsStore store;
    for (const auto& [tool, groups] : table) {
        SCOPED_TRACE(rawValue(tool));
        MarkupOptionsBar bar(tool, store, true);
        EXPECT_EQ(bar.groups().join(' '), groups);
        EXPECT_EQ(bar.accessibleName(), markuptool::title(tool) + QStringLiteral("选项"));
        EXPECT_EQ(bar.sizeHint().height(), 40);
    }
    MarkupOptionsBar rectangle(MarkupTool::rectangle, store, true);
    EXPECT_TRUE(immediateToolbarTooltips(rectangle.choice(QStringLiteral("椭圆"))));
    MarkupOptionsBar inline_(MarkupTool::pen, store, false);
    EXPECT_EQ(inline_.sizeHint().height(), 34);

    // Mosaic's cover swaps the size slider for the inks at once, black chosen.
    MarkupOptionsBar mosaic(MarkupTool::mosaic, store, true);
    EXPECT_EQ(mosaic.sizeTitle(), QStringLiteral("颗粒"));
    EXPECT_EQ(mosaic.sizeText(), QStringLiteral("14"));
    // No events are processed between this click and the checks, so the store and the bar's groups
    // must both be up to date when click() returns.
    mosaic.choice(QStringLiteral("纯色遮挡"))->click();
    EXPECT_TRUE(store[MarkupTool::mosaic].cover);
    EXPECT_EQ(mosaic.groups().join(' '), QStringLiteral("cover | colors"));
    EXPECT_TRUE(mosaic.swatch(InkColor::black)->isChecked());
    EXPECT_TRUE(mosaic.choice(QStringLiteral("纯色遮挡"))->isActive());
    EXPECT_FALSE(mosaic.choice(QStringLiteral("像素化"))->isActive());
}

TEST(WidgetMarkupOptionsBar, SliderEndsAndOptionsPerTool)
{
    MarkupOptionsStore store;
    MarkupOptionsBar pen(MarkupTool::pen, store, true);
    EXPECT_EQ(pen.sizeTitle(), QStringLiteral("粗细"));
    EXPECT_EQ(pen.sizeSlider()->minimum(), 1);
    pen.sizeSlider()->setValue(pen.sizeSlider()->maximum());
    EXPECT_EQ(store[MarkupTool::pen].size, 16);
    EXPECT_EQ(pen.sizeText(), QStringLiteral("16"));

    MarkupOptionsBar highlight(MarkupTool::highlight, store, true);
    EXPECT_EQ(highlight.sizeText(), QStringLiteral("12"));
    EXPECT_EQ(highlight.opacityText(), QStringLiteral("34%"));
    EXPECT_TRUE(highlight.swatch(InkColor::amber)->isChecked());
    highlight.opacitySlider()->setValue(highlight.opacitySlider()->maximum());
    // QSlider clamps to its range: with a minimum of 15, the 10 asked for here becomes 15.
    highlight.opacitySlider()->setValue(highlight.opacitySlider()->minimum() - 5);
    EXPECT_EQ(store[MarkupTool::highlight].opacity, 15);
    highlight.opacitySlider()->setValue(80);
    EXPECT_EQ(store[MarkupTool::highlight].opacity, 80);
    EXPECT_EQ(highlight.opacityText(), QStringLiteral("80%"));

    // Another tool keeps its own options; a tool never changed shows its defaults.
    pen.swatch(InkColor::blue)->click();
    EXPECT_EQ(store[MarkupTool::pen].ink, InkColor::blue);
    EXPECT_EQ(store[MarkupTool::line], MarkupOptions::defaults(MarkupTool::line));
    EXPECT_EQ(store[MarkupTool::highlight].ink, InkColor::amber);
    // Built after the pen went to size 16 and blue, yet it opens with 3 and red.
    MarkupOptionsBar line(MarkupTool::line, store, true);
    EXPECT_EQ(line.sizeSlider()->value(), 3);
    EXPECT_TRUE(line.swatch(InkColor::red)->isChecked());
    EXPECT_TRUE(line.choice(QStringLiteral("实线"))->isActive());
}

TEST(WidgetMarkupOptionsBar, ASliderBeingDraggedSurvivesStoreUpdates)
{
    MarkupOptionsStore store;
    MarkupOptionsBar bar(MarkupTool::pen, store, true);
    QSlider* slider = bar.sizeSlider();
    slider->setSliderDown(true);
    slider->setValue(7);
    // Another writer changes the store meanwhile.
    MarkupOptions o = store[MarkupTool::pen];
    // set() takes a tool's whole options, so the change is made on a copy of the current ones and
    // just the ink differs.
    o.ink = InkColor::mint;
    store.set(MarkupTool::pen, o);
    // The same slider must still be there: rebuilding the controls on a store change would destroy
    // the one under the mouse and end the drag.
    EXPECT_EQ(bar.sizeSlider(), slider);
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_TRUE(bar.swatch(InkColor::mint)->isChecked());
    slider->setValue(9);
    slider->setSliderDown(false);
    // The 9 must go on top of the store's current options. Writing back a copy taken when the drag
    // began would restore the old ink and lose mint.
    EXPECT_EQ(store[MarkupTool::pen].size, 9);
    EXPECT_EQ(store[MarkupTool::pen].ink, InkColor::mint);
}

TEST(WidgetMarkupOptionsBar, FloatingCapsuleScrollsWhenTooNarrow)
{
    MarkupOptionsStore store;
    MarkupOptionsBar bar(MarkupTool::step, store, true);
    // A hidden widget gets its resize event when it is shown; once visible, each resize below lays
    // the capsule out before the next line reads it.
    bar.show();
    const int ideal = bar.sizeHint().width();
    bar.resize(ideal + 200, 40);
    // Centred: 200 spare points leave 100 on either side.
    EXPECT_EQ(bar.capsuleRect(), QRect(100, 0, ideal, 40));
    bar.resize(ideal / 2, 40);
    EXPECT_EQ(bar.capsuleRect(), QRect(0, 0, ideal / 2, 40));
    EXPECT_EQ(bar.scrollArea()->geometry(), bar.capsuleRect());
    EXPECT_GT(bar.scrollArea()->horizontalScrollBar()->maximum(), 0);
    // The capsule is a frosted one that follows it; the inline row has no background.
    ASSERT_TRUE(bar.backdrop());
    EXPECT_EQ(bar.backdrop()->kind(), FrostedBackdrop::Kind::capsule);
    EXPECT_EQ(bar.backdrop()->frame(), bar.capsuleRect());
    bar.resize(ideal + 200, 40);
    EXPECT_EQ(bar.backdrop()->frame(), bar.capsuleRect());
    EXPECT_EQ(MarkupOptionsBar(MarkupTool::step, store, false).backdrop(), nullptr);
}

TEST(WidgetMarkupOptionsBar, FloatingCapsuleIsFrostedFromTheFrozenPicture)
{
    // The same bar over a red picture and over a blue one: its capsule shows the colour beneath.
    auto capsuleOver = [](QColor picture) {
        QuickCaptureDraft d;
        d.image = QImage(2880, 1800, QImage::Format_ARGB32_Premultiplied);
        d.image.fill(picture);
        d.mode = CaptureMode::region;
        d.imageFrame = Rect(0, 0, 1440, 900);
        d.selection = Rect(100, 100, 800, 500);
        QuickCaptureCanvas canvas(d, Size(1440, 900), Rect(0, 0, 1440, 900), MarkupTool::pen,
                                  [](QuickCaptureAction) {});
        canvas.resize(1440, 900);
        canvas.show();
        auto* bar = qobject_cast<MarkupOptionsBar*>(canvas.optionsBar());
        EXPECT_TRUE(bar && bar->backdrop());
        // ASSERT_TRUE returns without a value and cannot be used in a lambda that returns a
        // colour, hence EXPECT and an explicit way out.
        if (!bar || !bar->backdrop())
            return QColor();
        FrostedBackdrop* backdrop = bar->backdrop();
        const QImage shot = backdrop->grab().toImage();
        // frame() is in the bar's coordinates, the grab in the backdrop's own.
        const QRect frame = backdrop->frame().translated(-backdrop->pos());
        // Widget points become pixels of the grab, whose scale depends on the screen: in a grab
        // twice as wide as the widget, point 50 is pixel 100.
        return QColor(shot.pixel(shot.width() * (frame.center().x()) / backdrop->width(),
                                 shot.height() * (frame.center().y()) / backdrop->height()));
    };
    const QColor overRed = capsuleOver(Qt::red);
    const QColor overBlue = capsuleOver(Qt::blue);
    // The lean from blue to red is compared, not exact colours, so the test does not depend on how
    // the frost blurs or tints the picture.
    EXPECT_GT(overRed.red() - overRed.blue(), overBlue.red() - overBlue.blue());
}

TEST(WidgetMarkupOptionsBar, StepperFollowsTheStepMarksOfTheReview)
{
    QuickCaptureDraft d;
    d.image = QImage(2880, 1800, QImage::Format_ARGB32_Premultiplied);
    d.image.fill(Qt::white);
    d.mode = CaptureMode::region;
    d.imageFrame = Rect(0, 0, 1440, 900);
    d.selection = Rect(100, 100, 800, 500);
    QuickCaptureCanvas canvas(d, Size(1440, 900), Rect(0, 0, 1440, 900), MarkupTool::step,
                              [](QuickCaptureAction) {});
    auto* bar = qobject_cast<MarkupOptionsBar*>(canvas.optionsBar());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->tool(), MarkupTool::step);
    EXPECT_TRUE(bar->choice(QStringLiteral("圆形"))->isActive());
    bar->stepper()->setValue(3);
    EXPECT_EQ(canvas.toolOptions()[MarkupTool::step].startingNumber, 3);
    EXPECT_TRUE(bar->stepper()->isEnabled());
    test::click(&canvas, {200, 200});
    ASSERT_EQ(canvas.history().marks().size(), 1u);
    EXPECT_EQ(canvas.history().marks()[0].stepNumber, 3);
    // With a step mark in the history the starting number is locked at its value; undoing the mark
    // below opens it again.
    EXPECT_FALSE(bar->stepper()->isEnabled());
    EXPECT_EQ(bar->stepper()->value(), 3);
    canvas.undo();
    EXPECT_TRUE(bar->stepper()->isEnabled());

    // The bar is replaced when the tool changes and gone without a tool.
    canvas.select(MarkupTool::pen);
    auto* pen = qobject_cast<MarkupOptionsBar*>(canvas.optionsBar());
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->tool(), MarkupTool::pen);
    canvas.select(std::nullopt);
    EXPECT_EQ(canvas.optionsBar(), nullptr);
}
