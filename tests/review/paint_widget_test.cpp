/*
 * Checks what the review paints, pixel by pixel, on two screens of different scale. One test
 * starts the WidgetChild tests in a run of their own, where screens named left and right exist;
 * outside it they skip. Those tests build a review over a picture of a single colour and compare
 * chosen pixels of the rendered canvas with the plain or the dimmed colour. The last two keep a
 * picture up to date with just the regions Qt asks to repaint and hold it against a full paint.
 */
#include "review/quickcapturereview.h"

#include "capture/capturesurface.h"
#include "capture/photocanvas.h"
#include "documents/markuplayout.h"
#include "kit/palette.h"
#include "review/quickcapturecanvas.h"

#include "support/events.h"
#include "support/ownxserver.h"
#include "support/twoscreens.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

using namespace kelvaro;

namespace {

const QRgb kPicture = qRgb(200, 160, 40);

// Compares channel by channel and ignores alpha. At a tolerance of 3 a red of 203 still matches
// 200, and 204 does not.
bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The expected colour is painted rather than calculated, so QPainter does the blending and
// rounding here too. At an opacity of 0.43, 0.57 of the picture remains: a red of 200 contributes
// 114, and the dim colour adds 0.43 of its own red.
QRgb dimmed(QRgb under)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(under);
    QPainter p(&one);
    QColor dim = Palette::dimColor();
    dim.setAlphaF(0.43f);
    p.fillRect(one.rect(), dim);
    p.end();
    return one.pixel(0, 0);
}

QRgb dimmedPicture()
{
    return dimmed(kPicture);
}

// The canvas painted at the screen's scale, in device pixels.
QImage painted(QuickCaptureReview& review)
{
    // Shown first, so that the canvas has its place on the screen when its size and scale are
    // read.
    review.show();
    QWidget* canvas = review.canvas();
    const double dpr = canvas->devicePixelRatioF();
    QImage image((canvas->size() * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // Magenta is neither the plain nor the dimmed colour, so a checked spot that the canvas fails
    // to paint shows up as a mismatch.
    image.fill(Qt::magenta);
    canvas->render(&image);
    return image;
}

// The callers declare the focus before the review, so it outlives the review built with it. The
// image has the screen's pixels, 1280 × 800 for 640 × 400 points at scale 2, while the frame and
// the selection are in points.
std::unique_ptr<QuickCaptureReview> reviewOn(QScreen* s, CaptureMode mode, FakeFocusHandback& focus)
{
    const QSize points = s->geometry().size();
    QuickCaptureDraft d;
    d.image = QImage(points * s->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    d.image.fill(kPicture);
    d.mode = mode;
    d.imageFrame = Rect(0, 0, points.width(), points.height());
    d.selection = Rect(100, 120, 200, 100);
    return std::make_unique<QuickCaptureReview>(
        s, d, std::nullopt, [](QuickCaptureAction) {}, focus);
}

} // namespace

TEST(WidgetReviewScreens, TwoScreensAtScaleOneAndTwo)
{
    QString output;
    EXPECT_TRUE(test::runOnTwoScreens("WidgetChild*", &output)) << output.toStdString();
}

TEST(WidgetChildReview, OpensOnItsScreenAtItsScale)
{
    SKIP_UNLESS_CHILD();
    QScreen* right = test::screenNamed("right");
    ASSERT_TRUE(right);
    ASSERT_EQ(right->devicePixelRatio(), 2.0);
    FakeFocusHandback focus;
    auto review = reviewOn(right, CaptureMode::region, focus);
    review->show();
    EXPECT_EQ(review->surface()->geometry(), right->geometry());
    EXPECT_EQ(review->surface()->screen(), right);
    EXPECT_EQ(review->canvas()->size(), QSize(640, 400));
    // The label counts pixels: 200 × 100 points at scale 2.
    EXPECT_EQ(review->canvas()->sizeLabelText(), QStringLiteral("400 × 200"));
    EXPECT_EQ(review->canvas()->draft().pixelScale(), 2.0);
}

TEST(WidgetChildReview, PaintingAtScaleTwo)
{
    SKIP_UNLESS_CHILD();
    QScreen* right = test::screenNamed("right");
    ASSERT_TRUE(right);
    FakeFocusHandback focus;
    auto review = reviewOn(right, CaptureMode::region, focus);
    const QImage image = painted(*review);
    ASSERT_EQ(image.size(), QSize(1280, 800));
    // Hides the function of the same name for the rest of this test.
    const QRgb dimmed = dimmedPicture();
    // In device pixels: the selection (100, 120, 200, 100) points is (200, 240, 400, 200).
    EXPECT_TRUE(near(image.pixel(40, 40), dimmed)) << std::hex << image.pixel(40, 40);
    EXPECT_TRUE(near(image.pixel(1200, 780), dimmed));
    EXPECT_TRUE(near(image.pixel(400, 340), kPicture)) << std::hex << image.pixel(400, 340);
    EXPECT_TRUE(near(image.pixel(210, 250), kPicture)); // just inside the outline
    // A grip's white centre on the middle of the left edge, just outside the selection.
    EXPECT_TRUE(near(image.pixel(196, 340), qRgb(255, 255, 255), 10)) << std::hex << image.pixel(196, 340);
}

TEST(WidgetChildReview, NoGripsInWindowMode)
{
    SKIP_UNLESS_CHILD();
    QScreen* right = test::screenNamed("right");
    ASSERT_TRUE(right);
    FakeFocusHandback focus;
    auto review = reviewOn(right, CaptureMode::window, focus);
    const QImage image = painted(*review);
    // The very pixel that is a grip's white in region mode.
    EXPECT_TRUE(near(image.pixel(196, 340), dimmedPicture())) << std::hex << image.pixel(196, 340);
    EXPECT_TRUE(near(image.pixel(400, 340), kPicture));
    // In window mode the label gives the size of the whole picture, not of the selection, which
    // would be 400 × 200 here.
    EXPECT_EQ(review->canvas()->sizeLabelText(), QStringLiteral("1280 × 800"));
}

// Around a window's picture lies the frozen screen, dimmed as around a region, not black: the
// surface is opaque, and nothing of the desktop shows through it.
TEST(WidgetChildReview, WindowReviewShowsTheFrozenScreenAroundTheWindow)
{
    SKIP_UNLESS_CHILD();
    const QRgb screenColour = qRgb(40, 170, 90);
    struct Case {
        const char* screen;
        double pictureScale; // a picture of another density is scaled into place
    };
    // At 1.5 the picture has 300 × 225 pixels for a window that covers 400 × 300 on the right
    // screen, so it must be enlarged to fill its frame.
    for (const Case c : {Case{"left", 1}, Case{"right", 2}, Case{"right", 1.5}}) {
        QScreen* s = test::screenNamed(c.screen);
        ASSERT_TRUE(s);
        const QSize points = s->geometry().size();
        const double dpr = s->devicePixelRatio();
        QuickCaptureDraft d;
        d.mode = CaptureMode::window;
        d.imageFrame = Rect(100, 80, 200, 150);
        d.selection = d.imageFrame;
        d.image = QImage(QSize(int(200 * c.pictureScale), int(150 * c.pictureScale)),
                         QImage::Format_ARGB32_Premultiplied);
        d.image.fill(kPicture);
        d.backdrop = QImage(points * dpr, QImage::Format_ARGB32_Premultiplied);
        d.backdrop.fill(screenColour);
        d.backdropFrame = Rect(0, 0, points.width(), points.height());
        FakeFocusHandback focus;
        QuickCaptureReview review(
            s, d, std::nullopt, [](QuickCaptureAction) {}, focus);
        const QImage image = painted(review);
        const std::string what =
            std::string(c.screen) + " at picture scale " + std::to_string(c.pictureScale);
        // Takes points and reads device pixels: (200, 150) is pixel (400, 300) at scale 2. The
        // window spans 100 to 300 across and 80 to 230 down, so that point is inside it and (200,
        // 300) is below.
        auto at = [&](double x, double y) { return image.pixel(int(x * dpr), int(y * dpr)); };
        EXPECT_TRUE(near(at(20, 20), dimmed(screenColour))) << what << std::hex << " " << at(20, 20);
        EXPECT_TRUE(near(at(points.width() - 10, points.height() - 10), dimmed(screenColour))) << what;
        EXPECT_TRUE(near(at(200, 300), dimmed(screenColour))) << what; // below the window
        EXPECT_TRUE(near(at(200, 150), kPicture)) << what << std::hex << " " << at(200, 150);
    }
}

namespace {
// Collects the parts of a widget that Qt asks it to paint.
struct PaintSpy : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        // False lets the event go on to the widget; true would swallow the paint.
        return false;
    }
};

QImage layerPicture(QuickCaptureCanvas* canvas)
{
    const double dpr = canvas->devicePixelRatioF();
    QImage image(canvas->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::magenta);
    canvas->layer()->render(&image);
    return image;
}

// The pixels where two pictures of the same size differ, the first one reported.
int differences(const QImage& live, const QImage& full)
{
    // The loops follow the size of full, so live must be at least as large; here both come from
    // layerPicture(). The position reported is in device pixels.
    int differing = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            if (!near(live.pixel(x, y), full.pixel(x, y), 2)) {
                if (differing++ == 0)
                    std::cerr << "first difference at " << x << "," << y << "\n";
            }
    return differing;
}
} // namespace

TEST(WidgetChildReview, PartialRepaintsMatchAFullOne)
{
    SKIP_UNLESS_CHILD();
    QScreen* right = test::screenNamed("right");
    ASSERT_TRUE(right);
    FakeFocusHandback focus;
    auto review = reviewOn(right, CaptureMode::region, focus);
    review->show();
    QuickCaptureCanvas* canvas = review->canvas();
    // Lets the paints caused by showing pass before the spy is installed; they would otherwise be
    // counted in the first step's region.
    QCoreApplication::processEvents();
    // A picture kept up to date with only what each step repaints, as the screen would be.
    QImage live = layerPicture(canvas);
    PaintSpy spy;
    canvas->layer()->installEventFilter(&spy);
    auto step = [&](QPointF from, QPointF to) {
        // The renders of the step before reach the spy as paint events too, so its region has to
        // be emptied here.
        spy.painted = QRegion();
        test::sendMouse(canvas, QEvent::MouseButtonPress, from);
        test::sendMouse(canvas, QEvent::MouseMove, (from + to) / 2);
        test::sendMouse(canvas, QEvent::MouseMove, to);
        test::sendMouse(canvas, QEvent::MouseButtonRelease, to);
        QCoreApplication::processEvents();
        ASSERT_FALSE(spy.painted.isEmpty());
        // Far less than the whole screen.
        EXPECT_LT(spy.painted.boundingRect().width() * spy.painted.boundingRect().height(), 640 * 400);
        // The region's own corner is passed as the offset, because render() would otherwise put it
        // at (0, 0) of the picture. Whatever lies outside the region stays as it was, so a stale
        // trace survives into the comparison.
        canvas->layer()->render(&live, spy.painted.boundingRect().topLeft(), spy.painted);
    };
    // The steps build on each other: the move by (21.5, 13) leaves the selection at (121.5, 133,
    // 200, 100), whose right grip is at (321.5, 183), where the next step presses. The third
    // starts outside and draws a new selection.
    step(QPointF(150, 150), QPointF(171.5, 163)); // move
    step(QPointF(321.5, 183), QPointF(360, 200)); // right grip
    step(QPointF(20, 20), QPointF(90, 60));       // redraw
    EXPECT_EQ(differences(live, layerPicture(canvas)), 0);
}

// A moved mark and its dashed frame leave their old place at the first step; a grabbed stop of
// a step path is framed alone. Checked after every step, as the screen shows it meanwhile.
TEST(WidgetChildReview, MarkMovesRepaintWhatAFullPaintShows)
{
    SKIP_UNLESS_CHILD();
    for (const char* name : {"left", "right"}) {
        QScreen* screen = test::screenNamed(name);
        ASSERT_TRUE(screen);
        FakeFocusHandback focus;
        auto review = reviewOn(screen, CaptureMode::region, focus);
        review->show();
        QuickCaptureCanvas* canvas = review->canvas();
        canvas->select(MarkupTool::rectangle);
        test::drag(canvas, QPointF(120, 140), QPointF(170, 170));
        canvas->select(MarkupTool::stepPath);
        for (const QPointF at : {QPointF(200, 140), QPointF(270, 140), QPointF(270, 200)})
            test::click(canvas, at);
        // Without a tool a press grabs a mark instead of drawing one.
        canvas->select(std::nullopt);
        ASSERT_EQ(canvas->history().marks().size(), 2u);
        QCoreApplication::processEvents();

        QImage live = layerPicture(canvas);
        PaintSpy spy;
        canvas->layer()->installEventFilter(&spy);
        auto step = [&](QEvent::Type type, QPointF at, const char* what) {
            spy.painted = QRegion();
            test::sendMouse(canvas, type, at);
            QCoreApplication::processEvents();
            // A copy, as render() sends the layer a paint event that the spy adds to its own
            // region.
            const QRegion painted = spy.painted;
            // An empty region makes render() paint the whole widget, which would bring live up to
            // date and hide a missing repaint.
            if (!painted.isEmpty())
                canvas->layer()->render(&live, painted.boundingRect().topLeft(), painted);
            EXPECT_EQ(differences(live, layerPicture(canvas)), 0) << name << ": " << what;
        };
        // Presses on the left edge of the rectangle drawn from (120, 140) to (170, 170); the next
        // step shifts it by (-10, 30).
        step(QEvent::MouseButtonPress, QPointF(120, 155), "rectangle grabbed");
        step(QEvent::MouseMove, QPointF(110, 185), "rectangle's first step");
        step(QEvent::MouseMove, QPointF(112, 187), "rectangle's second step");
        step(QEvent::MouseButtonRelease, QPointF(112, 187), "rectangle dropped");

        step(QEvent::MouseButtonPress, QPointF(270, 200), "stop grabbed");
        step(QEvent::MouseMove, QPointF(245, 198), "stop's first step");
        step(QEvent::MouseMove, QPointF(240, 195), "stop's second step");
        // Only the stop's badge is framed: nothing is drawn where the whole path's frame would
        // run down its left side, beside the moved stop.
        const Markup path = *canvas->inProgress();
        const double scale = canvas->draft().pixelScale();
        const Rect pixels = canvas->draft().pixelRect();
        const auto whole = PhotoCanvas::selectedRect(path, std::nullopt, pixels);
        const auto badge = badgeFrame(path, 2, pixels);
        ASSERT_TRUE(whole && badge);
        // Walks down a vertical line in half-point steps and counts the samples that differ from
        // the plain picture. At scale 2 that is one sample a pixel, at scale 1 two.
        auto drawnOn = [&](double x, double top, double bottom) {
            int drawn = 0;
            for (double y = top; y < bottom; y += 0.5)
                drawn += !near(live.pixel(int(x * scale), int(y * scale)), kPicture);
            return drawn;
        };
        const double wholeLeft = whole->minX() / scale - 3;
        EXPECT_EQ(drawnOn(wholeLeft, badge->minY() / scale, badge->maxY() / scale), 0) << name;
        const double badgeLeft = badge->minX() / scale - 3;
        // Above zero is enough: the frame is dashed, so some samples may fall in its gaps.
        EXPECT_GT(drawnOn(badgeLeft, badge->minY() / scale, badge->maxY() / scale), 0) << name;
        step(QEvent::MouseButtonRelease, QPointF(240, 195), "stop dropped");
        // The path was copied while the button was still down; the release must record the stop
        // where it was last shown.
        EXPECT_EQ(canvas->history().marks()[1].points.back(), path.points.back()) << name;
    }
}
