/*
 * Checks how a capture draft translates between the view, measured in points, and the picture,
 * measured in pixels, and how finishing it yields the final image and marks. In region mode the
 * selection is scaled to pixels, the image is cropped to it, and the marks are shifted to the
 * crop's origin. The other modes pass both through unchanged. Frames and selections without area
 * must lead to a render error or to finite numbers, never to NaN or infinity.
 */
#include "review/quickcapturedraft.h"

#include "documents/imageerror.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaro;

namespace {

// The colour encodes the position, red for x and green for y, both modulo 256, so a crop taken at
// a wrong offset shows in a single pixel.
QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, 7));
    return image;
}

// 2880 pixels over 1440 points give a scale of 2, so view and pixel coordinates cannot be mixed up
// unnoticed.
QuickCaptureDraft retinaRegion()
{
    QuickCaptureDraft d;
    d.image = gradient(2880, 1800);
    d.mode = CaptureMode::region;
    d.source = QStringLiteral("终端");
    d.imageFrame = Rect(0, 0, 1440, 900);
    d.selection = Rect(100, 50, 200, 100);
    return d;
}

Markup pointMark(std::vector<Point> points)
{
    Markup m;
    m.tool = MarkupTool::pen;
    m.points = std::move(points);
    return m;
}

} // namespace

TEST(QuickCaptureDraft, RegionOnATwiceDenseFrame)
{
    const QuickCaptureDraft d = retinaRegion();
    EXPECT_EQ(d.pixelRect(), Rect(200, 100, 400, 200));
    EXPECT_EQ(d.pixelScale(), 2.0);
    // The result is in pixels of the whole image, not relative to the crop: 125 x 2 and 75 x 2.
    EXPECT_EQ(d.imagePoint({125, 75}), Point(250, 150));
    // Outside the selection a point lands on its edge.
    EXPECT_EQ(d.imagePoint({20, 75}), Point(200, 150));
    // The point is first held to the selection's far corner (300, 150) and then doubled.
    EXPECT_EQ(d.imagePoint({1000, 1000}), Point(600, 300));

    const QuickCaptureResult r = d.finish({pointMark({{250, 150}, {600, 300}}), pointMark({})});
    EXPECT_EQ(r.capture.image.size(), QSize(400, 200));
    EXPECT_EQ(r.capture.image.pixel(0, 0), d.image.pixel(200, 100));
    EXPECT_EQ(r.capture.mode, CaptureMode::region);
    EXPECT_EQ(r.capture.source, QStringLiteral("终端"));
    ASSERT_EQ(r.marks.size(), 2u);
    // Marks lose the crop's origin (200, 100): (250, 150) becomes (50, 50), and (600, 300) becomes
    // (400, 200), the far corner of the crop. The mark without points keeps its place in the list.
    EXPECT_EQ(r.marks[0].points, (std::vector<Point>{{50, 50}, {400, 200}}));
    EXPECT_TRUE(r.marks[1].points.empty());
}

TEST(QuickCaptureDraft, OtherModesKeepTheWholeImage)
{
    for (CaptureMode mode : {CaptureMode::window, CaptureMode::longshot}) {
        QuickCaptureDraft d = retinaRegion();
        d.mode = mode;
        d.selection = Rect(5000, 5000, 3, 3); // never read outside region mode
        EXPECT_EQ(d.pixelRect(), Rect(0, 0, 2880, 1800));
        const auto marks = std::vector<Markup>{pointMark({{250, 150}})};
        const QuickCaptureResult r = d.finish(marks);
        EXPECT_EQ(r.capture.image, d.image);
        EXPECT_EQ(r.marks, marks);
    }
}

TEST(QuickCaptureDraft, EmptyRegionsThrowRender)
{
    QuickCaptureDraft outside = retinaRegion();
    outside.selection = Rect(2000, 2000, 100, 100);
    QuickCaptureDraft noFrame = retinaRegion();
    noFrame.imageFrame = Rect(0, 0, 0, 0);
    QuickCaptureDraft flat = retinaRegion();
    flat.selection = Rect(100, 50, 200, 0);
    // Three ways to get nothing to crop: a selection beyond the frame, a frame without area, and a
    // selection without height.
    for (const QuickCaptureDraft& d : {outside, noFrame, flat}) {
        // A plain catch instead of EXPECT_THROW, because the kind and the text of the error are
        // checked too.
        try {
            d.finish({});
            ADD_FAILURE() << "no error";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.kind(), ImageError::Kind::render);
            EXPECT_EQ(e.description(), QStringLiteral("无法合成图片。"));
        }
    }
}

TEST(QuickCaptureDraft, AFrameWithoutAreaNeverGivesNonFinitePoints)
{
    QuickCaptureDraft d = retinaRegion();
    // Dividing by a side of zero would give infinity or NaN. Negative zero is included because it
    // equals zero yet turns a quotient to negative infinity.
    for (const Rect frame : {Rect(0, 0, 0, 0), Rect(10, 10, 0, 900), Rect(0, 0, 1440, -0.0), Rect::null()}) {
        d.imageFrame = frame;
        const Point p = d.imagePoint({125, 75});
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_TRUE(std::isfinite(d.pixelScale()));
        const Point back = d.viewPoint({10, 10});
        EXPECT_TRUE(std::isfinite(back.x) && std::isfinite(back.y));
    }
    d.imageFrame = Rect(0, 0, 1440, 900);
    // NaN compares false with everything, so a clamp built from simple comparisons can let it
    // through.
    const Point nan = d.imagePoint({std::nan(""), INFINITY});
    EXPECT_TRUE(std::isfinite(nan.x) && std::isfinite(nan.y));
}

TEST(QuickCaptureDraft, ActionsInTheirOrder)
{
    QStringList names;
    // The joined names pin both the declared order and the raw values, so reordering or renaming a
    // case fails here.
    for (QuickCaptureAction a : allCases<QuickCaptureAction>())
        names << QString::fromLatin1(rawValue(a));
    EXPECT_EQ(names.join(','), QStringLiteral("copy,save,pin,editor,ocr,longshot,gif,cancel"));
    EXPECT_EQ(fromRawValue<QuickCaptureAction>("gif"), QuickCaptureAction::gif);
}
