/*
 * Plays GIF data or an MP4 file inside a widget and draws the frames itself. For a GIF, setData()
 * feeds the bytes through a buffer to a QMovie, whose frame changes trigger repaints. For an MP4,
 * a QMediaPlayer sends frames to a video sink; takeFrame() turns them into RGB images and
 * paintEvent() draws the latest one. The position bar and the player are joined by signals in both
 * directions, with the bar ignoring reports while the user drags. The first error ends playback
 * for good: fail() stores a text that replaces the picture and the controls.
 */
#include "panels/playbackviews.h"

#include "capture/overlaystyle.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "platform/h264writer.h"
#include "platform/parallel.h"
#include "platform/stderrfilter.h"

#include <QBuffer>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvaro {

namespace {

constexpr double kRadius = 8;
constexpr int kControlsHeight = 30;
constexpr int kPlayButtonSize = 26;

// `image` fitted into `area` with its aspect kept, enlarged or reduced, centred.
QRectF fitted(QSizeF image, const QRectF& area)
{
    if (image.isEmpty() || area.isEmpty())
        return {};
    // The tighter side decides: a 400 × 200 image in a 300 × 300 area gets min(0.75, 1.5) = 0.75
    // and ends at 300 × 150, with 75 free above and below.
    const double s = std::min(area.width() / image.width(), area.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QString clockText(qint64 ms)
{
    ms = std::max<qint64>(0, ms);
    // Rounded to tenths before the split, so a carry reaches the minutes: 59960 ms becomes 600
    // tenths and reads 1:00.0, not 0:60.0.
    const qint64 tenths = (ms + 50) / 100;
    return QString::asprintf("%lld:%02lld.%lld", tenths / 600, (tenths / 10) % 60, tenths % 10);
}

} // namespace

// Qt's own conversion ignores the BT.709 tag on the CPU and shifts saturated colours in its
// shader, so a recording would not look like the screen it shows.
QImage rgbFromYUV420(const QVideoFrame& source, QImage reuse)
{
    QVideoFrame frame(source);
    // The layout is tested first, so a frame of another layout is never mapped and needs no
    // unmap() on this exit.
    if (frame.pixelFormat() != QVideoFrameFormat::Format_YUV420P || !frame.map(QVideoFrame::ReadOnly))
        return {};
    const int w = frame.width();
    const int h = frame.height();
    const QVideoFrameFormat format = frame.surfaceFormat();
    const bool bt601 = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT601;
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    // Coefficients in 16.16 fixed point: luma scale, V to red, U and V to green, U to blue.
    struct Matrix {
        double y, rv, gu, gv, bu;
    };
    // Limited range stretches luma 16 to 235 over 0 to 255, hence 1.164384 (255 / 219), and widens
    // the chroma factors by 255 / 224. Full range leaves luma as it is.
    const Matrix m = full ? (bt601 ? Matrix{1, 1.402, 0.344136, 0.714136, 1.772}
                                   : Matrix{1, 1.5748, 0.187324, 0.468124, 1.8556})
                          : (bt601 ? Matrix{1.164384, 1.596027, 0.391762, 0.812968, 2.017232}
                                   : Matrix{1.164384, 1.792741, 0.213249, 0.532909, 2.112402});
    // Per-level contributions in 16.16 fixed point, the rounding half folded into luma.
    auto fixed = [](double v) { return int(std::lround(v * 65536)); };
    const int yOffset = full ? 0 : 16;
    std::array<int, 256> luma{}, red{}, greenU{}, greenV{}, blue{};
    // One entry per 8-bit level, so a pixel costs look-ups and additions only. Chroma 128 is
    // neutral and adds 0; luma 235 in limited range gives 1.164384 × 219, about 255.
    for (int i = 0; i < 256; ++i) {
        luma[size_t(i)] = fixed(m.y * (i - yOffset)) + 32768;
        red[size_t(i)] = fixed(m.rv * (i - 128));
        greenU[size_t(i)] = fixed(m.gu * (i - 128));
        greenV[size_t(i)] = fixed(m.gv * (i - 128));
        blue[size_t(i)] = fixed(m.bu * (i - 128));
    }

    // Writing into the last frame's memory spares faulting in a fresh 8 MB on every frame.
    QImage image = std::move(reuse);
    // A shared image would be copied by scanLine() before the first write, old pixels and all, so
    // a fresh one is cheaper.
    if (image.size() != QSize(w, h) || image.format() != QImage::Format_RGB32 || !image.isDetached())
        image = QImage(w, h, QImage::Format_RGB32);
    // Covers a failed allocation as well as a frame without pixels. The frame is mapped by now, so
    // this exit has to unmap it.
    if (image.isNull() || w <= 0 || h <= 0) {
        frame.unmap();
        return {};
    }
    const uchar* yPlane = frame.bits(0);
    const uchar* uPlane = frame.bits(1);
    const uchar* vPlane = frame.bits(2);
    const int yStride = frame.bytesPerLine(0);
    const int uStride = frame.bytesPerLine(1);
    const int vStride = frame.bytesPerLine(2);
    // Adds chroma to luma, drops the 16 fraction bits and clamps, since strong colours can fall
    // outside 0 to 255. Green is subtracted because its factors are stored as positive numbers.
    auto pixel = [](int l, int r, int g, int b) {
        return 0xff000000u | uint(std::clamp((l + r) >> 16, 0, 255)) << 16 |
               uint(std::clamp((l - g) >> 16, 0, 255)) << 8 | uint(std::clamp((l + b) >> 16, 0, 255));
    };
    auto convertRows = [&](int from, int to) {
        for (int row = from; row < to; ++row) {
            const uchar* yRow = yPlane + qsizetype(row) * yStride;
            // Chroma has half the rows: luma rows 6 and 7 both read chroma row 3.
            const uchar* uRow = uPlane + qsizetype(row / 2) * uStride;
            const uchar* vRow = vPlane + qsizetype(row / 2) * vStride;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
            // Two pixels share one chroma sample.
            for (int x = 0; x < w; x += 2) {
                const int u = uRow[x / 2], v = vRow[x / 2];
                const int r = red[size_t(v)], g = greenU[size_t(u)] + greenV[size_t(v)], b = blue[size_t(u)];
                out[x] = pixel(luma[yRow[x]], r, g, b);
                if (x + 1 < w)
                    out[x + 1] = pixel(luma[yRow[x + 1]], r, g, b);
            }
        }
    };
    // A full-HD frame 30 times a second: large frames are shared out in bands of rows.
    const bool large = qint64(w) * h > 1'000'000;
    const int bands = large ? 8 : 1;
    // Rounded up so the bands cover every row: 1600 × 900 gives 113 rows a band, and the last
    // takes the remaining 109. Two bands may read the same chroma row at their border, but each
    // output row is written by one band only.
    const int bandRows = (h + bands - 1) / bands;
    image.scanLine(0); // detach on this thread, before the helpers write
    parallel::forEachIndex(size_t(bands), large ? 3 : 1, [&](size_t band) {
        convertRows(int(band) * bandRows, std::min(h, int(band + 1) * bandRows));
    });
    // The plane pointers are valid only while the frame is mapped, so every band must be finished
    // when forEachIndex() returns.
    frame.unmap();
    return image;
}

// MARK: - GIF

AnimatedGIFView::AnimatedGIFView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("GIF 动画预览"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

AnimatedGIFView::~AnimatedGIFView()
{
    // The animation reads from the buffer: it goes first.
    delete movie_;
    delete buffer_;
}

void AnimatedGIFView::setData(const QByteArray& data)
{
    // Decoding is the only costly step: the same bytes keep the running animation.
    if (loaded_ && data == data_)
        return;
    loaded_ = true;
    data_ = data;
    delete movie_;
    movie_ = nullptr;
    delete buffer_;
    buffer_ = nullptr;

    buffer_ = new QBuffer(this);
    buffer_->setData(data_);
    buffer_->open(QIODevice::ReadOnly);
    auto* movie = new QMovie(buffer_, QByteArrayLiteral("gif"), this);
    // Unreadable data leaves movie_ null, which imageRect() and paintEvent() take as nothing to
    // draw. data_ keeps the bytes, so passing the same ones again does not try to decode them
    // again.
    if (!movie->isValid()) {
        delete movie;
        update();
        return;
    }
    movie_ = movie;
    // Connected before start(), so the first frame is reported too.
    connect(movie_, &QMovie::frameChanged, this, [this](int frame) {
        update();
        emit frameShown(frame);
    });
    movie_->start();
    update();
}

QRectF AnimatedGIFView::imageRect() const
{
    if (!movie_)
        return {};
    const QSizeF size = movie_->currentImage().isNull() ? QSizeF(movie_->frameRect().size())
                                                        : QSizeF(movie_->currentImage().size());
    return fitted(size, QRectF(rect()));
}

void AnimatedGIFView::paintEvent(QPaintEvent*)
{
    if (!movie_)
        return;
    const QImage frame = movie_->currentImage();
    if (frame.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setClipPath(clip);
    painter.drawImage(fitted(frame.size(), QRectF(rect())), frame);
}

// MARK: - Position bar

PlaybackPositionBar::PlaybackPositionBar(QWidget* parent) : QWidget(parent)
{
    setFont(overlaystyle::monospacedFont(10, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PlaybackPositionBar::setPosition(qint64 milliseconds)
{
    // While the user drags, the knob follows the pointer; position reports from the player would
    // pull it back.
    if (dragging_ || position_ == milliseconds)
        return;
    position_ = milliseconds;
    update();
}

void PlaybackPositionBar::setDuration(qint64 milliseconds)
{
    if (duration_ == milliseconds)
        return;
    duration_ = std::max<qint64>(0, milliseconds);
    update();
}

QString PlaybackPositionBar::timeText() const
{
    return clockText(position_) + QStringLiteral(" / ") + clockText(duration_);
}

QSize PlaybackPositionBar::sizeHint() const
{
    return {160, kControlsHeight};
}

QRectF PlaybackPositionBar::trackRect() const
{
    // Room is measured for a fixed long text and not the current one, so the track keeps its width
    // while the time counts up.
    const double textWidth =
        QFontMetricsF(font()).horizontalAdvance(QStringLiteral("00:00.0 / 00:00.0")) + 10;
    // With a width of 300 and 120 for the text, right is 180 and the track runs from 6 to 174. A
    // very narrow bar ends with a track of width 0, which seekTo() refuses.
    const double right = std::max(8.0, width() - textWidth);
    return QRectF(6, height() / 2.0 - 2, std::max(0.0, right - 12), 4);
}

void PlaybackPositionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    const double fraction = duration_ > 0 ? std::clamp(double(position_) / double(duration_), 0.0, 1.0) : 0.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::edge());
    painter.drawRoundedRect(track, 2, 2);
    QRectF played = track;
    played.setWidth(track.width() * fraction);
    painter.setBrush(Palette::accent());
    painter.drawRoundedRect(played, 2, 2);
    const QPointF knob(track.left() + track.width() * fraction, track.center().y());
    painter.setBrush(Palette::chrome());
    painter.setPen(QPen(Palette::accent(), 1.5));
    painter.drawEllipse(knob, 5, 5);

    painter.setPen(Palette::secondary());
    painter.drawText(QRectF(track.right() + 6, 0, width() - track.right() - 6, height()),
                     Qt::AlignRight | Qt::AlignVCenter, timeText());
}

void PlaybackPositionBar::seekTo(double x)
{
    const QRectF track = trackRect();
    if (duration_ <= 0 || track.width() <= 0)
        return;
    // On a track from 6 to 174, x = 90 gives 84 / 168 = 0.5, which in a 4000 ms movie is position
    // 2000. A pointer dragged past either end gives the start or the end.
    const double fraction = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    // The bar moves at once instead of waiting for the player to report the new position, a report
    // setPosition() ignores during a drag anyway.
    position_ = qint64(std::llround(fraction * double(duration_)));
    update();
    emit seekRequested(position_);
}

void PlaybackPositionBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Set before the seek, because the player may report a position while it handles
    // seekRequested().
    dragging_ = true;
    seekTo(event->position().x());
}

void PlaybackPositionBar::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_)
        seekTo(event->position().x());
}

void PlaybackPositionBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_)
        seekTo(event->position().x());
    dragging_ = false;
}

// MARK: - MP4

bool VideoPlaybackView::canDecodeH264()
{
    QMediaFormat mp4(QMediaFormat::MPEG4);
    return mp4.supportedVideoCodecs(QMediaFormat::Decode).contains(QMediaFormat::VideoCodec::H264);
}

VideoPlaybackView::VideoPlaybackView(const QString& path, QWidget* parent) : QWidget(parent), path_(path)
{
    setAccessibleName(QStringLiteral("MP4 视频预览"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Both controls are made before anything can fail, since fail() hides them without a null
    // check.
    playButton_ = new ToolbarIcon(QStringLiteral("播放"), QStringLiteral("play.fill"), kPlayButtonSize, this);
    playButton_->setFocusPolicy(Qt::NoFocus);
    playButton_->setAction([this] { togglePlayback(); });
    positionBar_ = new PlaybackPositionBar(this);

    // Finding a decoder, the media backend tries every hardware device FFmpeg knows: the
    // messages of those missing here stay out of the terminal. FFmpeg's log is quieted here,
    // the backend's and libva's where the backend is chosen (setUpMediaBackend()); libvdpau's
    // line is filtered until the first frame shows.
    quietFfmpegLog();
    probing_ = std::make_unique<StandardErrorFilter>(hardwareProbeLines());
    // player_ stays null on this exit, and the other methods test for that. Nobody can be
    // connected to failed() during construction, so the creator has to look at problem().
    if (!canDecodeH264()) {
        fail(QStringLiteral("无法播放视频：没有可用的 H.264 解码器。"));
        return;
    }
    player_ = new QMediaPlayer(this);
    sink_ = new QVideoSink(this);
    player_->setVideoOutput(sink_);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &VideoPlaybackView::takeFrame);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
        if (error != QMediaPlayer::NoError)
            fail(QStringLiteral("无法播放视频。"));
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) {
            fail(QStringLiteral("无法播放视频。"));
        } else if (status == QMediaPlayer::LoadedMedia && awaitingFirstFrame_ &&
                   player_->playbackState() == QMediaPlayer::StoppedState) {
            // Paused on the first frame, so the review shows the movie before it plays.
            player_->pause();
        }
    });
    // Reports only move the knob: setPosition() of the bar emits no seekRequested(), so the seek
    // connection below cannot loop.
    connect(player_, &QMediaPlayer::positionChanged, positionBar_, &PlaybackPositionBar::setPosition);
    connect(player_, &QMediaPlayer::durationChanged, positionBar_, &PlaybackPositionBar::setDuration);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { syncControls(); });
    connect(positionBar_, &PlaybackPositionBar::seekRequested, this, [this](qint64 ms) {
        if (player_)
            player_->setPosition(ms);
    });
    // Set after the connections, so no status or error raised while loading is missed.
    player_->setSource(QUrl::fromLocalFile(path_));
    syncControls();
}

VideoPlaybackView::~VideoPlaybackView()
{
    // Disconnected before stop(), whose state change would otherwise call syncControls() on a view
    // that is being destroyed.
    if (player_) {
        player_->disconnect(this);
        player_->stop();
    }
}

bool VideoPlaybackView::isPlaying() const
{
    return player_ && player_->playbackState() == QMediaPlayer::PlayingState;
}

void VideoPlaybackView::play()
{
    if (player_ && !problem_)
        player_->play();
}

void VideoPlaybackView::pause()
{
    if (player_ && isPlaying())
        player_->pause();
}

void VideoPlaybackView::togglePlayback()
{
    if (isPlaying())
        pause();
    else
        play();
}

void VideoPlaybackView::fail(const QString& text)
{
    if (problem_)
        return;
    // Stored before the player is stopped, so whatever stop() sets off already sees the failure
    // and a second fail() returns at once.
    problem_ = text;
    probing_.reset();
    frame_ = QImage();
    if (player_) {
        // This cuts the player's signals to the view. The sink stays connected, and takeFrame()
        // drops late frames by testing problem_.
        player_->disconnect(this);
        player_->stop();
    }
    playButton_->hide();
    positionBar_->hide();
    update();
    emit failed();
}

void VideoPlaybackView::takeFrame(const QVideoFrame& frame)
{
    if (problem_ || !frame.isValid())
        return;
    // The software decoder's frames; anything else through Qt's own conversion.
    QImage image = frame.pixelFormat() == QVideoFrameFormat::Format_YUV420P
                       ? rgbFromYUV420(frame, std::move(frame_))
                       : frame.toImage();
    if (image.isNull())
        return;
    // The old image was moved into the conversion and the new one is moved back, so it has a
    // single owner and its memory can serve the next frame.
    frame_ = std::move(image);
    awaitingFirstFrame_ = false;
    probing_.reset();
    update();
    emit frameShown();
}

void VideoPlaybackView::syncControls()
{
    const bool playing = isPlaying();
    playButton_->setIconName(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    playButton_->setTitle(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

QRectF VideoPlaybackView::pictureRect() const
{
    return QRectF(0, 0, width(), std::max(0, height() - kControlsHeight));
}

void VideoPlaybackView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int top = std::max(0, height() - kControlsHeight);
    const int buttonTop = top + (kControlsHeight - kPlayButtonSize) / 2;
    playButton_->setGeometry(4, buttonTop, kPlayButtonSize, kPlayButtonSize);
    // At 400 × 300 the controls start at 270: the button sits at (4, 272), and the bar runs from
    // 32 to 394, leaving 6 free at the right.
    positionBar_->setGeometry(4 + kPlayButtonSize + 2, top, std::max(0, width() - kPlayButtonSize - 12),
                              kControlsHeight);
}

void VideoPlaybackView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (problem_) {
        QFont font = overlaystyle::interfaceFont(12, QFont::Normal);
        painter.setFont(font);
        painter.setPen(Palette::secondary());
        painter.drawText(QRectF(rect()).adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap,
                         *problem_);
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setClipPath(clip);
    // The picture sits on black, as a movie does; the controls below it on the well.
    const QRectF picture = pictureRect();
    QPainterPath top;
    // The rounded shape reaches 8 below the picture and is then cut back to it, so the top corners
    // are round while the bottom edge, where the controls begin, stays straight.
    top.addRoundedRect(picture.adjusted(0, 0, 0, kRadius), kRadius, kRadius);
    painter.fillPath(top.intersected([&] {
        QPainterPath p;
        p.addRect(picture);
        return p;
    }()),
                     QColor(0x10, 0x12, 0x15));
    if (!frame_.isNull())
        painter.drawImage(fitted(frame_.size(), picture), frame_);
}

} // namespace kelvaro
