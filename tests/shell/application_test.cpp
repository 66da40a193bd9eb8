#include "documents/keptimages.h"
#include "documents/pasteboardwriter.h"
#include "panels/capturesearchfield.h"
#include "panels/historywindow.h"
#include "panels/screenshotpreview.h"
#include "panels/statuspanel.h"
#include "platform/pasteboard.h"
#include "review/editorwindow.h"
#include "shell/systempickerflow.h"
#include "shellfakes.h"
#include "support/scriptedpicker.h"

#include <gtest/gtest.h>

#include <cstring>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// The alert text expected when the screen source has no screen to offer.
const QString kDisplayUnavailable = QStringLiteral("找不到当前显示器。请连接显示器后重试。");

// A picture with a different colour in each quadrant, so a crop shows where it was taken.
QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // The right and lower parts take what the halves leave over, so an odd size has no unpainted
    // strip: a width of 5 gives 2 and 3. That matters because a new QImage starts with undefined
    // pixels.
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

QImage decodePng(const QByteArray& data)
{
    // Data that is no PNG leaves the image null, and converting a null image gives a null one, so
    // a failed decode shows up as a wrong size or colour in the caller's check.
    QImage image;
    image.loadFromData(data, "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Pixel for pixel, whatever the formats and colour spaces say.
bool samePixels(const QImage& a, const QImage& b)
{
    // The sizes have to agree first: the loop below walks the rows of one image and reads the same
    // rows and widths from the other.
    if (a.size() != b.size())
        return false;
    // Both sides go to the same 32-bit layout, so a row is width times 4 bytes (640 pixels make
    // 2560) and can be compared as raw memory. RGB32 has no transparency, so differences in alpha
    // are not looked at.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), size_t(x.width()) * 4) != 0)
            return false;
    return true;
}

Markup redBox(Rect r)
{
    Markup m;
    m.tool = MarkupTool::rectangle;
    m.ink = InkColor::black;
    m.width = 6;
    m.points = {r.origin, Point(r.origin.x + r.size.width, r.origin.y + r.size.height)};
    return m;
}

// Holds one application at a time, along with what its services share with the test. SetUp()
// launches it with the default settings; a test that needs another disk, overlay or rest time
// resets `app`, changes the member and calls make() again.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the settings file lies in the directory, and make() hands the
        // settings and the screen to the application. A failed ASSERT_ in SetUp() keeps the test
        // body from running.
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        make();
    }

    void TearDown() override
    {
        // The application's services call lambdas that use this fixture. Left to the destructor,
        // the application would outlive the members declared after it, such as `startingTools` and
        // `picker`, so it goes here, and the events it leaves behind run while those members still
        // exist.
        app.reset();
        QCoreApplication::processEvents();
    }

    // Builds the services around the fakes and launches an application on them. The raw pointers
    // to the fakes are set anew on the way, so a pointer a test copied earlier belongs to the
    // previous application. Reset `app` before calling this again: the assignment near the end
    // would otherwise create the new application while the old one still holds the same directory
    // and settings.
    void make()
    {
        KelvaroApplication::Services s;
        CaptureLibrary::Services libraryServices;
        // The disk is read here once. A test that replaces one of its functions, as the quit test
        // does with writeNew, has to do so before make().
        libraryServices.disk = disk;
        s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), std::move(libraryServices));
        s.defaults = settings.get();
        // The registrar belongs to the caller; `keys` only watches it, so that pressEscape() can
        // send a key through it.
        s.makeHotKeyRegistrar = [this] {
            auto r = std::make_unique<FakeHotKeyRegistrar>();
            keys = r.get();
            return r;
        };
        // A new pasteboard for the new application, so the write count starts again. The fixture
        // shares its ownership and can read the contents whatever the application does with its
        // own reference.
        pasteboard = std::make_shared<FakePasteboard>();
        s.pasteboard = pasteboard;
        screens = install<FakeScreenSource>(s.screens);
        screens->screen = screen;
        // Moving out of `nextOverlay` leaves it null, so a real overlay serves one application and
        // the next make() installs a fake again.
        if (nextOverlay)
            s.overlay = std::move(nextOverlay);
        else
            overlay = install<FakeOverlay>(s.overlay);
        focus = install<FakeFocus>(s.focus);
        alerts = install<FakeAlerts>(s.alerts);
        saves = install<FakeSaveDialogs>(s.saveDialogs);
        // Called for a capture that reaches its review. The fake keeps the draft it was given, for
        // tests to inspect, and the action callback, which tests call in place of pressing the
        // review's buttons.
        s.makeReview = [this](QScreen* on, const QuickCaptureDraft& draft, std::optional<MarkupTool> tool,
                              std::function<void(QuickCaptureAction)> action) {
            auto r = std::make_unique<FakeReview>();
            r->reviewScreen = on;
            r->draft = draft;
            r->action = std::move(action);
            // Copied when the review is made, so a test sets `previousApplication` before
            // openReview(); a later change does not reach this review.
            r->previous = previousApplication;
            review = r.get();
            // The flag starts over with a new review and is handed to it by address. It lives in
            // the fixture, so it can be read when the review itself is gone.
            reviewDestroyed = false;
            r->destroyed = &reviewDestroyed;
            // With access to the overlay's state, the fake can note whether the overlay was still
            // up at the moment it was shown, which TheReviewShowsBeforeTheOverlayGoes checks.
            if (overlay)
                r->overlayOpen = &overlay->open;
            startingTools.push_back(tool);
            return r;
        };
        // Read at the time of the call, so a test can change `active` between losing the focus and
        // the check after the settle time.
        s.isActive = [this] { return active; };
        s.showFolder = [this](const QString& folder) {
            shownFolders << folder;
            return fileManager;
        };
        // Quitting is counted instead of ending the process, so a test can go on and also notice a
        // second call.
        s.terminate = [this] { ++terminations; };
        // The application waits this long before it believes that it lost the focus. One
        // millisecond keeps the wait short but still leaves a gap in which a test can change
        // `active`.
        s.activationSettle = std::chrono::milliseconds(1);
        // Copied like the disk: a test that wants another rest time changes the member and makes a
        // new application.
        s.restAfter = restAfter;
        s.releaseFreeHeap = [this] { ++heapReleases; };
        // A null picker stands for a desktop that offers none. The pickers write to the fixture's
        // `picker` log, which stays readable after a picker has been destroyed.
        s.makeSystemPicker = [this]() -> std::unique_ptr<SystemPicker> {
            if (!pickerAvailable)
                return nullptr;
            return std::make_unique<ScriptedPicker>(picker);
        };
        app = std::make_unique<KelvaroApplication>(std::move(s));
        app->launch();
    }

    // The whole primary screen as a frozen picture. The image is measured in device pixels and the
    // frame in points: a screen of 1440 x 900 points at a ratio of 2 gives an image of 2880 x 1800
    // and a frame of 1440 x 900.
    CaptureBackdrop backdrop() const
    {
        const QSize points = screen->geometry().size();
        return CaptureBackdrop{screen, pattern(points * screen->devicePixelRatio()),
                               Rect(0, 0, points.width(), points.height())};
    }

    // A region capture up to its overlay.
    void startRegion(std::optional<MarkupTool> tool = std::nullopt, bool recognizesText = false)
    {
        // The request is answered in the same call, so the overlay is open on return and no event
        // loop is needed. The last request is taken because earlier captures in the same test
        // leave theirs in the list. A failed ASSERT_ returns from this helper only; the calling
        // test continues.
        app->beginCapture(CaptureMode::region, tool, recognizesText);
        ASSERT_FALSE(screens->backdropRequests.empty());
        screens->backdropRequests.back().succeed({backdrop()});
        ASSERT_TRUE(overlay->open);
    }

    // A region capture up to its quick review of `rect`.
    void openReview(Rect rect = Rect(20, 10, 100, 60))
    {
        // Picks up where startRegion() stops: the answer from the overlay makes the application
        // build its review through makeReview, which sets `review`. The rectangle is in points of
        // the screen and may be empty, which one test uses to provoke an error.
        startRegion();
        overlay->answer(CaptureSelection::Result::region(screen, rect));
        ASSERT_NE(review, nullptr);
        ASSERT_TRUE(review->visible);
    }

    void pressEscape()
    {
        // The press has to be taken by a registered hot key, so this also checks that Escape is
        // registered at that moment. Processing the events afterwards lets the work that the close
        // has queued run before the test looks.
        ASSERT_TRUE(keys->press(appkit::escapeKeyCode, 0));
        QCoreApplication::processEvents();
    }

    // Declared first and so destroyed last: QSettings may still write its file when it goes, and
    // the directory has to exist until then.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    QScreen* screen = nullptr;
    CaptureLibrary::Disk disk = CaptureLibrary::Disk::standard();
    std::unique_ptr<KelvaroApplication> app;
    // This pointer and the other raw ones to fakes own nothing. The objects belong to the
    // application's services and go with them, so they must not be used between app.reset() and
    // the next make().
    FakeScreenSource* screens = nullptr;
    FakeOverlay* overlay = nullptr;
    std::unique_ptr<SelectionOverlay> nextOverlay; // make() uses it instead of a fake
    FakeFocus* focus = nullptr;
    FakeAlerts* alerts = nullptr;
    FakeSaveDialogs* saves = nullptr;
    FakeHotKeyRegistrar* keys = nullptr;
    std::shared_ptr<FakePasteboard> pasteboard;
    // The review made last. It belongs to the capture, so after a close only `reviewDestroyed` may
    // be asked whether it still exists.
    FakeReview* review = nullptr;
    bool reviewDestroyed = false;
    std::optional<FrontApplication> previousApplication;
    // One entry for each review made, holding the tool it was asked to start with, or nothing when
    // none was asked for.
    std::vector<std::optional<MarkupTool>> startingTools;
    bool active = true;
    int terminations = 0;
    std::chrono::milliseconds restAfter = CaptureSelection::defaultSurfaceRest;
    int heapReleases = 0;
    ScriptedPicker::Log picker;
    bool pickerAvailable = true;
    QStringList shownFolders;
    bool fileManager = true; // whether the desktop has one to show a folder in
};

// The lifecycle

TEST_F(ApplicationTest, RequestDuringCaptureIsDroppedAndLeavesItsCardAlone)
{
    // Two requests arrive while the overlay is open, one through beginCapture() and one through a
    // shortcut. Both have to be dropped before they ask for a picture or a window list and before
    // they touch the card.
    startRegion();
    const auto id = app->activeCapture();
    app->screenshotPreview().show(pattern({40, 30}), "x", "pin", screen);
    app->beginCapture(CaptureMode::display);
    app->perform(Shortcut::window);
    EXPECT_EQ(app->activeCapture(), id);
    EXPECT_TRUE(overlay->open);
    EXPECT_EQ(overlay->shown.size(), 1u);
    EXPECT_TRUE(screens->displayRequests.empty());
    EXPECT_TRUE(screens->windowRequests.empty());
    EXPECT_NE(app->screenshotPreview().panel(), nullptr);

    overlay->answer(CaptureSelection::Result::cancelled());
    EXPECT_FALSE(app->activeCapture());
    // The class name is taken while the panel exists, since the next capture dismisses it. The
    // screen source is expected to be told this name, so that it knows which window has to be off
    // the screen before the grab.
    const QByteArray card = app->screenshotPreview().panel()->metaObject()->className();
    app->beginCapture(CaptureMode::display);
    EXPECT_EQ(app->screenshotPreview().panel(), nullptr) << "a capture that starts dismisses the card";
    // The grab waits until the windows below have painted what the card covered.
    EXPECT_EQ(screens->hidden, std::vector<QByteArray>{card});
    EXPECT_EQ(screens->displayRequests.size(), 1u);
}

TEST_F(ApplicationTest, LateResultsOfAnEndedCaptureChangeNothing)
{
    app->beginCapture(CaptureMode::region);
    // A QPointer turns null when the flow is destroyed, so the test holds for both outcomes: the
    // flow is gone, or it is still there and has to ignore the failure sent to it below.
    QPointer<CaptureFlow> old = app->capture();
    pressEscape(); // during the grab: the capture ends
    EXPECT_FALSE(app->activeCapture());

    app->beginCapture(CaptureMode::window);
    const auto current = app->activeCapture();
    // The first backdrop request belongs to the capture that Escape ended, while the running one
    // waits for a window list. Answering the old request must not open an overlay in the new
    // capture's name.
    screens->backdropRequests.front().succeed({backdrop()});
    EXPECT_TRUE(overlay->shown.empty()) << "the backdrops of the ended capture open no overlay";
    // The ended capture is gone, or ignores what still reaches it.
    if (old)
        old->captureFailed(CaptureError::failure("late"), KelvaroApplication::captureFailedTitle);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(app->activeCapture(), current);

    // The running capture still works after the late results: its own answer opens the one
    // overlay, this time with windows to choose from.
    screens->windowRequests.back().succeed({SelectableWindow{}});
    EXPECT_EQ(overlay->shown.size(), 1u);
    EXPECT_TRUE(overlay->shown[0].windows.has_value());
}

TEST_F(ApplicationTest, EscapeIsRegisteredForTheCaptureAndGoneAfterIt)
{
    // A region capture takes Escape from the start, a window capture only when its list has
    // arrived. Both have to release it at the end, or the key would stay taken from other
    // programs.
    app->beginCapture(CaptureMode::region);
    EXPECT_TRUE(app->shortcuts().hasCaptureEscape());
    app->closeCapture(true);
    EXPECT_FALSE(app->shortcuts().hasCaptureEscape());

    app->beginCapture(CaptureMode::window);
    EXPECT_FALSE(app->shortcuts().hasCaptureEscape()) << "no Escape before the window list has arrived";
    screens->windowRequests.back().succeed({SelectableWindow{}});
    EXPECT_TRUE(app->shortcuts().hasCaptureEscape());
}

// Without a review there is no place to show the message, so the capture ends, the overlay closes
// and an alert carries the title and the text.
TEST_F(ApplicationTest, FailureWithoutReviewEndsTheCaptureWithAnAlert)
{
    startRegion();
    app->capture()->captureFailed(CaptureError::failure("坏了"), KelvaroApplication::captureFailedTitle);
    EXPECT_FALSE(app->activeCapture());
    EXPECT_FALSE(overlay->open);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0], std::make_pair(QStringLiteral("截图失败"), QStringLiteral("坏了")));
}

TEST_F(ApplicationTest, FailureWithReviewIsShownInlineAndTheCaptureGoesOn)
{
    openReview();
    const QUuid id = *app->activeCapture();
    // Puts the review into the state that saving leaves: busy, hidden and without the Escape key.
    // The failure has to undo all three, or the user would be left with a capture that can be
    // neither seen nor closed.
    review->setBusy(true);
    review->hide();
    app->shortcuts().unregisterCaptureEscape();
    app->capture()->captureFailed(CaptureError::failure("渲染失败"), KelvaroApplication::captureFailedTitle);
    EXPECT_EQ(app->activeCapture(), id);
    EXPECT_FALSE(review->busy);
    EXPECT_TRUE(review->visible);
    EXPECT_EQ(review->errors, QStringList{"渲染失败"});
    EXPECT_TRUE(app->shortcuts().hasCaptureEscape());
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(ApplicationTest, EscapeClosesAnOpenTextFieldFirstThenTheCaptureWithFocusHandedBack)
{
    // The first Escape is used up by the open text field and leaves both the capture and the focus
    // alone. The second one finds no field open, closes the capture and activates window 42, the
    // one that was in front before.
    previousApplication = FrontApplication{42, 4242, "Editor"};
    openReview();
    review->textFieldOpen = true;
    pressEscape();
    EXPECT_TRUE(app->activeCapture());
    EXPECT_FALSE(review->textFieldOpen);
    EXPECT_TRUE(review->visible);
    EXPECT_TRUE(focus->activated.empty());

    FakeReview* closing = review;
    pressEscape();
    EXPECT_FALSE(app->activeCapture());
    EXPECT_FALSE(closing->visible);
    ASSERT_EQ(focus->activated.size(), 1u);
    EXPECT_EQ(focus->activated[0].window, 42u);
    EXPECT_EQ(quickReviewOf(*app), nullptr);
}

TEST_F(ApplicationTest, FocusIsHandedBackOnlyWhenActiveAndTheApplicationStillRuns)
{
    struct Case {
        bool restoring, active, running;
        bool handedBack;
    };
    // Handing back needs three things at once: the close asks for it, this program is active, and
    // the earlier application still runs. The first row has them all; the other three each take
    // one away and expect no activation.
    for (const Case c : {Case{true, true, true, true}, Case{false, true, true, false},
                         Case{true, false, true, false}, Case{true, true, false, false}}) {
        previousApplication = FrontApplication{7, 70, "Terminal"};
        focus->activated.clear();
        active = c.active;
        focus->running = c.running;
        openReview();
        app->closeCapture(c.restoring);
        EXPECT_EQ(focus->activated.size(), c.handedBack ? 1u : 0u) << c.restoring << c.active << c.running;
        // Lets the closed review be cleaned up before the next row opens another one.
        QCoreApplication::processEvents();
    }
}

// The review goes up over the frozen overlay before the overlay goes: the other order showed
// the live screen between the two.
TEST_F(ApplicationTest, TheReviewShowsBeforeTheOverlayGoes)
{
    // The list gets an entry when the review is shown, so one `true` says that it was shown once,
    // and while the overlay was still open.
    openReview();
    EXPECT_EQ(review->overlayOpenAtShow, std::vector<bool>{true});
    EXPECT_FALSE(overlay->open);
}

TEST_F(ApplicationTest, ClosingTwiceOrWithNothingRunningIsHarmless)
{
    app->closeCapture(true);
    openReview();
    app->closeCapture(true);
    // A close with no capture running still dismisses the overlay once more, which is why the
    // count is expected to rise by one. What must not happen is an alert or a capture coming back.
    const int dismissals = overlay->dismissals;
    app->closeCapture(true);
    EXPECT_EQ(overlay->dismissals, dismissals + 1);
    EXPECT_FALSE(app->activeCapture());
    EXPECT_TRUE(alerts->shown.empty());
    // The review's destruction is checked after the pending events have run, not straight after
    // the close.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reviewDestroyed);
}

TEST_F(ApplicationTest, SourceIsTheFrontmostOtherApplication)
{
    focus->active = FrontApplication{9, 1, "Firefox"};
    openReview();
    EXPECT_EQ(review->draft.source, "Firefox");
    app->closeCapture(true);

    // The window number is the same as before, but the process id is now that of the test itself.
    // That application is left out, and the draft carries no source.
    focus->active = FrontApplication{9, std::uint32_t(QCoreApplication::applicationPid()), "Kelvaro"};
    openReview();
    EXPECT_EQ(review->draft.source, std::nullopt) << "the program itself is no source";
}

TEST_F(ApplicationTest, ResigningActiveClosesAVisibleReviewOnlyWhenStillInactiveAfterTheSettle)
{
    previousApplication = FrontApplication{3, 30, "Other"};
    openReview();
    // The timer's own signal marks the moment of the check. Without waiting for it, the
    // expectation that the capture goes on would pass before anything had been decided.
    QSignalSpy settled(&app->captureSession()->activationSettleTimer(), &QTimer::timeout);
    active = false;
    app->applicationStateChanged(Qt::ApplicationInactive);
    active = true; // the review took the focus back meanwhile
    ASSERT_TRUE(settled.wait());
    EXPECT_TRUE(app->activeCapture());

    // This time the program is still inactive when the timer fires, so the review closes.
    active = false;
    app->applicationStateChanged(Qt::ApplicationInactive);
    QTRY_VERIFY(!app->activeCapture());
    EXPECT_TRUE(focus->activated.empty()) << "the user went elsewhere: focus is not handed back";
}

TEST_F(ApplicationTest, HotKeysMapToTheirCaptures)
{
    // The history shortcut runs first, to show that it leaves no capture behind that would block
    // the next one. The ocr shortcut then starts a region capture, recognisable by its prompt on
    // the overlay.
    app->perform(Shortcut::history);
    EXPECT_FALSE(app->activeCapture()) << "the history never starts a capture";
    app->perform(Shortcut::ocr);
    ASSERT_EQ(screens->backdropRequests.size(), 1u);
    screens->backdropRequests[0].succeed({backdrop()});
    ASSERT_EQ(overlay->shown.size(), 1u);
    EXPECT_EQ(overlay->shown[0].prompt, "框选要识别的文字");
}

TEST(SelectionPrompt, FollowsTheToolThenTheMode)
{
    struct Case {
        CaptureMode mode;
        std::optional<MarkupTool> tool;
        bool ocr;
        std::optional<QString> prompt;
    };
    for (const Case& c : {
             // The row with both a tool and text recognition shows the order: the prompt for the
             // text tool wins. Region without either and window give no prompt of their own.
             Case{CaptureMode::region, std::nullopt, false, std::nullopt},
             Case{CaptureMode::region, std::nullopt, true, "框选要识别的文字"},
             Case{CaptureMode::region, MarkupTool::step, false, "框选后，依次点击图片添加步骤编号"},
             Case{CaptureMode::region, MarkupTool::text, true, "框选后，点击图片添加文字"},
             Case{CaptureMode::longshot, std::nullopt, false, "框选要滚动的内容区域"},
             Case{CaptureMode::gif, std::nullopt, false, "框选录制 GIF 的区域"},
             Case{CaptureMode::video, std::nullopt, false, "框选录制视频的区域"},
             Case{CaptureMode::window, std::nullopt, false, std::nullopt},
         })
        EXPECT_EQ(selectionPrompt(c.mode, c.tool, c.ocr), c.prompt) << int(c.mode);
}

TEST(WindowReviewFrame, FitsTheWindowInsideTheScreen)
{
    // The limits follow from this size: inset by 10, the area is 1420 x 880 and ends at x = 1430.
    // The picture of 2000 x 1000 is scaled by the smaller of 1420 / 2000 = 0.71 and 880 / 1000 =
    // 0.88, which gives 1420 x 710. The window 400 wide at x = 1300 would end at 1700, so it moves
    // to 1430 - 400 = 1030.
    const Size screenSize(1440, 900);
    // A window that fits keeps its place and size, whatever its pixel scale.
    EXPECT_EQ(windowReviewFrame(Rect(100, 80, 400, 300), QSize(800, 600), screenSize),
              Rect(100, 80, 400, 300));
    // Larger than the screen: shrunk into the area inset by 10 and pulled inside.
    EXPECT_EQ(windowReviewFrame(Rect(-50, 0, 2000, 1000), QSize(2000, 1000), screenSize),
              Rect(10, 10, 1420, 710));
    // Partly off the right edge: pulled back in.
    EXPECT_EQ(windowReviewFrame(Rect(1300, 100, 400, 300), QSize(400, 300), screenSize),
              Rect(1030, 100, 400, 300));
    // An empty picture is shown at no size instead of at a non-finite one.
    const Rect empty = windowReviewFrame(Rect(100, 80, 400, 300), QSize(0, 0), screenSize);
    // Scaling to a picture without width would divide by zero. The place is only required to be
    // finite, while the size has to be exactly zero.
    EXPECT_TRUE(std::isfinite(empty.origin.x) && std::isfinite(empty.size.width));
    EXPECT_EQ(empty.size, Size(0, 0));
}

// Whole-display capture and delivery

TEST_F(ApplicationTest, DisplayCaptureCopiesAPngAndStoresTheRecord)
{
    focus->active = FrontApplication{5, 50, "Terminal"};
    // The spy is connected before the picture is handed over, so the signal cannot be missed
    // however fast the delivery is.
    QSignalSpy delivered(app.get(), &KelvaroApplication::delivered);
    app->perform(Shortcut::display);
    ASSERT_EQ(screens->displayRequests.size(), 1u);
    EXPECT_EQ(screens->displayRequests[0].first, screen);
    const QImage picture = pattern({640, 400});
    // Answering the request goes straight to delivery, with no overlay or review between. When the
    // signal arrives, the pasteboard, the record and the card are all expected to be in place.
    screens->displayRequests[0].second.succeed(picture);
    ASSERT_TRUE(delivered.wait(10000));

    ASSERT_NE(pasteboard->contents(), nullptr);
    EXPECT_EQ(pasteboard->contents()->formats(), QStringList{"image/png"});
    // The comparison is by pixel because encoding to PNG and back may change the image's format
    // without changing the picture.
    EXPECT_TRUE(samePixels(decodePng(pasteboard->contents()->data("image/png")), picture));
    ASSERT_EQ(app->library().records().size(), 1u);
    const CaptureRecord& record = app->library().records()[0];
    EXPECT_EQ(record.mode, CaptureMode::display);
    EXPECT_EQ(record.source, "Terminal");
    EXPECT_EQ(record.width, 640);
    EXPECT_EQ(record.height, 400);
    EXPECT_FALSE(app->activeCapture());
    EXPECT_EQ(app->screenshotPreview().message(), "已复制 · ⌘V");
    EXPECT_EQ(app->screenshotPreview().icon(), "doc.on.doc");
}

TEST_F(ApplicationTest, DisplayCaptureWithoutAScreenAlerts)
{
    // The screen is looked up when the capture starts, so taking it away after launch is enough.
    // The capture ends within the call, and the alert can be checked at once.
    screens->screen = nullptr;
    app->perform(Shortcut::display);
    EXPECT_FALSE(app->activeCapture());
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0], std::make_pair(QStringLiteral("截图失败"), kDisplayUnavailable));
}

TEST_F(ApplicationTest, AFailedGrabOfTheLiveOverlayEndsWithAnAlertInEveryMode)
{
    for (CaptureMode mode :
         {CaptureMode::window, CaptureMode::longshot, CaptureMode::gif, CaptureMode::video}) {
        // The real overlay, whose own grab of the screens fails.
        app.reset();
        // The application is built anew for each mode because this overlay can only be handed in
        // through make(), and that also gives an empty list of alerts.
        auto real = std::make_unique<CaptureSelectionOverlay>();
        // The exception comes out of the overlay's own grab and has to end as an alert, not travel
        // up through the event loop.
        real->selection().setBackdropSource(
            []() -> std::vector<CaptureBackdrop> { throw ScreenGrabError("无法读取屏幕内容。"); });
        nextOverlay = std::move(real);
        make();
        app->beginCapture(mode);
        // A window capture opens its overlay only after the window list has come; the other modes
        // here have no such answer to wait for.
        if (mode == CaptureMode::window)
            screens->windowRequests.back().succeed({SelectableWindow{}});
        QTRY_COMPARE(alerts->shown.size(), 1u);
        EXPECT_EQ(alerts->shown[0],
                  std::make_pair(QStringLiteral("截图失败"), QStringLiteral("无法读取屏幕内容。")))
            << int(mode);
        EXPECT_FALSE(app->activeCapture()) << int(mode);
    }
}

TEST_F(ApplicationTest, AWindowsReviewKeepsTheFrozenScreenAroundIt)
{
    app->perform(Shortcut::window);
    SelectableWindow window;
    window.windowId = 7;
    window.frame = Rect(40, 30, 200, 120);
    screens->windowRequests.back().succeed({window});
    // The answer brings the chosen window together with the frozen screen. The window's own
    // picture is then asked for separately, and the review opens when it arrives. The draft has to
    // carry both, the picture as its subject and the screen as the surroundings.
    overlay->answer(CaptureSelection::Result::windowResult(screen, window, backdrop()));
    ASSERT_EQ(screens->windowImageRequests.size(), 1u);
    screens->windowImageRequests.back().succeed(pattern(QSize(200, 120) * screen->devicePixelRatio()));
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->draft.mode, CaptureMode::window);
    EXPECT_EQ(review->draft.backdrop, backdrop().image);
    EXPECT_EQ(review->draft.backdropFrame, backdrop().frame);
}

TEST_F(ApplicationTest, WindowCaptureWithNoWindowAlerts)
{
    app->perform(Shortcut::window);
    // An empty list is an answer, not an error, but there is nothing to choose from, so the alert
    // comes instead of the overlay.
    screens->windowRequests.back().succeed({});
    EXPECT_FALSE(app->activeCapture());
    EXPECT_TRUE(overlay->shown.empty());
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0], std::make_pair(QStringLiteral("找不到可截图的窗口"),
                                               QStringLiteral("先打开一个应用窗口，再试一次。")));
}

TEST_F(ApplicationTest, CopyPutsTheMarksInThePngAndKeepsTheRecordUnmarked)
{
    // The selection starts at the screen's corner and lies in the red quadrant of the pattern when
    // the screen is at least 400 x 200 points. The unmarked picture is then plain red, and black
    // can only come from the mark.
    openReview(Rect(0, 0, 200, 100));
    const Markup box = redBox(Rect(20, 20, 60, 40));
    review->marks = {box};
    QSignalSpy delivered(app.get(), &KelvaroApplication::delivered);
    review->action(QuickCaptureAction::copy);
    ASSERT_TRUE(delivered.wait(10000));

    const double ratio = screen->devicePixelRatio();
    const QImage copied = decodePng(pasteboard->contents()->data("image/png"));
    ASSERT_EQ(copied.size(), QSize(200, 100) * ratio);
    EXPECT_EQ(copied.pixelColor(50, 20), QColor(Qt::black)) << "the mark is drawn in";
    EXPECT_EQ(copied.pixelColor(5, 5), QColor(Qt::red));

    ASSERT_EQ(app->library().records().size(), 1u);
    const CaptureRecord record = app->library().records()[0];
    EXPECT_EQ(record.mode, CaptureMode::region);
    EXPECT_EQ(record.marks, std::vector<Markup>{box});
    // The library reads the picture in the background, so the test blocks until the future is
    // done. The result is optional and is checked before it is used.
    QFuture<std::optional<QImage>> stored = app->library().image(record.id);
    stored.waitForFinished();
    ASSERT_TRUE(stored.result());
    EXPECT_EQ(stored.result()->pixelColor(50, 20), QColor(Qt::red))
        << "the record keeps the unmarked picture";
    EXPECT_FALSE(app->activeCapture());
}

TEST_F(ApplicationTest, CancelDuringTheRenderCopiesAndStoresNothing)
{
    openReview();
    // Hold the render pool so the cancel surely comes first.
    QSemaphore gate;
    // With a single thread held by the gate, the render of the copy has to queue. `gate` is a
    // local that the waiting task refers to, so the pool must be drained before the function ends.
    app->deliveryPool().setMaxThreadCount(1);
    app->deliveryPool().start([&gate] { gate.acquire(); });
    review->action(QuickCaptureAction::copy);
    EXPECT_TRUE(review->busy);
    review->action(QuickCaptureAction::copy); // busy: ignored
    // Busy blocks a second copy but not the cancel, which ends the capture while its render is
    // still waiting.
    review->action(QuickCaptureAction::cancel);
    EXPECT_FALSE(app->activeCapture());
    // The gate opens before waitForDone(), which would otherwise wait forever. The events then
    // processed are the ones through which a finished render would report back, so a late copy
    // would show in the checks below.
    gate.release();
    app->deliveryPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard->writeCount(), 0);
    EXPECT_TRUE(app->library().records().empty());
    EXPECT_EQ(app->screenshotPreview().panel(), nullptr);
}

TEST_F(ApplicationTest, SecondCopyWhileBusyIsIgnored)
{
    openReview();
    QSignalSpy delivered(app.get(), &KelvaroApplication::delivered);
    review->action(QuickCaptureAction::copy);
    review->action(QuickCaptureAction::copy);
    ASSERT_TRUE(delivered.wait(10000));
    // The signal comes for the first copy. Draining the pool and the events gives a second one, if
    // it had been started, the time to show up in the counts.
    app->deliveryPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard->writeCount(), 1);
    EXPECT_EQ(app->library().records().size(), 1u);
}

TEST_F(ApplicationTest, RefusedClipboardKeepsTheReviewAndStoresNothing)
{
    openReview();
    // The refusal shows only when the finished picture is written, so the error is waited for. The
    // record must not be stored then: the user still has the review and can try again.
    pasteboard->setRefusing(true);
    review->action(QuickCaptureAction::copy);
    QTRY_COMPARE(review->errors.size(), 1);
    EXPECT_EQ(review->errors[0], PasteboardError().description());
    EXPECT_FALSE(review->busy);
    EXPECT_TRUE(app->activeCapture());
    EXPECT_TRUE(app->library().records().empty());
}

TEST_F(ApplicationTest, AnEmptySelectionShowsItsErrorInTheReview)
{
    // A width of 0 leaves no pixels to cut out. The error is checked without waiting, so the
    // selection has to be refused within the call.
    openReview(Rect(20, 10, 0, 10));
    review->action(QuickCaptureAction::copy);
    EXPECT_EQ(review->errors.size(), 1);
    EXPECT_FALSE(review->busy);
    EXPECT_TRUE(app->activeCapture());
}

TEST_F(ApplicationTest, CancelledSaveDialogBringsTheReviewBackWithItsMarksAndEscape)
{
    openReview();
    review->marks = {redBox(Rect(2, 2, 20, 10))};
    // Saving hides the review instead of closing it, and keeps it busy while the dialog is up.
    // That is how the marks survive a cancelled dialog: the same review is shown again.
    review->action(QuickCaptureAction::save);
    ASSERT_EQ(saves->suggested.size(), 1);
    EXPECT_EQ(saves->suggested[0], captureFileName(QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(saves->suggested[0].startsWith("霁图-"));
    EXPECT_FALSE(review->visible);
    EXPECT_TRUE(review->busy);
    EXPECT_FALSE(app->shortcuts().hasCaptureEscape()) << "Escape belongs to the dialog while it is open";

    // An empty answer means that the dialog was cancelled. Visibility, the busy state and the
    // Escape key all have to come back, as the capture goes on.
    saves->done(std::nullopt);
    EXPECT_TRUE(review->visible);
    EXPECT_FALSE(review->busy);
    EXPECT_EQ(review->marks.size(), 1u);
    EXPECT_TRUE(app->shortcuts().hasCaptureEscape());
    EXPECT_TRUE(app->activeCapture());
    EXPECT_TRUE(app->library().records().empty());
}

TEST_F(ApplicationTest, ConfirmedSaveWritesThePngAndStoresTheRecord)
{
    const QString path = dir.filePath("saved.png");
    // The file is written and closed before the save, so the path holds bytes that are no picture.
    // Loading an image of the right size from it later shows that the save replaced them.
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("an older file");
    existing.close();

    openReview(Rect(0, 0, 100, 50));
    review->action(QuickCaptureAction::save);
    QSignalSpy delivered(app.get(), &KelvaroApplication::delivered);
    saves->done(path);
    ASSERT_TRUE(delivered.wait(10000));
    const QImage written(path);
    EXPECT_EQ(written.size(), QSize(100, 50) * screen->devicePixelRatio()) << "the older file is replaced";
    EXPECT_EQ(app->library().records().size(), 1u);
    EXPECT_FALSE(app->activeCapture());
    EXPECT_EQ(app->screenshotPreview().message(), "已保存 PNG");
    EXPECT_EQ(pasteboard->writeCount(), 0);
}

TEST_F(ApplicationTest, ASaveDialogAnsweredAfterTheCaptureEndedDoesNothing)
{
    openReview();
    review->action(QuickCaptureAction::save);
    // The fake dialog still holds its callback after the capture has ended. The answer then has to
    // be dropped: no file may appear for a capture the user has left.
    app->closeCapture(true);
    saves->done(dir.filePath("late.png"));
    app->deliveryPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(dir.filePath("late.png")));
    EXPECT_TRUE(app->library().records().empty());
}

TEST(CaptureFileName, IsTheUtcDate)
{
    // 23:30 on 31 May at five hours behind UTC is 04:30 on 1 June in UTC, so day and month both
    // differ from the local date.
    const QDateTime lateEvening(QDate(2024, 5, 31), QTime(23, 30), QTimeZone(3600 * -5));
    EXPECT_EQ(captureFileName(lateEvening), "霁图-2024-06-01");
}

// Quitting

// The rest after a capture gives back what the capture left: the kept renderings of marks and
// the heap's free memory. A capture begun meanwhile puts the rest off until it has ended.
TEST_F(ApplicationTest, TheRestAfterACaptureGivesBackKeptRenderingsAndTheFreeHeap)
{
    app.reset();
    // With no delay, the rest comes at the next turn of the event loop after a capture ends. The
    // application is made again because the value is read in make().
    restAfter = std::chrono::milliseconds(0);
    make();
    int paints = 0;
    // Draws one picture under a fixed key and size. The inner function runs only if no rendering
    // is kept for them, so `paints` tells a fresh rendering from a reused one.
    const auto drawKept = [&paints] {
        QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        ASSERT_TRUE(keptimages::draw(painter, "rest-test", QRectF(4, 4, 40, 40),
                                     [&paints](QImage& image, const QTransform&) {
                                         ++paints;
                                         image.fill(Qt::red);
                                     }));
    };
    drawKept();
    drawKept();
    ASSERT_EQ(paints, 1) << "kept between draws";

    QSignalSpy delivered(app.get(), &KelvaroApplication::delivered);
    app->perform(Shortcut::display);
    ASSERT_EQ(screens->displayRequests.size(), 1u);
    screens->displayRequests[0].second.succeed(pattern({64, 40}));
    ASSERT_TRUE(delivered.wait(10000));
    QTRY_COMPARE(heapReleases, 1);
    drawKept();
    EXPECT_EQ(paints, 2) << "forgotten at the rest";

    // Closed and begun again in one go: no rest while the second capture runs.
    app->screenshotPreview().dismiss();
    // No events run between these three calls, so the rest due after the first capture can fire
    // only when the second is already running. It has to be held back then and to come after the
    // Escape below.
    startRegion();
    app->closeCapture(false);
    startRegion();
    QCoreApplication::processEvents();
    EXPECT_EQ(heapReleases, 1);
    pressEscape();
    QTRY_COMPARE(heapReleases, 2);
}

TEST_F(ApplicationTest, QuitWaitsForTheHistoryToWriteEverything)
{
    app.reset();
    // The disk function keeps a share of the gate. The application is destroyed in TearDown(),
    // after this function's locals have gone, so a reference to a local would not last long
    // enough.
    auto gate = std::make_shared<QSemaphore>();
    const auto standard = CaptureLibrary::Disk::standard();
    disk.writeNew = [gate, standard](const QImage& image, const std::optional<QByteArray>& gif,
                                     const CaptureRecord& record, const QString& root) {
        // Holds the write until the test releases it and then does the real one, so the library
        // stays in its writing state for as long as the test needs.
        gate->acquire();
        standard.writeNew(image, gif, record, root);
    };
    make();
    app->library().addCapture(pattern({20, 20}), CaptureMode::region, std::nullopt, {});
    ASSERT_FALSE(app->library().writing().isEmpty());
    // Asked twice while the write is held: neither request may end the program yet, and together
    // they may end it only once.
    app->requestQuit();
    app->requestQuit();
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(app->isQuitting());
    gate->release();
    QTRY_COMPARE(terminations, 1);
    EXPECT_FALSE(app->shortcuts().isStarted());
}

TEST_F(ApplicationTest, QuitDestroysTheReviewBeforeTheEventLoopEnds)
{
    // Anything left for after the loop is destroyed by the application object under a lock that
    // the review's own windows would wait for.
    for (bool saving : {false, true}) {
        SCOPED_TRACE(saving);
        app.reset();
        terminations = 0;
        make();
        openReview();
        // The second round quits with the save dialog open, when the review is hidden and busy. It
        // has to be destroyed all the same.
        if (saving) {
            review->action(QuickCaptureAction::save);
            ASSERT_EQ(saves->suggested.size(), 1);
        }
        app->requestQuit();
        // No events are processed after the request, so the review has to be gone by the time
        // requestQuit() returns. With nothing left to write, the termination comes in the same
        // call.
        EXPECT_EQ(terminations, 1);
        EXPECT_TRUE(reviewDestroyed);
    }
}

TEST_F(ApplicationTest, QuitWhileIdleEndsAtOnceAndDismissesTheCard)
{
    app->screenshotPreview().show(pattern({40, 30}), "x", "pin", screen);
    app->requestQuit();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(app->screenshotPreview().panel(), nullptr);

    // Until the event loop has ended, no flow starts again: not even colour picking.
    app->perform(Shortcut::region);
    // Colour picking and the system picker start without the screen source's backdrops, so they
    // are tried separately; the counts below show that none of the three got as far as asking for
    // anything.
    app->perform(Shortcut::colorPicker);
    app->beginSystemScreenshot();
    EXPECT_FALSE(app->activeCapture());
    EXPECT_TRUE(screens->backdropRequests.empty());
    EXPECT_TRUE(screens->ownWindowRequests.empty());
    EXPECT_EQ(picker.picks, 0);
}

// The system picker capture

TEST_F(ApplicationTest, SystemPickerPictureIsShownFrozenThenReviewedWithoutRecording)
{
    app->status().runStatusMenuAction(StatusMenuAction::of(StatusMenuAction::Kind::systemScreenshot));
    ASSERT_EQ(picker.picks, 1);
    // No Escape hot key while the picker is up: the picker takes its own keys.
    EXPECT_FALSE(app->shortcuts().hasCaptureEscape());
    const QImage picked = pattern({400, 300});
    // The picture takes the place of a grab of the screen: the overlay opens on it as its only
    // backdrop and offers no windows. The answer is worked through in the event loop, hence the
    // wait.
    picker.answer(SystemPickerAnswer::of(picked));
    QTRY_VERIFY_WITH_TIMEOUT(overlay->open, 5000);
    const FakeOverlay::Shown& shown = overlay->shown.back();
    EXPECT_FALSE(shown.windows);
    EXPECT_EQ(shown.prompt, QStringLiteral("拖动框选要保留的范围"));
    ASSERT_TRUE(shown.backdrops);
    ASSERT_EQ(shown.backdrops->size(), 1u);
    const CaptureBackdrop& backdrop = shown.backdrops->front();
    EXPECT_EQ(backdrop.screen, screen);
    EXPECT_EQ(backdrop.image, picked);
    // The picture need not have the size of the screen, so its place is worked out from the full
    // area, the free area and the picture's size. The review later has to use the same frame, or
    // the selection would cut out another part.
    EXPECT_EQ(backdrop.frame,
              systemImageFrame(screen->geometry(), screen->availableGeometry(), picked.size()));
    EXPECT_TRUE(app->shortcuts().hasCaptureEscape());
    EXPECT_EQ(systemScreenshotOf(*app), nullptr);

    const Rect dragged(30, 40, 200, 100);
    overlay->answer(CaptureSelection::Result::region(screen, dragged));
    ASSERT_NE(review, nullptr);
    // The draft keeps the whole picture and notes the dragged part as its selection; nothing is
    // cut off at this stage.
    EXPECT_EQ(review->draft.image, picked);
    EXPECT_EQ(review->draft.imageFrame, backdrop.frame);
    EXPECT_EQ(review->draft.selection, dragged);
    EXPECT_EQ(review->draft.source, std::nullopt);
    EXPECT_FALSE(review->draft.allowsRecording);
    EXPECT_EQ(review->draft.mode, CaptureMode::region);
}

TEST_F(ApplicationTest, SystemPickerCancelEndsSilentlyAndFailuresAlert)
{
    // `error` is empty for a cancelled picker and also when there is none; `available` tells the
    // two apart. An empty `alert` means that no alert may appear.
    struct Case {
        const char* name;
        bool available;
        std::optional<SystemScreenshotError> error;
        QString alert;
    };
    // The expected text is the description and, on a second line, the error's domain and code, as
    // in the row with code 7.
    const auto noFrame = SystemScreenshotError::of(SystemScreenshotError::Code::noFrame);
    const Case cases[] = {
        {"cancelled", true, std::nullopt, QString()},
        {"no frame", true, noFrame, noFrame.description + "\nSystemScreenshotError 3"},
        {"a bus error", true, SystemScreenshotError{"断开", "org.freedesktop.DBus.Error.Disconnected", 7},
         "断开\norg.freedesktop.DBus.Error.Disconnected 7"},
        {"no picker", false, std::nullopt, "系统当前无法提供系统选屏。\nSystemScreenshotError 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts->shown.clear();
        pickerAvailable = c.available;
        app->status().perform(StatusUtility::systemScreenshot);
        // Even without a picker the capture exists for a moment and ends through the event loop,
        // so all the rows can be checked in the same way.
        ASSERT_TRUE(app->activeCapture());
        if (c.available) {
            ASSERT_TRUE(picker.answer);
            picker.answer(c.error ? SystemPickerAnswer::failure(*c.error) : SystemPickerAnswer::cancelled());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!app->activeCapture(), 5000);
        EXPECT_TRUE(overlay->shown.empty());
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts->shown.empty());
        } else {
            ASSERT_EQ(alerts->shown.size(), 1u);
            EXPECT_EQ(alerts->shown[0].first, QStringLiteral("系统截图未完成"));
            EXPECT_EQ(alerts->shown[0].second, c.alert);
        }
    }
}

TEST_F(ApplicationTest, SystemPickerClosedWithTheCaptureAnswersNothingAndIsIgnoredDuringACapture)
{
    // With a capture running, the request only closes the popups.
    startRegion();
    app->beginSystemScreenshot();
    EXPECT_EQ(picker.picks, 0);
    app->closeCapture(true);

    app->beginSystemScreenshot();
    ASSERT_EQ(picker.picks, 1);
    // Closing the capture cancels the picker and lets go of the flow. The answer callback stays in
    // the log, which lets the test send an answer that nobody is waiting for.
    app->closeCapture(true);
    EXPECT_EQ(picker.cancels, 1);
    EXPECT_EQ(systemScreenshotOf(*app), nullptr);
    // A picker that answers anyway, after a new capture has begun.
    startRegion();
    picker.answer(SystemPickerAnswer::of(pattern({40, 30})));
    QCoreApplication::processEvents();
    // The two overlays are those of the two region captures. A third would mean that the late
    // picture had been taken up by the running capture.
    EXPECT_EQ(overlay->shown.size(), 2u);
    EXPECT_TRUE(alerts->shown.empty());
}

} // namespace

// The history window

TEST_F(ApplicationTest, EveryRoadToTheHistoryOpensTheOneWindowWithItsState)
{
    QImage image(30, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    // Two records, so that asking for the removal of the second shows whether the window really
    // turns to the record named and not just to the one it had.
    const CaptureRecord first = app->library().addCapture(image, CaptureMode::region, std::nullopt, {});
    const CaptureRecord second = app->library().addCapture(image, CaptureMode::window, std::nullopt, {});
    EXPECT_EQ(app->historyWindow(), nullptr);
    app->perform(Shortcut::history);
    HistoryWindow* window = app->historyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("霁图 · 截图历史"));

    // A mode filter left from earlier would hide the results of the new search, so opening with a
    // search has to clear it while it sets the text and the favourites.
    app->historyState().mode = CaptureMode::window;
    app->showFilteredHistory(QStringLiteral("区域"), true, first.id);
    EXPECT_EQ(app->historyWindow(), window);
    EXPECT_EQ(app->historyState().search, QStringLiteral("区域"));
    EXPECT_TRUE(app->historyState().favoritesOnly);
    EXPECT_FALSE(app->historyState().mode);
    EXPECT_EQ(window->searchField()->query(), QStringLiteral("区域"));

    // Closing keeps the window object, and opening again has to reuse it. The filters are set
    // against the record on purpose: the removal has to clear search, favourites and mode so that
    // the record it asks about is in view.
    window->close();
    app->historyState().mode = CaptureMode::window;
    app->confirmRemovalFromStatusPanel(second.id);
    EXPECT_EQ(app->historyWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(app->historyState().search.isEmpty());
    EXPECT_FALSE(app->historyState().favoritesOnly);
    EXPECT_FALSE(app->historyState().mode);
    ASSERT_NE(window->shownRecord(), nullptr);
    EXPECT_EQ(window->shownRecord()->id, second.id);
    EXPECT_EQ(app->historyState().removalID(), second.id);
    EXPECT_NE(window->removalSheet(), nullptr);

    // A question left open must not greet the user at the next opening. The state is cleared at
    // once, while the sheet itself may need a turn of the event loop to go.
    window->close(); // the sheet goes with it
    app->reopen();
    EXPECT_EQ(app->historyWindow(), window);
    EXPECT_FALSE(app->historyState().confirmingRemoval());
    EXPECT_TRUE(QTest::qWaitFor([window] { return !window->removalSheet(); }));
}

// The history window and an editor hold full-size pictures: once one closes, the program rests
// as it does after a capture, unless a capture runs by then.
// 打开历史文件夹 from the tray's menu, its panel or the history window. Without a file manager
// the desktop opens nothing, and the user is told why, where they asked.
TEST_F(ApplicationTest, TheHistoryFolderOpensInTheFileManagerOrTheUserIsToldThereIsNone)
{
    const QString root = app->library().root();
    app->showHistory();
    HistoryWindow* window = app->historyWindow();
    ASSERT_NE(window, nullptr);
    const auto fromTheWindow = [&] {
        // QList::value() gives an empty command when the group or the position does not exist, so
        // a changed menu fails at the title check instead of reading out of range.
        const IconCommand folder = window->captureCommands().value(1).value(4);
        ASSERT_EQ(folder.title, QStringLiteral("打开历史文件夹"));
        // The window runs the command later, not within the call. The count from before tells when
        // this request has arrived, however many came earlier.
        const qsizetype asked = shownFolders.size();
        folder.action();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolders.size() > asked; }));
    };
    const std::vector<std::function<void()>> fromTheTray{
        [&] {
            app->status().runStatusMenuAction(StatusMenuAction::of(StatusMenuAction::Kind::historyFolder));
        },
        [&] { app->status().perform(StatusUtility::folder); },
    };

    fromTheWindow();
    for (const auto& ask : fromTheTray)
        ask();
    // One request from the window and two from the tray, all for the library's root and all
    // without a message, as the file manager took them.
    EXPECT_EQ(shownFolders, QStringList(3, root));
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(app->historyState().status(), std::nullopt);

    // Read at the next request, so the same application can be asked again. From here the place of
    // the message depends on who asked: the window shows it in its own status line, the tray has
    // no such place and uses an alert.
    fileManager = false;
    fromTheWindow();
    EXPECT_EQ(app->historyState().status(), QStringLiteral("无法打开历史文件夹：没有找到文件管理器。"));
    EXPECT_TRUE(app->historyState().statusIsError());
    EXPECT_TRUE(alerts->shown.empty()) << "the window that asked says it";
    for (const auto& ask : fromTheTray)
        ask();
    const auto told = std::make_pair(QStringLiteral("无法打开历史文件夹"),
                                     QStringLiteral("没有找到文件管理器。历史文件夹位于 %1。").arg(root));
    EXPECT_EQ(alerts->shown, (std::vector{told, told}));
}

TEST_F(ApplicationTest, ClosingTheHistoryOrAnEditorLeadsToARest)
{
    app.reset();
    restAfter = std::chrono::milliseconds(0);
    make();
    QImage image(30, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    const CaptureRecord record = app->library().addCapture(image, CaptureMode::region, std::nullopt, {});

    app->showHistory();
    ASSERT_NE(app->historyWindow(), nullptr);
    // The rest is counted after each of the two closings separately, so a missing one cannot be
    // covered by the other.
    app->historyWindow()->close();
    QTRY_COMPARE(heapReleases, 1);

    app->showEditor(record, image, false);
    EditorWindow* editor = app->editor(record.id);
    ASSERT_NE(editor, nullptr);
    editor->close();
    QTRY_COMPARE(heapReleases, 2);

    // A capture running when a window closes keeps its rest for when it ends.
    app->showHistory();
    // The window closes while a capture is running. The rest must not happen then, and the end of
    // the capture brings one rest for both, which is why the count goes from 2 to 3.
    startRegion();
    app->historyWindow()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(heapReleases, 2);
    pressEscape();
    QTRY_COMPARE(heapReleases, 3);
}
