// Renders the markup editor window, light and dark, into one PNG sheet.
#include "review/editorfooter.h"
#include "review/editormodel.h"
#include "review/editorviewstate.h"
#include "review/editorwindow.h"

#include "documents/capturelibrary.h"
#include "kit/palette.h"
#include "marks.h"
#include "offscreen.h"
#include "platform/pasteboard.h"
#include "screenshotimage.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

using namespace kelvaro;
using bench::mark;

namespace {

std::vector<Markup> sampleMarks(QSize image)
{
    // Places are fractions of the picture, so the marks keep their layout at any size: at(0.06,
    // 0.12) on 1600×1000 is the pixel (96, 120).
    auto at = [&](double fx, double fy) { return Point(fx * image.width(), fy * image.height()); };
    // For a picture 1600 wide s is 2, so a width of 4 * s is 8 pixels.
    const double s = image.width() / 800.0; // widths as drawn with the capture shown at half size
    std::vector<Markup> marks;
    marks.push_back(mark(MarkupTool::rectangle, InkColor::red, 4 * s, {at(0.06, 0.12), at(0.40, 0.36)},
                         MarkupStyle::shape(MarkupShape::rectangle, false)));
    marks.push_back(mark(MarkupTool::arrow, InkColor::red, 4 * s, {at(0.60, 0.58), at(0.43, 0.39)},
                         MarkupStyle::arrow(ArrowHead::solid)));
    // This mark gets index 2, the one window() selects, so marks added before it would shift the
    // selection. From here on the width is divided by a figure that differs per tool: at s = 2 it
    // is 44 / 6.8, about 6.5, for the text and 28 / 5 = 5.6 for the mosaic.
    Markup text =
        mark(MarkupTool::text, InkColor::red, 22 * s / 6.8, {at(0.58, 0.62)}, MarkupStyle::text(false));
    text.text = QStringLiteral("这里的按钮需要对齐");
    marks.push_back(text);
    Markup step = mark(MarkupTool::step, InkColor::blue, 30 * s / 9, {at(0.82, 0.16)},
                       MarkupStyle::badge(MarkupShape::oval));
    // Set before push_back, which stores a copy.
    step.stepNumber = 1;
    marks.push_back(step);
    marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 14 * s / 5, {at(0.08, 0.72), at(0.34, 0.88)},
                         MarkupStyle::pixelation(14 * s)));
    marks.push_back(mark(MarkupTool::highlight, InkColor::amber, 14 * s / 4.5,
                         {at(0.55, 0.84), at(0.92, 0.84)}, MarkupStyle::highlighter(0.34)));
    return marks;
}

QImage window(CaptureLibrary& library, const CaptureRecord& record, const QImage& picture,
              AppearanceMode mode, bool withError)
{
    // The mode is global and stays set after the return, so each call sets its own before it
    // builds any widget.
    Palette::setMode(mode);
    EditorModel::Services services;
    services.pasteboard = std::make_shared<FakePasteboard>();
    EditorWindow w(record, picture, library, false, nullptr, std::move(services));
    // The window lives on the stack, so a close that deleted it would free memory that was never
    // allocated on its own.
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.resize(910, 640);
    // The two calls show different states: one an error message with the arrow tool chosen, the
    // other a selected mark.
    if (withError) {
        w.model().setTool(MarkupTool::arrow);
        w.model().show(QStringLiteral("无法写入剪贴板。"), true);
    } else {
        w.viewState().setSelectedMark(2);
    }
    w.show();
    // Delivers the pending layout and paint events, so the picture shows the settled window.
    QApplication::processEvents();
    return bench::widgetPicture(w, w.devicePixelRatioF(), QImage::Format_RGB32);
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runSheet(argc, argv, "editor_sheet.png", [](const QTemporaryDir& dir, const QString&) {
        // A capture of part of a desktop at 2 pixels per point, with a few marks of every kind.
        const QImage desktop = bench::screenshotLikeImage(2560, 1440);
        // 1600×1000 pixels are 800×500 points, which makes the scale in sampleMarks exactly 2.
        const QImage picture = desktop.copy(QRect(300, 200, 1600, 1000));
        // The library keeps its files in the temporary directory, so the sheet never touches real
        // captures.
        CaptureLibrary library(dir.filePath("Captures"), CaptureLibrary::Services{});
        const CaptureRecord record = library.addCapture(
            picture, CaptureMode::window, QStringLiteral("访达 — 设计稿"), sampleMarks(picture.size()));
        // The capture is still being written when addCapture returns. Waiting for events sleeps
        // between checks instead of spinning, and ends once nothing is left to write.
        while (!library.writing().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        const QImage light = window(library, record, picture, AppearanceMode::light, false);
        const QImage dark = window(library, record, picture, AppearanceMode::dark, true);
        // Both windows have the same size, so the light one's measures serve for both, with a gap
        // of 16 pixels between them.
        QImage sheet(light.width(), light.height() * 2 + 16, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and the gap is never painted over.
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        p.drawImage(0, 0, light);
        p.drawImage(0, light.height() + 16, dark);
        // The painter must let go of the sheet before it is returned.
        p.end();
        return sheet;
    });
}
