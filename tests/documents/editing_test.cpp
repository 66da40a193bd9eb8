/*
 * Checks how marks on an image are edited: dragging them, straightening a drag, hit-testing,
 * numbering steps, creating new marks, cleaning text and drawing step paths. Most cases build
 * marks with mark(), pass them to one editing function together with the image bounds, and compare
 * the returned value. Expected numbers follow the drawn geometry, so a mark that is drawn pulled
 * inside the image is also moved and hit there. The step path cases depend on order: a preview
 * becomes a mark in the list, and the drawing's active index then points back into that list.
 * Changing a size factor or a clamp in the drawing code therefore changes the numbers here too.
 */
#include "documents/markupediting.h"
#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"
#include "testmarks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <span>

using namespace kelvaro;
using kelvaro::testing::mark;

namespace {

// Measures text by fixed proportions of the font size, so positions do not depend on installed
// fonts. At 0.5 em for each character, "abcd" in a 20.4-pixel font is 40.8 wide.
const FixedTextShaper fixedText;
const Rect big(0, 0, 1000, 1000);
// Used to check that numbering stops short of integer overflow.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(MarkupMoved, StopsAtTheImageEdge)
{
    // Stroke 2: the box starts at x 4, so the mark can go 4 to the left.
    const Markup box = mark(MarkupTool::rectangle, 2, {{5, 50}, {15, 60}});
    // The offset of -20 is cut to -4, so x goes from 5 to 1 and from 15 to 11. Both points get the
    // same cut offset, which keeps the box's size.
    EXPECT_EQ(moved(box, {-20, 0}, big).points, (std::vector<Point>{{1, 50}, {11, 60}}));
    EXPECT_EQ(moved(box, {30, -7}, big).points, (std::vector<Point>{{35, 43}, {45, 53}}));
    // A zero offset must give back an equal mark, so that a click without a drag changes nothing.
    EXPECT_EQ(moved(box, {0, 0}, big), box);

    // Already across the left edge: no further left, but freely to the right.
    const Markup sticking = mark(MarkupTool::rectangle, 2, {{-5, 50}, {15, 60}});
    // The box with its stroke starts at x -6. The clamp must not turn a move to the left into a
    // jump back to the right.
    EXPECT_EQ(moved(sticking, {-10, 0}, big), sticking);
    EXPECT_EQ(moved(sticking, {10, 0}, big).points.front(), Point(5, 50));

    // Marks without geometry stay as they are.
    const Markup shortArrow = mark(MarkupTool::arrow, 2, {{5, 5}, {5.5, 5}});
    // The arrow is half a pixel long, too short to be drawn, so there is no box to clamp against.
    EXPECT_EQ(moved(shortArrow, {10, 10}, big), shortArrow);
    // A step without a number has no badge and therefore no geometry.
    const Markup unnumbered = mark(MarkupTool::step, 2, {{5, 5}});
    EXPECT_EQ(moved(unnumbered, {10, 10}, big), unnumbered);
}

TEST(MarkupMoved, TextAndStepsMoveFromWhereTheyAreDrawn)
{
    // Width 3 gives a 20.4-pixel font, so the text is 40.8 wide. Its frame has to end at x 998,
    // which puts the drawn anchor near 957.2 instead of 990.
    Markup label = mark(MarkupTool::text, 3, {{990, 990}});
    label.text = QStringLiteral("abcd");
    const auto layout = MarkupTextLayout::make(label, big, fixedText);
    ASSERT_TRUE(layout);
    // Guards the test itself: if the text were drawn where it is stored, the checks below could
    // not tell the two starting positions apart.
    ASSERT_NE(layout->anchor.x, 990);
    // Only the moved axis jumps to the drawn position.
    const Markup left = moved(label, {-10, 0}, big, fixedText);
    // Starts from the anchor, so x becomes about 947.2. Starting from the stored 990 would give
    // 980, and a text drawn at 957.2 would seem to stand still while being dragged.
    EXPECT_NEAR(left.points.front().x, layout->anchor.x - 10, 1e-9);
    EXPECT_EQ(left.points.front().y, 990);
    EXPECT_EQ(left.text, label.text);

    // A badge pushed inside from the corner moves from its drawn centre.
    const Markup badge = mark(MarkupTool::step, 1, {{999, 999}}, 2);
    // The badge is 18 across, so its centre can be at most 1000 - 9 = 991, and 991 - 10 = 981 on
    // both axes.
    EXPECT_EQ(moved(badge, {-10, -10}, big).points.front(), Point(981, 981));
}

TEST(MarkupSelection, MovesOneStopAndKeepsItsBadgeInside)
{
    // The middle stop is stored at x 999 but drawn at 991. The selection below holds mark index 0,
    // a copy of the mark and stop index 1.
    const Markup path = mark(MarkupTool::stepPath, 1, {{50, 50}, {999, 500}, {300, 300}}, 1);
    MarkupSelection grabbed{0, path, 1};
    // From the drawn centre (991), clamped to keep the 18-pixel badge inside.
    EXPECT_EQ(grabbed.moved({-1, 0}, big).points[1], Point(990, 500));
    // 991 + 100 is clamped back to 991, where the badge touches the right edge.
    EXPECT_EQ(grabbed.moved({100, 0}, big).points[1], Point(991, 500));
    // x was not moved, so it keeps the stored 999 and does not become the drawn 991. y is clamped
    // to 9, the badge's radius.
    EXPECT_EQ(grabbed.moved({0, -2000}, big).points[1], Point(999, 9));
    // The other stops stay put while one is dragged.
    EXPECT_EQ(grabbed.moved({0, -2000}, big).points[0], Point(50, 50));
    // No movement leaves even the stored 999 alone, although the badge is drawn elsewhere.
    EXPECT_EQ(grabbed.moved({0, 0}, big), path);

    // Without a stop (or with a stop that has no badge) the whole mark moves.
    MarkupSelection whole{0, path, std::nullopt};
    EXPECT_EQ(whole.moved({10, 0}, big, fixedText), moved(path, {10, 0}, big, fixedText));
    // Index 7 lies past the three stops, so it must be treated as no stop and not used to read a
    // point.
    MarkupSelection missing{0, path, 7};
    EXPECT_EQ(missing.moved({10, 0}, big, fixedText), moved(path, {10, 0}, big, fixedText));
}

TEST(ConstrainedForDrag, SnapsDirectionsAndSquares)
{
    // Straight tools snap to the nearest multiple of 45° and the drag is projected onto that
    // direction: (100, 60) lies at about 31°, so it goes to the diagonal at (100 + 60) / 2 = 80.
    // Boxes become squares on the longer side, 30 for a drag of 30 by 15, and shrink to the room
    // available: a height of 30 from y 10 leaves a side of 20. Where a drag has no width and the
    // right edge blocks it, the square opens to the left.
    struct Case {
        MarkupTool tool;
        Point from;
        Point to;
        Rect bounds;
        Point end;
    } cases[] = {
        {MarkupTool::arrow, {0, 0}, {100, 30}, big, {100, 0}},
        {MarkupTool::arrow, {0, 0}, {100, 60}, big, {80, 80}},
        {MarkupTool::arrow, {0, 0}, {30, 100}, big, {0, 100}},
        {MarkupTool::line, {500, 500}, {400, 420}, big, {410, 410}},
        {MarkupTool::line, {500, 500}, {-3000, 500}, big, {-3000, 500}}, // straight ends are not clamped
        {MarkupTool::rectangle, {10, 10}, {40, 25}, big, {40, 40}},
        {MarkupTool::rectangle, {10, 10}, {40, 25}, Rect(0, 0, 100, 30), {30, 30}},
        {MarkupTool::rectangle, {100, 10}, {100, 40}, Rect(0, 0, 100, 100), {70, 40}},
        {MarkupTool::highlight, {10, 10}, {60, 58}, Rect(0, 0, 40, 1000), {40, 40}},
    };
    for (const Case& c : cases) {
        // The extra point in the middle stands for a position passed during the drag. It must have
        // no influence on the result.
        const Markup out =
            constrainedForDrag(mark(c.tool, 2, {c.from, {c.from.x + 1, c.from.y + 7}, c.to}), c.bounds);
        // Stops the test before points[1] is read if the result has fewer points.
        ASSERT_EQ(out.points.size(), 2u);
        EXPECT_EQ(out.points[0], c.from);
        EXPECT_NEAR(out.points[1].x, c.end.x, 1e-9) << rawValue(c.tool) << " to " << c.to.x << "," << c.to.y;
        EXPECT_NEAR(out.points[1].y, c.end.y, 1e-9) << rawValue(c.tool) << " to " << c.to.x << "," << c.to.y;
    }

    // A zigzag from (0, 0) to (49, 1). Its ends lie about 1° off the horizontal, so the whole
    // stroke is replaced by a straight line of two points.
    std::vector<Point> stroke;
    for (int i = 0; i < 50; ++i)
        stroke.push_back({double(i), double(i % 3)});
    EXPECT_EQ(constrainedForDrag(mark(MarkupTool::pen, 2, stroke), big).points,
              (std::vector<Point>{{0, 0}, {49, 0}}));

    // Steps have no direction to snap, so even one with two points comes back unchanged.
    const Markup step = mark(MarkupTool::step, 2, {{1, 1}, {50, 9}}, 1);
    EXPECT_EQ(constrainedForDrag(step, big), step);
    // A single point gives no direction either.
    const Markup dot = mark(MarkupTool::pen, 2, {{1, 1}});
    EXPECT_EQ(constrainedForDrag(dot, big), dot);
}

TEST(StepPathStop, FindsTheTopmostBadge)
{
    // Badges have a radius of 9, so the first two overlap between x 51 and 59. The last stop lies
    // outside the image and has no badge to hit.
    const Markup path = mark(MarkupTool::stepPath, 1, {{50, 50}, {60, 50}, {300, 300}, {2000, 50}}, 1);
    EXPECT_EQ(stepPathStop(path, {55, 50}, big, 0), 1u); // overlap: the later stop wins
    // x 42 is 8 from the first centre but 18 from the second, so the first stop is the one found.
    EXPECT_EQ(stepPathStop(path, {42, 50}, big, 0), 0u);
    // The point is 12 below the centre: outside the radius of 9, but within 9 + 5 once there is
    // slack.
    EXPECT_EQ(stepPathStop(path, {300, 312}, big, 0), std::nullopt);
    EXPECT_EQ(stepPathStop(path, {300, 312}, big, 5), 2u);
    EXPECT_EQ(stepPathStop(path, {200, 200}, big, 5), std::nullopt);

    // Round badges miss their frame's corners; square ones do not.
    EXPECT_EQ(stepPathStop(path, {292, 292}, big, 0), std::nullopt);
    Markup square = path;
    square.style = MarkupStyle::badge(MarkupShape::rectangle);
    EXPECT_EQ(stepPathStop(square, {292, 292}, big, 0), 2u);

    // Number 0 is not a valid step number, so no badges are drawn and none can be hit.
    Markup unnumbered = path;
    unnumbered.stepNumber = 0;
    EXPECT_EQ(stepPathStop(unnumbered, {50, 50}, big, 5), std::nullopt);
    // A single step has a badge but no stops to choose from, so the whole mark is what gets
    // grabbed.
    EXPECT_EQ(stepPathStop(mark(MarkupTool::step, 1, {{50, 50}}, 1), {50, 50}, big, 5), std::nullopt);
}

TEST(NextStep, ContinuesAfterTheHighestNumber)
{
    // A path uses one number for each stop: starting at 4 with three stops it takes 4, 5 and 6, so
    // 7 comes next. A path without points still uses its own number. Numbers below 1 in the marks
    // are ignored, and a starting number below 1 becomes 1. Once a valid number exists the
    // starting number no longer counts, even if it is higher, as in 20 against 10. A path whose
    // last number would pass the largest integer is left out, which brings back the starting
    // number 3.
    struct Case {
        std::vector<Markup> marks;
        std::int64_t starting;
        std::int64_t next;
    } cases[] = {
        {{}, 5, 5},
        {{}, 0, 1},
        {{mark(MarkupTool::pen, 1, {{0, 0}})}, -4, 1},
        {{mark(MarkupTool::step, 1, {{0, 0}}, 3), mark(MarkupTool::stepPath, 1, {{0, 0}, {1, 1}, {2, 2}}, 4)},
         1,
         7},
        {{mark(MarkupTool::stepPath, 1, {}, 9)}, 1, 10},
        {{mark(MarkupTool::step, 1, {{0, 0}}, 2), mark(MarkupTool::step, 1, {{0, 0}}, 9)}, 20, 10},
        {{mark(MarkupTool::step, 1, {{0, 0}}, 0), mark(MarkupTool::step, 1, {{0, 0}}, -3)}, 4, 4},
        // Saturates instead of overflowing.
        {{mark(MarkupTool::stepPath, 1, {{0, 0}, {1, 1}, {2, 2}}, largest - 1)}, 3, 3},
        {{mark(MarkupTool::step, 1, {{0, 0}}, largest - 1)}, 3, largest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextStep(c.marks, c.starting), c.next)
            << c.marks.size() << " marks, starting " << c.starting;
}

TEST(NewMark, TakesWidthsAndStylesFromTheOptionsAtThePixelScale)
{
    // The width is size times pixel scale, divided by the factor with which the tool later draws
    // it: 4.5 for a highlight's stroke, 6.8 for a text's font and 9 for a badge. A step of size 27
    // at scale 2 therefore gets 54 / 9 = 6. The points column tells how many points a new mark
    // begins with.
    struct Case {
        MarkupTool tool;
        double size;
        double pixelScale;
        double width;
        std::optional<MarkupStyle> style;
        std::size_t points;
        std::function<void(MarkupOptions&)> options;
    };
    const Case cases[] = {
        {MarkupTool::rectangle, 3, 2, 6, MarkupStyle::shape(MarkupShape::oval, true), 2,
         [](MarkupOptions& o) {
             o.shape = MarkupShape::oval;
             o.filled = true;
         }},
        {MarkupTool::arrow, 6, 0.5, 3, MarkupStyle::arrow(ArrowHead::doubleEnded), 2,
         [](MarkupOptions& o) { o.arrow = ArrowHead::doubleEnded; }},
        {MarkupTool::line, 4, 2, 8, MarkupStyle::line(true), 2, [](MarkupOptions& o) { o.dashed = true; }},
        {MarkupTool::pen, 5, 2, 10, std::nullopt, 2, {}},
        {MarkupTool::highlight, 12, 2, 24 / 4.5, MarkupStyle::highlighter(0.34), 2,
         [](MarkupOptions& o) { o.opacity = 34; }},
        // A pixelation's block is the whole size, the mark's width a fifth of it.
        {MarkupTool::mosaic, 14, 2, 28 / 5.0, MarkupStyle::pixelation(28), 2,
         [](MarkupOptions& o) { o.cover = false; }},
        {MarkupTool::mosaic, 14, 2, 28 / 5.0, MarkupStyle::cover(), 2,
         [](MarkupOptions& o) { o.cover = true; }},
        {MarkupTool::text, 17, 2, 34 / 6.8, MarkupStyle::text(true), 1,
         [](MarkupOptions& o) { o.textBackground = true; }},
        {MarkupTool::step, 27, 2, 6, MarkupStyle::badge(MarkupShape::rectangle), 1,
         [](MarkupOptions& o) { o.shape = MarkupShape::rectangle; }},
        {MarkupTool::stepPath, 27, 1, 3, MarkupStyle::badge(MarkupShape::oval), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.tool));
        MarkupOptions options = MarkupOptions::defaults(c.tool);
        options.size = c.size;
        options.ink = InkColor::amber;
        // Rows that keep the defaults hold an empty function, and calling one would throw.
        if (c.options)
            c.options(options);
        // The empty list of existing marks keeps numbering out of this table; it is checked below.
        const Markup m = newMark(c.tool, {40, 50}, options, c.pixelScale, {});
        EXPECT_EQ(m.tool, c.tool);
        EXPECT_DOUBLE_EQ(m.width, c.width);
        EXPECT_EQ(m.style, c.style);
        EXPECT_EQ(m.ink, InkColor::amber);
        // Tools with two ends begin with both on the pressed point, so the drag that follows has
        // an end to move.
        EXPECT_EQ(m.points, std::vector<Point>(c.points, Point(40, 50)));
        // Holds for the text tool too: the text is filled in later, not when the mark is made.
        EXPECT_EQ(m.text, std::nullopt);
        EXPECT_EQ(m.stepNumber.has_value(), c.tool == MarkupTool::step || c.tool == MarkupTool::stepPath);
    }

    // Badges number on after the marks already there, else from the starting number.
    MarkupOptions step = MarkupOptions::defaults(MarkupTool::step);
    step.startingNumber = 5;
    EXPECT_EQ(newMark(MarkupTool::step, {0, 0}, step, 1, {}).stepNumber, 5);
    // The two stops take 3 and 4, so 5 is the next free number.
    const std::vector<Markup> numbered = {mark(MarkupTool::stepPath, 1, {{0, 0}, {9, 9}}, 3)};
    EXPECT_EQ(newMark(MarkupTool::stepPath, {0, 0}, step, 1, numbered).stepNumber, 5);
    // Uses the default options, so the starting number set above cannot be what supplies the 5.
    EXPECT_EQ(
        newMark(MarkupTool::step, {0, 0}, MarkupOptions::defaults(MarkupTool::step), 1, numbered).stepNumber,
        5);
}

namespace {

// Turns a rectangle into the two opposite corners a rectangle mark stores. The stroke is centred
// on these edges, so the default width of 2 reaches 1 pixel to each side.
Markup outline(Rect r, bool filled, double width = 2)
{
    return mark(MarkupTool::rectangle, width, {r.origin, Point(r.maxX(), r.maxY())}, std::nullopt,
                MarkupStyle::shape(MarkupShape::rectangle, filled));
}

// The style has no background, but hits still count over the whole text box.
Markup annotation(Point at, const QString& text)
{
    Markup m = mark(MarkupTool::text, 3, {at}, std::nullopt, MarkupStyle::text(false));
    m.text = text;
    return m;
}

} // namespace

TEST(MarkAt, FindsTheTopmostMarkWithinTheTolerance)
{
    const Rect image(0, 0, 400, 300);
    // Later marks lie on top. Marks 0 and 1 share the area from (100, 100) to (150, 130), and
    // (100, 120) lies both inside the filled mark 0 and on the left edge of mark 1.
    const std::vector<Markup> marks = {
        outline(Rect(50, 50, 100, 80), true),    // 0: filled
        outline(Rect(100, 100, 100, 80), false), // 1: overlaps 0
        mark(MarkupTool::line, 1, {{20, 250}, {380, 250}}, std::nullopt, MarkupStyle::line(false)), // 2
        annotation(Point(250, 20), QStringLiteral("标注")),                                         // 3
        outline(Rect(300, 100, 100, 100), false), // 4: at the right edge
    };
    // The slack is added to half the stroke. The line of width 1 reaches 0.5 to each side, so with
    // 2.5 of slack a point 2 away is hit and one 3 away is missed. The right and bottom edges do
    // not belong to the image: x 400 hits nothing although the outline of mark 4 runs there, and
    // 399.5 hits it. A slack that is negative, infinite or not a number must give no hit, not a
    // hit everywhere.
    struct Case {
        const char* what;
        Point point;
        double tolerance;
        std::optional<MarkupTool> tool;
        std::optional<std::size_t> hit;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"overlap: the later mark wins on its outline", {100, 120}, 5, {}, 1},
        {"filled shape hit inside", {70, 70}, 5, {}, 0},
        {"outlined shape missed inside", {150, 140}, 5, {}, std::nullopt},
        {"outlined shape hit near its outline", {150, 104}, 5, {}, 1},
        {"line: 2 px away with 2.5 px of slack", {200, 252}, 2.5, {}, 2},
        {"line: 3 px away with 2.5 px of slack", {200, 253}, 2.5, {}, std::nullopt},
        {"line: 8 px away with 10 px of slack", {200, 258}, 10, {}, 2},
        {"line: 12 px away with 10 px of slack", {200, 262}, 10, {}, std::nullopt},
        {"tool filter skips the shape on top", {100, 120}, 5, MarkupTool::text, std::nullopt},
        {"tool filter finds the lower shape", {100, 120}, 5, MarkupTool::rectangle, 1},
        {"on the right edge: outside, nothing", {400, 150}, 5, {}, std::nullopt},
        {"past the right edge: nothing", {410, 150}, 5, {}, std::nullopt},
        {"just inside the right edge", {399.5, 150}, 5, {}, 4},
        {"no slack still hits a filled shape", {70, 70}, 0, {}, 0},
        {"a negative slack hits nothing", {70, 70}, -1, {}, std::nullopt},
        {"an infinite slack hits nothing", {70, 70}, infinity, {}, std::nullopt},
        {"an undefined slack hits nothing", {70, 70}, std::nan(""), {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markAt(marks, c.point, image, c.tolerance, c.tool), c.hit) << c.what;

    // The text mark is found through its drawn box.
    const auto g = geometry(marks[3], image);
    ASSERT_TRUE(g);
    EXPECT_EQ(markAt(marks, g->box().center(), image, 5, MarkupTool::text), 3u);

    // Marks are hit as drawn within the bounds: the part of the line cut off by them is missed.
    EXPECT_EQ(markAt(marks, {30, 250}, Rect(100, 0, 300, 300), 5), std::nullopt);
    // The same line is still found where it runs inside the narrower bounds.
    EXPECT_EQ(markAt(marks, {130, 250}, Rect(100, 0, 300, 300), 5), 2u);

    // A mark whose box misses the point is passed over, even where its outline would be hit.
    std::vector<Rect> boxes(marks.size(), image);
    EXPECT_EQ(markAt(marks, {100, 120}, image, 5, std::nullopt, boxes), 1u);
    // The small box no longer contains the point, so mark 1 is skipped and the filled mark 0 below
    // it is found.
    boxes[1] = Rect(0, 0, 10, 10);
    EXPECT_EQ(markAt(marks, {100, 120}, image, 5, std::nullopt, boxes), 0u);
    // Marks beyond the boxes given are laid out and tested.
    EXPECT_EQ(markAt(marks, {399.5, 150}, image, 5, std::nullopt, std::span(boxes).first(2)), 4u);
}

TEST(MarkupSelection, GrabsAStepPathByTheStopUnderThePoint)
{
    const std::vector<Markup> marks = {outline(Rect(10, 10, 50, 50), false),
                                       mark(MarkupTool::stepPath, 1, {{50, 50}, {300, 300}}, 1)};
    // A mark that is not a step path is selected as a whole, without a stop.
    EXPECT_EQ(MarkupSelection::grabbed(marks, 0, {10, 30}, big, 5),
              (MarkupSelection{0, marks[0], std::nullopt}));
    // The point is 10 from the second centre, outside the radius of 9 but within the slack of 5.
    EXPECT_EQ(MarkupSelection::grabbed(marks, 1, {300, 310}, big, 5), (MarkupSelection{1, marks[1], 1u}));
    // On the path's line between the stops: the whole path.
    EXPECT_EQ(MarkupSelection::grabbed(marks, 1, {175, 175}, big, 5),
              (MarkupSelection{1, marks[1], std::nullopt}));
}

TEST(NormalizedText, OneTrimmedLineOfAtMost180Characters)
{
    // Only the ends are trimmed; spaces inside stay, so the space, break and space between a and b
    // give three. LF followed by CR counts as two breaks. Text that is blank after trimming gives
    // no value, which callers can tell apart from a real text.
    struct Case {
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {QStringLiteral("  a\nb  "), QStringLiteral("a b")},
        {QStringLiteral("a\r\nb\rc\u2028d\u2029e\u0085f"), QStringLiteral("a b c d e f")},
        // Each line break is one space, a blank line too; CR LF is one break.
        {QStringLiteral("a\n\nb"), QStringLiteral("a  b")},
        {QStringLiteral("a\r\n\r\nb\n\rc"), QStringLiteral("a  b  c")},
        {QStringLiteral(" a \n b "), QStringLiteral("a   b")},
        {QStringLiteral(" \n \r\n\t\u3000 "), std::nullopt},
        {QString(), std::nullopt},
        {QString(200, QLatin1Char('x')), QString(180, QLatin1Char('x'))},
        {QString(200, QChar(0x6C49)), QString(180, QChar(0x6C49))}, // 汉
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizedText(c.in), c.out) << c.in.toStdString();

    // The cut counts user-perceived characters: a family emoji is one character of 11 units,
    // a flag one of 4.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3");
    QString mixed;
    // 100 pairs are 200 characters. The limit of 180 keeps 90 pairs, or 90 × 15 = 1350 units;
    // counting units would keep just 12 pairs.
    for (int i = 0; i < 100; ++i)
        mixed += family + flag;
    const auto cut = normalizedText(mixed);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 90 * (family.size() + flag.size()));
}

TEST(StepPathDrawing, PreviewStartsAndExtendsPaths)
{
    MarkupOptions options = MarkupOptions::defaults(MarkupTool::stepPath);
    options.size = 27;
    options.ink = InkColor::blue;
    options.startingNumber = 4;
    const Rect bounds(0, 0, 200, 100);
    StepPathDrawing drawing;

    // A click gives one stop; a drag of at least 5 × pixelScale gives two.
    const auto click = drawing.preview({10, 10}, {13, 13}, bounds, {}, options, 2);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->points, (std::vector<Point>{{13, 13}}));
    EXPECT_EQ(click->stepNumber, 4);
    EXPECT_DOUBLE_EQ(click->width, 6);
    EXPECT_EQ(click->ink, InkColor::blue);
    EXPECT_EQ(click->style, MarkupStyle::badge(MarkupShape::oval));
    EXPECT_EQ(click->tool, MarkupTool::stepPath);
    EXPECT_FALSE(click->text);

    // Both ends are clamped into the bounds. The far end must stay strictly below 200 and 100,
    // because a stop on the right or bottom edge would lie outside and get no badge.
    const auto drag = drawing.preview({-50, 10}, {500, 500}, bounds, {}, options, 2);
    ASSERT_EQ(drag->points.size(), 2u);
    EXPECT_EQ(drag->points[0], Point(0, 10));
    EXPECT_LT(drag->points[1].x, 200);
    EXPECT_LT(drag->points[1].y, 100);
    EXPECT_TRUE(bounds.contains(drag->points[1]));

    // Extending keeps the path's number and its own pixel scale.
    std::vector<Markup> marks{mark(MarkupTool::step, 1, {{1, 1}}, 9), *click};
    // Holds the index of the path being extended and the pixel scale it was drawn at.
    drawing.active = StepPathDrawing::Active{1, 3};
    EXPECT_FALSE(
        drawing.preview({0, 0}, {18.9, 13}, bounds, marks, options, 2)); // within 3 × 2 of the last stop
    // The press point (0, 0) is not added: when a path is extended, a stop is placed only at the
    // release point.
    const auto extended = drawing.preview({0, 0}, {40, 13}, bounds, marks, options, 2);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->points, (std::vector<Point>{{13, 13}, {40, 13}}));
    EXPECT_EQ(extended->stepNumber, 4);
    // 27 × 3 / 9 = 9. The path's own scale of 3 is used, not the 2 passed in.
    EXPECT_DOUBLE_EQ(extended->width, 9);

    // An active index that is not a step path starts a new one, numbered after the rest.
    drawing.active = StepPathDrawing::Active{0, 3};
    EXPECT_FALSE(drawing.selection(marks));
    EXPECT_EQ(drawing.preview({0, 0}, {40, 13}, bounds, marks, options, 2)->stepNumber, 10);
    // Past the end of the list, so it must be rejected before the list is read.
    drawing.active = StepPathDrawing::Active{7, 3};
    EXPECT_FALSE(drawing.selection(marks));

    // Bounds without width leave no place for a stop.
    EXPECT_FALSE(drawing.preview({0, 0}, {1, 1}, Rect(0, 0, 0, 100), {}, options, 1));
}

TEST(StepPathDrawing, AFullPathOrStrokeGrowsNoFurther)
{
    const Rect bounds(0, 0, 2000, 2000);
    const MarkupOptions options = MarkupOptions::defaults(MarkupTool::stepPath);
    // Filled below with as many stops as a path can hold, on a grid 40 pixels apart whose columns
    // end at x 1580, well away from the clicks at 1990.
    Markup full = mark(MarkupTool::stepPath, 3, {}, 5);
    for (std::size_t i = 0; i < maxStepPathStops; ++i)
        full.points.push_back({double(i % 40) * 40 + 20, double(i / 40) * 40 + 20});
    std::vector<Markup> marks{full};
    StepPathDrawing drawing;
    drawing.active = StepPathDrawing::Active{0, 1};
    // The next click starts a new path that goes on with the numbers.
    EXPECT_FALSE(drawing.selection(marks));
    const auto next = drawing.preview({1990, 1990}, {1990, 1990}, bounds, marks, options, 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->points, (std::vector<Point>{{1990, 1990}}));
    // The full path uses the numbers from 5 to 5 + maxStepPathStops - 1.
    EXPECT_EQ(next->stepNumber, 5 + std::int64_t(maxStepPathStops));
    // One stop short of full, the path still takes the click.
    marks[0].points.pop_back();
    EXPECT_TRUE(drawing.selection(marks));
    EXPECT_EQ(drawing.preview({1990, 1990}, {1990, 1990}, bounds, marks, options, 1)->points.size(),
              maxStepPathStops);

    Markup stroke = mark(MarkupTool::pen, 3, {});
    // Leaves room for one more point, so the first drawTo fills the stroke and the second has to
    // be ignored.
    stroke.points.assign(maxStrokePoints - 1, Point(1, 1));
    drawTo(stroke, {2, 2});
    drawTo(stroke, {3, 3});
    ASSERT_EQ(stroke.points.size(), maxStrokePoints);
    // The point beyond the limit is dropped; it does not replace the last one.
    EXPECT_EQ(stroke.points.back(), Point(2, 2));
}
