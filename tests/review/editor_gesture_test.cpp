/*
 * Plays presses, moves, releases and double clicks into the editor's gesture code and checks what
 * ends up in the model and in the view state. Input is in view points and marks are stored in
 * image pixels, so positions and sizes are divided by the scale given with the press. While a
 * gesture runs, its unfinished mark or move lives in the view state; the release either commits it
 * to the model as one undo step or drops it. Distance thresholds separate taps from drags, and a
 * change of tool abandons what is under way.
 */
#include "editorfixture.h"

#include "documents/markupgeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaro;
using kelvaro::testing::EditorFixture;

namespace {

// Built from two opposite corners. Whether it is filled decides where it can be grabbed: the tests
// press inside a filled one and on the edge of an outlined one.
Markup shape(Rect r, bool filled, double width = 2)
{
    Markup m;
    m.tool = MarkupTool::rectangle;
    m.width = width;
    m.points = {r.origin, Point(r.maxX(), r.maxY())};
    m.style = MarkupStyle::shape(MarkupShape::rectangle, filled);
    return m;
}

Markup line(Point a, Point b, double width = 1)
{
    Markup m;
    m.tool = MarkupTool::line;
    m.width = width;
    m.points = {a, b};
    m.style = MarkupStyle::line(false);
    return m;
}

// A text mark has a single point; its extent follows from the text, so tests ask the geometry for
// its box.
Markup text(Point at, const QString& t)
{
    Markup m;
    m.tool = MarkupTool::text;
    m.width = 3;
    m.points = {at};
    m.text = t;
    m.style = MarkupStyle::text(false);
    return m;
}

// Changes one field and puts the whole set back, so the tool's other options stay as they were.
void setSize(EditorModel& model, MarkupTool tool, double size)
{
    MarkupOptions o = model.toolOptions()[tool];
    o.size = size;
    model.toolOptions().set(tool, o);
}

} // namespace

TEST(EditorStageFit, ScalesTheImageIntoTheStageAndIsAlwaysFinite)
{
    struct Case {
        Size stage;
        Size image;
        double scale;
    };
    // The margins take 44 off each side of the stage, and the smaller of the two ratios wins. For
    // 1000 x 600 and 400 x 300 these are 956 / 400 = 2.39 and 556 / 300 = 1.85, so the height
    // binds.
    const Case cases[] = {
        {{1000, 800}, {400, 300}, 956.0 / 400},   // enlarged, width binds: 2.39
        {{1000, 600}, {400, 300}, 556.0 / 300},   // height binds
        {{1000, 800}, {400, 100}, 956.0 / 400},   // width binds: 2.39
        {{910, 640}, {5120, 2880}, 866.0 / 5120}, // a 5K capture shrinks
        {{44, 800}, {400, 300}, 0},               // no room beside the margins
        {{30, 30}, {400, 300}, 0},                // less than the margins: not negative
        {{1000, 800}, {0, 0}, 0},                 // no pixels: 0, not infinity
        {{1000, 800}, {0, 300}, 0},
        {{1000, 800}, {400, 0}, 0},
    };
    for (const Case& c : cases) {
        const double s = editorstage::fitScale(c.stage, c.image);
        // Checked separately so that an infinite or NaN scale is reported as such.
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_NEAR(s, c.scale, 1e-12)
            << c.stage.width << "×" << c.stage.height << " " << c.image.width << "×" << c.image.height;
    }
}

TEST(EditorGesture, NewMarksTakeWidthsAndStylesFromTheOptions)
{
    EditorFixture f;
    struct Case {
        MarkupTool tool;
        double size;
        double scale;
        double width;
        std::optional<MarkupStyle> style;
        std::function<void(MarkupOptions&)> options;
    };
    // The stored width is the option's size divided by the scale and by a factor of the tool: 1
    // for line, shape, arrow and pen, 4.5 for the highlighter, 5 for mosaic, 6.8 for text and 9
    // for steps. Text of size 17 at scale 0.5 gives 34 / 6.8 = 5; a step of size 18 at scale 1
    // gives 2.
    const Case cases[] = {
        {MarkupTool::line, 4, 2, 2, MarkupStyle::line(false), {}},
        {MarkupTool::line, 4, 0.5, 8, MarkupStyle::line(true), [](MarkupOptions& o) { o.dashed = true; }},
        {MarkupTool::rectangle, 3, 1, 3, MarkupStyle::shape(MarkupShape::oval, true),
         [](MarkupOptions& o) {
             o.shape = MarkupShape::oval;
             o.filled = true;
         }},
        {MarkupTool::arrow, 6, 3, 2, MarkupStyle::arrow(ArrowHead::doubleEnded),
         [](MarkupOptions& o) { o.arrow = ArrowHead::doubleEnded; }},
        {MarkupTool::pen, 5, 0.5, 10, std::nullopt, {}},
        {MarkupTool::highlight, 12, 1, 12 / 4.5, MarkupStyle::highlighter(0.34),
         [](MarkupOptions& o) { o.opacity = 34; }},
        {MarkupTool::mosaic, 14, 1, 2.8, MarkupStyle::pixelation(14),
         [](MarkupOptions& o) { o.cover = false; }},
        {MarkupTool::mosaic, 14, 2, 1.4, MarkupStyle::cover(), [](MarkupOptions& o) { o.cover = true; }},
        {MarkupTool::text, 17, 0.5, 34 / 6.8, MarkupStyle::text(true),
         [](MarkupOptions& o) { o.textBackground = true; }},
        {MarkupTool::step, 18, 1, 2, MarkupStyle::badge(MarkupShape::rectangle),
         [](MarkupOptions& o) { o.shape = MarkupShape::rectangle; }},
    };
    for (const Case& c : cases) {
        MarkupOptions options = MarkupOptions::defaults(c.tool);
        options.size = c.size;
        options.ink = InkColor::amber;
        // An empty function means the tool's defaults are used; calling it would throw.
        if (c.options)
            c.options(options);
        f.model->toolOptions().set(c.tool, options);
        f.model->setTool(c.tool);
        // The fixture is shared by the rows and its marks pile up, so growth is measured instead
        // of a fixed count.
        const std::size_t before = f.marks().size();
        // Multiplying by the scale makes the press land on image point (40, 40) in each row.
        const Point from(40 * c.scale, 40 * c.scale);
        // Text is the one tool whose click only opens the sheet; the mark appears once the sheet
        // is saved.
        if (c.tool == MarkupTool::text) {
            f.click(from, c.scale);
            ASSERT_TRUE(f.viewState->textEntry());
            f.viewState->saveText(QStringLiteral("说明"));
        } else if (c.tool == MarkupTool::step) {
            f.click(from, c.scale);
        } else {
            f.drag(from, Point(from.x + 60, from.y + 30), c.scale);
        }
        ASSERT_EQ(f.marks().size(), before + 1) << rawValue(c.tool);
        const Markup& m = f.marks().back();
        EXPECT_NEAR(m.width, c.width, 1e-9) << rawValue(c.tool) << " at " << c.scale;
        EXPECT_EQ(m.style, c.style) << rawValue(c.tool);
        EXPECT_EQ(m.ink, InkColor::amber);
        EXPECT_EQ(m.points.front(), Point(40, 40)) << rawValue(c.tool);
    }
}

TEST(EditorGesture, ClicksAndShortDragsMakeNoShapes)
{
    struct Case {
        MarkupTool tool;
        double drag; // points
        bool adds;
    };
    // Shapes need a drag of at least 2 points. Steps work the other way round: they are placed by
    // a tap, and from 6 points on the gesture no longer counts as one.
    const Case cases[] = {
        {MarkupTool::rectangle, 0, false}, {MarkupTool::rectangle, 1.5, false},
        {MarkupTool::rectangle, 2, true},  {MarkupTool::line, 1.9, false},
        {MarkupTool::mosaic, 2, true},     {MarkupTool::step, 0, true},
        {MarkupTool::step, 5.9, true},     {MarkupTool::step, 6, false},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        f.model->setTool(c.tool);
        f.drag(Point(100, 100), Point(100 + c.drag, 100), 1, 1);
        EXPECT_EQ(f.marks().size(), c.adds ? 1u : 0u) << rawValue(c.tool) << " dragged " << c.drag;
        // A rejected gesture must not leave an empty undo step behind either.
        EXPECT_EQ(f.model->history().past().size(), c.adds ? 1u : 0u);
    }

    // A stroke of three points or more stays even when it ends where it began.
    EditorFixture f;
    f.model->setTool(MarkupTool::pen);
    f.gesture->press(Point(100, 100), 1);
    f.gesture->move(Point(110, 100));
    f.gesture->move(Point(110, 110));
    f.gesture->release(Point(100, 100));
    // The distance between press and release is zero here, which would drop a line or a rectangle.
    ASSERT_EQ(f.marks().size(), 1u);
    // A new mark starts with its first point twice, so the count is 2 + 2 moves + 1 release.
    EXPECT_EQ(f.marks()[0].points.size(), 5u); // the press, two moves, the release
}

TEST(EditorGesture, TextClicksOpenTheSheetAndDragsDoNothing)
{
    EditorFixture f(QSize(400, 300), {text(Point(100, 100), QStringLiteral("旧的"))});
    f.model->setTool(MarkupTool::text);
    const auto g = geometry(f.marks()[0], Rect(0, 0, 400, 300));
    ASSERT_TRUE(g);

    // A click on existing text edits it: the entry carries a selection, and the mark becomes the
    // selected one.
    f.click(g->box().center(), 1);
    ASSERT_TRUE(f.viewState->textEntry());
    EXPECT_TRUE(f.viewState->textEntry()->selection);
    EXPECT_EQ(f.viewState->selectedMark(), 0u);
    // Closes the sheet without saving, so that the next click starts clean.
    f.viewState->setTextEntry(std::nullopt);

    f.click(Point(300, 250), 1);
    ASSERT_TRUE(f.viewState->textEntry());
    // Without a selection the entry stands for a new mark, which is not in the model until it is
    // saved.
    EXPECT_FALSE(f.viewState->textEntry()->selection);
    EXPECT_EQ(f.viewState->textEntry()->mark.points, (std::vector<Point>{Point(300, 250)}));
    EXPECT_EQ(f.viewState->textEntry()->mark.text, std::nullopt);
    f.viewState->setTextEntry(std::nullopt);

    // 6 points are too far for a tap, so no sheet opens and no mark is added.
    f.drag(Point(300, 250), Point(306, 250), 1);
    EXPECT_FALSE(f.viewState->textEntry());
    EXPECT_EQ(f.marks().size(), 1u);
}

TEST(EditorGesture, StepNumbersFollowTheHighestInUse)
{
    Markup three;
    three.tool = MarkupTool::step;
    three.points = {Point(10, 10)};
    three.stepNumber = 3;
    three.style = MarkupStyle::badge(MarkupShape::oval);
    EditorFixture numbered(QSize(400, 300), {three});
    numbered.model->setTool(MarkupTool::step);
    numbered.click(Point(200, 200), 1);
    // The highest number in use is 3, so the next is 4, although there is only one mark.
    EXPECT_EQ(numbered.marks().back().stepNumber, 4);

    EditorFixture fresh;
    MarkupOptions o = fresh.model->toolOptions()[MarkupTool::step];
    o.startingNumber = 5;
    fresh.model->toolOptions().set(MarkupTool::step, o);
    fresh.model->setTool(MarkupTool::step);
    fresh.click(Point(200, 200), 1);
    // With no step in the image yet, the starting number from the options applies.
    EXPECT_EQ(fresh.marks().back().stepNumber, 5);
}

TEST(EditorGesture, StepPathsGrowOneStopPerGesture)
{
    EditorFixture f;
    f.model->setTool(MarkupTool::stepPath);
    const double s = 2;
    // Counts the points of the newest mark and copes with an empty list, which has no back().
    auto stops = [&] { return f.marks().empty() ? std::size_t(0) : f.marks().back().points.size(); };

    f.click(Point(100, 100), s); // a click starts path 1 with one stop
    ASSERT_EQ(f.marks().size(), 1u);
    EXPECT_EQ(f.marks()[0].stepNumber, 1);
    EXPECT_EQ(stops(), 1u);

    // Too close to the last stop; without this limit a double click would put two stops on one
    // spot.
    f.click(Point(102, 100), s); // 2 points from the last stop: nothing
    EXPECT_EQ(stops(), 1u);
    EXPECT_EQ(f.model->history().past().size(), 1u);

    f.click(Point(200, 160), s); // farther: a second stop on the same path
    EXPECT_EQ(f.marks().size(), 1u);
    EXPECT_EQ(stops(), 2u);
    // (200, 160) in the view divided by the scale 2.
    EXPECT_EQ(f.marks()[0].points.back(), Point(100, 80));

    // The path already has a place to continue from, so the start of the drag is not used as a
    // stop of its own.
    f.drag(Point(300, 200), Point(320, 220), s); // a drag while a path is active adds one stop
    EXPECT_EQ(stops(), 3u);
    EXPECT_EQ(f.model->history().past().size(), 3u); // one undo step per stop

    f.model->undo();
    EXPECT_EQ(stops(), 2u);

    // Another tool and back: a new path numbered after the last one.
    f.model->setTool(MarkupTool::arrow);
    // Leaving the tool ends the active path, even though the same tool is chosen again right
    // after.
    f.model->setTool(MarkupTool::stepPath);
    f.drag(Point(20, 300), Point(40, 300), s); // 20 points from a fresh start: two stops at once
    ASSERT_EQ(f.marks().size(), 2u);
    EXPECT_EQ(f.marks()[1].stepNumber, 3); // after stops 1 and 2 of the first path
    EXPECT_EQ(f.marks()[1].points.size(), 2u);

    // After the new path's addition is undone, the next gesture starts afresh.
    f.model->undo();
    // The undo removed the second path with both its stops, as they were added in one step. The
    // click must begin another path and not extend the first one, which is no longer active.
    f.click(Point(150, 300), s);
    ASSERT_EQ(f.marks().size(), 2u);
    EXPECT_EQ(f.marks()[1].points.size(), 1u);
}

TEST(EditorGesture, ADragMovesTheMarkInsideTheImageAsOneStep)
{
    const Markup box = shape(Rect(100, 100, 100, 50), false);
    EditorFixture f(QSize(400, 300), {box});
    const double s = 0.5;
    // The rectangle is only an outline, so it has to be grabbed on its edge, at image point (100,
    // 125), rather than in the middle.
    const Point grab(100 * s, 125 * s); // on the left edge of the outline

    // Far past the right edge: the mark stops against it.
    f.drag(grab, Point(grab.x + 500, grab.y), s);
    ASSERT_EQ(f.marks().size(), 1u);
    const auto moved = geometry(f.marks()[0], Rect(0, 0, 400, 300));
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->box().maxX(), 400, 1.01);
    // However many moves the drag had, it is a single undo step.
    EXPECT_EQ(f.model->history().past().size(), 1u);
    EXPECT_EQ(f.viewState->selectedMark(), 0u);
    EXPECT_FALSE(f.viewState->inProgress());
    EXPECT_FALSE(f.viewState->moving());

    // Further against the same edge, and a drag back to its start: no step.
    const Point edge((f.marks()[0].points[0].x) * s, 125 * s);
    f.drag(edge, Point(edge.x + 40, edge.y), s);
    // 20 points down at scale 0.5 are 40 image pixels. This drag accounts for the second undo
    // step; the push against the edge before it adds none.
    f.drag(edge, Point(edge.x, edge.y + 20), s, 1);
    f.gesture->press(edge, s);
    f.gesture->move(Point(edge.x, edge.y + 20));
    f.gesture->release(edge);
    // One step for the first move and one for the drag downwards; the gesture that returned to its
    // start added nothing.
    EXPECT_EQ(f.model->history().past().size(), 2u);
}

TEST(EditorGesture, SelectionTapsAndDragsHaveTheirThresholds)
{
    const Markup box = shape(Rect(100, 100, 100, 50), true);
    EditorFixture f(QSize(400, 300), {box, text(Point(300, 250), QStringLiteral("改我"))});
    // Without a tool, gestures select and move marks instead of drawing.
    f.model->setTool(std::nullopt);

    // 2.9 points stay under the limit of 3, so the mark keeps its exact position but still becomes
    // selected.
    f.drag(Point(150, 120), Point(152.9, 120), 1, 3); // under 3 points: a tap
    EXPECT_EQ(f.marks()[0], box);
    EXPECT_EQ(f.viewState->selectedMark(), 0u);

    f.click(Point(350, 50), 1); // a tap on empty image clears the selection
    EXPECT_EQ(f.viewState->selectedMark(), std::nullopt);

    f.drag(Point(150, 120), Point(153, 120), 1, 3); // 3 points: a move
    // At exactly 3 points the whole distance counts, not just the part beyond the limit: x goes
    // from 100 to 103.
    EXPECT_EQ(f.marks()[0].points[0], Point(103, 100));

    // A double click on text opens its sheet; on the shape it only selects.
    const auto g = geometry(f.marks()[1], Rect(0, 0, 400, 300));
    // A double click arrives as press, release, double click, release, and the test follows that
    // order.
    f.gesture->press(g->box().center(), 1);
    f.gesture->release(g->box().center());
    f.gesture->doubleClick(g->box().center(), 1);
    f.gesture->release(g->box().center());
    ASSERT_TRUE(f.viewState->textEntry());
    EXPECT_EQ(f.viewState->textEntry()->selection->index, 1u);
    f.viewState->setTextEntry(std::nullopt);
    f.gesture->doubleClick(Point(150, 120), 1);
    f.gesture->release(Point(150, 120));
    EXPECT_FALSE(f.viewState->textEntry());
    EXPECT_EQ(f.viewState->selectedMark(), 0u);
}

TEST(EditorGesture, ShiftAtReleaseDecidesTheConstraint)
{
    EditorFixture f;
    f.model->setTool(MarkupTool::rectangle);
    f.model->setShiftHeld(true);
    f.drag(Point(50, 50), Point(150, 90), 1);
    ASSERT_EQ(f.marks().size(), 1u);
    const auto& square = f.marks()[0].points;
    // The drag was 100 by 40 points; under Shift both sides must come out equal. Absolute values
    // keep the check independent of the drag's direction.
    EXPECT_DOUBLE_EQ(std::abs(square[1].x - square[0].x), std::abs(square[1].y - square[0].y));

    f.model->setShiftHeld(false);
    f.drag(Point(50, 150), Point(150, 190), 1);
    // Without Shift the corners are exactly the press and release points.
    EXPECT_EQ(f.marks()[1].points, (std::vector<Point>{Point(50, 150), Point(150, 190)}));

    // A line dragged back to its start collapses under Shift and is dropped.
    f.model->setTool(MarkupTool::line);
    f.model->setShiftHeld(true);
    f.gesture->press(Point(200, 200), 1);
    f.gesture->move(Point(260, 240));
    f.gesture->release(Point(200, 200));
    // Still the two rectangles from before: a line without length is not added, even though the
    // drag had gone far enough in between.
    EXPECT_EQ(f.marks().size(), 2u);
}

TEST(EditorGesture, StrokesGrowInPlaceAndEveryPressStartsAfresh)
{
    EditorFixture f;
    f.model->setTool(MarkupTool::pen);
    setSize(*f.model, MarkupTool::pen, 4);
    f.gesture->press(Point(10, 10), 2);
    for (int i = 1; i < 200; ++i)
        f.gesture->move(Point(10 + i, 10));
    f.gesture->move(Point(209.5, 10)); // 0.5 points: not kept
    // A stroke starts with its first point twice, and 199 moves of one point each follow: 2 + 199
    // = 201. The move of half a point is left out.
    EXPECT_EQ(f.viewState->inProgress()->points.size(), 201u);

    // A release that never came: the next press starts a new mark with the tool's options.
    f.gesture->press(Point(100, 100), 2);
    ASSERT_TRUE(f.viewState->inProgress());
    // The press at (100, 100) is divided by the scale 2. Nothing of the abandoned stroke remains
    // in the new one.
    EXPECT_EQ(f.viewState->inProgress()->points, (std::vector<Point>{Point(50, 50), Point(50, 50)}));
    f.gesture->move(Point(120, 100));
    f.gesture->release(Point(130, 100));
    // The first stroke never had its release, so it must not appear as a mark.
    ASSERT_EQ(f.marks().size(), 1u);
    EXPECT_EQ(f.marks()[0].points.front(), Point(50, 50));
    // Size 4 at scale 2.
    EXPECT_DOUBLE_EQ(f.marks()[0].width, 2);
}

TEST(EditorViewState, FollowsToolAndMarkChanges)
{
    EditorFixture f(QSize(400, 300), {shape(Rect(10, 10, 50, 50), true)});
    f.model->setTool(std::nullopt);
    // The box is filled, so a press in its middle grabs it.
    f.gesture->press(Point(30, 30), 1);
    f.gesture->move(Point(60, 30));
    ASSERT_TRUE(f.viewState->moving());

    // An undo under the drag of a mark that stays leaves the drag going; one that removes it
    // ends the drag.
    f.model->add(line(Point(200, 200), Point(300, 200)));
    // Adding another mark must not disturb the move, since the dragged mark keeps its place in the
    // list.
    EXPECT_TRUE(f.viewState->moving());
    f.model->undo();
    EXPECT_TRUE(f.viewState->moving());
    // Selected on purpose, so that the tool change below has a selection to clear.
    f.viewState->setSelectedMark(0);

    f.model->setTool(MarkupTool::rectangle);
    EXPECT_FALSE(f.viewState->moving());
    EXPECT_FALSE(f.viewState->inProgress());
    EXPECT_EQ(f.viewState->selectedMark(), std::nullopt);
    // The rest of the old drag neither grabs the mark again nor draws.
    f.gesture->move(Point(80, 30));
    // The pointer is still down when the tool changes, so these late events do arrive. Without a
    // press of their own they must not start a rectangle.
    f.gesture->release(Point(90, 30));
    EXPECT_FALSE(f.viewState->inProgress());
    EXPECT_EQ(f.marks().size(), 1u);
    // The move was never committed: the mark is back where it began.
    EXPECT_EQ(f.marks()[0], shape(Rect(10, 10, 50, 50), true));
}
