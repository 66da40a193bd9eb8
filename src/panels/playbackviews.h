#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QMediaPlayer;
class QMovie;
class QBuffer;
class QVideoFrame;
class QVideoSink;

namespace kelvaro {

class ToolbarIcon;
class PlaybackPositionBar;
class StandardErrorFilter;

// Plays animated GIF data, scaled to fit with its aspect kept (up or down). The image never
// sizes the layout: the view is as large as its owner makes it. New data is decoded only when
// its bytes differ from what plays now, so an owner may pass the same data on every update
// without restarting the animation. Data that is not a readable image shows nothing.
class AnimatedGIFView : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedGIFView(QWidget* parent = nullptr);
    ~AnimatedGIFView() override;

    const QByteArray& data() const { return data_; }
    void setData(const QByteArray& data);

    // The running animation; null before any data and for unreadable data.
    QMovie* movie() const { return movie_; }
    // Where the frame is drawn inside the view.
    QRectF imageRect() const;

    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

signals:
    // A new frame of the animation is on screen.
    void frameShown(int frameNumber);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray data_;
    bool loaded_ = false; // the first data always loads, even when empty
    QBuffer* buffer_ = nullptr;
    QMovie* movie_ = nullptr;
};

// A decoded planar 4:2:0 frame as RGB, by the matrix and range it is tagged with (BT.709
// unless it says BT.601), written into `reuse` when that is an unshared image of the frame's
// size. Null for any other layout.
QImage rgbFromYUV420(const QVideoFrame& frame, QImage reuse = {});

// Plays an MP4 file with a play/pause button and a position bar. It opens paused on the first
// frame and plays only when asked; it stops when it goes away. Where the media backend cannot
// decode H.264, or fails, it says so in a plain line instead of showing an empty frame. It
// paints the frames of a QVideoSink itself: a QVideoWidget's native child window neither
// renders offscreen nor follows the rounded well of the panel it sits in.
class VideoPlaybackView : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlaybackView(const QString& path, QWidget* parent = nullptr);
    ~VideoPlaybackView() override;

    // Whether the media backend lists an H.264 decoder.
    static bool canDecodeH264();

    QString path() const { return path_; }
    // Null when playback is unavailable.
    QMediaPlayer* player() const { return player_; }
    bool isPlaying() const;
    void play();
    void pause();
    void togglePlayback();

    // The frame shown now (null before the first one).
    const QImage& currentFrame() const { return frame_; }
    // The line shown instead of the movie when it cannot play.
    const std::optional<QString>& problem() const { return problem_; }
    ToolbarIcon* playButton() const { return playButton_; }
    PlaybackPositionBar* positionBar() const { return positionBar_; }

    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

signals:
    // A frame of the movie is on screen.
    void frameShown();
    // Playback became impossible; problem() says why.
    void failed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fail(const QString& text);
    void takeFrame(const QVideoFrame& frame);
    void syncControls();
    QRectF pictureRect() const;

    QString path_;
    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QImage frame_;
    std::optional<QString> problem_;
    ToolbarIcon* playButton_ = nullptr;
    PlaybackPositionBar* positionBar_ = nullptr;
    bool awaitingFirstFrame_ = true;
    // While the backend looks for a decoder: libvdpau's line, which no log level quiets.
    std::unique_ptr<StandardErrorFilter> probing_;
};

// The thin position bar under a movie: the played part in the accent colour, a knob, and the
// time; clicking or dragging seeks.
class PlaybackPositionBar : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackPositionBar(QWidget* parent = nullptr);

    qint64 position() const { return position_; }
    qint64 duration() const { return duration_; }
    void setPosition(qint64 milliseconds);
    void setDuration(qint64 milliseconds);
    // "0:01.2 / 0:04.0"
    QString timeText() const;

    QSize sizeHint() const override;

signals:
    // The user asked for a position (milliseconds).
    void seekRequested(qint64 milliseconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF trackRect() const;
    void seekTo(double x);

    qint64 position_ = 0;
    qint64 duration_ = 0;
    bool dragging_ = false;
};

} // namespace kelvaro
