// Renders the quick review overlay, light and dark, into one PNG sheet.
#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"
#include "review/quickcapturereview.h"

#include "kit/palette.h"
#include "marks.h"
#include "offscreen.h"
#include "screenshotimage.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

using namespace kelvaro;
using bench::mark;

namespace {

// One mark of each of several kinds, placed by fractions of the selection `sel` in image pixels.
// Lengths are multiplied by the scale `s`, so the marks look equally large in points on any
// screen.
std::vector<Markup> sampleMarks(const Rect& sel, double s)
{
    auto at = [&](double fx, double fy) {
        return Point(sel.minX() + fx * sel.width(), sel.minY() + fy * sel.height());
    };
    std::vector<Markup> marks;
    marks.push_back(mark(MarkupTool::rectangle, InkColor::red, 3 * s, {at(0.06, 0.1), at(0.42, 0.34)},
                         MarkupStyle::shape(MarkupShape::rectangle, false)));
    marks.push_back(mark(MarkupTool::arrow, InkColor::red, 3 * s, {at(0.62, 0.62), at(0.45, 0.38)},
                         MarkupStyle::arrow(ArrowHead::open)));
    Markup text =
        mark(MarkupTool::text, InkColor::red, 20 * s / 6.8, {at(0.6, 0.66)}, MarkupStyle::text(false));
    text.text = QStringLiteral("这里的按钮需要对齐");
    marks.push_back(text);
    Markup step = mark(MarkupTool::step, InkColor::blue, 27 * s / 9, {at(0.82, 0.16)},
                       MarkupStyle::badge(MarkupShape::oval));
    step.stepNumber = 1;
    marks.push_back(step);
    marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 14 * s / 5, {at(0.08, 0.74), at(0.34, 0.9)},
                         MarkupStyle::pixelation(14 * s)));
    marks.push_back(mark(MarkupTool::highlight, InkColor::amber, 12 * s / 4.5,
                         {at(0.55, 0.86), at(0.92, 0.86)}, MarkupStyle::highlighter(0.34)));
    return marks;
}

// Where the toolbar and its message ended up, in device pixels.
QRect toolbarArea;

// Builds a review, shows it, renders it into an image and lets it go again on return. It also
// leaves two things behind: the palette mode and toolbarArea, both overwritten by the next call.
QImage overlay(QScreen* screen, const QImage& picture, AppearanceMode mode, bool message)
{
    // Set before the review is built, so that everything it creates and paints already finds the
    // wanted appearance.
    Palette::setMode(mode);
    const QSize points = screen->geometry().size();
    const double s = screen->devicePixelRatio();
    QuickCaptureDraft d;
    d.image = picture;
    d.mode = CaptureMode::region;
    d.source = QStringLiteral("设计稿");
    d.imageFrame = Rect(0, 0, points.width(), points.height());
    // A fixed place in points, reaching to x = 1010 and y = 570, so the screen has to be larger
    // than that.
    d.selection = Rect(250, 150, 760, 420);
    d.allowsRecording = true;
    static FakeFocusHandback focus;
    QuickCaptureReview review(
        screen, d, std::nullopt, [](QuickCaptureAction) {}, focus);
    QuickCaptureCanvas* canvas = review.canvas();
    for (const Markup& m : sampleMarks(d.pixelRect(), s))
        canvas->append(m);
    canvas->select(MarkupTool::arrow);
    if (message)
        canvas->showError(QStringLiteral("无法写入剪贴板。"));
    review.show();
    // Lets the pending show and layout events run, so that the toolbar is in its place before it
    // is rendered and its geometry read.
    QApplication::processEvents();
    QImage image(points * s, QImage::Format_RGB32);
    image.setDevicePixelRatio(s);
    canvas->render(&image);
    // Widened by 40 points above and below to take in the message beside the bar.
    const QRect bar = canvas->toolbar()->geometry().adjusted(0, -40, 0, 40);
    // From points to pixels, as the crop is cut from the image by pixels: at scale 2 a bar at y =
    // 600 is found at 1200.
    toolbarArea = QRect(bar.topLeft() * s, bar.size() * s);
    image.setDevicePixelRatio(1); // placed pixel for pixel on the sheet
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runSheet(argc, argv, "review_sheet.png", [](const QTemporaryDir&, const QString& out) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
        const QImage picture = bench::screenshotLikeImage(pixels.width(), pixels.height());
        // The order matters: toolbarArea keeps what the second, dark call left, and both crops
        // below use it.
        const QImage light = overlay(screen, picture, AppearanceMode::light, false);
        const QImage dark = overlay(screen, picture, AppearanceMode::dark, true);

        // The two overlays stand one above the other with a gap of 16 pixels. A new QImage is
        // uninitialised, so the fill is what makes the gap white.
        QImage sheet(pixels.width(), pixels.height() * 2 + 16, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        p.drawImage(0, 0, light);
        p.drawImage(0, pixels.height() + 16, dark);
        p.end();
        // The toolbars at full size, light above dark.
        QImage detail(toolbarArea.width(), toolbarArea.height() * 2, QImage::Format_RGB32);
        // The painter was ended on the sheet first, as it can paint on only one image at a time.
        // This image needs no fill, because the two crops cover it entirely.
        p.begin(&detail);
        p.drawImage(0, 0, light.copy(toolbarArea));
        p.drawImage(0, toolbarArea.height(), dark.copy(toolbarArea));
        p.end();
        // Works on a copy, since `out` is const: a path ending in review_sheet.png gives one
        // ending in review_sheet-toolbar.png.
        QString detailName = out;
        detailName.replace(QStringLiteral(".png"), QStringLiteral("-toolbar.png"));
        detail.save(detailName);
        return sheet;
    });
}
