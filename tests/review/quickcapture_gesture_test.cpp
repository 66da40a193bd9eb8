#include "review/quickcapturegesture.h"

#include "documents/markupgeometry.h"

#include <gtest/gtest.h>

using namespace kelvaro;
using Drag = QuickCaptureGesture::Drag;

namespace {

// A 1600 × 1000 capture on an 800 × 500 frame (2 pixels a point) filling the view, with the
// region selection (100, 100, 400, 300): no widget, only the gesture and what it edits.
struct Gestures {
    QuickCaptureDraft draft;
    MarkupHistory history;
    MarkupOptionsStore options;
    QuickCaptureGesture gesture{draft, history, options};

    explicit Gestures(CaptureMode mode = CaptureMode::region, std::optional<MarkupTool> tool = std::nullopt,
                      std::vector<Markup> marks = {})
        : history(std::move(marks))
    {
        draft.image = QImage(1600, 1000, QImage::Format_ARGB32_Premultiplied);
        draft.image.fill(Qt::white);
        draft.mode = mode;
        draft.imageFrame = Rect(0, 0, 800, 500);
        draft.selection = Rect(100, 100, 400, 300);
        gesture.setViewSize(Size(800, 500));
        gesture.setTool(tool);
    }
    const std::vector<Markup>& marks() const { return history.marks(); }
    QuickCaptureGesture::Released drag(Point from, Point to, bool shift = false)
    {
        gesture.press(from, shift);
        gesture.move(Point((from.x + to.x) / 2, (from.y + to.y) / 2), shift);
        return gesture.release(to, shift);
    }
    QuickCaptureGesture::Released click(Point at)
    {
        gesture.press(at, false);
        return gesture.release(at, false);
    }
};

Markup outline(Point from, Point to)
{
    Markup m;
    m.tool = MarkupTool::rectangle;
    m.width = 6;
    m.points = {from, to};
    m.style = MarkupStyle::shape(MarkupShape::rectangle, false);
    return m;
}

Markup path(std::vector<Point> stops)
{
    Markup m =
        newMark(MarkupTool::stepPath, stops.front(), MarkupOptions::defaults(MarkupTool::stepPath), 2, {});
    m.points = std::move(stops);
    return m;
}

Markup label(Point at, const QString& text)
{
    Markup m = newMark(MarkupTool::text, at, MarkupOptions::defaults(MarkupTool::text), 2, {});
    m.text = text;
    return m;
}

} // namespace

TEST(QuickCaptureGesture, TheSelectionMovesResizesAndIsRedrawnWithinTheImageAndTheView)
{
    struct Case {
        const char* what;
        Point from;
        Point to;
        Rect selection;
        Size view = Size(800, 500);
    };
    const Case cases[] = {
        {"moved by the pointer's offset", {300, 250}, {330, 270}, Rect(130, 120, 400, 300)},
        {"moved against the image's corner", {300, 250}, {-200, -200}, Rect(0, 0, 400, 300)},
        {"moved against a view narrower than the image",
         {300, 250},
         {900, 250},
         Rect(300, 100, 400, 300),
         Size(700, 500)},
        {"bottom-right grip, within its reach", {505, 405}, {605, 455}, Rect(100, 100, 500, 350)},
        {"right grip past the left edge: 4 points wide", {500, 250}, {10, 250}, Rect(100, 100, 4, 300)},
        {"redrawn beside it", {600, 50}, {700, 150}, Rect(600, 50, 100, 100)},
        {"redrawn past the image: cut at its edge", {600, 50}, {900, 600}, Rect(600, 50, 200, 450)},
        {"redrawn under 4 points wide: the old one stays", {600, 50}, {603, 200}, Rect(100, 100, 400, 300)},
    };
    for (const Case& c : cases) {
        Gestures g;
        g.gesture.setViewSize(c.view);
        g.drag(c.from, c.to);
        EXPECT_EQ(g.draft.selection, c.selection) << c.what;
        EXPECT_FALSE(g.gesture.drag()) << c.what;
    }

    // Only a move of the selection holds it (the closed hand); a grip does not.
    Gestures g;
    g.gesture.press({300, 250}, false);
    EXPECT_TRUE(g.gesture.grabbing());
    g.gesture.press({100, 100}, false);
    ASSERT_TRUE(g.gesture.drag());
    EXPECT_EQ(g.gesture.drag()->as<Drag::Resize>()->grip, CaptureGrip::topLeft);
    EXPECT_FALSE(g.gesture.grabbing());

    // A window capture keeps its selection, grips and all.
    Gestures window(CaptureMode::window);
    window.drag({300, 250}, {330, 270});
    window.drag({500, 250}, {10, 250});
    window.drag({600, 50}, {700, 150});
    EXPECT_EQ(window.draft.selection, Rect(100, 100, 400, 300));
    // With a tool the grips still resize, but a press beside the selection does nothing.
    Gestures tool(CaptureMode::region, MarkupTool::rectangle);
    tool.drag({600, 50}, {700, 150});
    EXPECT_EQ(tool.draft.selection, Rect(100, 100, 400, 300));
    tool.drag({500, 250}, {550, 250});
    EXPECT_EQ(tool.draft.selection, Rect(100, 100, 450, 300));
    EXPECT_TRUE(tool.marks().empty());
}

TEST(QuickCaptureGesture, MarksAreSelectedAndMovedInImagePixels)
{
    // A rectangle from view (200, 200) to (300, 260), a step path with stops at view (400, 200)
    // and (450, 200), a text at view (150, 350).
    Gestures g(CaptureMode::region, std::nullopt,
               {outline({400, 400}, {600, 520}), path({{800, 400}, {900, 400}}),
                label({300, 700}, QStringLiteral("说明"))});

    // A click on the outline selects it and records nothing.
    auto ended = g.click({200, 230});
    EXPECT_EQ(g.gesture.selectedMark(), 0u);
    EXPECT_FALSE(ended.marksChanged);
    ASSERT_TRUE(ended.unmoved);
    EXPECT_EQ(ended.unmoved->index, 0u);
    EXPECT_TRUE(g.history.past().empty());

    // A drag moves it by the pointer's offset in pixels, as one step.
    ended = g.drag({200, 230}, {220, 240});
    EXPECT_TRUE(ended.marksChanged);
    EXPECT_EQ(g.marks()[0].points, (std::vector<Point>{{440, 420}, {640, 540}}));
    EXPECT_EQ(g.history.past().size(), 1u);
    EXPECT_EQ(g.draft.selection, Rect(100, 100, 400, 300));

    // A stop of the path is held alone: only it moves, in place of the history's path.
    g.gesture.press({450, 200}, false);
    g.gesture.move({450, 240}, false);
    EXPECT_EQ(g.gesture.heldStop(), 1u);
    EXPECT_EQ(g.gesture.replacedIndex(), 1u);
    ASSERT_TRUE(g.gesture.inProgress());
    EXPECT_EQ(g.gesture.inProgress()->points, (std::vector<Point>{{800, 400}, {900, 480}}));
    EXPECT_TRUE(g.gesture.release({450, 240}, false).marksChanged);
    EXPECT_EQ(g.marks()[1].points, (std::vector<Point>{{800, 400}, {900, 480}}));

    // A double click on the text asks for its field; on the outline it only selects.
    const auto text = geometry(g.marks()[2], g.draft.pixelRect());
    ASSERT_TRUE(text);
    const Point inText = g.draft.viewPoint(text->box().center());
    g.click(inText);
    const auto pressed = g.gesture.press(inText, false, true);
    EXPECT_EQ(pressed.editText, 2u);
    EXPECT_FALSE(g.gesture.drag());
    EXPECT_FALSE(g.gesture.press({220, 240}, false, true).editText);
    EXPECT_EQ(g.gesture.selectedMark(), 0u);
    g.gesture.release({220, 240}, false);

    // Empty space inside the selection deselects and takes the selection.
    g.gesture.press({400, 350}, false);
    EXPECT_EQ(g.gesture.selectedMark(), std::nullopt);
    EXPECT_TRUE(g.gesture.grabbing());
}

TEST(QuickCaptureGesture, EachToolDrawsPlacesOrAsksForText)
{
    // Shift follows the keys while a rectangle is drawn; it counts where it changes the mark.
    Gestures shapes(CaptureMode::region, MarkupTool::rectangle);
    shapes.gesture.press({200, 200}, true);
    shapes.gesture.move({300, 240}, true);
    EXPECT_EQ(shapes.gesture.previewMark()->points.back(), Point(600, 600));
    EXPECT_TRUE(shapes.gesture.setShiftHeld(false));
    EXPECT_FALSE(shapes.gesture.setShiftHeld(false));
    EXPECT_EQ(shapes.gesture.previewMark()->points.back(), Point(600, 480));
    EXPECT_TRUE(shapes.gesture.release({300, 240}, false).marksChanged);
    EXPECT_EQ(shapes.marks()[0].points, (std::vector<Point>{{400, 400}, {600, 480}}));
    // Mosaic takes no constraint.
    shapes.gesture.setTool(MarkupTool::mosaic);
    shapes.gesture.press({200, 200}, false);
    EXPECT_FALSE(shapes.gesture.setShiftHeld(true));
    shapes.gesture.release({200.25, 200}, false);

    // A stroke keeps each distinct point, and is drawn as a stroke until Shift straightens it.
    Gestures pen(CaptureMode::region, MarkupTool::pen);
    pen.gesture.press({200, 200}, false);
    pen.gesture.move({210, 200}, false);
    EXPECT_TRUE(pen.gesture.appendedToStroke());
    EXPECT_TRUE(pen.gesture.drawingStroke());
    pen.gesture.move({210, 200}, false);
    EXPECT_FALSE(pen.gesture.appendedToStroke());
    pen.gesture.move({220, 205}, true);
    EXPECT_FALSE(pen.gesture.drawingStroke());
    EXPECT_EQ(pen.gesture.previewMark()->points.size(), 2u);
    pen.gesture.release({220, 205}, false);
    EXPECT_EQ(pen.marks()[0].points, (std::vector<Point>{{400, 400}, {400, 400}, {420, 400}, {440, 410}}));
    // A click leaves nothing; what was shown is dropped.
    const auto clicked = pen.click({300, 300});
    EXPECT_FALSE(clicked.marksChanged);
    EXPECT_TRUE(clicked.dropped);
    EXPECT_EQ(pen.marks().size(), 1u);

    // A badge is placed by the press; beside the selection nothing is.
    Gestures steps(CaptureMode::region, MarkupTool::step);
    EXPECT_TRUE(steps.gesture.press({200, 200}, false).marksChanged);
    EXPECT_FALSE(steps.gesture.press({600, 50}, false).marksChanged);
    EXPECT_EQ(steps.marks().size(), 1u);
    EXPECT_EQ(steps.marks()[0].points, (std::vector<Point>{{400, 400}}));

    // A step path shows its first stop at the press and grows one stop per click until
    // another tool is chosen.
    Gestures stops(CaptureMode::region, MarkupTool::stepPath);
    stops.gesture.press({200, 200}, false);
    ASSERT_TRUE(stops.gesture.inProgress());
    EXPECT_EQ(stops.gesture.inProgress()->points.size(), 1u);
    stops.gesture.release({200, 200}, false);
    stops.click({250, 200});
    ASSERT_EQ(stops.marks().size(), 1u);
    EXPECT_EQ(stops.marks()[0].points.size(), 2u);
    stops.gesture.setTool(MarkupTool::stepPath);
    EXPECT_FALSE(stops.gesture.stepPath().active);
    stops.click({300, 300});
    EXPECT_EQ(stops.marks().size(), 2u);

    // The text tool asks for a new field, or for the field of the text under the press.
    Gestures texts(CaptureMode::region, MarkupTool::text, {label({400, 400}, QStringLiteral("旧的"))});
    const auto box = geometry(texts.marks()[0], texts.draft.pixelRect());
    ASSERT_TRUE(box);
    const auto onText = texts.gesture.press(texts.draft.viewPoint(box->box().center()), false);
    EXPECT_EQ(onText.editText, 0u);
    const auto elsewhere = texts.gesture.press({400, 300}, false);
    EXPECT_EQ(elsewhere.newText, Point(400, 300));
    EXPECT_FALSE(elsewhere.editText);
    EXPECT_FALSE(texts.gesture.drag());
}

TEST(QuickCaptureGesture, APressAfterALostReleaseStartsAfresh)
{
    // The release of a rectangle never came; the next press, beside the selection, starts
    // nothing, and its drag neither ends nor moves the old mark.
    Gestures g(CaptureMode::region, MarkupTool::rectangle);
    g.gesture.press({200, 200}, false);
    g.gesture.move({300, 260}, false);
    g.gesture.press({600, 50}, false);
    EXPECT_FALSE(g.gesture.drag());
    EXPECT_FALSE(g.gesture.inProgress());
    g.gesture.move({700, 100}, false);
    EXPECT_FALSE(g.gesture.release({700, 100}, false).marksChanged);
    EXPECT_TRUE(g.marks().empty());
}
