// Renders the recording review of a GIF and of an MP4, light and dark, into one PNG sheet.
#include "capture/media/gifencoder.h"
#include "capture/media/videoencoder.h"
#include "kit/palette.h"
#include "offscreen.h"
#include "panels/playbackviews.h"
#include "panels/recordingreview.h"
#include "platform/mediabackend.h"
#include "screenshotimage.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

using namespace kelvaro;

namespace {

// Encodes one synthetic scrolling recording twice, as a GIF and as a video, and shows each in a
// real RecordingReview panel. The same screenshot-like desktop image supplies the recorded frames
// and, later, the backdrops behind the panels. Panels are rendered one after another into images,
// because the appearance mode is set globally for each, and are then composed into a single sheet
// that the callback hands to runSheet.
constexpr int kFrames = 24;
const QSize kRecorded(640, 360);

// A recording of a window scrolling: crops of the screenshot moving down.
std::vector<QImage> scrollingFrames(const QImage& desktop)
{
    std::vector<QImage> frames;
    // With 24 frames the crop's top runs from 260 to 467, so its 1280×720 area ends at y 1187,
    // inside the 1440-pixel desktop. Each step of 9 desktop pixels is 4.5 recorded pixels.
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(desktop.copy(QRect(QPoint(700, 260 + i * 9), kRecorded * 2))
                             .scaled(kRecorded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return frames;
}

// Runs the event loop until `signal` fires once or a few seconds pass.
template <typename Object, typename Signal> void waitFor(Object* object, Signal signal)
{
    // Only a signal emitted after the connection ends the wait early; one that fired before costs
    // the full five seconds. A timeout looks the same to the caller as success.
    QEventLoop loop;
    QObject::connect(object, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

// The panel alone on a transparent canvas at the screen's scale.
QImage panelImage(const RecordingMedia& media, AppearanceMode mode, const std::optional<QString>& message,
                  bool busy)
{
    Palette::setMode(mode);
    QScreen* screen = QGuiApplication::primaryScreen();
    RecordingReview review(media, QStringLiteral("终端"), screen, Rect(200, 120, 640, 360));
    review.state()->setMessage(message);
    review.state()->setBusy(busy);
    review.show();
    // A video frame that has already arrived, or a reported problem, skips the wait, since the
    // signal might not come again. A GIF is given three further frames, each with its own time
    // limit.
    if (auto* video = qobject_cast<VideoPlaybackView*>(review.view()->mediaView())) {
        if (video->currentFrame().isNull() && !video->problem())
            waitFor(video, &VideoPlaybackView::frameShown);
    } else if (auto* gif = qobject_cast<AnimatedGIFView*>(review.view()->mediaView())) {
        for (int i = 0; i < 3; ++i)
            waitFor(gif, &AnimatedGIFView::frameShown);
    }
    QApplication::processEvents();
    const double s = screen->devicePixelRatio();
    QImage image(review.panel()->size() * s, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(s);
    // A new QImage holds undefined pixels. DrawChildren without DrawWindowBackground then leaves
    // whatever the panel does not paint transparent.
    image.fill(Qt::transparent);
    review.view()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    setUpMediaBackend();
    return bench::runSheet(
        argc, argv, "recording_review_sheet.png", [](const QTemporaryDir&, const QString&) {
            const QImage desktop = bench::screenshotLikeImage(2560, 1440);
            const std::vector<QImage> frames = scrollingFrames(desktop);
            std::vector<TimedImage> timed;
            VideoEncoder encoder(kRecorded.width(), kRecorded.height());
            for (int i = 0; i < kFrames; ++i) {
                // Both encoders get the same times, 0 to 2.875 seconds. The closing time of 3.0
                // lies one step of 0.125 after the last frame.
                timed.push_back({frames[size_t(i)], i / 8.0});
                encoder.append(frames[size_t(i)], i / 8.0);
            }
            const RecordingMedia gif(GIFEncoder::encode(timed, kFrames / 8.0));
            const RecordingMedia video(encoder.finish(kFrames / 8.0));

            struct Cell {
                const RecordingMedia* media;
                AppearanceMode mode;
                std::optional<QString> message;
                bool busy;
            };
            // The order fixes the layout below: even indexes are light and go left, odd ones are
            // dark and go right; the first two form the GIF row.
            const std::vector<Cell> cells{
                {&gif, AppearanceMode::light, std::nullopt, false},
                {&gif, AppearanceMode::dark, QStringLiteral("无法写入剪贴板，请再试一次。"), false},
                {&video, AppearanceMode::light, std::nullopt, false},
                {&video, AppearanceMode::dark, std::nullopt, true},
            };
            std::vector<QImage> panels;
            for (const Cell& c : cells)
                panels.push_back(panelImage(*c.media, c.mode, c.message, c.busy));

            // Two columns (light, dark), two rows (GIF, MP4), each panel on a piece of the desktop.
            const QSize panel = panels.front().size();
            const int margin = 72;
            const QSize cell(panel.width() + 2 * margin, panel.height() + 2 * margin);
            QImage sheet(cell.width() * 2, cell.height() * 2, QImage::Format_RGB32);
            // The sheet is not filled first, as the four cells tile it completely.
            QPainter p(&sheet);
            p.setRenderHint(QPainter::Antialiasing);
            for (int i = 0; i < 4; ++i) {
                const QPoint origin((i % 2) * cell.width(), (i / 2) * cell.height());
                QImage backdrop = desktop.copy(QRect(QPoint(180 + (i % 2) * 900, 700 + (i / 2) * 200), cell));
                if (i % 2)
                    QPainter(&backdrop).fillRect(backdrop.rect(), QColor(0, 0, 0, 110));
                p.drawImage(origin, backdrop);
                QImage shown = panels[size_t(i)];
                // At a ratio of 2 the painter would draw the panel at half size; a ratio of 1
                // copies it pixel for pixel, matching the cell size, which is in pixels.
                shown.setDevicePixelRatio(1);
                p.drawImage(origin + QPoint(margin, margin), shown);
            }
            // The painter must let go of the sheet before the return, which happens ahead of p's
            // destructor.
            p.end();
            return sheet;
        });
}
