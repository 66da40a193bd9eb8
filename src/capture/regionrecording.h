#pragma once

#include "capture/regionframesink.h"
#include "capture/screencapture.h"
#include "documents/capturerecord.h"
#include "platform/regionstream.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kelvaro {

// How a recording ended when it was not cancelled: a result or the error that ended it.
struct RecordingOutcome {
    std::optional<RecordedRegion> region;
    std::exception_ptr error;
};

// The outline and the controls bar of a recording, as the recorder drives them.
class RecordingPanels {
public:
    // Takes the windows away at once; never called from inside their own events.
    virtual ~RecordingPanels() = default;
    virtual void show() = 0;
    virtual void setTexts(const QString& headline, const QString& detail) = 0;
    virtual void setDoneEnabled(bool enabled) = 0;
    // Takes the windows away, also from inside the bar's own click.
    virtual void close() = 0;
    // Whether the bar is on screen: none is shown where it would be recorded.
    virtual bool showsControls() const { return true; }
};

// Records one rectangle of one screen as a long screenshot, a GIF or an MP4. Lives on the GUI
// thread; frames are handled by its RegionFrameSink on the stream's delivery thread and the
// result is made on the recording's own pool, which its destructor waits for: a cancel or the
// destructor first stops that render between two frames or packets, so neither waits for a
// whole encode. Hands exactly one outcome to `completed`: a result, an error, or none when
// cancelled; by then the outline and the bar are gone.
class RegionRecording : public QObject {
    Q_OBJECT
public:
    enum class Phase { starting, running, stopping, finished };

    using Completion = std::function<void(std::optional<RecordingOutcome>)>;

    struct Services {
        std::function<std::unique_ptr<RegionStream>()> makeStream;
        // The display under the screen (ScreenCapture::displayFilter by default); may throw.
        std::function<DisplayFilter(QScreen*)> displayFilter;
        // The outline and the bar (none when not given); `stop` and `cancel` are the bar's buttons.
        std::function<std::unique_ptr<RecordingPanels>(QScreen* screen, const QRectF& selection,
                                                       CaptureMode mode, std::function<void()> stop,
                                                       std::function<void()> cancel)>
            makePanels;
        // Seconds on the clock the stream stamps its frames with.
        std::function<double()> clock;
        // Makes the result once the stream has stopped, on the recording's pool
        // (RegionFrameSink::render when not given); `cancellation` is requested once the
        // recording is cancelled or destroyed.
        using RenderFunction = std::function<RecordedRegion(RegionFrameSink& sink, double elapsed,
                                                            const Cancellation& cancellation)>;
        RenderFunction render;

        // The X11 stream, the real display, the outline and bar, and steadySeconds().
        static Services standard();
    };

    // `selection`: points, relative to the top-left corner of `screen`.
    RegionRecording(QScreen* screen, const QRectF& selection, CaptureMode mode, Completion completed,
                    Services services = Services::standard(), QObject* parent = nullptr);
    ~RegionRecording() override;

    // Shows the panels and starts the stream. Called once, right after creation.
    void start();
    // Ends the recording without a result; safe in every phase, nothing after the first end.
    void cancel();
    // Ends a running recording with its result, as the bar's done button does; nothing in
    // any other phase.
    void stop();
    // Whether the bar is on screen. Where it is not (no screen has room outside the recorded
    // rectangle), the owner offers done and cancel some other way.
    bool showsControls() const { return panels_ && panels_->showsControls(); }

    Phase phase() const { return phase_; }
    CaptureMode mode() const { return mode_; }

    // The texts the bar shows while a GIF or an MP4 records, `elapsed` seconds in.
    static QString timeHeadline(CaptureMode mode, double elapsed);
    static QString timeDetail(CaptureMode mode);
    // The bar's texts for long-screenshot progress.
    static QString progressHeadline(const LongshotProgress& progress);
    static QString progressDetail(const LongshotProgress& progress);

private:
    void startStream();
    void streamStarted(const std::shared_ptr<RegionStream>& stream, std::exception_ptr error);
    // Makes the result on the render pool once the stream has stopped.
    void render(std::shared_ptr<RegionFrameSink> sink, double elapsed);
    void rendered(RecordingOutcome outcome);
    void finish(std::optional<RecordingOutcome> outcome);
    void trackTime();
    void progressed(const LongshotProgress& progress);
    void streamFailed(std::exception_ptr error);
    void setTexts(const QString& headline, const QString& detail);

    QPointer<QScreen> screen_;
    QRectF selection_;
    CaptureMode mode_;
    Completion completed_;
    Services services_;
    Phase phase_ = Phase::starting;
    std::shared_ptr<RegionStream> stream_; // once it runs
    std::shared_ptr<RegionFrameSink> sink_;
    double startedAt_ = 0;
    QTimer countdown_;
    std::unique_ptr<RecordingPanels> panels_;
    bool started_ = false;
    // Requested by cancel() and the destructor: the render gives up and its result goes nowhere.
    std::stop_source renderStop_;
    // Declared last: destroyed first, waiting for a running render, whose result then goes
    // nowhere.
    QThreadPool renderPool_;
};

} // namespace kelvaro
