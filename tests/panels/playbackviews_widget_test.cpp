#include "capture/media/gifencoder.h"
#include "capture/media/videoencoder.h"
#include "kit/toolbaricon.h"
#include "mediafixtures.h"
#include "panels/playbackviews.h"
#include "support/standarderror.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMediaPlayer>
#include <QMovie>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using namespace kelvaro;
using kelvaro::test::filled;
using kelvaro::test::mediaBackendChosen;

#if defined(__SANITIZE_ADDRESS__)
// FFmpeg's libraries keep no frame pointers: only full unwinding shows that a leak inside Qt's
// media plugin is the plugin's own (scripts/lsan.supp names it).
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

namespace {

bool near(QColor a, QColor b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A flat colour survives H.264 within a few levels; a wrong matrix moves red or blue by 20 and
// more.
constexpr int kMovieTolerance = 12;

QColor centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Three flat frames, 0.2 s each, red, green and blue.
QByteArray threeColourGIF(QSize size = {64, 48})
{
    std::vector<TimedImage> frames{
        {filled(size, Qt::red), 0}, {filled(size, Qt::green), 0.2}, {filled(size, Qt::blue), 0.4}};
    return GIFEncoder::encode(frames, 0.6).data;
}

class WidgetPlayback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mediaBackendChosen); }
};

TEST_F(WidgetPlayback, TheGIFViewAnimatesEveryFrameFittedIntoItsFrame)
{
    QWidget host;
    host.resize(300, 120);
    AnimatedGIFView view(&host);
    view.setGeometry(host.rect());
    host.show();
    view.setData(threeColourGIF());
    ASSERT_NE(view.movie(), nullptr);
    EXPECT_EQ(view.accessibleName(), "GIF 动画预览");
    // 64 × 48 into 300 × 120: enlarged to 160 × 120, centred.
    EXPECT_EQ(view.imageRect(), QRectF(70, 0, 160, 120));

    std::set<QRgb> seen;
    QObject::connect(&view, &AnimatedGIFView::frameShown, &view, [&] {
        const QColor c = centre(view.grab().toImage());
        for (QColor expected : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
            if (near(c, expected))
                seen.insert(expected.rgb());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 3; }, 10000)) << seen.size() << " colours seen";
}

TEST_F(WidgetPlayback, TheGIFViewReloadsOnlyWhenTheBytesChange)
{
    AnimatedGIFView view;
    view.resize(100, 100);
    const QByteArray first = threeColourGIF();
    view.setData(first);
    QPointer<QMovie> playing = view.movie();
    ASSERT_TRUE(playing);
    view.setData(QByteArray(first)); // equal bytes, another buffer
    EXPECT_EQ(view.movie(), playing.data()) << "the running animation is kept";

    const QByteArray second = threeColourGIF({32, 32});
    view.setData(second);
    EXPECT_FALSE(playing) << "new bytes replace the animation at once";
    ASSERT_NE(view.movie(), nullptr);
    EXPECT_EQ(view.data(), second);

    view.setData("not a picture");
    EXPECT_EQ(view.movie(), nullptr);
    EXPECT_TRUE(view.imageRect().isNull());
}

// A short movie: half a second of red, then blue, both away from the primaries' clipping.
std::shared_ptr<VideoFile> redThenBlue()
{
    VideoEncoder encoder(64, 48);
    for (int i = 0; i < 30; ++i)
        encoder.append(filled({64, 48}, i < 15 ? QColor(0xd0, 0x30, 0x30) : QColor(0x33, 0x66, 0xcc)),
                       i / 30.0);
    return encoder.finish(1.0).file;
}

TEST_F(WidgetPlayback, TheMP4ViewOpensPausedOnItsFirstFrameAndPlaysWhenAsked)
{
    if (!VideoPlaybackView::canDecodeH264())
        GTEST_SKIP() << "no H.264 decoder in this media backend";
    const std::shared_ptr<VideoFile> file = redThenBlue();
    VideoPlaybackView view(file->path());
    view.resize(320, 240);
    view.show();
    EXPECT_EQ(view.accessibleName(), "MP4 视频预览");
    ASSERT_NE(view.player(), nullptr);
    QSignalSpy shown(&view, &VideoPlaybackView::frameShown);
    ASSERT_TRUE(shown.wait(10000)) << view.problem().value_or("no frame").toStdString();
    EXPECT_TRUE(near(centre(view.currentFrame()), QColor(0xd0, 0x30, 0x30), kMovieTolerance));
    EXPECT_FALSE(view.isPlaying());
    EXPECT_EQ(view.player()->position(), 0);
    EXPECT_EQ(view.playButton()->title(), "播放");

    view.play();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return near(centre(view.currentFrame()), QColor(0x33, 0x66, 0xcc), kMovieTolerance); }, 10000));
    EXPECT_FALSE(view.problem());
}

// Finding its decoder, the player tries every hardware device FFmpeg knows, and each library
// on the way (Qt's backend, FFmpeg, libva, libvdpau) had its say about those missing here: a
// dozen lines in the terminal for every preview. Our own warnings still get through.
TEST_F(WidgetPlayback, TheMP4PreviewKeepsTheDecoderSearchOutOfTheTerminal)
{
    if (!VideoPlaybackView::canDecodeH264())
        GTEST_SKIP() << "no H.264 decoder in this media backend";
    const std::shared_ptr<VideoFile> file = redThenBlue();
    bool shown = false;
    const QString printed = QString::fromLocal8Bit(test::standardErrorOf([&] {
        VideoPlaybackView view(file->path());
        view.resize(320, 240);
        view.show();
        qWarning("kelvaro: a warning of our own");
        QSignalSpy frame(&view, &VideoPlaybackView::frameShown);
        shown = frame.wait(10000);
    }));
    ASSERT_TRUE(shown) << printed.toStdString();
    EXPECT_TRUE(printed.contains("kelvaro: a warning of our own\n")) << printed.toStdString();
    for (const char* probe : {"HW", "hw context", "listing codecs", "VDPAU", "libva"})
        EXPECT_FALSE(printed.contains(QLatin1String(probe), Qt::CaseInsensitive)) << printed.toStdString();
}

TEST_F(WidgetPlayback, AnUnreadableMovieSaysSoInsteadOfShowingNothing)
{
    QTemporaryDir folder;
    QFile broken(folder.filePath("broken.mp4"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, 'x'));
    broken.close();

    VideoPlaybackView view(broken.fileName());
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.problem().has_value(); }, 10000));
    EXPECT_FALSE(view.playButton()->isVisible());
    EXPECT_TRUE(view.currentFrame().isNull());
}

} // namespace
