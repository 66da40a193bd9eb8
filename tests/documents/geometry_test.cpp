/*
 * Checks the shapes that marks are drawn and hit with: arrow heads, badge frames, text layouts,
 * step path connectors and the combined geometry of each tool. The smaller layouts come first,
 * because geometry() gives the same anchors and shapes for a whole mark. Most expected values are
 * worked out by hand from the mark's width and its position in the image. Marks that cannot be
 * drawn must give no value, and damaged numbers must still give finite ones.
 */
#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"
#include "testmarks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvaro;
using kelvaro::testing::mark;

namespace {

const FixedTextShaper fixedText; // advance 0.5, ascent 0.8, descent 0.2 (em units)
const Rect big(0, 0, 1000, 1000);

// A width of w asks for a font of 6.8 × w pixels, so the width of 3 used below means 20.4.
Markup text(const QString& t, double width, Point at, bool background = false)
{
    Markup m = mark(MarkupTool::text, width, {at}, std::nullopt, MarkupStyle::text(background));
    m.text = t;
    return m;
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Compares with a small tolerance, since the frames come from several floating-point steps.
void expectRect(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-9);
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

} // namespace

TEST(MarkupArrow, HeadsAreShortOnShortArrowsAndNoneAtOnePixel)
{
    // The length has to be more than one pixel. The second arrow is about 0.85 long even though it
    // moves on both axes.
    EXPECT_FALSE(MarkupArrow::make({0, 0}, {1, 0}, 3, std::nullopt));
    EXPECT_FALSE(MarkupArrow::make({0, 0}, {0.6, 0.6}, 3, std::nullopt));

    // 0.45 × 10 = 4.5, not 4.8 × 3 = 14.4.
    const auto arrow = MarkupArrow::make({0, 0}, {10, 0}, 3, std::nullopt);
    ASSERT_TRUE(arrow);
    ASSERT_EQ(arrow->heads.size(), 1u);
    // An open head is three points: one barb, the tip, the other barb. Elements 0 and 2 are
    // therefore measured against the tip at (10, 0).
    const QPainterPath& head = arrow->heads[0];
    EXPECT_NEAR(distance(head.elementAt(0), QPointF(10, 0)), 4.5, 1e-9);
    EXPECT_NEAR(distance(head.elementAt(2), QPointF(10, 0)), 4.5, 1e-9);
    EXPECT_FALSE(arrow->filled);

    const auto longArrow = MarkupArrow::make({0, 0}, {100, 0}, 3, std::nullopt);
    // Here 0.45 × 100 = 45 is the larger value, so the limit of 4.8 × 3 = 14.4 applies.
    EXPECT_NEAR(distance(longArrow->heads[0].elementAt(0), QPointF(100, 0)), 14.4, 1e-9);
    // The head opens 30° to each side of the shaft, pointing forward.
    EXPECT_NEAR(longArrow->heads[0].elementAt(0).x, 100 - 14.4 * std::cos(M_PI / 6), 1e-9);
    // Which barb comes first does not matter, hence the absolute value. The sine of 30° is 0.5.
    EXPECT_NEAR(std::abs(longArrow->heads[0].elementAt(0).y), 14.4 * 0.5, 1e-9);
}

TEST(MarkupArrow, HeadKindsFollowTheArrowStyleOnly)
{
    const auto solid = MarkupArrow::make({0, 0}, {100, 0}, 2, MarkupStyle::arrow(ArrowHead::solid));
    ASSERT_TRUE(solid);
    EXPECT_TRUE(solid->filled);
    ASSERT_EQ(solid->heads.size(), 1u);
    // A solid head is a closed outline, so its last element returns to the first.
    EXPECT_EQ(solid->heads[0].elementAt(solid->heads[0].elementCount() - 1).x,
              solid->heads[0].elementAt(0).x);

    const auto both = MarkupArrow::make({0, 0}, {100, 0}, 2, MarkupStyle::arrow(ArrowHead::doubleEnded));
    ASSERT_EQ(both->heads.size(), 2u);
    EXPECT_FALSE(both->filled);
    // The second head sits at the start and points backward.
    EXPECT_NEAR(both->heads[1].elementAt(1).x, 0, 1e-9);
    // The barbs lie to the right of the tip at x 0, towards the shaft.
    EXPECT_GT(both->heads[1].elementAt(0).x, 0);

    // A style meant for lines is ignored, leaving a single open head.
    const auto other = MarkupArrow::make({0, 0}, {100, 0}, 2, MarkupStyle::line(true));
    EXPECT_FALSE(other->filled);
    EXPECT_EQ(other->heads.size(), 1u);
}

TEST(BadgeFrame, SizeAndPlacement)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The side is 9 × width but at least 18, which also covers negative widths and NaN, and at
    // most the smaller side of the image: 27 becomes 12 in an image 12 wide. The frame is then
    // pushed inside, so a centre at x 98 gives 100 - 27 = 73 as its left edge. A point outside the
    // image gets no frame at all, and the right edge counts as outside.
    struct Case {
        double width;
        Point at;
        Rect bounds;
        std::optional<Rect> frame;
    } cases[] = {
        {1, {50, 50}, big, Rect(41, 41, 18, 18)},
        {3, {50, 50}, big, Rect(36.5, 36.5, 27, 27)},
        {3, {6, 20}, Rect(0, 0, 12, 40), Rect(0, 14, 12, 12)},
        {3, {98, 50}, Rect(0, 0, 100, 100), Rect(73, 36.5, 27, 27)}, // flush with the right edge
        {3, {0, 0}, big, Rect(0, 0, 27, 27)},
        {-5, {50, 50}, big, Rect(41, 41, 18, 18)},
        {nan, {50, 50}, big, Rect(41, 41, 18, 18)},
        {3, {100, 50}, Rect(0, 0, 100, 100), std::nullopt}, // right edge is outside
        {3, {-0.1, 50}, Rect(0, 0, 100, 100), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto frame = badgeFrame(mark(MarkupTool::step, c.width, {c.at}, 1), 0, c.bounds);
        // Stops before either frame is read if just one of them exists.
        ASSERT_EQ(frame.has_value(), c.frame.has_value()) << c.width << " " << c.at.x;
        if (frame)
            expectRect(*frame, *c.frame);
    }
    // No badge for number 0, for a missing number, or for an index past the points.
    EXPECT_FALSE(badgeFrame(mark(MarkupTool::step, 3, {{50, 50}}, 0), 0, big));
    EXPECT_FALSE(badgeFrame(mark(MarkupTool::step, 3, {{50, 50}}), 0, big));
    EXPECT_FALSE(badgeFrame(mark(MarkupTool::step, 3, {{50, 50}}, 1), 1, big));
}

TEST(MarkupTextLayout, KeepsItsSizeWhereItFits)
{
    // w 3 → font 20.4; "abcd" is 40.8 wide, ascent 16.32, descent 4.08.
    const auto plain = MarkupTextLayout::make(text("abcd", 3, {100, 100}), big, fixedText);
    ASSERT_TRUE(plain);
    EXPECT_DOUBLE_EQ(plain->fontSize, 20.4);
    EXPECT_DOUBLE_EQ(plain->scale, 1);
    EXPECT_EQ(plain->padding, 0);
    EXPECT_NEAR(plain->baseline.x, 100, 1e-9);
    // The baseline lies one font size below the point: 100 + 20.4. With an ascent of 16.32 the
    // frame begins at 104.08, so the anchor, not the frame's top, matches the stored point.
    EXPECT_NEAR(plain->baseline.y, 120.4, 1e-9);
    expectRect(plain->frame, Rect(100, 120.4 - 16.32, 40.8, 20.4));
    EXPECT_EQ(plain->anchor, Point(100, 100));

    const auto plated = MarkupTextLayout::make(text("abcd", 3, {100, 100}, true), big, fixedText);
    // The padding is 0.22 × 20.4 = 4.488. It moves the baseline right and down, and the anchor
    // takes it off again so that it still equals the stored point.
    EXPECT_NEAR(plated->padding, 4.488, 1e-9);
    EXPECT_NEAR(plated->baseline.x, 104.488, 1e-9);
    EXPECT_NEAR(plated->baseline.y, 124.888, 1e-9);
    EXPECT_NEAR(plated->anchor.x, 100, 1e-9);
    EXPECT_NEAR(plated->anchor.y, 100, 1e-9);
    expectRect(plated->frame, Rect(100, 124.888 - 16.32 - 4.488, 40.8 + 2 * 4.488, 20.4 + 2 * 4.488));

    // Small widths still give a 12-pixel font; the padding is at least 3 and at most a
    // quarter of the image.
    EXPECT_DOUBLE_EQ(MarkupTextLayout::make(text("a", 0.5, {10, 10}), big, fixedText)->fontSize, 12);
    EXPECT_DOUBLE_EQ(MarkupTextLayout::make(text("a", 0.5, {10, 10}, true), big, fixedText)->padding, 3);
    // The image is 12 wide, so a quarter of it cuts 4.488 down to 3.
    EXPECT_DOUBLE_EQ(
        MarkupTextLayout::make(text("a", 3, {1, 1}, true), Rect(0, 0, 12, 200), fixedText)->padding, 3);
}

TEST(MarkupTextLayout, IsPulledInsideAndShrunkToFit)
{
    // Near the bottom-right corner the padded frame ends 2 pixels before both edges.
    for (bool background : {false, true}) {
        const auto layout = MarkupTextLayout::make(text("abcd", 3, {990, 990}, background), big, fixedText);
        ASSERT_TRUE(layout);
        EXPECT_NEAR(layout->frame.maxX(), 998, 1e-9);
        EXPECT_NEAR(layout->frame.maxY(), 998, 1e-9);
        EXPECT_NE(layout->anchor, Point(990, 990));
    }

    // 100 characters (1020 pixels) in a 200-pixel-wide image: scaled so that the frame
    // spans the width less 2 pixels on each side.
    const auto shrunk = MarkupTextLayout::make(text(QString(100, QLatin1Char('x')), 3, {10, 10}),
                                               Rect(0, 0, 200, 100), fixedText);
    ASSERT_TRUE(shrunk);
    EXPECT_LT(shrunk->scale, 1);
    EXPECT_NEAR(shrunk->frame.minX(), 2, 1e-9);
    EXPECT_NEAR(shrunk->frame.maxX(), 198, 1e-9);

    // A text whose point lies inside the image is never pushed right or down.
    const auto corner = MarkupTextLayout::make(text("ab", 3, {-50, -50}), big, fixedText);
    EXPECT_LE(corner->anchor.x, 0);
    EXPECT_LE(corner->anchor.y, 0);
}

TEST(MarkupTextLayout, NoneWithoutTextOrRoomAndFiniteForDamagedWidths)
{
    // An empty text, a missing text, an image without width and a mark without points must each
    // give no layout.
    EXPECT_FALSE(MarkupTextLayout::make(text("", 3, {1, 1}), big, fixedText));
    EXPECT_FALSE(MarkupTextLayout::make(mark(MarkupTool::text, 3, {{1, 1}}), big, fixedText));
    EXPECT_FALSE(MarkupTextLayout::make(text("a", 3, {1, 1}), Rect(0, 0, 0, 10), fixedText));
    Markup noPoints = text("a", 3, {1, 1});
    noPoints.points.clear();
    EXPECT_FALSE(MarkupTextLayout::make(noPoints, big, fixedText));

    // Unusable widths must not reach the shaper: the font size stays between 12 and the shaper's
    // maximum, and the frame remains finite and inside the image.
    for (double width :
         {1e300, -1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        const auto layout = MarkupTextLayout::make(text("abc", width, {10, 10}), big, fixedText);
        ASSERT_TRUE(layout) << width;
        EXPECT_GE(layout->fontSize, 12);
        EXPECT_LE(layout->fontSize, TextShaper::maximumSize);
        EXPECT_TRUE(std::isfinite(layout->frame.width()) && std::isfinite(layout->frame.minY())) << width;
        EXPECT_TRUE(big.contains(layout->frame.center()));
    }
}

TEST(StepPathLayout, ConnectorsStopAGapBeforeTheBadges)
{
    const StepPathLayout layout(mark(MarkupTool::stepPath, 1, {{50, 50}, {150, 50}}, 1), big);
    ASSERT_EQ(layout.badgeFrames.size(), 2u);
    // Connectors are 1.3 times as thick as the mark's width.
    EXPECT_DOUBLE_EQ(layout.lineWidth, 1.3);
    ASSERT_EQ(layout.arrows.size(), 1u);
    // d 18, gap max(0.845, 1) = 1: from 10 after the first centre to 10 before the second.
    const QRectF shaft = layout.arrows[0].shaft.boundingRect();
    EXPECT_NEAR(shaft.left(), 60, 1e-9);
    EXPECT_NEAR(shaft.right(), 140, 1e-9);
    EXPECT_TRUE(layout.arrows[0].filled);

    // Square badges measure to the square's edge along the direction.
    const StepPathLayout square(
        mark(MarkupTool::stepPath, 1, {{50, 50}, {150, 150}}, 1, MarkupStyle::badge(MarkupShape::rectangle)),
        big);
    ASSERT_EQ(square.arrows.size(), 1u);
    // At 45° the edge of the square is 9 / √0.5, about 12.73, from its centre. Adding the gap of 1
    // and going back to x gives a start near 59.71, whereas a round badge would start it closer.
    const double r = 9 / std::sqrt(0.5) + 1;
    EXPECT_NEAR(square.arrows[0].shaft.elementAt(0).x, 50 + r * std::sqrt(0.5), 1e-9);
}

TEST(StepPathLayout, OverlapsAndMissingFramesBreakTheChain)
{
    // Stops 0 and 1 overlap (L ≤ rA + rB + 1); 1 → 2 is still joined.
    const StepPathLayout overlapping(mark(MarkupTool::stepPath, 1, {{50, 50}, {65, 50}, {200, 50}}, 1), big);
    ASSERT_EQ(overlapping.arrows.size(), 1u);
    EXPECT_NEAR(overlapping.arrows[0].shaft.boundingRect().left(), 75, 1e-9);

    // A stop outside the image has no badge, and no connector bridges it.
    const StepPathLayout broken(mark(MarkupTool::stepPath, 1, {{50, 50}, {2000, 50}, {200, 50}}, 1), big);
    // The missing badge keeps its place in the list, so frame indexes still match stop indexes.
    EXPECT_FALSE(broken.badgeFrames[1]);
    EXPECT_TRUE(broken.arrows.empty());

    const StepPathLayout unnumbered(mark(MarkupTool::stepPath, 1, {{50, 50}, {200, 50}}, 0), big);
    EXPECT_FALSE(unnumbered.badgeFrames[0] || unnumbered.badgeFrames[1]);
    EXPECT_TRUE(unnumbered.arrows.empty());
    // With neither badges nor connectors there is nothing to draw, so the whole mark has no
    // geometry.
    EXPECT_FALSE(geometry(mark(MarkupTool::stepPath, 1, {{50, 50}, {200, 50}}, 0), big));
}

TEST(MarkupGeometry, PerTool)
{
    // The box leaves out the stroke. A rectangle uses its first and last points, so (5, 30) has no
    // effect, while a pen includes each point. Filled shapes have stroke 0, and a cover style on a
    // rectangle is ignored. A highlight is 4.5 × 2 = 9 wide. A mosaic is widened to whole pixels:
    // x from 1.2 to 10.5 becomes 1 to 11, and y from 2.9 to 20.7 becomes 2 to 21.
    struct Case {
        Markup mark;
        Rect box; // path bounding box
        double stroke;
        bool filled;
    } cases[] = {
        {mark(MarkupTool::rectangle, 2, {{10, 10}, {5, 30}, {40, 20}}), Rect(10, 10, 30, 10), 2, false},
        {mark(MarkupTool::rectangle, 2, {{10, 10}, {40, 20}}, std::nullopt,
              MarkupStyle::shape(MarkupShape::oval, true)),
         Rect(10, 10, 30, 10), 0, true},
        {mark(MarkupTool::rectangle, 2, {{10, 10}, {40, 20}}, std::nullopt, MarkupStyle::cover()),
         Rect(10, 10, 30, 10), 2, false},
        {mark(MarkupTool::line, 3, {{10, 10}, {40, 20}}), Rect(10, 10, 30, 10), 3, false},
        {mark(MarkupTool::pen, 3, {{10, 10}, {60, 5}, {40, 20}}), Rect(10, 5, 50, 15), 3, false},
        {mark(MarkupTool::highlight, 2, {{10, 10}, {40, 20}}), Rect(10, 10, 30, 10), 9, false},
        {mark(MarkupTool::mosaic, 2, {{10.5, 20.7}, {1.2, 2.9}}), Rect(1, 2, 10, 19), 0, true},
        {mark(MarkupTool::step, 1, {{50, 50}}, 4), Rect(41, 41, 18, 18), 0, true},
    };
    for (const Case& c : cases) {
        const auto g = geometry(c.mark, big, fixedText);
        ASSERT_TRUE(g) << rawValue(c.mark.tool);
        expectRect(Rect::fromQt(g->path.boundingRect()), c.box);
        EXPECT_EQ(g->stroke, c.stroke) << rawValue(c.mark.tool);
        EXPECT_EQ(g->filled, c.filled) << rawValue(c.mark.tool);
        // With this rule overlapping parts of one path count as inside, where even-odd would cut
        // holes.
        EXPECT_EQ(g->path.fillRule(), Qt::WindingFill);
    }

    const auto arrow = geometry(
        mark(MarkupTool::arrow, 2, {{0, 0}, {100, 0}}, std::nullopt, MarkupStyle::arrow(ArrowHead::solid)),
        big);
    EXPECT_TRUE(arrow->filled);
    // A solid arrow is filled and stroked, because its shaft is still a line.
    EXPECT_EQ(arrow->stroke, 2);
    EXPECT_FALSE(geometry(mark(MarkupTool::arrow, 2, {{0, 0}, {1, 0}}), big));
    EXPECT_FALSE(geometry(mark(MarkupTool::pen, 2, {}), big));
    EXPECT_FALSE(geometry(mark(MarkupTool::step, 2, {{50, 50}}), big));

    const auto step = geometry(mark(MarkupTool::step, 1, {{999, 50}}, 4), big);
    // The anchor is the drawn centre, 1000 - 9 = 991, not the stored 999.
    EXPECT_EQ(step->anchor, Point(991, 50));
    const auto label = geometry(text("abcd", 3, {990, 990}), big, fixedText);
    EXPECT_EQ(label->anchor, MarkupTextLayout::make(text("abcd", 3, {990, 990}), big, fixedText)->anchor);
    EXPECT_TRUE(label->filled);
    const auto path = geometry(mark(MarkupTool::stepPath, 2, {{50, 50}, {150, 50}}, 1), big);
    // 1.3 × 2 for the connectors; the badges are filled in the same geometry.
    EXPECT_DOUBLE_EQ(path->stroke, 2.6);
    EXPECT_TRUE(path->filled);
}

TEST(MarkupGeometry, HitsFilledInteriorsAndOutlines)
{
    const auto frame = geometry(mark(MarkupTool::rectangle, 2, {{10, 10}, {110, 110}}), big);
    EXPECT_FALSE(frame->hits({60, 60}, 5)); // an unfilled rectangle is hit only near its outline
    EXPECT_TRUE(frame->hits({11, 60}, 0));
    // Half the stroke plus the slack reaches 1 + 5 = 6 from the edge at x 10, so the limit lies at
    // 16.
    EXPECT_TRUE(frame->hits({15.9, 60}, 5));
    EXPECT_FALSE(frame->hits({16.1, 60}, 5));
    EXPECT_FALSE(frame->hits({200, 200}, 5));

    const auto oval = geometry(mark(MarkupTool::rectangle, 2, {{10, 10}, {110, 110}}, std::nullopt,
                                    MarkupStyle::shape(MarkupShape::oval, false)),
                               big);
    EXPECT_TRUE(oval->hits({60, 10.5}, 0));
    // The corner of the frame lies outside the curve, so an oval is not hit there.
    EXPECT_FALSE(oval->hits({11, 11}, 0));

    // Overlapping badges of one path: the overlap counts (non-zero winding, not even-odd).
    const auto badges = geometry(mark(MarkupTool::stepPath, 1, {{50, 50}, {58, 50}}, 1), big);
    // x 54 lies inside both badges, whose centres are 8 apart.
    EXPECT_TRUE(badges->hits({54, 50}, 0));

    // Ten rows, 500 points long and 20 pixels apart, joined by slanting strokes that run back from
    // the end of one row to the start of the next.
    std::vector<Point> stroke;
    for (int i = 0; i < 5000; ++i)
        stroke.push_back({double(i % 500), double(i / 500) * 20});
    const auto pen = geometry(mark(MarkupTool::pen, 4, stroke), big);
    // Row 2 runs at y 40 and the stroke reaches 2 to each side, so 41.5 is on it.
    EXPECT_TRUE(pen->hits({250, 41.5}, 0));
    // The rows at 40 and 60 are both 10 away, and the return stroke passes x 50 near y 58. The
    // reach is just 2 + 2 = 4.
    EXPECT_FALSE(pen->hits({50, 50}, 2)); // between rows, away from the return strokes

    // A lone point leaves no visible stroke and cannot be hit.
    EXPECT_FALSE(geometry(mark(MarkupTool::pen, 4, {{5, 5}}), big)->hits({5, 5}, 5));
}
