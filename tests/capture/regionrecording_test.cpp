/*
 * Drives a RegionRecording from start to result by hand, over a fake stream, recorded panel
 * callbacks and a clock held in a field. A typical test calls make(), then run(), delivers frames
 * with timestamps on the same clock, stops, and lets the stream finish stopping, which starts the
 * render. Much of what the recording learns arrives through the Qt event loop, so the tests pump
 * events or wait before they check. Results collect in outcomes, where an empty optional means
 * cancelled and a filled one carries a region or an error.
 */
#include "capture/regionrecording.h"

#include "documents/recordingerror.h"
#include "platform/fakeregionstream.h"
#include "platform/screengrabber.h"
#include "support/fakerecordingpanels.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace kelvaro;

namespace {

// The pointer must not be null, since rethrowing a null exception_ptr is undefined. An exception
// of another type gives nullopt, so the comparison in the test fails instead of the exception
// escaping.
std::optional<RecordingError::Code> recordingErrorCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RecordingError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

// One recording over a fake stream, fake panels and a clock the test sets.
class RecordingPhases : public ::testing::Test {
protected:
    // Returns with the stream's start requested but not finished, so a test can still cancel or
    // fail it there. A test that wants its own stream control or render function must set it
    // before this call.
    void make(CaptureMode mode, QRectF selection = QRectF(10, 20, 100, 80))
    {
        RegionRecording::Services services;
        services.render = render;
        // The fixture keeps its own share of the control, so stream->destroyed can still be read
        // after the recording has let go of the stream itself.
        services.makeStream = [this] { return std::make_unique<FakeRegionStream>(stream); };
        // The scale of 2 is what turns the default selection of 100 × 80 into an output of 200 ×
        // 160.
        services.displayFilter = [](QScreen*) {
            return DisplayFilter{nullptr, QRect(0, 0, 1920, 1080), 2, false};
        };
        services.makePanels = [this](QScreen*, const QRectF&, CaptureMode, std::function<void()> stop,
                                     std::function<void()> cancel) {
            // Keeping the callbacks lets a test press done with panels->stop(), along the same
            // path as a real panel.
            panels->stop = std::move(stop);
            panels->cancel = std::move(cancel);
            return std::make_unique<test::FakeRecordingPanels>(panels);
        };
        services.clock = [this] { return now; };
        recording = std::make_unique<RegionRecording>(
            nullptr, selection, mode,
            [this](std::optional<RecordingOutcome> outcome) { outcomes.push_back(std::move(outcome)); },
            services);
        recording->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stream->startCalls == 1; }, 5000));
    }
    // Completes the pending start and pumps the event loop once, so that the recording hears of it
    // and enters running. A failed ASSERT leaves only this helper, not the test that called it.
    void run()
    {
        ASSERT_TRUE(stream->finishStarting());
        QCoreApplication::processEvents();
        ASSERT_EQ(recording->phase(), RegionRecording::Phase::running);
    }
    // Presses done, lets the stream stop and waits for the result.
    const std::optional<RecordingOutcome>& stopAndWait()
    {
        // The checks here are EXPECT because ASSERT returns without a value and so needs a void
        // function. For the same reason a missing result yields the static empty optional, which
        // outlives the call. The reference otherwise points into outcomes and holds until that
        // vector changes.
        panels->stop();
        EXPECT_TRUE(stream->finishStopping());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 20000));
        static const std::optional<RecordingOutcome> none;
        return outcomes.empty() ? none : outcomes.front();
    }

    std::shared_ptr<FakeRegionStream::Control> stream = std::make_shared<FakeRegionStream::Control>();
    std::shared_ptr<test::FakeRecordingPanels::Log> panels = std::make_shared<test::FakeRecordingPanels::Log>();
    // The stream starts at 100 unless a test changes this first, so elapsed time is now minus 100
    // and a frame stamped 100.05 lies 0.05 s into the recording.
    double now = 100;
    // Stays empty except where a test wraps the render to watch or hold it.
    RegionRecording::Services::RenderFunction render;
    std::unique_ptr<RegionRecording> recording;
    // Gets one entry for each call of the completion callback, so its size shows whether a
    // recording reported twice or not at all.
    std::vector<std::optional<RecordingOutcome>> outcomes;
};

} // namespace

TEST(RecordingStream, OutputSizeFollowsTheModesLimits)
{
    struct Case {
        CaptureMode mode;
        double width, height;
        QSize expected;
    };
    // Video sides come out even and at least 2, so 301 × 201 becomes 300 × 200 and a width of 1
    // becomes 2. A long screenshot may keep odd sides, and is scaled as a whole when too large:
    // 5120 × 2880 times 0.8 is 4096 × 2304.
    const Case cases[] = {
        {CaptureMode::gif, 4000, 2000, {959, 479}}, // the total-pixel limit is the tighter one
        {CaptureMode::gif, 800, 300, {800, 300}},
        {CaptureMode::video, 301, 201, {300, 200}},
        {CaptureMode::video, 1, 100, {2, 100}},
        {CaptureMode::longshot, 1, 1, {1, 1}},
        {CaptureMode::longshot, 5120, 2880, {4096, 2304}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordingstream::outputSize(c.mode, c.width, c.height), c.expected)
            << c.width << "x" << c.height;

    // The selection is scaled and the origin then added unscaled: x is 10 × 2 + 1920 = 1940 and y
    // is 20 × 2 + 0 = 40. The source is thus 4000 × 2000 pixels, and the output matches the first
    // case above.
    const RegionStreamSettings s =
        recordingstream::settings(CaptureMode::gif, QRectF(10, 20, 2000, 1000), QPoint(1920, 0), 2);
    EXPECT_EQ(s.source, QRect(1940, 40, 4000, 2000));
    EXPECT_EQ(s.output, QSize(959, 479));
    EXPECT_EQ(s.framesPerSecond, 8);
    EXPECT_FALSE(s.showsCursor);
    EXPECT_EQ(s.queueDepth, 3);
    EXPECT_TRUE(recordingstream::settings(CaptureMode::video, QRectF(0, 0, 10, 10), QPoint(), 1).showsCursor);
}

// Times are shown to one decimal, so 3.24 reads 3.2. A single segment still shows the hint to
// scroll, and the count and height appear once more are joined. The misalignment flag changes the
// detail line but leaves the headline alone.
TEST(RecordingStream, BarTexts)
{
    EXPECT_EQ(RegionRecording::timeHeadline(CaptureMode::gif, 3.24), QStringLiteral("正在录制 GIF · 3.2 秒"));
    EXPECT_EQ(RegionRecording::timeHeadline(CaptureMode::video, 0), QStringLiteral("正在录制 MP4 · 0.0 秒"));
    EXPECT_EQ(RegionRecording::progressHeadline({1, 500, false, false}),
              QStringLiteral("向下滚动以拼接长图"));
    EXPECT_EQ(RegionRecording::progressHeadline({3, 1400, true, false}),
              QStringLiteral("已拼接 3 段 · 1400 px"));
    EXPECT_EQ(RegionRecording::progressDetail({3, 1400, true, false}),
              QStringLiteral("当前画面未对齐，请退回少许再慢一点滚动。"));
}

// Cancelling reports at once, without waiting for the pending start. The stream is stopped only
// when that start completes late, and is then released.
TEST_F(RecordingPhases, CancelWhileStartingCompletesOnceAndStopsTheLateStream)
{
    make(CaptureMode::gif);
    EXPECT_TRUE(panels->shown);
    EXPECT_FALSE(panels->doneEnabled);
    recording->cancel();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].has_value());
    EXPECT_TRUE(panels->closed);

    ASSERT_TRUE(stream->finishStarting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream->stopCalls == 1; }, 5000));
    // A second cancel, now with the late stream stopping, must not add another outcome.
    recording->cancel();
    EXPECT_TRUE(stream->finishStopping());
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(stream->destroyed);
}

// An error from the start itself is passed on unchanged, unlike a failure after the start with no
// frames, which becomes noFrames. A stream that never started is not asked to stop.
TEST_F(RecordingPhases, StartingErrorsEndTheRecordingWithThatError)
{
    make(CaptureMode::video);
    ASSERT_TRUE(stream->finishStarting(std::make_exception_ptr(ScreenGrabError(QStringLiteral("gone")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 5000));
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_THROW(std::rethrow_exception(outcomes[0]->error), ScreenGrabError);
    EXPECT_EQ(stream->stopCalls, 0);
}

TEST_F(RecordingPhases, DoneTwiceRendersOnce)
{
    make(CaptureMode::gif);
    run();
    EXPECT_TRUE(panels->doneEnabled);
    EXPECT_EQ(panels->headline, QStringLiteral("正在录制 GIF · 0.0 秒"));
    stream->deliver(test::filled({64, 48}, Qt::red), 100.05);
    stream->deliver(test::filled({64, 48}, Qt::blue), 100.30);
    // The clock must move before done is pressed, because the duration runs to the stop and not to
    // the last frame: 100.5 − 100 = 0.5 s, although that frame came at 0.30 s.
    now = 100.5;
    panels->stop();
    // The second press finds the recording already stopping and is ignored. No events are pumped
    // before the checks below, so the stop request, the disabled button and the new headline all
    // have to come from the press itself.
    panels->stop();
    EXPECT_EQ(stream->stopCalls, 1);
    EXPECT_FALSE(panels->doneEnabled);
    EXPECT_EQ(panels->headline, QStringLiteral("正在生成 GIF…"));
    ASSERT_TRUE(stream->finishStopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 20000));
    // Gives a second result, if one were queued, the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0] && outcomes[0]->region);
    const auto* gif = std::get_if<CapturedGIF>(&*outcomes[0]->region);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->poster.size(), QSize(64, 48));
    EXPECT_NEAR(gif->duration, 0.5, 1e-9); // until the stop, 0.5 s after the stream started
    EXPECT_TRUE(panels->closed);
}

TEST_F(RecordingPhases, FailureBeforeAnyFrameGivesNoFrames)
{
    for (CaptureMode mode : {CaptureMode::gif, CaptureMode::video, CaptureMode::longshot}) {
        SCOPED_TRACE(rawValue(mode));
        // The control counts calls, so each mode needs a new one, or stopCalls would already be 1
        // from the mode before.
        stream = std::make_shared<FakeRegionStream::Control>();
        outcomes.clear();
        make(mode);
        run();
        // The failure makes the recording stop the stream by itself. With nothing gathered, the
        // outcome carries noFrames in place of the stream's own error.
        stream->fail(std::make_exception_ptr(ScreenGrabError(QStringLiteral("gone"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return stream->stopCalls == 1; }, 5000));
        ASSERT_TRUE(stream->finishStopping());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 20000));
        ASSERT_TRUE(outcomes[0].has_value());
        EXPECT_EQ(recordingErrorCode(outcomes[0]->error), RecordingError::Code::noFrames);
    }
}

// The second frame is identical to the first, so it adds no segment and the hint to scroll stays
// up. Frames did arrive, hence noScroll and not noFrames.
TEST_F(RecordingPhases, LongScreenshotOfOneFrameGivesNoScroll)
{
    make(CaptureMode::longshot);
    run();
    stream->deliver(test::filled({200, 300}, Qt::white), 100.1);
    stream->deliver(test::filled({200, 300}, Qt::white), 100.3);
    QCoreApplication::processEvents();
    EXPECT_EQ(panels->headline, QStringLiteral("向下滚动以拼接长图"));
    const auto& outcome = stopAndWait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(recordingErrorCode(outcome->error), RecordingError::Code::noScroll);
}

TEST_F(RecordingPhases, VideoWriterErrorIsKeptAndReported)
{
    make(CaptureMode::video);
    run();
    // An odd size cannot be encoded: the writer is never made, and no later frame retries it.
    stream->deliver(test::filled({301, 201}, Qt::red), 100.1);
    stream->deliver(test::filled({301, 201}, Qt::red), 100.2);
    // Nobody presses done here: the writer's failure alone ends the recording. The fake delivers
    // frames of any size, whatever output size the settings asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream->stopCalls == 1; }, 5000));
    EXPECT_EQ(panels->headline, QStringLiteral("正在生成 MP4…"));
    ASSERT_TRUE(stream->finishStopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 20000));
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(recordingErrorCode(outcomes[0]->error), RecordingError::Code::encodeVideo);
}

TEST_F(RecordingPhases, VideoRecordsTheFramesGathered)
{
    make(CaptureMode::video);
    run();
    EXPECT_EQ(stream->settings->output, QSize(200, 160));
    // The last frame comes at 4/30, about 0.13 s, yet the video lasts about 1 s because the clock
    // stands at 101 when done is pressed.
    for (int i = 0; i < 5; ++i)
        stream->deliver(test::filled({200, 160}, QColor::fromHsv(i * 60, 255, 255)), 100 + i / 30.0);
    now = 101;
    const auto& outcome = stopAndWait();
    ASSERT_TRUE(outcome && outcome->region);
    const auto* video = std::get_if<CapturedVideo>(&*outcome->region);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 200);
    EXPECT_NEAR(video->duration, 1.0, 0.02);
}

// Cancelling between the press of done and the stream's stop gives one empty outcome, and the stop
// that follows must not add a render's result to it.
TEST_F(RecordingPhases, CancelWhileStoppingDiscardsTheRender)
{
    make(CaptureMode::gif);
    run();
    stream->deliver(test::filled({64, 48}, Qt::red), 100.05);
    panels->stop();
    recording->cancel();
    ASSERT_TRUE(stream->finishStopping());
    QCoreApplication::processEvents();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].has_value());
}

TEST_F(RecordingPhases, DestroyedWhileRenderingWaitsForTheRenderAndReportsNothing)
{
    make(CaptureMode::gif);
    run();
    // The frames are 1/8 s apart and the last is stamped 102.925, before the stop at 103.1 and
    // well within the twelve seconds a GIF may last.
    for (int i = 0; i < 24; ++i)
        stream->deliver(test::filled({320, 240}, QColor::fromHsv(i * 15, 255, 255)), 100.05 + i * 0.125);
    now = 103.1;
    panels->stop();
    ASSERT_TRUE(stream->finishStopping());
    // Only the stream's word that it stopped, which starts the render; not the render's result.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    ASSERT_EQ(recording->phase(), RegionRecording::Phase::stopping);
    recording.reset();
    // Delivers whatever the render may have posted before the recording was destroyed; none of it
    // may reach the completion callback.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(RecordingPhases, GIFStopsItselfAfterTwelveSeconds)
{
    make(CaptureMode::gif);
    run();
    // Moving the clock to 112 makes 12 s elapsed without a real wait. The recording has to notice
    // this by itself while the event loop runs, since no press or frame prompts it.
    now = 112;
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream->stopCalls == 1; }, 5000));
    EXPECT_EQ(recording->phase(), RegionRecording::Phase::stopping);
    ASSERT_TRUE(stream->finishStopping());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 20000));
}

TEST(RegionFrameSink, CancelledRenderGivesCancelledRatherThanAResultOrAnError)
{
    // One frame each: a GIF or an MP4 would be made, a long screenshot would fail for want of
    // scrolling.
    for (CaptureMode mode : {CaptureMode::gif, CaptureMode::video, CaptureMode::longshot}) {
        SCOPED_TRACE(rawValue(mode));
        RegionFrameSink sink(mode, nullptr, nullptr);
        sink.frame(StreamFrame{test::filled({64, 48}, Qt::red), 0.1});
        std::stop_source source;
        // The stop is requested before the render begins, so cancellation has to win over both a
        // finished file and the long screenshot's own error.
        source.request_stop();
        EXPECT_THROW(sink.render(1, Cancellation{source.get_token()}), Cancelled);
    }
}

// The render is held at its first step (a GIF frame or an MP4 packet written) until it is
// asked to stop; the recording is then destroyed or cancelled. The render ends at its next
// check, nothing is applied, and an MP4's temporary folder is gone.
TEST_F(RecordingPhases, DestroyedOrCancelledWhileRenderingEndsTheRenderEarly)
{
    // Where MP4 recordings make their private folders.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Points temporary folders at this test's directory and puts the old value back on leaving.
    // Being declared after temp, it is destroyed first, so the variable never names a removed
    // directory.
    struct TempDir {
        QByteArray saved = qgetenv("TMPDIR");
        explicit TempDir(const QString& path) { qputenv("TMPDIR", QFile::encodeName(path)); }
        ~TempDir() { qputenv("TMPDIR", saved); }
    } tempDir(temp.path());
    // Written on the render's thread and read on the test's, hence atomic.
    std::atomic<int> steps{0};
    std::atomic<bool> held{false}, completed{false}, cancelled{false};
    render = [&](RegionFrameSink& sink, double elapsed, const Cancellation& given) {
        // Passes on the same stop token with a step callback of its own, so the recording's
        // request to stop still reaches the render while the steps are counted.
        const Cancellation observed{given.stop, [&, stop = given.stop] {
                                        if (++steps != 1)
                                            return;
                                        held = true;
                                        // A bound only so that a render nobody stops fails the test
                                        // instead of hanging it.
                                        std::mutex mutex;
                                        // Nothing notifies this condition and its predicate stays
                                        // false, so the wait ends on a stop request or after the
                                        // 30 seconds.
                                        std::unique_lock lock(mutex);
                                        std::condition_variable_any().wait_for(
                                            lock, stop, std::chrono::seconds(30), [] { return false; });
                                    }};
        try {
            RecordedRegion region = sink.render(elapsed, observed);
            completed = true;
            return region;
        } catch (const Cancelled&) {
            // Noted and then rethrown, so that the recording sees the cancellation just as it
            // would without this wrapper.
            cancelled = true;
            throw;
        }
    };
    const auto leftFolders = [&] {
        return QDir(temp.path())
            .entryList({QStringLiteral("Kelvaro-Video-*")}, QDir::AllEntries | QDir::Hidden);
    };
    for (const CaptureMode mode : {CaptureMode::gif, CaptureMode::video}) {
        for (const bool destroy : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1 %2")
                             .arg(rawValue(mode), destroy ? "destroyed" : "cancelled")
                             .toStdString());
            stream = std::make_shared<FakeRegionStream::Control>();
            outcomes.clear();
            steps = 0;
            held = completed = cancelled = false;
            make(mode);
            run();
            const int frames = 24;
            for (int i = 0; i < frames; ++i)
                stream->deliver(test::filled({200, 160}, QColor::fromHsv(i * 15, 255, 255)), 100.05 + i / 8.0);
            now = 103.1;
            panels->stop();
            ASSERT_TRUE(stream->finishStopping());
            // Only once the render is known to be held does destroying or cancelling test an
            // interrupted render and not one that has yet to begin or is already over.
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 20000));
            if (destroy) {
                recording.reset(); // returns once the render has ended
                EXPECT_TRUE(cancelled);
            } else {
                recording->cancel();
                // Unlike destruction, cancel() is not relied on to wait for the render, so the
                // test waits for the flag.
                ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.load(); }, 20000));
            }
            EXPECT_FALSE(completed);
            // One step means the render stopped at the check after its first write, leaving the
            // other 23 frames unwritten.
            EXPECT_EQ(steps, 1) << "of " << frames << " frames";
            QCoreApplication::processEvents();
            if (destroy) {
                EXPECT_TRUE(outcomes.empty());
            } else {
                ASSERT_EQ(outcomes.size(), 1u);
                EXPECT_FALSE(outcomes[0].has_value());
            }
            EXPECT_EQ(leftFolders(), QStringList());
            // The render function refers to locals of this test body, while the fixture outlives
            // it, so the recording must go before they do. It also leaves the counters free to be
            // reset for the next case.
            recording.reset();
        }
    }
}
