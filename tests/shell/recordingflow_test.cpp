// The recording flow of the program over a stream, panels, review and dialogs driven by hand.
#include "documents/recordingerror.h"
#include "kit/keyglyphs.h"
#include "kit/savedialog.h"
#include "platform/fakeregionstream.h"
#include "platform/pasteboard.h"
#include "shellfakes.h"
#include "support/fakerecordingpanels.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// The recording review without windows.
class FakeRecordingReview : public RecordingReviewHandle {
public:
    FakeRecordingReview(RecordingMedia m, std::optional<QString> s) : m_(std::move(m)), s_(std::move(s)) {}
    const RecordingMedia& media() const override { return m_; }
    std::optional<QString> source() const override { return s_; }
    void show() override
    {
        visible = true;
        ++shows;
    }
    void hide() override { visible = false; }
    bool isBusy() const override { return busy; }
    void setBusy(bool b) override { busy = b; }
    // Messages are collected rather than replaced, so a test can wait for a second failure by the
    // length of the list.
    void setMessage(const QString& m) override { messages << m; }

    QScreen* screen = nullptr;
    Rect selection;
    // What the review's buttons and keys would run. The tests call it directly to play the user.
    std::function<void(RecordingReviewAction)> action;
    bool visible = false;
    bool busy = false;
    int shows = 0;
    QStringList messages;

private:
    RecordingMedia m_;
    std::optional<QString> s_;
};

// Stands for a save dialog that stays open until the test answers it. The offered names are noted
// with their suffix, and their number tells how many dialogs were asked for.
class FakeRecordingSaveDialogs : public RecordingSaveDialogs {
public:
    QStringList offered;
    std::function<void(std::optional<QString>)> done;
    void chooseLocation(const QString& name, const QString& suffix,
                        std::function<void(std::optional<QString>)> d) override
    {
        offered << name + "." + suffix;
        // Held until answer() takes it out. It is taken out before it runs, so a callback that
        // opens another dialog can store a new completion here without losing it.
        done = std::move(d);
    }
    // Answers the open dialog.
    void answer(std::optional<QString> path) { std::exchange(done, nullptr)(std::move(path)); }
};

// A texture of `size` cut from a tall page at row `offset`, so a scrolled frame can be matched.
QImage page(QSize size, int offset)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The hash uses the row of the page, not of the image: row 0 at offset 30 equals row
            // 30 at offset 0. Frames with different offsets therefore share real rows, as views of
            // a scrolled page do.
            const std::uint32_t h = (std::uint32_t(x) * 2654435761u) ^ (std::uint32_t(y + offset) * 40503u);
            // The unsigned products wrap by design. The top eight bits give 0 to 255 and the
            // remainder keeps v at 199 or less, so the blue value, v + 40, is at most 239 and
            // stays within its byte.
            const int v = int((h ^ (h >> 13)) * 2246822519u >> 24) % 200;
            // qRgb sets full alpha, and with full alpha the premultiplied values are the same as
            // the plain ones.
            row[x] = qRgb(v, v, v + 40);
        }
    }
    return image;
}

// Plays whole recordings against the real application. record() goes from the hot key over the
// overlay's answer to a running stream; the test then delivers frames, moves the clock and calls
// stop(), and waitForOutcome() returns once the recorder is gone. Nothing in the fakes advances by
// itself, so a test can also halt between two of these steps.
class RecordingFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && temp.isValid());
        // Where MP4 recordings make their private folders.
        savedTemp = qgetenv("TMPDIR");
        // The variable belongs to the whole process, so TearDown puts the old value back. With the
        // movie folders gathered here, videoFolders() can tell whether one was left behind.
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);

        KelvaroApplication::Services s;
        s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        s.defaults = settings.get();
        // The application makes the registrar itself, so the pointer can only be caught inside the
        // factory. It names the registrar made last.
        s.makeHotKeyRegistrar = [this] {
            auto r = std::make_unique<FakeHotKeyRegistrar>();
            keys = r.get();
            return r;
        };
        pasteboard = std::make_shared<FakePasteboard>();
        s.pasteboard = pasteboard;
        auto screensOwned = std::make_unique<FakeScreenSource>();
        screensOwned->screen = screen;
        screens = screensOwned.get();
        s.screens = std::move(screensOwned);
        auto overlayOwned = std::make_unique<FakeOverlay>();
        overlay = overlayOwned.get();
        s.overlay = std::move(overlayOwned);
        auto focusOwned = std::make_unique<FakeFocus>();
        focus = focusOwned.get();
        s.focus = std::move(focusOwned);
        auto alertsOwned = std::make_unique<FakeAlerts>();
        alerts = alertsOwned.get();
        s.alerts = std::move(alertsOwned);
        s.saveDialogs = std::make_unique<FakeSaveDialogs>();
        s.makeReview = [this](QScreen* on, const QuickCaptureDraft& draft, std::optional<MarkupTool>,
                              std::function<void(QuickCaptureAction)> action) {
            auto r = std::make_unique<FakeReview>();
            r->reviewScreen = on;
            r->draft = draft;
            r->action = std::move(action);
            // The application the review claims to have taken the focus from. The last test
            // expects it to be activated when the review gives way to a recording.
            r->previous = FrontApplication{7, 4242, QStringLiteral("Editor")};
            review = r.get();
            return r;
        };
        s.isActive = [] { return true; };
        s.terminate = [] {};

        RegionRecording::Services& r = s.recording.recorder;
        // Each stream gets a control of its own, shared between the fake and the test. The calls
        // can thus still be counted, and the stop finished, after the recorder has let go of its
        // stream.
        r.makeStream = [this] {
            streams.push_back(std::make_shared<FakeRegionStream::Control>());
            return std::make_unique<FakeRegionStream>(streams.back());
        };
        r.displayFilter = [](QScreen* on) { return DisplayFilter{on, on->geometry(), 1, false}; };
        r.makePanels = [this](QScreen*, const QRectF&, CaptureMode, std::function<void()> stop,
                              std::function<void()> cancel) {
            // A new log for each recording, shared like the stream's control, so that closed can
            // be read after the panels are gone.
            panels = std::make_shared<FakeRecordingPanels::Log>();
            panels->showsBar = barFits;
            panels->stop = std::move(stop);
            panels->cancel = std::move(cancel);
            return std::make_unique<FakeRecordingPanels>(panels);
        };
        // Reads the member at each call, so a test sets the time of the stop by changing now just
        // before it. With a first frame at 100.0 and now at 100.5, the recording lasts 0.5.
        r.clock = [this] { return now; };
        s.recording.makeReview = [this](RecordingMedia media, std::optional<QString> source, QScreen* on,
                                        const Rect& selection, std::function<void(RecordingReviewAction)> a) {
            auto fake = std::make_unique<FakeRecordingReview>(std::move(media), std::move(source));
            fake->screen = on;
            fake->selection = selection;
            fake->action = std::move(a);
            recordingReview = fake.get();
            return fake;
        };
        auto dialogs = std::make_unique<FakeRecordingSaveDialogs>();
        saves = dialogs.get();
        s.recording.saveDialogs = std::move(dialogs);

        app = std::make_unique<KelvaroApplication>(std::move(s));
        app->launch();
    }

    void TearDown() override
    {
        // The application holds the settings as a plain pointer and owns the fakes, so it has to
        // go before the settings do, and none of the fakes may be touched after this line.
        app.reset();
        QCoreApplication::processEvents();
        // A stream that never finished starting keeps its start callback, which keeps the stream.
        for (const auto& control : streams) {
            control->started = nullptr;
            control->stopped = nullptr;
            control->output = {};
        }
        qputenv("TMPDIR", savedTemp);
    }

    // A recording hot key up to a running stream of `rect`.
    void record(Shortcut key, Rect rect = Rect(40, 30, 64, 48))
    {
        // A test may record several times, and the earlier streams stay in the list with a start
        // call already counted. Comparing with the old size makes the wait below see the new
        // stream.
        const size_t before = streams.size();
        app->perform(key);
        ASSERT_TRUE(overlay->open);
        ASSERT_FALSE(overlay->shown.back().backdrops.has_value()); // the live screens
        overlay->answer(CaptureSelection::Result::region(screen, rect));
        ASSERT_NE(recorderOf(*app), nullptr);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return streams.size() > before && stream().startCalls == 1; }, 5000));
        // The start is completed by hand, and only then can the recorder reach its running phase,
        // which the next wait looks for.
        ASSERT_TRUE(stream().finishStarting());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return recorderOf(*app)->phase() == RegionRecording::Phase::running; }, 5000));
    }
    // The newest stream. At least one must have been made, as back() of an empty vector is
    // undefined.
    FakeRegionStream::Control& stream() { return *streams.back(); }
    // Done in the bar; the stream hands over its last frame.
    void stop()
    {
        panels->stop();
        // The bar's done only asks the stream to stop. The recorder remains in its stopping phase
        // until the stream reports its end.
        ASSERT_TRUE(stream().finishStopping());
    }
    // Waits for what the render ends in: a review, the quick review or the end of the capture.
    void waitForOutcome()
    {
        // The recorder goes away whether the render succeeded or failed, so this one condition
        // serves every outcome. The pass over the event queue then runs what was posted along with
        // it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorderOf(*app); }, 20000));
        QCoreApplication::processEvents();
    }
    QStringList videoFolders() const
    {
        return QDir(temp.path()).entryList({"Kelvaro-Video-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Declared first and so destroyed last, after the application and the settings that keep their
    // files in them.
    QTemporaryDir dir, temp;
    QByteArray savedTemp;
    std::unique_ptr<QSettings> settings;
    QScreen* screen = nullptr;
    std::unique_ptr<KelvaroApplication> app;
    // Plain pointers to fakes that the application owns through its services. They hold only until
    // the application is reset.
    FakeScreenSource* screens = nullptr;
    FakeOverlay* overlay = nullptr;
    FakeFocus* focus = nullptr;
    FakeAlerts* alerts = nullptr;
    FakeHotKeyRegistrar* keys = nullptr;
    std::shared_ptr<FakePasteboard> pasteboard;
    FakeReview* review = nullptr;
    // Nobody clears this when the application deletes the review. A test that expects a further
    // review sets it to null first, or the old address would pass for the new one.
    FakeRecordingReview* recordingReview = nullptr;
    FakeRecordingSaveDialogs* saves = nullptr;
    std::vector<std::shared_ptr<FakeRegionStream::Control>> streams;
    std::shared_ptr<FakeRecordingPanels::Log> panels;
    bool barFits = true; // whether the next recording's bar finds room outside the rectangle
    // On the same scale as the times given to deliver(), since the recorder compares the two.
    double now = 100;
};

} // namespace

TEST_F(RecordingFlowTest, HotKeysDuringARecordingStartNothingButItsOwnFinishesIt)
{
    record(Shortcut::gif);
    // Kept to show below that the same capture goes on, rather than a new one begun in its place.
    const auto id = app->activeCapture();
    EXPECT_FALSE(overlay->open);
    EXPECT_TRUE(panels->shown);
    // Escape means nothing globally while the bar shows: it has its own cancel.
    EXPECT_FALSE(keys->press(appkit::escapeKeyCode, 0));
    for (Shortcut key : {Shortcut::video, Shortcut::longshot, Shortcut::region})
        app->perform(key);
    QCoreApplication::processEvents();
    EXPECT_EQ(app->activeCapture(), id);
    EXPECT_EQ(overlay->shown.size(), 1u);
    EXPECT_EQ(streams.size(), 1u);
    EXPECT_EQ(recorderOf(*app)->phase(), RegionRecording::Phase::running);
    // The shortcut that began the recording now takes the part of the bar's done. The stop is
    // asked for once, and the capture lives on while the stream is ending.
    app->perform(Shortcut::gif);
    EXPECT_EQ(recorderOf(*app)->phase(), RegionRecording::Phase::stopping);
    EXPECT_EQ(stream().stopCalls, 1);
    EXPECT_EQ(app->activeCapture(), id);
}

// Where no screen has room for the bar outside the recording it is not shown; Escape, the
// tray icon and its menu and the recording's hot key answer for it, for that recording only.
TEST_F(RecordingFlowTest, WithoutTheBarEscapeTheTrayAndTheHotKeyEndTheRecording)
{
    // Has to be set before record(), because the value is read at the moment the panels are made.
    barFits = false;
    record(Shortcut::gif);
    StatusItem* tray = app->status().statusItem();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isRecording());
    const std::vector<StatusMenuEntry> menu = app->status().makeStatusMenu();
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, QStringLiteral("完成录制"));
    EXPECT_EQ(menu[0].action.kind, StatusMenuAction::Kind::finishRecording);
    // Compared with the current binding and not with a fixed text, so the check does not depend on
    // which key the GIF shortcut has.
    EXPECT_EQ(menu[0].keyText, displayKeyText(app->shortcuts().binding(Shortcut::gif)->label()));
    EXPECT_EQ(menu[1].title, QStringLiteral("取消录制"));
    EXPECT_EQ(menu[1].keyText, QStringLiteral("Esc"));
    EXPECT_TRUE(menu[2].separator);

    // Escape cancels, and is given back.
    ASSERT_TRUE(keys->press(appkit::escapeKeyCode, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->activeCapture(); }, 5000));
    EXPECT_EQ(stream().stopCalls, 1);
    EXPECT_FALSE(tray->isRecording());
    // The result of press() tells whether Escape is held as a global key. It was taken for the
    // recording without a bar and must be free again once that recording has ended.
    EXPECT_FALSE(keys->press(appkit::escapeKeyCode, 0));
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(app->status().makeStatusMenu()[0].action.kind, StatusMenuAction::Kind::about);

    // A click on the tray icon finishes, without opening the popover over the recording.
    record(Shortcut::gif);
    // One frame is enough to end in a review; with none at all the render would fail with
    // noFrames. Its size is that of the rectangle record() selects by default.
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    now = 100.5;
    tray->handleClick(Qt::NoModifier);
    EXPECT_FALSE(tray->isPanelShown());
    EXPECT_EQ(stream().stopCalls, 1);
    ASSERT_TRUE(stream().finishStopping());
    waitForOutcome();
    ASSERT_NE(recordingReview, nullptr);
    EXPECT_TRUE(recordingReview->visible);
    EXPECT_FALSE(tray->isRecording());
    // Escape is the review's own again.
    EXPECT_FALSE(keys->press(appkit::escapeKeyCode, 0));
    recordingReview->action(RecordingReviewAction::cancel);
    // Cleared by hand, so that the next check for a review can only be met by a new one.
    recordingReview = nullptr;

    // The tray menu ends the recording before it shows, so it is never recorded: it offers
    // only to cancel what is being finished, and nothing of the recording once its review is
    // up (a menu still open then is filled again); the review keeps what was recorded.
    record(Shortcut::video);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    now = 100.5;
    QMenu* trayMenu = tray->menu();
    trayMenu->popup({0, 0});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(trayMenu));
    EXPECT_EQ(stream().stopCalls, 1);
    // Reads the menu anew at each call, because it is refilled while it stays open. In a menu the
    // text after a tab is the key, so the part before it is the title alone.
    const auto titles = [&] {
        QStringList shown;
        for (const QAction* action : trayMenu->actions())
            if (!action->isSeparator())
                shown << action->text().section(QLatin1Char('\t'), 0, 0);
        return shown;
    };
    EXPECT_FALSE(titles().contains(QStringLiteral("完成录制")));
    EXPECT_EQ(titles().front(), QStringLiteral("取消录制"));
    ASSERT_TRUE(stream().finishStopping());
    waitForOutcome();
    ASSERT_NE(recordingReview, nullptr);
    EXPECT_FALSE(titles().contains(QStringLiteral("取消录制")));
    EXPECT_EQ(titles().front(), QStringLiteral("关于霁图"));
    trayMenu->close();
    // A cancel chosen from an outdated menu arrives when the recorder is already gone. It must not
    // be taken for a cancel of the review.
    app->status().runStatusMenuAction(StatusMenuAction::of(StatusMenuAction::Kind::cancelRecording));
    EXPECT_TRUE(app->activeCapture());
    EXPECT_TRUE(recordingReview->visible);
    recordingReview->action(RecordingReviewAction::cancel);
    recordingReview = nullptr;

    // The recording's hot key, as the bar's done would.
    record(Shortcut::longshot);
    app->perform(Shortcut::longshot);
    EXPECT_EQ(recorderOf(*app)->phase(), RegionRecording::Phase::stopping);
}

TEST_F(RecordingFlowTest, CancelInTheBarLeavesNothingBehind)
{
    record(Shortcut::video);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    stream().deliver(filled({64, 48}, Qt::blue), 100.1);
    // The folder is there once frames have arrived. Without this check, the empty list expected at
    // the end would also pass if no movie had ever been begun.
    ASSERT_EQ(videoFolders().size(), 1u);
    panels->cancel();
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->activeCapture());
    EXPECT_TRUE(panels->closed);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(recordingReview, nullptr);
    // The capture is over at this point although the stream has only been asked to stop. Its end
    // comes afterwards, by hand, and must bring neither a review nor a record.
    EXPECT_EQ(stream().stopCalls, 1);
    ASSERT_TRUE(stream().finishStopping());
    QCoreApplication::processEvents();
    // The folder may outlast the stream's end by a few turns of the event loop, so its removal is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return videoFolders().isEmpty(); }, 5000));
    EXPECT_TRUE(app->library().records().empty());
    EXPECT_EQ(pasteboard->writeCount(), 0);
    // A new capture may start at once.
    app->perform(Shortcut::gif);
    EXPECT_TRUE(app->activeCapture());
}

TEST_F(RecordingFlowTest, StoppedGIFIsReviewedAndCopiedIntoTheHistory)
{
    // Set before the recording starts, because the application in front at that time becomes the
    // source of the record checked at the end.
    focus->active = FrontApplication{9, 777, QStringLiteral("Browser")};
    record(Shortcut::gif);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    stream().deliver(filled({64, 48}, Qt::blue), 100.25);
    now = 100.5;
    stop();
    waitForOutcome();
    ASSERT_NE(recordingReview, nullptr);
    EXPECT_TRUE(recordingReview->visible);
    EXPECT_EQ(recordingReview->screen, screen);
    EXPECT_EQ(recordingReview->selection, Rect(40, 30, 64, 48));
    const CapturedGIF* gif = recordingReview->media().gif();
    ASSERT_NE(gif, nullptr);
    // Counted from the first frame at 100.0 to the stop at 100.5. The second frame, at 100.25,
    // divides that time but does not end it.
    EXPECT_NEAR(gif->duration, 0.5, 1e-9);
    EXPECT_EQ(gif->poster.size(), QSize(64, 48));
    EXPECT_TRUE(panels->closed);

    // For a GIF, one copy does three things: it puts the unchanged file data on the pasteboard,
    // stores a record in the history and ends the capture.
    recordingReview->action(RecordingReviewAction::copy);
    ASSERT_NE(pasteboard->contents(), nullptr);
    EXPECT_EQ(pasteboard->contents()->data("image/gif"), gif->data);
    EXPECT_FALSE(app->activeCapture());
    ASSERT_EQ(app->library().records().size(), 1u);
    const CaptureRecord& record = app->library().records().front();
    EXPECT_EQ(record.mode, CaptureMode::gif);
    EXPECT_EQ(record.source, QStringLiteral("Browser"));
    EXPECT_EQ(record.width, 64);
    EXPECT_NEAR(record.gifDuration.value_or(0), 0.5, 1e-9);
}

TEST_F(RecordingFlowTest, MP4ReviewSavesOnlyAFileAndComesBackAfterACancelOrAFailure)
{
    record(Shortcut::video);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    stream().deliver(filled({64, 48}, Qt::green), 100.2);
    now = 100.4;
    stop();
    waitForOutcome();
    ASSERT_NE(recordingReview, nullptr);
    ASSERT_NE(recordingReview->media().video(), nullptr);

    recordingReview->action(RecordingReviewAction::copy); // an MP4 is never copied
    EXPECT_EQ(pasteboard->writeCount(), 0);
    EXPECT_TRUE(app->activeCapture());

    // Cancelled dialog: the review comes back usable.
    recordingReview->action(RecordingReviewAction::save);
    // While the dialog is open the review is busy and hidden but still exists. The busy state is
    // what keeps a second save from opening a second dialog.
    EXPECT_TRUE(recordingReview->busy);
    EXPECT_FALSE(recordingReview->visible);
    ASSERT_EQ(saves->offered.size(), 1u);
    EXPECT_TRUE(saves->offered[0].startsWith(QStringLiteral("霁图-")));
    EXPECT_TRUE(saves->offered[0].endsWith(QStringLiteral(".mp4")));
    recordingReview->action(RecordingReviewAction::save); // ignored while busy
    EXPECT_EQ(saves->offered.size(), 1u);
    saves->answer(std::nullopt);
    EXPECT_FALSE(recordingReview->busy);
    EXPECT_TRUE(recordingReview->visible);

    // A folder that does not exist: the message, and the review again.
    recordingReview->action(RecordingReviewAction::save);
    saves->answer(dir.filePath("missing/folder/movie.mp4"));
    // The failure is reported after answer() has returned, so the test waits for the message
    // before it looks at the state of the review.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recordingReview->messages.isEmpty(); }, 10000));
    EXPECT_EQ(recordingReview->messages[0], QStringLiteral("无法写入文件：文件夹不存在。"));
    EXPECT_FALSE(recordingReview->busy);
    EXPECT_TRUE(recordingReview->visible);
    EXPECT_TRUE(app->activeCapture());

    // A folder that refused the movie (a folder of that name is in the way) is not where the
    // next save dialog opens.
    const QString refused = dir.filePath("refused");
    ASSERT_TRUE(QDir().mkpath(refused + "/movie.mp4"));
    const QString offeredBefore = saveDialogFolder();
    recordingReview->action(RecordingReviewAction::save);
    saves->answer(refused + "/movie.mp4");
    // The list still holds the message of the missing folder, so a length of two means that this
    // second failure has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordingReview->messages.size() == 2; }, 10000));
    EXPECT_EQ(saveDialogFolder(), offeredBefore);

    // The retry replaces an existing file and ends the capture without a record.
    const QString path = dir.filePath("movie.mp4");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Three bytes, too few to reach the part of the header read below, so an untouched file
        // could not pass.
        old.write("old");
    }
    recordingReview->action(RecordingReviewAction::save);
    saves->answer(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->activeCapture(); }, 10000));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // An MP4 file begins with a box made of a four-byte length and then its type, so bytes 4 to 7
    // read ftyp.
    EXPECT_EQ(saved.read(12).mid(4, 4), QByteArray("ftyp"));
    EXPECT_EQ(saveDialogFolder(), dir.path()) << "the folder the movie went to";
    EXPECT_TRUE(app->library().records().empty());
    // The temporary movie goes with the review.
    EXPECT_TRUE(QTest::qWaitFor([&] { return videoFolders().isEmpty(); }, 5000));
}

TEST_F(RecordingFlowTest, QuitWithTheSaveDialogOpenRemovesTheMovieBeforeTheEventLoopEnds)
{
    record(Shortcut::video);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    now = 100.2;
    stop();
    waitForOutcome();
    ASSERT_NE(recordingReview, nullptr);
    recordingReview->action(RecordingReviewAction::save);
    ASSERT_EQ(saves->offered.size(), 1);
    ASSERT_EQ(videoFolders().size(), 1);
    // No turn of the event loop follows, so the movie has to be gone when this call returns. A
    // removal that was merely posted would leave the folder for the next check to find.
    app->requestQuit();
    EXPECT_EQ(videoFolders(), QStringList());
    EXPECT_EQ(recordingReviewOf(*app), nullptr);
}

TEST_F(RecordingFlowTest, RenderFailuresEndTheCaptureWithTheirMessage)
{
    struct Case {
        Shortcut key;
        int frames;
        RecordingError::Code error;
    };
    // Without any frame, a GIF and a movie end in noFrames. A long screenshot has one frame but no
    // second one that shows the page moved, which ends in noScroll.
    for (const Case& c : {Case{Shortcut::gif, 0, RecordingError::Code::noFrames},
                          Case{Shortcut::video, 0, RecordingError::Code::noFrames},
                          Case{Shortcut::longshot, 1, RecordingError::Code::noScroll}}) {
        SCOPED_TRACE(int(c.key));
        // The cases share one application and its alerts, and an alert left from the case before
        // would spoil the count of one.
        alerts->shown.clear();
        record(c.key);
        for (int i = 0; i < c.frames; ++i)
            stream().deliver(page({64, 48}, 0), 100 + i * 0.2);
        now = 101;
        stop();
        waitForOutcome();
        EXPECT_FALSE(app->activeCapture());
        ASSERT_EQ(alerts->shown.size(), 1u);
        EXPECT_EQ(alerts->shown[0].first, QStringLiteral("录制未完成"));
        EXPECT_EQ(alerts->shown[0].second, RecordingError::description(c.error));
        EXPECT_TRUE(app->library().records().empty());
    }
}

TEST_F(RecordingFlowTest, LongScreenshotGoesBackToTheQuickReview)
{
    record(Shortcut::longshot, Rect(100, 80, 160, 120));
    stream().deliver(page({160, 120}, 0), 100.0);
    // The page has moved on by 30 rows, so 90 of the 120 rows repeat the first frame. Joined, the
    // picture is 120 + 30 = 150 rows tall.
    stream().deliver(page({160, 120}, 30), 100.2);
    stop();
    waitForOutcome();
    // The text after the check is evaluated only when the check fails, and then the list has a
    // first entry to read.
    EXPECT_TRUE(alerts->shown.empty()) << alerts->shown.front().second.toStdString();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->visible);
    EXPECT_EQ(review->draft.mode, CaptureMode::longshot);
    EXPECT_EQ(review->draft.image.size(), QSize(160, 150));
    // The draft selects the frame in which the joined picture is shown, not the region that was
    // recorded.
    EXPECT_EQ(review->draft.imageFrame, review->draft.selection);
    EXPECT_EQ(review->draft.imageFrame, longshotReviewFrame(Rect(100, 80, 160, 120), QSize(160, 150),
                                                            Size::fromQt(screen->geometry().size())));
    EXPECT_TRUE(app->activeCapture());
    EXPECT_TRUE(keys->press(appkit::escapeKeyCode, 0)); // Escape is back with the review
}

TEST(LongshotReviewFrame, CentredNeverWiderThanTheRegionAndAtMost79PercentTall)
{
    const Size screen(1440, 900);
    // A tall picture: 79% of the screen less 32 points, centred on the region, pushed inside.
    const Rect tall = longshotReviewFrame(Rect(600, 100, 400, 300), QSize(800, 6000), screen);
    // 900 less 32 is 868, and 79% of that is 685.72.
    EXPECT_NEAR(tall.size.height, 0.79 * 868, 1e-9);
    // The region runs from 600 to 1000 across, which puts its centre at 800.
    EXPECT_NEAR(tall.midX(), 800, 1e-9);
    // The region's centre is at 250 from the top. A frame 685.72 tall around it would begin at
    // -92.86, so it has to be moved down to the margin.
    EXPECT_GE(tall.minY(), 16);
    // A wide picture is never wider than the recorded region.
    const Rect wide = longshotReviewFrame(Rect(10, 10, 200, 100), QSize(2000, 400), screen);
    EXPECT_NEAR(wide.size.width, 200, 1e-9);
    // Centred on the region, a frame of the same width would begin at 10, so it is moved right to
    // keep its distance from the edge.
    EXPECT_GE(wide.minX(), 15);
    // A picture without any size has no proportions to keep and gives a frame of no width.
    EXPECT_EQ(longshotReviewFrame(Rect(0, 0, 10, 10), QSize(0, 0), screen).size.width, 0);
}

TEST_F(RecordingFlowTest, LateStepsOfAnEndedCaptureDoNothing)
{
    record(Shortcut::gif);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    stop();
    waitForOutcome();
    ASSERT_NE(recordingReview, nullptr);
    // A copy, because the review that holds the callback goes away with its capture. Called later,
    // it plays a key press that arrives after the end.
    const auto action = recordingReview->action;

    // A write that finishes after a cancel leaves its file where the user put it, and no record.
    action(RecordingReviewAction::save);
    saves->answer(dir.filePath("written.gif"));
    action(RecordingReviewAction::cancel); // cancel works while busy
    EXPECT_FALSE(app->activeCapture());
    // Waits for the write to finish in the pool. The pass over the event queue then lets its
    // completion arrive, which finds the capture already ended.
    app->deliveryPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(dir.filePath("written.gif")));

    // A dialog answered after the capture ended writes nothing; the old review's keys do nothing.
    record(Shortcut::gif);
    stream().deliver(filled({64, 48}, Qt::red), 100.0);
    stop();
    waitForOutcome();
    recordingReview->action(RecordingReviewAction::save);
    // Taken out without being answered, so the dialog counts as open while the capture is closed
    // and its answer can be given afterwards.
    const auto lateAnswer = std::exchange(saves->done, nullptr);
    app->closeCapture(true);
    app->perform(Shortcut::gif); // a new capture runs meanwhile
    lateAnswer(dir.filePath("late.gif"));
    // This callback belongs to the first capture of the test. It must reach neither the second one
    // nor the one just begun, whose overlay is still open at the end.
    action(RecordingReviewAction::copy);
    action(RecordingReviewAction::cancel);
    app->deliveryPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(dir.filePath("late.gif")));
    EXPECT_EQ(pasteboard->writeCount(), 0);
    EXPECT_TRUE(app->library().records().empty());
    EXPECT_TRUE(overlay->open);
    EXPECT_TRUE(app->activeCapture());
}

TEST_F(RecordingFlowTest, QuickReviewRecordsItsAdjustedSelectionAndHandsFocusBack)
{
    app->perform(Shortcut::region);
    const QSize points = screen->geometry().size();
    // The region shortcut waits for pictures of the screens, whereas a recording shows its overlay
    // over the live ones.
    screens->backdropRequests.back().succeed(
        {CaptureBackdrop{screen, filled(points, Qt::gray), Rect(0, 0, points.width(), points.height())}});
    overlay->answer(CaptureSelection::Result::region(screen, Rect(20, 10, 100, 60)));
    ASSERT_NE(review, nullptr);
    // Differs from the overlay's answer in both place and size, so the stream's source below shows
    // which of the two was used.
    review->draft.selection = Rect(30, 20, 120, 80); // adjusted in the review
    review->action(QuickCaptureAction::gif);
    ASSERT_NE(recorderOf(*app), nullptr);
    EXPECT_EQ(recorderOf(*app)->mode(), CaptureMode::gif);
    EXPECT_EQ(quickReviewOf(*app), nullptr);
    EXPECT_FALSE(review->visible);
    // The focus goes back once, to the application the review had noted as the previous one.
    ASSERT_EQ(focus->activated.size(), 1u);
    EXPECT_EQ(focus->activated[0].name, QStringLiteral("Editor"));
    EXPECT_FALSE(keys->press(appkit::escapeKeyCode, 0));
    // This test does not go through record(), so there may be no stream at all yet, and its
    // settings can come later than the stream itself. Both are waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !streams.empty() && streams.back()->settings; }, 5000));
    const QPoint origin = screen->geometry().topLeft();
    // The selection counts from the corner of its screen, while the stream wants desktop
    // coordinates. On a screen whose corner is at 1440, 0 the source would begin at 1470, 20.
    EXPECT_EQ(stream().settings->source, QRect(origin + QPoint(30, 20), QSize(120, 80)));
    EXPECT_TRUE(app->library().records().empty());
}
