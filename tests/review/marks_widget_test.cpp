#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

using namespace kelvaro;
using A = QuickCaptureAction;

namespace {

// A 2880 × 1800 capture on a 1440 × 900 frame (pixel scale 2) with a wide region selection.
struct Marks {
    std::vector<A> actions;
    std::unique_ptr<QuickCaptureCanvas> canvas;

    explicit Marks(std::optional<MarkupTool> tool = std::nullopt, Rect selection = Rect(100, 100, 800, 500))
    {
        QuickCaptureDraft d;
        d.image = QImage(2880, 1800, QImage::Format_ARGB32_Premultiplied);
        d.image.fill(qRgb(40, 120, 200));
        d.mode = CaptureMode::region;
        d.imageFrame = Rect(0, 0, 1440, 900);
        d.selection = selection;
        canvas = std::make_unique<QuickCaptureCanvas>(d, Size(1440, 900), Rect(0, 0, 1440, 900), tool,
                                                      [this](A a) { actions.push_back(a); });
    }
    QuickCaptureCanvas* c() const { return canvas.get(); }
    const std::vector<Markup>& marks() const { return canvas->history().marks(); }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers m = Qt::NoModifier, int steps = 4)
    {
        test::drag(c(), from, to, m, steps);
    }
    void click(QPointF at) { test::click(c(), at); }
    bool undoEnabled() const { return c()->toolbar()->button("undo")->isEnabled(); }
};

} // namespace

TEST(WidgetReviewMarks, EachToolMakesItsMark)
{
    struct Case {
        MarkupTool tool;
        double width;
        std::optional<MarkupStyle> style;
        InkColor ink;
    };
    const Case cases[] = {
        {MarkupTool::rectangle, 6, MarkupStyle::shape(MarkupShape::rectangle, false), InkColor::red},
        {MarkupTool::arrow, 6, MarkupStyle::arrow(ArrowHead::open), InkColor::red},
        {MarkupTool::line, 6, MarkupStyle::line(false), InkColor::red},
        {MarkupTool::pen, 6, std::nullopt, InkColor::red},
        {MarkupTool::highlight, 12 * 2 / 4.5, MarkupStyle::highlighter(0.34), InkColor::amber},
        {MarkupTool::mosaic, 14 * 2 / 5.0, MarkupStyle::pixelation(28), InkColor::black},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(rawValue(k.tool));
        Marks m(k.tool);
        m.drag({200, 200}, {300, 260});
        ASSERT_EQ(m.marks().size(), 1u);
        const Markup& mark = m.marks()[0];
        EXPECT_EQ(mark.tool, k.tool);
        EXPECT_DOUBLE_EQ(mark.width, k.width);
        EXPECT_EQ(mark.ink, k.ink);
        EXPECT_EQ(mark.style, k.style);
        EXPECT_EQ(mark.points.front(), Point(400, 400));
        EXPECT_EQ(mark.points.back(), Point(600, 520));
        // Pen and highlighter keep the press point twice and every distinct move.
        EXPECT_EQ(mark.points.size(), markuptool::followsPointer(k.tool) ? 6u : 2u);
        EXPECT_TRUE(m.undoEnabled());
    }

    // Mosaic with cover keeps the width and stores cover.
    Marks cover(MarkupTool::mosaic);
    MarkupOptions o = cover.c()->toolOptions()[MarkupTool::mosaic];
    o.cover = true;
    cover.c()->toolOptions().set(MarkupTool::mosaic, o);
    cover.drag({200, 200}, {300, 260});
    ASSERT_EQ(cover.marks().size(), 1u);
    EXPECT_EQ(cover.marks()[0].style, MarkupStyle::cover());
    EXPECT_DOUBLE_EQ(cover.marks()[0].width, 14 * 2 / 5.0);
}

TEST(WidgetReviewMarks, KeepRule)
{
    Marks pen(MarkupTool::pen);
    pen.click({200, 200}); // a click without movement
    EXPECT_TRUE(pen.marks().empty());
    EXPECT_FALSE(pen.undoEnabled());
    // Three distinct points are kept even when the stroke ends where it began.
    test::sendMouse(pen.c(), QEvent::MouseButtonPress, {200, 200});
    test::sendMouse(pen.c(), QEvent::MouseMove, {210, 200});
    test::sendMouse(pen.c(), QEvent::MouseButtonRelease, {200, 200});
    ASSERT_EQ(pen.marks().size(), 1u);
    EXPECT_EQ(pen.marks()[0].points, (std::vector<Point>{{400, 400}, {400, 400}, {420, 400}, {400, 400}}));

    Marks r(MarkupTool::rectangle);
    r.drag({200, 200}, {200.5, 200}); // 1 pixel
    EXPECT_TRUE(r.marks().empty());
    r.drag({200, 200}, {200.75, 200}); // 1.5 pixels
    ASSERT_EQ(r.marks().size(), 1u);
    EXPECT_EQ(r.marks()[0].points, (std::vector<Point>{{400, 400}, {401.5, 400}}));
}

TEST(WidgetReviewMarks, ShiftConstrainsUntilReleased)
{
    Marks m(MarkupTool::rectangle);
    m.drag({200, 200}, {300, 240}, Qt::ShiftModifier);
    ASSERT_EQ(m.marks().size(), 1u);
    EXPECT_EQ(m.marks()[0].points, (std::vector<Point>{{400, 400}, {600, 600}}));

    // Shift let go before the mouse-up: the plain rectangle.
    test::sendMouse(m.c(), QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton, Qt::ShiftModifier);
    test::sendMouse(m.c(), QEvent::MouseMove, {300, 240}, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_TRUE(m.c()->previewMark());
    EXPECT_EQ(m.c()->previewMark()->points.back(), Point(600, 600));
    m.c()->modifiersChanged(Qt::NoModifier);
    EXPECT_EQ(m.c()->previewMark()->points.back(), Point(600, 480));
    test::sendMouse(m.c(), QEvent::MouseButtonRelease, {300, 240});
    ASSERT_EQ(m.marks().size(), 2u);
    EXPECT_EQ(m.marks()[1].points.back(), Point(600, 480));

    // A pen stroke with Shift becomes a straight two-point stroke.
    Marks pen(MarkupTool::pen);
    pen.drag({200, 200}, {300, 205}, Qt::ShiftModifier);
    ASSERT_EQ(pen.marks().size(), 1u);
    EXPECT_EQ(pen.marks()[0].points, (std::vector<Point>{{400, 400}, {600, 400}}));
}

TEST(WidgetReviewMarks, StepBadgesNumberFromTheStartingNumber)
{
    Marks m(MarkupTool::step);
    MarkupOptions o = m.c()->toolOptions()[MarkupTool::step];
    o.startingNumber = 5;
    m.c()->toolOptions().set(MarkupTool::step, o);
    m.click({200, 200});
    m.click({300, 200});
    ASSERT_EQ(m.marks().size(), 2u);
    EXPECT_EQ(m.marks()[0].stepNumber, 5);
    EXPECT_EQ(m.marks()[1].stepNumber, 6);
    EXPECT_DOUBLE_EQ(m.marks()[0].width, 6); // 27 × 2 / 9
    EXPECT_EQ(m.marks()[0].points, (std::vector<Point>{{400, 400}}));
    EXPECT_EQ(m.marks()[0].style, MarkupStyle::badge(MarkupShape::oval));
    EXPECT_TRUE(m.c()->toolOptions().hasSteps());
    // A click outside the selection leaves nothing.
    m.click({1000, 800});
    EXPECT_EQ(m.marks().size(), 2u);
}

TEST(WidgetReviewMarks, StepPathClickExtendTooNearAndSwitch)
{
    Marks m(MarkupTool::stepPath);
    m.click({200, 200});
    ASSERT_EQ(m.marks().size(), 1u);
    EXPECT_EQ(m.marks()[0].points, (std::vector<Point>{{400, 400}}));
    EXPECT_EQ(m.marks()[0].stepNumber, 1);
    ASSERT_TRUE(m.c()->stepPath().active);

    m.click({210, 200}); // 20 pixels away: one more stop
    ASSERT_EQ(m.marks().size(), 1u);
    EXPECT_EQ(m.marks()[0].points.size(), 2u);
    m.click({212, 200}); // 4 pixels: under 3 × 2 is too near
    EXPECT_EQ(m.marks()[0].points.size(), 2u);
    EXPECT_EQ(m.c()->history().past().size(), 2u);

    // The extended path takes the current options, keeping its number.
    MarkupOptions o = m.c()->toolOptions()[MarkupTool::stepPath];
    o.ink = InkColor::blue;
    m.c()->toolOptions().set(MarkupTool::stepPath, o);
    m.click({230, 200});
    EXPECT_EQ(m.marks()[0].points.size(), 3u);
    EXPECT_EQ(m.marks()[0].ink, InkColor::blue);
    EXPECT_EQ(m.marks()[0].stepNumber, 1);

    // Another tool and back: a new path with the next number.
    m.c()->select(MarkupTool::pen);
    EXPECT_FALSE(m.c()->stepPath().active);
    m.c()->select(MarkupTool::stepPath);
    m.click({300, 300});
    ASSERT_EQ(m.marks().size(), 2u);
    EXPECT_EQ(m.marks()[1].stepNumber, 4); // the first path numbered its three stops 1 to 3

    // A drag of at least 5 × 2 pixels on a new path makes two stops at once.
    m.c()->select(MarkupTool::stepPath);
    m.drag({300, 400}, {306, 400});
    ASSERT_EQ(m.marks().size(), 3u);
    EXPECT_EQ(m.marks()[2].points, (std::vector<Point>{{600, 800}, {612, 800}}));

    // Once the path's creation is undone, the next click starts a new path.
    m.c()->undo();
    m.click({350, 400});
    ASSERT_EQ(m.marks().size(), 3u);
    EXPECT_EQ(m.marks()[2].points.size(), 1u);
}

TEST(WidgetReviewMarks, SelectingAndMovingMarks)
{
    Marks m(MarkupTool::rectangle);
    m.drag({200, 200}, {300, 260});
    m.c()->select(std::nullopt);
    ASSERT_EQ(m.c()->markAt({200, 230}), 0u);           // on the left edge
    EXPECT_EQ(m.c()->markAt({250, 230}), std::nullopt); // inside an unfilled outline
    EXPECT_EQ(m.c()->markAt({200, 230}, MarkupTool::pen), std::nullopt);

    // A click without movement selects and records nothing.
    m.click({200, 230});
    EXPECT_EQ(m.c()->selectedMark(), 0u);
    EXPECT_EQ(m.c()->history().past().size(), 1u);
    // A drag moves it by the pointer's offset in pixels.
    m.drag({200, 230}, {220, 240});
    EXPECT_EQ(m.marks()[0].points, (std::vector<Point>{{440, 420}, {640, 540}}));
    EXPECT_EQ(m.c()->history().past().size(), 2u);
    // Empty space deselects.
    m.click({600, 500});
    EXPECT_EQ(m.c()->selectedMark(), std::nullopt);

    m.c()->undo();
    EXPECT_EQ(m.marks()[0].points.front(), Point(400, 400));
    m.c()->redo();
    EXPECT_EQ(m.marks()[0].points.front(), Point(440, 420));
}

TEST(WidgetReviewMarks, MovingAStopMovesOnlyThatStop)
{
    Marks m(MarkupTool::stepPath);
    m.click({200, 200});
    m.click({300, 200});
    m.c()->select(std::nullopt);
    m.drag({300, 200}, {300, 250});
    ASSERT_EQ(m.marks().size(), 1u);
    EXPECT_EQ(m.marks()[0].points, (std::vector<Point>{{400, 400}, {600, 500}}));
}

TEST(WidgetReviewMarks, APressAfterALostReleaseStartsAfresh)
{
    // The rectangle's release never came (the pointer was taken away); the next press, beside
    // the selection, neither carries it on nor commits it.
    Marks m(MarkupTool::rectangle);
    test::sendMouse(m.c(), QEvent::MouseButtonPress, {200, 200});
    test::sendMouse(m.c(), QEvent::MouseMove, {300, 260});
    test::sendMouse(m.c(), QEvent::MouseButtonPress, {1000, 800});
    test::sendMouse(m.c(), QEvent::MouseMove, {1100, 850});
    test::sendMouse(m.c(), QEvent::MouseButtonRelease, {1100, 850});
    EXPECT_TRUE(m.marks().empty());
    EXPECT_FALSE(m.c()->inProgress());
}

TEST(WidgetReviewMarks, RightClickCancelsEvenWhileBusy)
{
    Marks m(MarkupTool::pen);
    m.c()->setBusy(true);
    test::click(m.c(), {200, 200}, Qt::RightButton);
    EXPECT_EQ(m.actions, (std::vector<A>{A::cancel}));
    // Busy: a left drag draws nothing.
    m.drag({200, 200}, {300, 300});
    EXPECT_TRUE(m.marks().empty());
}

namespace {

QLineEdit* fieldOf(const Marks& m)
{
    return m.c()->textInput() ? m.c()->textInput()->field.data() : nullptr;
}

void setTextSize(Marks& m, double size, InkColor ink = InkColor::red)
{
    MarkupOptions o = m.c()->toolOptions()[MarkupTool::text];
    o.size = size;
    o.ink = ink;
    m.c()->toolOptions().set(MarkupTool::text, o);
}

} // namespace

TEST(WidgetReviewText, FieldGeometryAndLimits)
{
    Marks m(MarkupTool::text);
    m.click({200, 200});
    QLineEdit* field = fieldOf(m);
    ASSERT_TRUE(field);
    EXPECT_DOUBLE_EQ(m.c()->textInput()->mark.width, 20 * 2 / 6.8);
    EXPECT_EQ(field->font().pixelSize(), 20);
    EXPECT_EQ(field->geometry(), QRect(200, 200, 260, 32));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("输入文字，按回车确认"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("输入标注文字"));
    EXPECT_TRUE(m.c()->cancelTextEdit());
    EXPECT_FALSE(m.c()->cancelTextEdit());

    setTextSize(m, 12);
    m.click({200, 200});
    ASSERT_TRUE(fieldOf(m));
    EXPECT_EQ(fieldOf(m)->geometry().height(), 31);
    m.c()->cancelTextEdit();

    // 30 points from the right edge of the selection: pushed left to end 5 inside.
    m.click({870, 200});
    ASSERT_TRUE(fieldOf(m));
    EXPECT_EQ(fieldOf(m)->geometry(), QRect(900 - 5 - 260, 200, 260, 31));
    m.c()->cancelTextEdit();

    // A selection 100 points wide: the safe area is the limit.
    Marks narrow(MarkupTool::text, Rect(1300, 100, 100, 300));
    narrow.click({1310, 150});
    ASSERT_TRUE(fieldOf(narrow));
    EXPECT_EQ(fieldOf(narrow)->geometry(), QRect(1440 - 260, 150, 260, 32));
    EXPECT_TRUE(narrow.marks().empty());
}

TEST(WidgetReviewText, CommitNormalisesAndCancelLeavesNothing)
{
    Marks m(MarkupTool::text);
    m.click({200, 200});
    QLineEdit* field = fieldOf(m);
    ASSERT_TRUE(field);
    QApplication::clipboard()->setText(QStringLiteral("  first\nsecond  "));
    field->paste();
    test::sendKey(field, Qt::Key_Return);
    ASSERT_EQ(m.marks().size(), 1u);
    EXPECT_EQ(m.marks()[0].text, QStringLiteral("first second"));
    EXPECT_EQ(m.marks()[0].points, (std::vector<Point>{{400, 400}}));
    EXPECT_FALSE(m.c()->textInput());

    // Escape's path: closed without a mark.
    m.click({200, 400});
    ASSERT_TRUE(fieldOf(m));
    fieldOf(m)->setText(QStringLiteral("gone"));
    EXPECT_TRUE(m.c()->cancelTextEdit());
    EXPECT_EQ(m.marks().size(), 1u);

    // An empty new text leaves no mark.
    m.click({200, 400});
    m.c()->commitText();
    EXPECT_EQ(m.marks().size(), 1u);

    // Choosing a tool commits first.
    m.click({200, 400});
    ASSERT_TRUE(fieldOf(m));
    fieldOf(m)->setText(QStringLiteral("kept"));
    m.c()->select(MarkupTool::pen);
    ASSERT_EQ(m.marks().size(), 2u);
    EXPECT_EQ(m.marks()[1].text, QStringLiteral("kept"));
}

TEST(WidgetReviewText, EditingAnExistingText)
{
    Marks m(MarkupTool::text);
    m.click({200, 200});
    fieldOf(m)->setText(QStringLiteral("hello"));
    m.c()->commitText();
    ASSERT_EQ(m.marks().size(), 1u);

    // With the text tool, a click on the text edits it.
    m.click({205, 210});
    ASSERT_TRUE(fieldOf(m));
    EXPECT_EQ(m.c()->textInput()->index, 0u);
    EXPECT_EQ(fieldOf(m)->accessibleName(), QStringLiteral("编辑标注文字"));
    EXPECT_EQ(fieldOf(m)->selectedText(), QStringLiteral("hello"));
    EXPECT_EQ(fieldOf(m)->width(), 340);
    // Unchanged: nothing recorded.
    m.c()->commitText();
    EXPECT_EQ(m.c()->history().past().size(), 1u);
    EXPECT_EQ(m.c()->selectedMark(), 0u);

    // With no tool, one click selects and a double click edits.
    m.c()->select(std::nullopt);
    m.click({205, 210});
    EXPECT_EQ(m.c()->selectedMark(), 0u);
    EXPECT_FALSE(m.c()->textInput());
    test::sendMouse(m.c(), QEvent::MouseButtonDblClick, {205, 210});
    test::sendMouse(m.c(), QEvent::MouseButtonRelease, {205, 210});
    ASSERT_TRUE(fieldOf(m));
    // Emptied: the mark keeps its text.
    fieldOf(m)->clear();
    m.c()->commitText();
    EXPECT_EQ(m.marks()[0].text, QStringLiteral("hello"));
    EXPECT_EQ(m.c()->history().past().size(), 1u);

    test::sendMouse(m.c(), QEvent::MouseButtonDblClick, {205, 210});
    fieldOf(m)->setText(QStringLiteral("world"));
    m.c()->commitText();
    EXPECT_EQ(m.marks()[0].text, QStringLiteral("world"));
    EXPECT_EQ(m.c()->history().past().size(), 2u);
}

TEST(WidgetReviewText, ComposedInputCommits)
{
    Marks m(MarkupTool::text);
    m.click({200, 200});
    QLineEdit* field = fieldOf(m);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->testAttribute(Qt::WA_InputMethodEnabled));
    // An input method first shows its preedit, then commits the composed characters.
    QInputMethodEvent preedit(QStringLiteral("ni hao"), {});
    QCoreApplication::sendEvent(field, &preedit);
    EXPECT_EQ(field->text(), QString());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你好"));
    QCoreApplication::sendEvent(field, &commit);
    EXPECT_EQ(field->text(), QStringLiteral("你好"));
    test::sendKey(field, Qt::Key_Return);
    ASSERT_EQ(m.marks().size(), 1u);
    EXPECT_EQ(m.marks()[0].text, QStringLiteral("你好"));
}

TEST(WidgetReviewText, BlackInkShowsOnAWhiteField)
{
    Marks m(MarkupTool::text);
    setTextSize(m, 20, InkColor::black);
    m.click({200, 200});
    ASSERT_TRUE(fieldOf(m));
    EXPECT_TRUE(fieldOf(m)->styleSheet().contains(QStringLiteral("background: #ffffff")));
    m.c()->cancelTextEdit();
    setTextSize(m, 20, InkColor::mint);
    m.click({200, 200});
    EXPECT_FALSE(fieldOf(m)->styleSheet().contains(QStringLiteral("background: #ffffff")));
    EXPECT_TRUE(fieldOf(m)->styleSheet().contains(color(InkColor::mint).name()));
}

TEST(WidgetReviewMarks, AStrokeInProgressPaintsAsItsCommittedMark)
{
    // A stroke that crosses itself: a partial repaint near its end draws the same pixels as
    // the finished mark.
    for (MarkupTool tool : {MarkupTool::highlight, MarkupTool::pen}) {
        SCOPED_TRACE(rawValue(tool));
        Marks m(tool);
        const QRect part(240, 180, 60, 60);
        auto render = [&] {
            QImage image(1440, 900, QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter painter(&image);
            m.c()->paint(painter, QRegion(part));
            painter.end();
            return image.copy(part);
        };
        auto at = [](int k) {
            const double a = k / 20.0;
            return QPointF(210 + 50 * std::cos(a), 210 + 30 * std::sin(a));
        };
        test::sendMouse(m.c(), QEvent::MouseButtonPress, at(0));
        for (int k = 1; k <= 200; ++k)
            test::sendMouse(m.c(), QEvent::MouseMove, at(k));
        const QImage drawing = render();
        test::sendMouse(m.c(), QEvent::MouseButtonRelease, at(200));
        ASSERT_EQ(m.marks().size(), 1u);
        const QImage committed = render();
        EXPECT_EQ(drawing, committed);
        // The mark is there at all.
        EXPECT_NE(committed.pixel(20, 30), qRgb(40, 120, 200));
    }
}
