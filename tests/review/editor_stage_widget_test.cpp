#include "editorfixture.h"

#include "kit/palette.h"
#include "review/editorstage.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QThreadPool>

#include <cmath>

using namespace kelvaro;
using kelvaro::testing::EditorFixture;

namespace {

struct Stage {
    EditorFixture f;
    EditorStage stage;

    explicit Stage(QSize image = QSize(400, 300), QSize widget = QSize(910, 640))
        : f(image), stage(*f.model, *f.viewState)
    {
        stage.resize(widget);
    }

    QImage grab()
    {
        QImage out(stage.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&out);
        stage.paint(p, QRegion(stage.rect()));
        return out;
    }
    // A widget position for an image pixel.
    QPointF at(Point pixel) const
    {
        const QRectF frame = stage.imageFrame();
        const double s = stage.scale();
        return QPointF(frame.x() + pixel.x * s, frame.y() + pixel.y * s);
    }
};

bool near(QRgb a, QColor b, int tolerance = 6)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

TEST(WidgetEditorStage, CentresTheImageAndDrawsMarksWhereTheyAre)
{
    Stage t;
    EXPECT_NEAR(t.stage.scale(), 596.0 / 300, 1e-12);
    const QRectF frame = t.stage.imageFrame();
    EXPECT_NEAR(frame.left() + frame.width() / 2, 455, 1e-9);
    EXPECT_NEAR(frame.top(), 22, 1e-9);

    t.f.model->setTool(MarkupTool::rectangle);
    MarkupOptions o = t.f.model->toolOptions()[MarkupTool::rectangle];
    o.filled = true;
    o.ink = InkColor::amber;
    t.f.model->toolOptions().set(MarkupTool::rectangle, o);
    test::drag(&t.stage, t.at(Point(100, 100)), t.at(Point(200, 200)));
    ASSERT_EQ(t.f.marks().size(), 1u);
    EXPECT_NEAR(t.f.marks()[0].points[1].x, 200, 1e-6);
    // The margin around the card takes no presses; a drag from the card ends clamped.
    test::drag(&t.stage, QPointF(10, 300), t.at(Point(200, 200)));
    EXPECT_EQ(t.f.marks().size(), 1u);
    test::drag(&t.stage, t.at(Point(300, 250)), QPointF(905, 635));
    ASSERT_EQ(t.f.marks().size(), 2u);
    EXPECT_EQ(t.f.marks()[1].points[1], Point(400, 300));
    t.f.model->undo();

    const QImage shot = t.grab();
    EXPECT_TRUE(near(shot.pixel(t.at(Point(150, 150)).toPoint()), color(InkColor::amber)));
    EXPECT_TRUE(near(shot.pixel(t.at(Point(300, 250)).toPoint()), QColor(40, 120, 200)));
    EXPECT_TRUE(near(shot.pixel(5, 5), Palette::background()));
}

TEST(WidgetEditorStage, ShowsTheSelectionFrameAroundTheMovedCopy)
{
    Stage t;
    t.f.model->setTool(MarkupTool::rectangle);
    test::drag(&t.stage, t.at(Point(100, 100)), t.at(Point(200, 150)));
    t.f.model->setTool(std::nullopt);

    const QPointF grab = t.at(Point(100, 125));
    test::sendMouse(&t.stage, QEvent::MouseButtonPress, grab);
    test::sendMouse(&t.stage, QEvent::MouseMove, grab + QPointF(60, 0));
    ASSERT_TRUE(t.f.viewState->moving());
    ASSERT_EQ(t.stage.shownMarks().size(), 1u);
    const double moved = t.stage.shownMarks()[0].points[0].x;
    EXPECT_NEAR(moved, 100 + 60 / t.stage.scale(), 1e-6);

    // The dashed frame lies 3 points outside the moved copy, not the original.
    const QImage shot = t.grab();
    auto frameAround = [&](double x) {
        // Pixels off the image's blue where the frame would be: 3 points plus half the
        // stroke outside the mark's left edge.
        const QPointF p = t.at(Point(x, 125)) - QPointF(3 + 0.75 * t.stage.scale(), 0);
        int framed = 0;
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -12; dy <= 12; ++dy)
                if (std::abs(qGray(shot.pixel(int(std::round(p.x())) + dx, int(p.y()) + dy)) - 105) > 15)
                    ++framed;
        return framed;
    };
    EXPECT_GT(frameAround(moved), 0);
    EXPECT_EQ(frameAround(100), 0);
    test::sendMouse(&t.stage, QEvent::MouseButtonRelease, grab + QPointF(60, 0));
    EXPECT_EQ(t.f.model->history().past().size(), 2u);
}

TEST(WidgetEditorStage, AnImageWithoutPixelsShowsOnlyTheBackground)
{
    Stage t(QSize(0, 0));
    EXPECT_EQ(t.stage.scale(), 0);
    EXPECT_TRUE(t.stage.imageFrame().isEmpty());
    test::drag(&t.stage, QPointF(100, 100), QPointF(300, 300));
    EXPECT_TRUE(t.f.marks().empty());
    const QImage shot = t.grab();
    EXPECT_TRUE(near(shot.pixel(455, 320), Palette::background()));
}

namespace {

// The largest difference of any channel between two pictures of the same size.
int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            worst = std::max(worst, d);
        }
    return worst;
}

// What a stage that has kept nothing paints for the same marks.
QImage freshPicture(EditorModel& model, EditorViewState& viewState, QSize size)
{
    EditorStage fresh(model, viewState);
    fresh.resize(size);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    fresh.paint(p, QRegion(fresh.rect()));
    return out;
}

} // namespace

TEST(WidgetEditorStage, KeptPicturesMatchAFreshPaintAfterEveryEdit)
{
    Stage t(QSize(800, 600));
    auto check = [&](const char* after) {
        EXPECT_LE(largestDifference(t.grab(), freshPicture(*t.f.model, *t.f.viewState, t.stage.size())), 2)
            << after;
    };
    t.grab();
    t.f.model->setTool(MarkupTool::mosaic);
    test::drag(&t.stage, t.at(Point(100, 100)), t.at(Point(300, 250)));
    check("adding a mosaic");
    t.f.model->setTool(MarkupTool::rectangle);
    test::drag(&t.stage, t.at(Point(0, 0)), t.at(Point(500, 400)));
    check("adding a rectangle over the corner");
    t.f.model->undo();
    check("undoing it");
    t.f.model->redo();
    check("redoing it");
    t.f.model->undo();
    t.f.model->undo();
    check("undoing both");
    t.f.model->redo();
    t.f.model->setTool(std::nullopt);
    const QPointF grab = t.at(Point(200, 175));
    test::sendMouse(&t.stage, QEvent::MouseButtonPress, grab);
    test::sendMouse(&t.stage, QEvent::MouseMove, grab + QPointF(40, 30));
    t.grab();
    test::sendMouse(&t.stage, QEvent::MouseButtonRelease, grab + QPointF(40, 30));
    check("moving the mosaic");
}

TEST(WidgetEditorStage, AtANewSizeTheKeptCardStandsInUntilTheExactOneIsMade)
{
    Stage t(QSize(800, 600));
    // Fine edges, which a scaled card blurs.
    t.f.model->setTool(MarkupTool::mosaic);
    test::drag(&t.stage, t.at(Point(100, 100)), t.at(Point(300, 250)));
    t.f.model->setTool(MarkupTool::rectangle);
    test::drag(&t.stage, t.at(Point(350, 120)), t.at(Point(700, 500)));
    t.f.model->setTool(std::nullopt);
    t.grab();
    auto apart = [&] {
        return largestDifference(t.grab(), freshPicture(*t.f.model, *t.f.viewState, t.stage.size()));
    };
    // The card is made on the pool and taken over from the event loop.
    auto made = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
    };

    t.stage.resize(655, 640);
    EXPECT_GT(apart(), 2) << "the kept card scaled";
    made();
    EXPECT_LE(apart(), 2) << "the card made at the new size";

    // Back at the size before, the card kept for it shows at once.
    t.stage.resize(910, 640);
    EXPECT_LE(apart(), 2) << "the size before";

    // Held while the pane beside it slides: made only once released.
    t.stage.holdSettling(true);
    t.stage.resize(780, 640);
    t.grab();
    made();
    EXPECT_GT(apart(), 2) << "held";
    t.stage.holdSettling(false);
    t.grab();
    made();
    EXPECT_LE(apart(), 2) << "released";

    // A mark added while the card is made for two shows at once, and stays.
    t.stage.resize(700, 640);
    t.grab();
    t.f.model->setTool(MarkupTool::rectangle);
    test::drag(&t.stage, t.at(Point(50, 400)), t.at(Point(250, 550)));
    ASSERT_EQ(t.f.marks().size(), 3u);
    EXPECT_LE(apart(), 2) << "a mark added meanwhile";
    made();
    EXPECT_LE(apart(), 2) << "the card for two marks done";
}

TEST(WidgetEditorStage, AStrokeRepaintedPieceByPieceMatchesAWholePaint)
{
    Stage t(QSize(800, 600));
    t.f.model->setTool(MarkupTool::highlight);
    QImage pieces = t.grab();
    test::sendMouse(&t.stage, QEvent::MouseButtonPress, t.at(Point(50, 300)));
    // Each move repaints only around the stroke's new piece, over the picture so far.
    for (int k = 1; k <= 120; ++k) {
        const QPointF at = t.at(Point(50 + k * 5, 300 + 80 * std::sin(k / 9.0)));
        test::sendMouse(&t.stage, QEvent::MouseMove, at);
        const Markup& m = *t.f.viewState->inProgress();
        Markup piece = m;
        piece.points = {m.points[m.points.size() - 2], m.points.back()};
        QPainter p(&pieces);
        t.stage.paint(p, QRegion(t.stage.canvas().viewBox(piece, t.stage.imageFrame()).toAlignedRect()));
    }
    ASSERT_GT(t.f.viewState->inProgress()->points.size(), 100u);
    EXPECT_LE(largestDifference(pieces, t.grab()), 2);
}

TEST(WidgetEditorStage, MarksThatTakeLongToDrawAreDrawnOffTheGuiThread)
{
    // A stroke of 20,000 points back and forth across the picture, thick enough to cover it.
    Markup stroke{MarkupTool::pen, InkColor::amber, 40, {}, {}, {}, {}};
    for (int i = 0; i < 20'000; ++i)
        stroke.points.push_back({i % 2 ? 400.0 : 0.0, double(i % 300)});
    ASSERT_TRUE(PhotoCanvas::drawsSlowly({stroke}));
    EditorFixture f(QSize(400, 300), {stroke});
    EditorStage stage(*f.model, *f.viewState);
    stage.resize(910, 640);
    const QPoint middle = stage.imageFrame().center().toPoint();
    const auto shot = [&] {
        QImage out(stage.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&out);
        stage.paint(p, QRegion(stage.rect()));
        return out.pixel(middle);
    };
    // The first paint shows the picture alone and returns; the card with the stroke follows.
    EXPECT_TRUE(near(shot(), QColor(40, 120, 200)));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(near(shot(), color(InkColor::amber)));
}
