#include "capture/regionrecording.h"

#include "capture/recordingcontrols.h"
#include "documents/poolwork.h"

#include <QCoreApplication>

namespace kelvaro {

namespace {

// Runs `f` on the GUI thread (queued), whatever thread calls this: how the stream's own
// threads report. The application receives it, as the recording may be going meanwhile.
template <typename F> void onGuiThread(F f)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// Stops a stream nobody waits for; the stream lives until it has stopped.
void stopInBackground(std::shared_ptr<RegionStream> stream)
{
    if (!stream)
        return;
    RegionStream* s = stream.get();
    s->stop([keep = std::move(stream)] {});
}

} // namespace

RegionRecording::Services RegionRecording::Services::standard()
{
    Services s;
    s.makeStream = [] { return std::make_unique<X11RegionStream>(); };
    s.displayFilter = [](QScreen* screen) {
        if (!screen)
            throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
        return ScreenCapture::displayFilter(screen, false);
    };
    s.makePanels = makeRecordingPanels;
    s.clock = steadySeconds;
    return s;
}

RegionRecording::RegionRecording(QScreen* screen, const QRectF& selection, CaptureMode mode,
                                 Completion completed, Services services, QObject* parent)
    : QObject(parent), screen_(screen), selection_(selection), mode_(mode), completed_(std::move(completed)),
      services_(std::move(services))
{
    if (!services_.clock)
        services_.clock = steadySeconds;
    // Where the result is made: encoding never runs on the GUI thread.
    renderPool_.setObjectName(QStringLiteral("kelvaro.recording"));
    renderPool_.setMaxThreadCount(1);
    countdown_.setInterval(200);
    countdown_.setTimerType(Qt::PreciseTimer);
    connect(&countdown_, &QTimer::timeout, this, &RegionRecording::trackTime);
}

RegionRecording::~RegionRecording()
{
    // A render still going ends at its next frame or packet; the pool waits only for that.
    renderStop_.request_stop();
    // Dropped while still running: the stream is stopped, nobody is told.
    if (phase_ == Phase::running)
        stopInBackground(std::move(stream_));
}

QString RegionRecording::timeHeadline(CaptureMode mode, double elapsed)
{
    return QStringLiteral("正在录制 ") +
           (mode == CaptureMode::gif ? QStringLiteral("GIF") : QStringLiteral("MP4")) +
           QStringLiteral(" · ") + QString::asprintf("%.1f", elapsed) + QStringLiteral(" 秒");
}

QString RegionRecording::timeDetail(CaptureMode mode)
{
    return mode == CaptureMode::gif ? QStringLiteral("最多 12 秒，可提前完成。")
                                    : QStringLiteral("点停止预览并保存录屏。");
}

QString RegionRecording::progressHeadline(const LongshotProgress& progress)
{
    if (progress.segments < 2)
        return QStringLiteral("向下滚动以拼接长图");
    return QStringLiteral("已拼接 %1 段 · %2 px").arg(progress.segments).arg(progress.height);
}

QString RegionRecording::progressDetail(const LongshotProgress& progress)
{
    return progress.unmatched ? QStringLiteral("当前画面未对齐，请退回少许再慢一点滚动。")
                              : QStringLiteral("滚动后停一下，结束时点「完成」。");
}

void RegionRecording::start()
{
    if (started_)
        return;
    started_ = true;
    // On the idle render pool: the libraries take a moment, and a first frame waits for them
    // anyway.
    if (mode_ == CaptureMode::video)
        renderPool_.start([] { VideoEncoder::preload(); });
    QPointer<RegionRecording> self(this);
    if (services_.makePanels) {
        panels_ = services_.makePanels(
            screen_, selection_, mode_,
            [self] {
                if (self)
                    self->stop();
            },
            [self] {
                if (self)
                    self->cancel();
            });
        if (panels_)
            panels_->show();
    }
    sink_ = std::make_shared<RegionFrameSink>(
        mode_,
        [self](LongshotProgress progress) {
            onGuiThread([self, progress] {
                if (self)
                    self->progressed(progress);
            });
        },
        [self](std::exception_ptr error) {
            onGuiThread([self, error] {
                if (self)
                    self->streamFailed(error);
            });
        });
    QMetaObject::invokeMethod(this, &RegionRecording::startStream, Qt::QueuedConnection);
}

void RegionRecording::startStream()
{
    if (phase_ != Phase::starting)
        return;
    DisplayFilter filter;
    try {
        filter = services_.displayFilter
                     ? services_.displayFilter(screen_)
                     : throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
    } catch (...) {
        finish(RecordingOutcome{std::nullopt, std::current_exception()});
        return;
    }
    RegionStreamSettings settings =
        recordingstream::settings(mode_, selection_, filter.pixels.topLeft(), filter.scale);
    // The tray icon turns into the recording's stop mark: never in the frames.
    settings.embedded = ScreenCapture::embeddedWindows();
    std::shared_ptr<RegionStream> stream = services_.makeStream ? services_.makeStream() : nullptr;
    if (!stream) {
        finish(RecordingOutcome{std::nullopt, std::make_exception_ptr(ScreenCaptureError(
                                                  ScreenCaptureError::Code::displayUnavailable))});
        return;
    }
    QPointer<RegionRecording> self(this);
    std::shared_ptr<RegionFrameSink> sink = sink_;
    RegionStream::Output output;
    // The stream holds the sink for as long as it delivers, whatever becomes of the recording.
    output.frame = [sink](StreamFrame frame) { sink->frame(frame); };
    output.failed = [self](std::exception_ptr error) {
        onGuiThread([self, error] {
            if (self)
                self->streamFailed(error);
        });
    };
    RegionStream* raw = stream.get();
    // The callback keeps the stream: one that starts after a cancel is still there to be stopped.
    raw->start(settings, std::move(output), [self, stream](std::exception_ptr error) {
        onGuiThread([self, stream, error] {
            if (self)
                self->streamStarted(stream, error);
            else if (!error)
                stopInBackground(stream);
        });
    });
}

void RegionRecording::streamStarted(const std::shared_ptr<RegionStream>& stream, std::exception_ptr error)
{
    if (error) {
        if (phase_ == Phase::starting)
            finish(RecordingOutcome{std::nullopt, error});
        return;
    }
    if (phase_ != Phase::starting) {
        // Cancelled while starting.
        stopInBackground(stream);
        return;
    }
    stream_ = stream;
    startedAt_ = services_.clock();
    phase_ = Phase::running;
    if (panels_)
        panels_->setDoneEnabled(true);
    if (mode_ == CaptureMode::gif || mode_ == CaptureMode::video) {
        trackTime();
        if (phase_ == Phase::running)
            countdown_.start();
    }
}

void RegionRecording::trackTime()
{
    if (phase_ != Phase::running) {
        countdown_.stop();
        return;
    }
    const double elapsed = services_.clock() - startedAt_;
    if (mode_ == CaptureMode::gif && elapsed >= GIFEncoder::maxDuration) {
        stop();
        return;
    }
    setTexts(timeHeadline(mode_, elapsed), timeDetail(mode_));
}

void RegionRecording::progressed(const LongshotProgress& progress)
{
    if (phase_ != Phase::starting && phase_ != Phase::running)
        return;
    setTexts(progressHeadline(progress), progressDetail(progress));
    if (progress.reachedLimit)
        stop();
}

void RegionRecording::streamFailed(std::exception_ptr error)
{
    if (phase_ == Phase::starting)
        finish(RecordingOutcome{std::nullopt, error});
    else if (phase_ == Phase::running)
        stop(); // what was gathered is still made into the result
}

void RegionRecording::stop()
{
    if (phase_ != Phase::running || !stream_ || !sink_)
        return;
    phase_ = Phase::stopping;
    countdown_.stop();
    if (panels_)
        panels_->setDoneEnabled(false);
    setTexts(mode_ == CaptureMode::gif     ? QStringLiteral("正在生成 GIF…")
             : mode_ == CaptureMode::video ? QStringLiteral("正在生成 MP4…")
                                           : QStringLiteral("正在合成长图…"),
             QString());
    const double elapsed = services_.clock() - startedAt_;
    QPointer<RegionRecording> self(this);
    std::shared_ptr<RegionFrameSink> sink = sink_;
    std::shared_ptr<RegionStream> stream = stream_;
    // Rendering starts once the stream has handed over its last frame.
    stream->stop([self, sink, elapsed, keep = stream] {
        onGuiThread([self, sink, elapsed] {
            if (self && self->phase_ == Phase::stopping)
                self->render(sink, elapsed);
        });
    });
}

void RegionRecording::render(std::shared_ptr<RegionFrameSink> sink, double elapsed)
{
    // No outcome at all when cancelled: that render was abandoned, there is nothing to apply.
    auto job = [sink = std::move(sink), elapsed, render = services_.render,
                stop = renderStop_.get_token()]() -> std::optional<RecordingOutcome> {
        const Cancellation cancellation{stop};
        RecordingOutcome outcome;
        try {
            outcome.region =
                render ? render(*sink, elapsed, cancellation) : sink->render(elapsed, cancellation);
        } catch (const Cancelled&) {
            return std::nullopt;
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    poolwork::runAndApply(renderPool_, std::move(job), this, [this](std::optional<RecordingOutcome> outcome) {
        if (outcome)
            rendered(std::move(*outcome));
    });
}

void RegionRecording::rendered(RecordingOutcome outcome)
{
    if (phase_ == Phase::stopping)
        finish(std::move(outcome));
}

void RegionRecording::cancel()
{
    renderStop_.request_stop();
    std::shared_ptr<RegionStream> running = phase_ == Phase::running ? stream_ : nullptr;
    finish(std::nullopt);
    stopInBackground(std::move(running));
}

void RegionRecording::finish(std::optional<RecordingOutcome> outcome)
{
    if (phase_ == Phase::finished)
        return;
    phase_ = Phase::finished;
    countdown_.stop();
    stream_.reset();
    sink_.reset();
    if (panels_) {
        panels_->close();
        panels_.reset();
    }
    // The owner may drop the recording from inside its completion.
    Completion completed = std::move(completed_);
    completed_ = nullptr;
    if (completed)
        completed(std::move(outcome));
}

void RegionRecording::setTexts(const QString& headline, const QString& detail)
{
    if (panels_)
        panels_->setTexts(headline, detail);
}

} // namespace kelvaro
