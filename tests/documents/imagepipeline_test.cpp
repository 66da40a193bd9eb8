/*
 * Checks how marks are composed onto an image, mostly by probing pixels whose values can be worked
 * out by hand. A typical test builds a solid or ramp image, passes it with a list of marks to
 * render, and compares chosen pixels inside and just outside each mark. Other tests drive draw or
 * drawMark through a QPainter, to cover scaling, clipping, translation, device pixel ratio and
 * widgets. The fixed shaper is passed where a probe must land on text. Expected colours come from
 * the ramp's arithmetic, the blend helper or an independent ellipse distance, while repeated and
 * threaded renders are compared with an earlier result.
 */
#include "documents/imagepipeline.h"
#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"
#include "testmarks.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

using namespace kelvaro;
using kelvaro::testing::mark;

namespace {

const FixedTextShaper fixedText; // lines draw as solid boxes: exact pixels to probe

QImage filled(int w, int h, QColor c)
{
    // A new QImage has undefined pixels, so the fill has to come before any use.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

// A left-to-right ramp: red = 8 × x, so a block's average is plain arithmetic.
QImage ramp(int w, int h)
{
    // Red stops rising at column 32, where 8 × 32 = 256 is cut to 255; probes further right, such
    // as column 35 or 63, therefore expect 255.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(std::min(8 * x, 255), 40, 200));
    return image;
}

// Compares the channels one by one and lets the test go on after a mismatch. A tolerance of 0 is
// for pixels no mark may touch; the default of 2 leaves room for rounding when colours are
// blended. Coordinates are stored pixels, whatever the image's device pixel ratio.
void expectColor(const QImage& image, int x, int y, QColor expected, int tolerance = 2)
{
    const QColor actual = image.pixelColor(x, y);
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance) << "at " << x << "," << y;
}

// Compares colour values, not raw bytes, so an RGB32 input can be checked against a premultiplied
// result. The sizes must match before the loop, because b is read at a's coordinates.
bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// Source-over mixing on an opaque background, rounded per channel. White at 0.86 over gray 128
// gives 219.3 + 17.92 = 237.22, so 237.
QColor blend(QColor over, double alpha, QColor under)
{
    auto mix = [alpha](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

// The distance from (px, py) to the outline of the ellipse with centre (cx, cy) and half
// axes a and b, by bisection on the normal through the point (robust for any axis ratio).
double distanceToEllipse(double cx, double cy, double a, double b, double px, double py)
{
    // The ellipse is symmetric about both axes, so the point is folded into one quadrant and only
    // positive offsets remain.
    double y0 = std::abs(px - cx);
    double y1 = std::abs(py - cy);
    double e0 = a;
    double e1 = b;
    // From here on e0 is the longer half axis and y0 the offset along it. The bisection bounds and
    // the axis case below both rely on e0 ≥ e1.
    if (e0 < e1) {
        std::swap(e0, e1);
        std::swap(y0, y1);
    }
    if (y1 > 0) {
        // On the shorter axis the nearest outline point is that axis's own end.
        if (y0 == 0)
            return std::abs(y1 - e1);
        const double z0 = y0 / e0;
        const double z1 = y1 / e1;
        // Negative inside the ellipse, positive outside, zero on the outline.
        const double g = z0 * z0 + z1 * z1 - 1;
        if (g == 0)
            return 0;
        // The nearest outline point is (r0 × y0 / (s + r0), y1 / (s + 1)) for one unknown s. At
        // the lower bound z1 - 1 the second term of the equation is already 1, so the sum is too
        // large; at the upper bound it is at most 1. The root lies between them.
        const double r0 = (e0 / e1) * (e0 / e1);
        double s0 = z1 - 1;
        double s1 = g < 0 ? 0 : std::hypot(r0 * z0, z1) - 1;
        double s = 0;
        for (int i = 0; i < 2000; ++i) {
            s = (s0 + s1) / 2;
            // The midpoint equals a bound once no double lies between the two, so further halving
            // cannot improve s.
            if (s == s0 || s == s1)
                break;
            const double n0 = r0 * z0 / (s + r0);
            const double n1 = z1 / (s + 1);
            const double gs = n0 * n0 + n1 * n1 - 1;
            // The sum falls as s grows, so a positive value means the root is above s and the
            // lower bound moves up.
            if (gs > 0)
                s0 = s;
            else if (gs < 0)
                s1 = s;
            else
                break;
        }
        return std::hypot(r0 * y0 / (s + r0) - y0, y1 / (s + 1) - y1);
    }
    // The point is on the longer axis. Near the centre the closest outline point lies off the
    // axis; further out it is the axis's end. With half axes 5 and 3 the switch is at 16 / 5 =
    // 3.2: the centre gives 3, and an offset of 4 gives 1. A circle has denominator 0 and takes
    // the last return.
    const double numerator = e0 * y0;
    const double denominator = e0 * e0 - e1 * e1;
    if (numerator < denominator) {
        const double ratio = numerator / denominator;
        return std::hypot(e0 * ratio - y0, e1 * std::sqrt(1 - ratio * ratio));
    }
    return std::abs(y0 - e0);
}

} // namespace

TEST(ImagePipeline, RenderWithoutMarksGivesTheSameImage)
{
    const QImage image = filled(40, 30, Qt::white);
    // Equal cache keys mean both images share the same pixel data, so nothing was copied or
    // converted.
    EXPECT_EQ(ImagePipeline::render(image, {}).cacheKey(), image.cacheKey());

    const QImage empty;
    // Without marks a null image passes through; with a mark it is an error, as
    // AnImageWithoutPixelsFailsToRender checks.
    EXPECT_TRUE(ImagePipeline::render(empty, {}).isNull());
}

TEST(ImagePipeline, RenderKeepsTheInputAndItsSize)
{
    const std::vector<Markup> marks{mark(MarkupTool::mosaic, InkColor::black, 1, {{0, 0}, {30, 48}}),
                                    mark(MarkupTool::pen, InkColor::red, 5, {{0, 0}, {60, 40}})};
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
        QImage image = ramp(64, 48).convertToFormat(format);
        // The ratio must not affect the result's size, which is compared in stored pixels.
        image.setDevicePixelRatio(2);
        // copy() detaches the pixels, so a write into the input would show up as a difference.
        const QImage before = image.copy();
        const QImage out = ImagePipeline::render(image, marks, fixedText);
        EXPECT_EQ(out.size(), image.size());
        EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(samePixels(image, before));
        EXPECT_FALSE(samePixels(out, image));
        expectColor(out, 63, 0, QColor(255, 40, 200), 0); // outside the marks: the image itself
    }

    // Both marks reach far beyond a single pixel; the result must still keep the image's size and
    // not grow to fit them.
    const QImage one = ImagePipeline::render(filled(1, 1, Qt::white), marks, fixedText);
    EXPECT_EQ(one.size(), QSize(1, 1));
}

TEST(ImagePipeline, AnImageWithoutPixelsFailsToRender)
{
    try {
        // One mark is enough to leave the shortcut for empty lists and reach the check for pixels.
        ImagePipeline::render(QImage(),
                              std::vector<Markup>{mark(MarkupTool::pen, InkColor::red, 1, {{0, 0}})});
        FAIL() << "no error";
    } catch (const ImageError& error) {
        EXPECT_EQ(error.kind(), ImageError::Kind::render);
        EXPECT_EQ(error.description(), QStringLiteral("无法合成图片。"));
        EXPECT_STREQ(error.what(), "无法合成图片。");
    }
    // The other two kinds are constructed directly, to pin the text shown for each.
    EXPECT_EQ(ImageError(ImageError::Kind::encode).description(), QStringLiteral("无法生成 PNG。"));
    EXPECT_EQ(ImageError(ImageError::Kind::read).description(), QStringLiteral("无法打开这张图片。"));
}

TEST(ImagePipeline, EncodesAndThumbnailsWhatItRenders)
{
    const std::vector<Markup> marks{mark(MarkupTool::pen, InkColor::red, 5, {{0, 0}, {60, 40}})};
    const QImage out = ImagePipeline::render(ramp(64, 48), marks, fixedText);
    const QImage decoded = QImage::fromData(ImagePipeline::png(out), "png");
    // PNG is lossless, so the decoded colours must match exactly even if the decoder picks another
    // pixel format.
    EXPECT_TRUE(samePixels(decoded, out));

    // The longer side is brought to the limit and the ratio kept: 64 × 48 at 32 gives 48 × 32 / 64
    // = 24 rows. An image that already fits comes back as the same shared data, as the next line
    // checks.
    EXPECT_EQ(ImagePipeline::thumbnail(out, 32).size(), QSize(32, 24));
    EXPECT_EQ(ImagePipeline::thumbnail(out, 64).cacheKey(), out.cacheKey());

    try {
        ImagePipeline::png(QImage());
        FAIL() << "no error";
    } catch (const ImageError& error) {
        EXPECT_EQ(error.kind(), ImageError::Kind::encode);
    }
}

TEST(ImagePipeline, MosaicReplacesContentWithBlockAverages)
{
    // 30 × 30 with width 1 and no style: 12-pixel blocks, so a 2 × 2 grid of 15-pixel blocks.
    // An arrow drawn first is hidden: the blocks come from the unmarked image.
    const QImage image = ramp(40, 40);
    const std::vector<Markup> marks{mark(MarkupTool::arrow, InkColor::mint, 4, {{2, 2}, {28, 28}}),
                                    mark(MarkupTool::mosaic, InkColor::black, 1, {{0, 0}, {30, 30}})};
    const QImage out = ImagePipeline::render(image, marks);
    const QColor left(56, 40, 200);   // mean of 8 × (0 … 14)
    const QColor right(176, 40, 200); // mean of 8 × (15 … 29)
    // Rows 14 and 15 lie on either side of the border between blocks. The ramp does not change
    // downwards, so the upper and lower blocks have the same average.
    for (int y : {0, 7, 14, 15, 29}) {
        expectColor(out, 0, y, left, 1);
        expectColor(out, 14, y, left, 1);
        expectColor(out, 15, y, right, 1);
        expectColor(out, 29, y, right, 1);
    }
    // Column 30 is the first one right of the mark and keeps its own 8 × 30 = 240.
    expectColor(out, 30, 5, QColor(240, 40, 200), 0); // outside: untouched
    expectColor(out, 35, 35, QColor(255, 40, 200), 0);
}

TEST(ImagePipeline, MosaicIsCutAtTheImageEdgeAndUsesItsBlockSize)
{
    const QImage image = ramp(30, 20);
    // Partly outside: only the 10 inside columns (20 … 29) are averaged, in one block.
    const QImage cut = ImagePipeline::render(
        image, std::vector<Markup>{mark(MarkupTool::mosaic, InkColor::black, 1, {{20, 0}, {90, 20}},
                                        MarkupStyle::pixelation(100))});
    // The block size of 100 exceeds the visible part, so one block covers it. The mean column of
    // 20 … 29 is 24.5, and 8 × 24.5 = 196; counting columns beyond the edge would shift this
    // value. Column 19, just left of the mark, keeps 8 × 19 = 152.
    expectColor(cut, 20, 3, QColor(196, 40, 200), 1);
    expectColor(cut, 29, 19, QColor(196, 40, 200), 1);
    expectColor(cut, 19, 3, QColor(152, 40, 200), 0);

    const QImage outside = ImagePipeline::render(
        image, std::vector<Markup>{mark(MarkupTool::mosaic, InkColor::black, 1, {{40, 0}, {90, 20}})});
    // A mosaic wholly beyond the right edge has no pixels to average and must leave the image
    // alone.
    EXPECT_TRUE(samePixels(outside, image));

    // Block size 5 from the style: 0 … 4 average to 16.
    const QImage fine = ImagePipeline::render(
        image, std::vector<Markup>{mark(MarkupTool::mosaic, InkColor::black, 9, {{0, 0}, {20, 20}},
                                        MarkupStyle::pixelation(5))});
    expectColor(fine, 2, 2, QColor(16, 40, 200), 1);
    // Column 7 belongs to the second block, 5 … 9, whose mean column 7 gives 8 × 7 = 56.
    expectColor(fine, 7, 2, QColor(56, 40, 200), 1);
}

TEST(ImagePipeline, MosaicThroughAScaledPainter)
{
    // The live view paints at the view's scale: blocks are filled through the painter.
    const QImage image = ramp(30, 30);
    QImage view = filled(60, 60, Qt::white);
    QPainter painter(&view);
    painter.scale(2, 2);
    // The blocks are averaged from the unscaled image while the painter places them in the view,
    // so the mark and its bounds stay in image coordinates.
    ImagePipeline::drawMark(mark(MarkupTool::mosaic, InkColor::black, 1, {{0, 0}, {30, 30}}), image,
                            Rect(0, 0, 30, 30), painter);
    painter.end();
    // View pixel (5, 50) is about image column 2, in the left block; (55, 10) is about column 27,
    // in the right one.
    expectColor(view, 5, 50, QColor(56, 40, 200), 1);
    expectColor(view, 55, 10, QColor(176, 40, 200), 1);
}

TEST(ImagePipeline, CoverIsTheExactInk)
{
    const QImage image = ramp(40, 40);
    for (InkColor ink : {InkColor::black, InkColor::amber, InkColor::white}) {
        const QImage out = ImagePipeline::render(
            image, std::vector<Markup>{
                       mark(MarkupTool::arrow, InkColor::blue, 4, {{2, 2}, {28, 28}}),
                       mark(MarkupTool::mosaic, ink, 1, {{0.5, 0.5}, {30, 30}}, MarkupStyle::cover())});
        // The mark starts at 0.5, yet pixel (0, 0) must be the plain ink with nothing of the ramp
        // or the blue arrow mixed in. That is why the comparison is exact and probes both corners.
        for (QPoint p : {QPoint(0, 0), QPoint(15, 15), QPoint(29, 29)})
            EXPECT_EQ(out.pixel(p), color(ink).rgb()) << rawValue(ink);
        expectColor(out, 35, 35, QColor(255, 40, 200), 0);
    }
}

TEST(ImagePipeline, HighlighterOpacity)
{
    const QImage white = filled(60, 40, Qt::white);
    const QColor red = color(InkColor::red);
    // Opacities outside 0 … 1 are clamped: 1.7 acts as 1 and -0.2 as 0. A missing style, or one
    // meant for another tool, falls back to 0.34.
    struct Case {
        std::optional<MarkupStyle> style;
        double alpha;
    } cases[] = {
        {MarkupStyle::highlighter(1.7), 1},   {MarkupStyle::highlighter(-0.2), 0},
        {MarkupStyle::highlighter(0.5), 0.5}, {std::nullopt, 0.34},
        {MarkupStyle::cover(), 0.34},
    };
    for (const Case& c : cases) {
        // Width 2 → a 9-pixel band; the stroke overlaps itself without darkening twice.
        const QImage out =
            ImagePipeline::render(white, std::vector<Markup>{mark(MarkupTool::highlight, InkColor::red, 2,
                                                                  {{5, 20}, {55, 20}, {10, 20}}, c.style)});
        // The path passes (30, 20) on the way out and again on the way back; two separate coats at
        // 0.5 would reach 0.75. The band spans rows 15.5 to 24.5, so row 26 stays white.
        expectColor(out, 30, 20, blend(red, c.alpha, Qt::white), 2);
        expectColor(out, 30, 26, Qt::white, 0);
    }
}

TEST(ImagePipeline, ShapesLinesAndDashes)
{
    const QImage white = filled(100, 60, Qt::white);
    const QColor blue = color(InkColor::blue);
    const QImage out = ImagePipeline::render(
        white, std::vector<Markup>{mark(MarkupTool::rectangle, InkColor::blue, 4, {{10, 10}, {40, 50}}),
                                   mark(MarkupTool::rectangle, InkColor::blue, 4, {{50, 10}, {90, 50}},
                                        MarkupStyle::shape(MarkupShape::rectangle, true))});
    expectColor(out, 10, 30, blue);
    expectColor(out, 25, 30, Qt::white, 0); // stroked, not filled
    expectColor(out, 70, 30, blue);
    // The filled box ends at column 90. A stroke of width 4 centred on that edge would reach 92,
    // so white at 91 shows there is none.
    expectColor(out, 91, 30, Qt::white, 0); // filled, not stroked

    // An arrow of one pixel or less draws nothing; a double-ended one has a head at each end.
    const QImage arrows = ImagePipeline::render(
        white, std::vector<Markup>{mark(MarkupTool::arrow, InkColor::blue, 6, {{50, 5}, {50.6, 5.6}}),
                                   mark(MarkupTool::arrow, InkColor::blue, 2, {{10, 30}, {90, 30}},
                                        MarkupStyle::arrow(ArrowHead::doubleEnded))});
    // The first arrow moves 0.6 both ways, a length of about 0.85, which is under the limit of one
    // pixel.
    expectColor(arrows, 50, 5, Qt::white, 0);
    // Row 27 is clear of the shaft, which is 2 wide around row 30, so colour here can come only
    // from a head. The wide tolerance allows for antialiased slanted edges.
    expectColor(arrows, 14, 27, blue, 40); // the backward head at the start
    expectColor(arrows, 86, 27, blue, 40);
    expectColor(arrows, 50, 27, Qt::white, 0);

    // Width 4: dashes of 11.2 with round caps of 2, gaps of 8 — a gap shows between 13.2 and 17.2.
    const QImage dashed = ImagePipeline::render(
        white, std::vector<Markup>{
                   mark(MarkupTool::line, InkColor::blue, 4, {{10, 30}, {90, 30}}, MarkupStyle::line(true))});
    // Counted from the line's start at 10, the first dash with its cap ends at 23.2 and the next
    // begins at 27.2. Column 25 is in that gap; columns 15 and 35 are inside dashes.
    expectColor(dashed, 15, 30, blue);
    expectColor(dashed, 25, 30, Qt::white, 0);
    expectColor(dashed, 35, 30, blue);
}

TEST(ImagePipeline, TextPlateAndShadowFollowTheInk)
{
    const QImage gray = filled(200, 100, QColor(128, 128, 128));
    for (const TextShaper* shaper : {static_cast<const TextShaper*>(&fixedText), &TextShaper::standard()}) {
        for (InkColor ink : {InkColor::black, InkColor::mint}) {
            Markup label = mark(MarkupTool::text, ink, 3, {{20.3, 20.6}}, MarkupStyle::text(true));
            label.text = QStringLiteral("abcd");
            // The layout is built with the same bounds and shaper as the render, so its frame
            // tells where the probes must go.
            const auto layout = MarkupTextLayout::make(label, Rect(0, 0, 200, 100), *shaper);
            const QImage out = ImagePipeline::render(gray, std::vector<Markup>{label}, *shaper);
            // The plate contrasts with the ink: white behind black text, black behind mint. Over
            // gray 128 that gives 237 or 18 per channel.
            const QColor plate = ink == InkColor::black ? Qt::white : Qt::black;
            // Inside the padding: the plate at 0.86 over the background; on the text: the ink.
            expectColor(out, int(layout->frame.minX() + 2), int(layout->frame.midY()),
                        blend(plate, 0.86, QColor(128, 128, 128)));
            // Real glyphs may leave a gap at the frame's centre; the solid box of the fixed shaper
            // cannot.
            if (shaper == &fixedText)
                expectColor(out, int(layout->frame.midX()), int(layout->frame.midY()), color(ink));
        }
    }

    // Without a plate a soft dark shadow surrounds the text.
    Markup bare = mark(MarkupTool::text, InkColor::white, 3, {{20, 20}});
    bare.text = QStringLiteral("abcd");
    const QImage white =
        ImagePipeline::render(filled(200, 100, Qt::white), std::vector<Markup>{bare}, fixedText);
    const auto layout = MarkupTextLayout::make(bare, Rect(0, 0, 200, 100), fixedText);
    // White ink cannot darken a white image, so a value below 230 beside the frame must be shadow.
    // Twenty pixels out it must have faded completely.
    EXPECT_LT(white.pixelColor(int(layout->frame.maxX()) + 1, int(layout->frame.midY())).red(), 230);
    EXPECT_EQ(white.pixelColor(int(layout->frame.maxX()) + 20, int(layout->frame.midY())).red(), 255);
}

TEST(ImagePipeline, BadgesDigitsAndShrinking)
{
    const QImage white = filled(100, 100, Qt::white);
    // A 27-pixel badge showing 100: the digits box is shrunk to 72 % of the width (19.44).
    for (InkColor ink : {InkColor::black, InkColor::red}) {
        const QImage out = ImagePipeline::render(
            white, std::vector<Markup>{mark(MarkupTool::step, ink, 3, {{50, 50}}, std::nullopt, 100)},
            fixedText);
        // Digits are white on a black badge and near-black on a red one.
        const QColor digits = ink == InkColor::black ? QColor(Qt::white) : QColor(20, 26, 33);
        expectColor(out, 50, 50, digits, 3);
        // The shrunk digits box spans columns 40.28 to 59.72, so column 42 is still digits. The
        // two probes after this lie above the box but within the badge, whose top is at 36.5.
        expectColor(out, 42, 50, digits, 3);
        expectColor(out, 44, 41, color(ink), 3);
        expectColor(out, 50, 40, color(ink), 3);
        expectColor(out, 50, 70, Qt::white, 0);
    }
    // No number, no badge.
    const QImage none = ImagePipeline::render(
        white, std::vector<Markup>{mark(MarkupTool::step, InkColor::red, 3, {{50, 50}})});
    EXPECT_TRUE(samePixels(none, white));
}

TEST(ImagePipeline, StepPathsDrawConnectorsUnderBadges)
{
    const QImage white = filled(200, 60, Qt::white);
    const QImage out =
        ImagePipeline::render(white,
                              std::vector<Markup>{mark(MarkupTool::stepPath, InkColor::blue, 2,
                                                       {{20, 30}, {180, 30}}, std::nullopt, 1)},
                              fixedText);
    expectColor(out, 100, 30, color(InkColor::blue)); // the connector
    expectColor(out, 100, 40, Qt::white, 0);
    // The connector starts at this badge's centre. Finding the digit colour here shows that the
    // badge was painted after it.
    expectColor(out, 20, 30, QColor(20, 26, 33), 3); // digits on top
    expectColor(out, 180 - 12, 30, color(InkColor::blue), 3);
}

TEST(ImagePipeline, DamagedMarksNeverCrashAndDrawWhatIsVisible)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage white = filled(80, 60, Qt::white);
    std::vector<Markup> marks;
    // Each tool is combined with each damaged width, and the points include one so large that sums
    // and products of coordinates can overflow.
    for (MarkupTool tool : EnumCases<MarkupTool>::all) {
        for (double width : {1e300, -50.0, 0.0, inf, nan, 1e-9}) {
            Markup m =
                mark(tool, InkColor::red, width, {{-1e15, 3}, {40, 30}, {1e300, -1e300}}, std::nullopt, 1);
            m.text = QString(5000, QChar(0x6C49));
            marks.push_back(m);
            // push_back stored a copy, so changing m now adds a second variant. For tools that are
            // neither lines nor shapes, this style does not belong to them and must be tolerated.
            m.style = tool == MarkupTool::line ? MarkupStyle::line(true)
                                               : MarkupStyle::shape(MarkupShape::oval, false);
            marks.push_back(m);
        }
    }
    const QImage out = ImagePipeline::render(white, marks);
    // With so many marks on top of each other no pixel can be predicted; the test is that
    // rendering ends and keeps the size.
    EXPECT_EQ(out.size(), white.size());

    // The same marks in views zoomed far in and far out.
    for (double zoom : {1e7, 1e-7}) {
        QImage view = filled(64, 48, Qt::white);
        // Declared after the view, the painter is destroyed first and so ends while its image
        // still exists.
        QPainter painter(&view);
        painter.scale(zoom, zoom);
        ImagePipeline::draw(white, marks, painter);
    }

    // A line to a point far outside still shows its visible part, dashes included.
    const QImage far = ImagePipeline::render(
        white, std::vector<Markup>{mark(MarkupTool::line, InkColor::blue, 2, {{0, 10}, {1e12, 10}}),
                                   mark(MarkupTool::pen, InkColor::blue, 2, {{-1e13, 40}, {1e13, 40}})});
    // A line of width 2 around y = 10 covers rows 9 and 10 fully, so the probe sees the plain ink
    // if the visible part survives.
    expectColor(far, 60, 10, color(InkColor::blue));
    expectColor(far, 60, 40, color(InkColor::blue));
}

TEST(ImagePipeline, RealTextLines)
{
    // Trailing spaces count in the width; sizes scale linearly from one shaping.
    const TextShaper& shaper = TextShaper::standard();
    const auto a = shaper.line(QStringLiteral("截图 a"), TextFace::regular, 20);
    const auto spaced = shaper.line(QStringLiteral("截图 a  "), TextFace::regular, 20);
    const auto big = shaper.line(QStringLiteral("截图 a"), TextFace::regular, 40.5);
    EXPECT_GT(a->width(), 20);
    EXPECT_GT(spaced->width(), a->width() + 5);
    // Width and ascent must scale by exactly 40.5 / 20; font metrics rounded separately for each
    // size would miss this tolerance.
    EXPECT_NEAR(big->width(), a->width() * 40.5 / 20, 1e-6);
    EXPECT_NEAR(big->ascent(), a->ascent() * 40.5 / 20, 1e-6);
    EXPECT_GT(a->descent(), 0);
    // Out-of-range sizes are clamped before they reach a font.
    EXPECT_NEAR(shaper.line(QStringLiteral("a"), TextFace::regular, 1e308)->width(),
                shaper.line(QStringLiteral("a"), TextFace::regular, TextShaper::maximumSize)->width(), 1e-6);
    // NaN cannot be ordered, so a plain clamp might let it through; the line must still get a
    // usable size.
    EXPECT_GT(shaper.line(QStringLiteral("a"), TextFace::regular, std::nan(""))->width(), 0);

    // Badge digits sit centred: the ink of "8" is balanced around the badge centre.
    const QImage out =
        ImagePipeline::render(filled(100, 100, Qt::white),
                              std::vector<Markup>{mark(MarkupTool::step, InkColor::black, 6, {{50, 50}},
                                                       MarkupStyle::badge(MarkupShape::rectangle), 8)});
    // These start values mean that no digit pixel has been found yet; the scan narrows them to the
    // first and last bright row.
    int top = 100, bottom = -1;
    for (int y = 0; y < 100; ++y) {
        for (int x = 40; x < 60; ++x) {
            // White digits are the bright pixels on the black badge. The row limits keep the white
            // background above and below the badge out of the count.
            if (out.pixelColor(x, y).red() > 200 && out.pixelColor(x, y).blue() > 200 && y > 30 && y < 70) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Needed before the average: with no digit found, (100 - 1) / 2 = 49.5 would pass the next
    // check.
    ASSERT_GE(bottom, top);
    EXPECT_NEAR((top + bottom) / 2.0, 50, 2);
}

TEST(ImagePipeline, PixelRect)
{
    const QImage image = filled(200, 200, Qt::white);
    // The image has two pixels per view unit. The box runs from 20.4 to 30.4 across and 21.4 to
    // 31.4 down, and is widened to whole pixels: 20 … 31 and 21 … 32, so 11 each way.
    EXPECT_EQ(ImagePipeline::pixelRect(Rect(10.2, 10.7, 5, 5), Size(100, 100), image), Rect(20, 21, 11, 11));
    // Scaled, this runs from 180 to 280 and is cut at the image's edge, 200, leaving 20.
    EXPECT_EQ(ImagePipeline::pixelRect(Rect(90, 90, 50, 50), Size(100, 100), image), Rect(180, 180, 20, 20));
    EXPECT_TRUE(ImagePipeline::pixelRect(Rect(300, 300, 5, 5), Size(100, 100), image).isNull());
    EXPECT_TRUE(ImagePipeline::pixelRect(Rect(10, 10, 5, 5), Size(0, 100), image).isNull());
    EXPECT_TRUE(ImagePipeline::pixelRect(Rect(10, 10, 5, 5), Size(100, -1), image).isNull());
    // The size is positive, but 200 / 1e-320 overflows to infinity, so checking the sign alone
    // would not be enough.
    EXPECT_TRUE(ImagePipeline::pixelRect(Rect(10, 10, 5, 5), Size(1e-320, 100), image).isNull());
}

TEST(ImagePipeline, HiDpiPaintersDrawInDevicePixels)
{
    // A view with two device pixels per point: strokes and text land at doubled positions.
    QImage view = filled(200, 120, Qt::white);
    view.setDevicePixelRatio(2);
    Markup label = mark(MarkupTool::text, InkColor::red, 1, {{10, 30}});
    label.text = QStringLiteral("abcd"); // a 24 × 12 box: font 12, ascent 9.6
    QPainter painter(&view);
    const Rect bounds(0, 0, 100, 60);
    ImagePipeline::drawMark(mark(MarkupTool::pen, InkColor::blue, 2, {{5, 10}, {45, 10}, {45, 11}}), view,
                            bounds, painter);
    ImagePipeline::drawMark(label, view, bounds, painter, fixedText);
    ImagePipeline::drawMark(mark(MarkupTool::step, InkColor::red, 1, {{70, 30}}, std::nullopt, 3), view,
                            bounds, painter);
    painter.end();
    // Probes are in device pixels. The badge's centre is at (140, 60) and its half height is 9
    // points, or 18 pixels, so it covers rows 42 to 78: row 46 is inside and 36 outside.
    expectColor(view, 140, 46, color(InkColor::red)); // the badge, 18 points across
    expectColor(view, 140, 36, Qt::white, 0);
    // The stroke at y = 10 is 2 points wide, which makes device rows 18 to 22; row 26 is clear of
    // it.
    expectColor(view, 50, 20, color(InkColor::blue));
    expectColor(view, 50, 26, Qt::white, 0);
    expectColor(view, 40, 70, color(InkColor::red)); // logical (20, 35)
    expectColor(view, 40, 104, Qt::white, 0);        // below the box and its shadow
}

// A white text mark on white: only its shadow shows. Painted by a widget placed inside its
// window, as the editor's stage lies below the header and the tool row.
class ShadowedTextView : public QWidget {
public:
    ShadowedTextView(const TextShaper& shaper, QWidget* parent) : QWidget(parent), shaper_(shaper)
    {
        label.text = QStringLiteral("abcd");
    }
    // Public so that the test can lay out the same mark and find the text's frame.
    Markup label = mark(MarkupTool::text, InkColor::white, 3, {{40, 30}});

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        // The mark's bounds are the widget's own area, not the window's. A null image is enough
        // here because the text mark needs no source pixels.
        ImagePipeline::drawMark(label, QImage(), Rect(0, 0, width(), height()), painter, shaper_);
    }

private:
    // Held by reference, so the shaper must outlive the widget.
    const TextShaper& shaper_;
};

TEST(ImagePipeline, TextShadowsStayUnderTheirTextWhereverTheViewLies)
{
    // The centre of the darkening, weighted by how dark each pixel is, and its amount.
    struct Centre {
        QPointF at;
        double mass = 0;
    };
    // Adds up darkness times position and divides by the total. Pixel centres are used, so a
    // single black pixel at (3, 4) gives the centre (3.5, 4.5) and a mass of 255.
    auto darkening = [](const QImage& shown) {
        Centre c;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const double dark = 255 - qGray(shown.pixel(x, y));
                c.mass += dark;
                c.at += dark * QPointF(x + 0.5, y + 0.5);
            }
        // A wholly white picture has no centre; skipping the division leaves it at (0, 0) with
        // mass 0.
        if (c.mass > 0)
            c.at /= c.mass;
        return c;
    };
    for (const TextShaper* shaper : {static_cast<const TextShaper*>(&fixedText), &TextShaper::standard()}) {
        std::optional<Centre> atOrigin;
        // The zero offset has to come first: it sets the reference the other two are measured
        // against.
        for (const QPoint offset : {QPoint(0, 0), QPoint(0, 106), QPoint(37, 50)}) {
            QWidget window;
            window.setFixedSize(400, 320);
            window.setAutoFillBackground(true);
            // White around the view has zero darkness, so the rest of the window adds nothing to
            // the mass or the centre.
            window.setPalette(QPalette(Qt::white));
            // The window is the parent and deletes the view at the end of each round.
            auto* view = new ShadowedTextView(*shaper, &window);
            view->setGeometry(QRect(offset, QSize(200, 100)));
            // grab() paints the window with its child into a pixmap without showing it, so the
            // view is drawn at its offset within a larger surface.
            const Centre c = darkening(window.grab().toImage());
            const std::string where =
                "view at " + std::to_string(offset.x()) + "," + std::to_string(offset.y()) +
                (shaper == &fixedText ? ", drawn directly" : ", drawn from a kept image");
            if (!atOrigin) {
                // The text's own place: at the window's corner the view's and the window's
                // pixels are the same.
                const auto layout = MarkupTextLayout::make(view->label, Rect(0, 0, 200, 100), *shaper);
                ASSERT_TRUE(layout);
                // This equals 50 fully black pixels. A fainter result would mean there is hardly
                // any shadow, and its centre would prove nothing.
                ASSERT_GT(c.mass, 255 * 50) << where;
                EXPECT_TRUE(layout->frame.toQt().contains(c.at)) << where;
                atOrigin = c;
                continue;
            }
            // An equal mass shows that the shadow is neither cut off nor drawn twice; the next two
            // checks show that it moved exactly with the view. At offset (0, 106) the centre must
            // lie 106 lower.
            EXPECT_NEAR(c.mass, atOrigin->mass, 0.02 * atOrigin->mass) << where;
            EXPECT_NEAR(c.at.x(), atOrigin->at.x() + offset.x(), 0.5) << where;
            EXPECT_NEAR(c.at.y(), atOrigin->at.y() + offset.y(), 0.5) << where;
        }
    }
}

TEST(ImagePipeline, RepeatedTextDrawsTheSame)
{
    // Unchanged text marks are drawn again from their kept image; a new ink is a new image.
    Markup label = mark(MarkupTool::text, InkColor::amber, 3, {{12.25, 20.5}});
    label.text = QStringLiteral("截图标注 · 发布前检查");
    const QImage gray = filled(300, 80, QColor(90, 90, 90));
    const QImage first = ImagePipeline::render(gray, std::vector<Markup>{label});
    const QImage second = ImagePipeline::render(gray, std::vector<Markup>{label});
    EXPECT_TRUE(samePixels(first, second));
    // Two results without text would also match each other, so the text must be seen to change the
    // gray.
    EXPECT_FALSE(samePixels(first, gray));
    label.ink = InkColor::blue;
    EXPECT_FALSE(samePixels(first, ImagePipeline::render(gray, std::vector<Markup>{label})));
}

TEST(ImagePipeline, KeptStrokesFollowClipAndPlacement)
{
    // A stroke's coverage is kept between calls; another clip or position must not reuse it.
    const std::vector<Markup> marks{
        mark(MarkupTool::pen, InkColor::red, 3, {{5, 10}, {60, 40}, {110, 12}, {150, 50}})};
    const QImage gray = filled(160, 60, QColor(90, 90, 90));
    // This render is the reference for both the clipped and the moved drawing below.
    const QImage first = ImagePipeline::render(gray, marks);
    EXPECT_FALSE(samePixels(first, gray));
    EXPECT_TRUE(samePixels(ImagePipeline::render(gray, marks), first));

    QImage clipped = gray.copy();
    QPainter painter(&clipped);
    // The stroke runs from column 5 to 150, so the clip cuts through it: the left half must match
    // the full render and the right half must stay gray.
    painter.setClipRect(0, 0, 80, 60);
    ImagePipeline::draw(gray, marks, painter);
    painter.end();
    EXPECT_TRUE(samePixels(clipped.copy(0, 0, 80, 60), first.copy(0, 0, 80, 60)));
    EXPECT_TRUE(samePixels(clipped.copy(80, 0, 80, 60), gray.copy(80, 0, 80, 60)));

    QImage moved = filled(180, 60, QColor(90, 90, 90));
    // begin() resets the painter's state, so the clip from the first drawing does not carry over.
    painter.begin(&moved);
    // A shift by whole pixels keeps the antialiased edges the same, which allows an exact
    // comparison.
    painter.translate(20, 0);
    ImagePipeline::draw(gray, marks, painter);
    painter.end();
    EXPECT_TRUE(samePixels(moved.copy(20, 0, 160, 60), first));
}

TEST(ImagePipeline, RendersOnWorkerThreadsAsOnTheMainThread)
{
    // Each thread shapes its own lines; kept images are shared between threads.
    std::vector<Markup> marks{mark(MarkupTool::step, InkColor::mint, 3, {{40, 40}}, std::nullopt, 7),
                              mark(MarkupTool::pen, InkColor::red, 3, {{5, 70}, {60, 75}, {120, 70}})};
    Markup label = mark(MarkupTool::text, InkColor::white, 2, {{70, 20}}, MarkupStyle::text(false));
    label.text = QStringLiteral("线程 thread");
    marks.push_back(label);
    const QImage image = ramp(160, 90);
    // Rendered before the workers start, so their results are held against a finished image from
    // this thread.
    const QImage expected = ImagePipeline::render(image, marks);
    // Sized in advance: each worker assigns its own element and the vector never grows, so the
    // writes need no lock.
    std::vector<QImage> results(4);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop goes on changing it; the other captures are
    // references that stay valid until the joins.
    for (std::size_t i = 0; i < results.size(); ++i)
        workers.emplace_back([&, i] { results[i] = ImagePipeline::render(image, marks); });
    // Joining makes the results visible to this thread, and a std::thread destroyed while still
    // joinable would end the program.
    for (std::thread& worker : workers)
        worker.join();
    for (const QImage& result : results)
        EXPECT_TRUE(samePixels(result, expected));
}

TEST(ImagePipeline, OvalsReachingFarOutsideTheImageAreTheTrueEllipse)
{
    // Pixels clearly inside or outside the true ellipse (or, stroked, its band) must be ink or
    // untouched, and hit-testing must say the same of them.
    const QImage white = filled(100, 100, Qt::white);
    const QColor blue = color(InkColor::blue);
    const Rect bounds(0, 0, 100, 100);
    const double strokeWidth = 6;
    const double margin = 1.5; // antialiased edges
    struct Case {
        const char* name;
        Point from;
        Point to;
    };
    // The first two have centres far to the left, so just the right end of a very flat oval is
    // visible. In the last the outline is nowhere near the image: filled, the whole image is ink;
    // stroked, none of it is.
    const Case cases[] = {
        {"right end of a long oval", {-3000, 0}, {100, 100}},
        {"right end of a far longer one", {-1e9, 0}, {100, 100}},
        {"a box corner inside", {-80, -80}, {80, 80}},
        {"wholly inside", {10, 20}, {90, 70}},
        {"the image inside", {-500, -500}, {600, 600}},
    };
    for (const Case& c : cases) {
        for (const bool filledShape : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (filledShape ? ", filled" : ", stroked"));
            const Markup oval = mark(MarkupTool::rectangle, InkColor::blue, strokeWidth, {c.from, c.to},
                                     MarkupStyle::shape(MarkupShape::oval, filledShape));
            const QImage out = ImagePipeline::render(white, std::vector<Markup>{oval});
            // Takes the same bounds as the image, so that hit-testing and drawing are judged on
            // the same shape.
            const auto outline = geometry(oval, bounds);
            ASSERT_TRUE(outline);
            const Rect r = spannedRect(oval);
            int wrongPixels = 0;
            int wrongHits = 0;
            std::string first;
            for (int y = 0; y < 100; ++y) {
                for (int x = 0; x < 100; ++x) {
                    const double px = x + 0.5;
                    const double py = y + 0.5;
                    const double d =
                        distanceToEllipse(r.midX(), r.midY(), r.width() / 2, r.height() / 2, px, py);
                    // Scaled by the half axes, the ellipse becomes a unit circle, which makes the
                    // inside test independent of the distance function.
                    const double u = (px - r.midX()) / (r.width() / 2);
                    const double v = (py - r.midY()) / (r.height() / 2);
                    const bool inside = u * u + v * v <= 1;
                    bool ink = false;
                    if (filledShape) {
                        // Pixels near the outline are partly covered and have no single expected
                        // colour, so they are left out.
                        if (d < margin)
                            continue;
                        ink = inside;
                    } else {
                        // The stroke reaches 3 to each side of the outline. Pixels from 1.5 to 4.5
                        // away are mostly skipped as edge; nearer ones must be ink and farther
                        // ones white.
                        if (std::abs(d - strokeWidth / 2) < margin)
                            continue;
                        ink = d < strokeWidth / 2;
                    }
                    const QColor expected = ink ? blue : QColor(Qt::white);
                    const QColor actual = out.pixelColor(x, y);
                    // Mismatches are counted and the first one remembered, since a separate
                    // failure for each of 10,000 pixels would bury the cause.
                    if (std::abs(actual.red() - expected.red()) > 2 ||
                        std::abs(actual.green() - expected.green()) > 2 ||
                        std::abs(actual.blue() - expected.blue()) > 2) {
                        if (first.empty())
                            first = std::to_string(x) + "," + std::to_string(y);
                        ++wrongPixels;
                    }
                    // With a tolerance of 0 a hit must agree with the painted ink at the pixel's
                    // centre.
                    if (outline->hits({px, py}, 0) != ink)
                        ++wrongHits;
                }
            }
            EXPECT_EQ(wrongPixels, 0) << "first at " << first;
            EXPECT_EQ(wrongHits, 0);
        }
    }
}
