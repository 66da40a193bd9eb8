/*
 * Exercises the panel that shows a finished recording and reports the user's choice to cancel,
 * save or copy it. The placement arithmetic and the key table are tested first, without showing a
 * window. The fixture tests then build a review from a tiny encoded GIF or MP4, show it, and drive
 * its buttons, keys and drag handle with synthetic events; requested actions are collected in
 * order in a vector that the assertions compare whole. The last test needs an X server and a
 * window manager, because it reads window properties back to learn what happened to the panel.
 */
#include "capture/media/gifencoder.h"
#include "capture/media/videoencoder.h"
#include "kit/toolbaricon.h"
#include "mediafixtures.h"
#include "panels/playbackviews.h"
#include "panels/recordingreview.h"
#include "platform/x11.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace kelvaro;
using kelvaro::test::filled;
using kelvaro::test::mediaBackendChosen;

namespace {

// Two frames half a second apart with a total length of one second, so the result is a real
// animation. Tests that look at the summary text pass their own size and then set the duration
// themselves.
CapturedGIF smallGIF(QSize size = {64, 48})
{
    std::vector<TimedImage> frames{{filled(size, Qt::red), 0}, {filled(size, Qt::blue), 0.5}};
    return GIFEncoder::encode(frames, 1.0);
}

CapturedVideo smallVideo()
{
    // The encoder is given the same 64 by 48 size as the appended pictures. Ten frames at 1/30 s
    // steps put the last one at 0.3 s, while finish(1.0) sets the length, so the summary is
    // expected to read 1.0 and not 0.3 seconds.
    VideoEncoder encoder(64, 48);
    for (int i = 0; i < 10; ++i)
        encoder.append(filled({64, 48}, i % 2 ? Qt::red : Qt::green), i / 30.0);
    return encoder.finish(1.0);
}

// Placement: the panel beside the region, right-aligned with it, in the screen's available
// area inset by 10. Screen geometry and available area are global; the region is relative to
// the screen.
struct PlacementCase {
    // Printed when a case fails, since the rectangles alone do not tell which rule was broken.
    const char* name;
    QRect screen;
    QRect available;
    Rect selection;
    QRect expected;
};

// The panel is 395 by 293 and keeps 11 between its own edge and the region's. First case: the
// region ends at x 700 and y 500, so the panel starts at 700 - 395 = 305 and 500 + 11 = 511.
// Second case: 850 + 11 + 293 passes the inset bottom of 890, so it goes above, at 500 - 11 - 293
// = 196. In the third case the place above would be negative as well, so it rests on the bottom,
// at 890 - 293 = 597.
TEST(RecordingReviewPlacement, SitsBesideTheRegionInsideTheAvailableArea)
{
    const QRect laptop(0, 0, 1440, 900), laptopAvailable(0, 25, 1440, 875);
    // The second screen starts at x 1440, which has to be added to the region's own coordinates:
    // 1440 + 1900 - 395 = 2945. For the region touching the right edge the same sum gives 2965,
    // and the inset limit of 3350 pulls it back to 2955.
    const QRect second(1440, 0, 1920, 1080), secondAvailable(1440, 0, 1920, 1040);
    const std::vector<PlacementCase> cases{
        {"below the region", laptop, laptopAvailable, Rect(100, 100, 600, 400), QRect(305, 511, 395, 293)},
        {"above a region near the bottom", laptop, laptopAvailable, Rect(100, 500, 600, 350),
         QRect(305, 196, 395, 293)},
        {"against the bottom when neither fits", laptop, laptopAvailable, Rect(100, 100, 600, 700),
         QRect(305, 597, 395, 293)},
        {"a narrow region at the left edge", laptop, laptopAvailable, Rect(0, 100, 200, 100),
         QRect(10, 211, 395, 293)},
        {"on a second screen", second, secondAvailable, Rect(1700, 100, 200, 200),
         QRect(2945, 311, 395, 293)},
        {"kept off the second screen's right edge", second, secondAvailable, Rect(1800, 100, 120, 100),
         QRect(2955, 211, 395, 293)},
        {"above a region that reaches the dock", second, secondAvailable, Rect(600, 640, 400, 400),
         QRect(1440 + 605, 336, 395, 293)},
    };
    for (const PlacementCase& c : cases)
        EXPECT_EQ(RecordingReview::frame(c.screen, c.available, c.selection), c.expected) << c.name;
}

// The key table: what each key sends for a GIF (canCopy) and an MP4.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    // An empty optional means the key is not the panel's: handleKey must return false and send
    // nothing.
    std::optional<RecordingReviewAction> gif;
    std::optional<RecordingReviewAction> mp4;
};

TEST(WidgetRecordingReviewKeys, EachKeySendsItsActionOrPassesOn)
{
    using A = RecordingReviewAction;
    // Modifiers have to match exactly, so an extra Shift or Alt turns a known shortcut into a key
    // that passes on. The keypad's own modifier is the exception, or keypad Enter would not act
    // like Return.
    const std::vector<KeyCase> cases{
        {"Escape", Qt::Key_Escape, Qt::NoModifier, A::cancel, A::cancel},
        {"Return", Qt::Key_Return, Qt::NoModifier, A::copy, A::save},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, A::copy, A::save},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, A::copy, std::nullopt},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, A::save, A::save},
        {"Ctrl+Shift+S", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt, std::nullopt},
        {"Ctrl+Alt+C", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, std::nullopt, std::nullopt},
        {"Super+C", Qt::Key_C, Qt::MetaModifier, std::nullopt, std::nullopt},
        {"C alone", Qt::Key_C, Qt::NoModifier, std::nullopt, std::nullopt},
        {"Space", Qt::Key_Space, Qt::NoModifier, std::nullopt, std::nullopt},
    };
    for (const KeyCase& c : cases) {
        for (const bool canCopy : {true, false}) {
            // A new panel for each combination keeps one key's effect from leaking into the next.
            RecordingReviewPanel panel(QRect(0, 0, 395, 293));
            panel.canCopy = canCopy;
            std::vector<A> sent;
            panel.action = [&](A a) { sent.push_back(a); };
            QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
            const std::optional<A> expected = canCopy ? c.gif : c.mp4;
            const std::string what = std::string(c.name) + (canCopy ? " on a GIF" : " on an MP4");
            EXPECT_EQ(panel.handleKey(&event), expected.has_value()) << what;
            // Comparing the whole vector also catches an action sent twice. For Ctrl+C with
            // canCopy false, expected is empty, so the vector must be empty too.
            EXPECT_EQ(sent, expected ? std::vector<A>{*expected} : std::vector<A>{}) << what;

            // Without a receiver the panel's own keys are still swallowed.
            panel.action = nullptr;
            EXPECT_EQ(panel.handleKey(&event), expected.has_value()) << what << " without an action";
        }
    }
}

// Tests that show a review share this fixture. A failed assertion in SetUp keeps the test body
// from running, so no movie is opened without a chosen media backend.
class WidgetRecordingReview : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mediaBackendChosen); }
    QScreen* screen = QGuiApplication::primaryScreen();
    const Rect region{120, 60, 300, 180};

    // Builds the review but leaves it hidden, so each test decides when to call show(). The media
    // is taken by value and moved on, which lets a test hand over a recording it no longer needs.
    std::unique_ptr<RecordingReview> review(RecordingMedia media)
    {
        auto r = std::make_unique<RecordingReview>(std::move(media), QStringLiteral("终端"), screen, region);
        // The review is its own context object, so the connection ends with it. The lambda writes
        // into the fixture, which outlives the review because tests hold that in a local variable.
        QObject::connect(r.get(), &RecordingReview::actionRequested, r.get(),
                         [this](RecordingReviewAction a) { sent.push_back(a); });
        return r;
    }
    std::vector<RecordingReviewAction> sent;
};

TEST_F(WidgetRecordingReview, AGIFOffersCancelSaveAndAnEmphasisedCopy)
{
    CapturedGIF gif = smallGIF({640, 360});
    // Overrides the encoded one second, so the 4.0 in the summary can come only from this field.
    gif.duration = 4;
    auto r = review(gif);
    r->show();
    RecordingReviewView* view = r->view();
    // This overload takes the screen itself, and the result must agree with where show() put the
    // panel.
    EXPECT_EQ(r->panel()->geometry(), RecordingReview::frame(screen, region));
    EXPECT_EQ(r->panel()->size(), RecordingReview::panelSize);
    EXPECT_EQ(r->panel()->windowTitle(), "霁图 · GIF 预览");
    EXPECT_TRUE(r->panel()->canCopy);
    EXPECT_EQ(view->titleLabel()->text(), "GIF 预览");
    EXPECT_EQ(view->summaryLabel()->text(), "4.0 秒 · 640 × 360");
    EXPECT_NE(qobject_cast<AnimatedGIFView*>(view->mediaView()), nullptr);

    // Fatal, because the lines below dereference the button, and an MP4 review has none.
    ASSERT_NE(view->copyButton(), nullptr);
    EXPECT_EQ(view->cancelButton()->title(), "取消");
    EXPECT_EQ(view->saveButton()->title(), "保存 GIF");
    EXPECT_EQ(view->copyButton()->title(), "复制 GIF");
    EXPECT_FALSE(view->saveButton()->buttonStyle().emphasis);
    EXPECT_TRUE(view->copyButton()->buttonStyle().emphasis);

    // Cancel comes first on purpose of the check below: the review only reports the request and
    // stays open, so the later clicks still arrive. The expected list ends with two copies, one
    // from the button and one from Ctrl+C.
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    QTest::mouseClick(view->copyButton(), Qt::LeftButton);
    // A real key press reaches the panel's table too.
    QTest::keyClick(r->panel(), Qt::Key_C, Qt::ControlModifier);
    using A = RecordingReviewAction;
    EXPECT_EQ(sent, (std::vector<A>{A::cancel, A::save, A::copy, A::copy}));
}

TEST_F(WidgetRecordingReview, AnMP4OffersCancelAndAnEmphasisedSaveAndIgnoresCopy)
{
    auto r = review(smallVideo());
    r->show();
    RecordingReviewView* view = r->view();
    EXPECT_FALSE(r->panel()->canCopy);
    EXPECT_EQ(r->panel()->windowTitle(), "霁图 · MP4 预览");
    EXPECT_EQ(view->summaryLabel()->text(), "1.0 秒 · 64 × 48");
    EXPECT_EQ(view->copyButton(), nullptr);
    EXPECT_EQ(view->saveButton()->title(), "保存 MP4");
    EXPECT_TRUE(view->saveButton()->buttonStyle().emphasis);
    EXPECT_NE(qobject_cast<VideoPlaybackView*>(view->mediaView()), nullptr);

    // With an MP4 this must leave no trace, while Return falls to save, so exactly one action is
    // expected after both keys.
    QTest::keyClick(r->panel(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(r->panel(), Qt::Key_Return);
    EXPECT_EQ(sent, std::vector<RecordingReviewAction>{RecordingReviewAction::save});
}

TEST_F(WidgetRecordingReview, BusyDisablesSaveAndCopyButNeverCancel)
{
    auto r = review(smallGIF());
    r->show();
    RecordingReviewView* view = r->view();
    r->state()->setBusy(true);
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->copyButton()->isEnabled());
    EXPECT_TRUE(view->cancelButton()->isEnabled());
    // Clicks all three while busy: only cancel may get through, which shows that the disabled
    // state blocks the action as well as changing the look.
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    QTest::mouseClick(view->copyButton(), Qt::LeftButton);
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sent, std::vector<RecordingReviewAction>{RecordingReviewAction::cancel});

    r->state()->setBusy(false);
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_TRUE(view->copyButton()->isEnabled());
}

TEST_F(WidgetRecordingReview, AFailureShowsUnderTheMediaAndANewerOneReplacesIt)
{
    auto r = review(smallGIF());
    r->show();
    QLabel* line = r->view()->messageLabel();
    EXPECT_FALSE(line->isVisible());
    r->state()->setMessage(QStringLiteral("无法写入剪贴板。"));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "无法写入剪贴板。");
    r->state()->setMessage(QStringLiteral("文件无法保存。"));
    EXPECT_EQ(line->text(), "文件无法保存。");
    EXPECT_EQ(r->panel()->size(), RecordingReview::panelSize) << "the message never resizes the panel";
}

// Drags the header with fixed global positions: the window moves under the pointer.
void dragHeader(RecordingPreviewDragView* handle, QPoint from, QPoint to)
{
    // The local position is worked out anew for each event, because the handle has moved with its
    // window since the last one. Reusing the first local position would contradict the global one.
    auto send = [handle](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local = handle->mapFromGlobal(QPointF(global));
        QMouseEvent event(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The stop halfway makes the panel move twice in one drag. A handler that added the full
    // offset to the already moved panel would overshoot: for a drag of 40 it would end at 20 + 40
    // = 60.
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

TEST_F(WidgetRecordingReview, DraggingTheHeaderMovesThePanelWithinTheScreen)
{
    auto r = review(smallGIF());
    r->show();
    RecordingPreviewDragView* handle = r->view()->dragHandle();
    EXPECT_EQ(handle->cursor().shape(), Qt::OpenHandCursor);
    const QRect start = r->panel()->geometry();
    const QPoint grip = handle->mapToGlobal(handle->rect().center());

    dragHeader(handle, grip, grip + QPoint(40, 25));
    EXPECT_EQ(r->panel()->geometry(), start.translated(40, 25));
    // Releasing the button must clear the stored start, so that a later move without a press does
    // not drag.
    EXPECT_FALSE(handle->dragStart);

    // Far past the corner: held inside the available area inset by 10.
    const QRect area = screen->availableGeometry().adjusted(10, 10, -10, -10);
    // The grip is measured again since the first drag moved the handle.
    const QPoint again = handle->mapToGlobal(handle->rect().center());
    dragHeader(handle, again, again + QPoint(5000, 5000));
    // QRect::right() and bottom() name the last pixel inside, hence the + 1 before the panel's
    // size is taken off.
    EXPECT_EQ(r->panel()->geometry(), QRect(area.right() + 1 - 395, area.bottom() + 1 - 293, 395, 293));

    // A drag clamped into a screen smaller than the panel shrinks it; the content never
    // holds it at its own minimum.
    r->panel()->setGeometry(QRect(40, 40, 300, 90));
    EXPECT_EQ(r->panel()->geometry(), QRect(40, 40, 300, 90));
}

TEST_F(WidgetRecordingReview, ACancelledSaveBringsThePanelBackWhereTheUserLeftIt)
{
    auto r = review(smallGIF());
    r->show();
    RecordingPreviewDragView* handle = r->view()->dragHandle();
    const QPoint grip = handle->mapToGlobal(handle->rect().center());
    dragHeader(handle, grip, grip + QPoint(30, -20));
    const QRect dragged = r->panel()->geometry();
    // Guards the test itself: if the drag had ended at the default place, a panel that forgot its
    // position would pass unnoticed.
    ASSERT_NE(dragged, RecordingReview::frame(screen, region));

    // The shell's save cycle: busy and hidden while the dialog is up, then back.
    r->state()->setBusy(true);
    r->hide();
    EXPECT_FALSE(r->panel()->isVisible());
    r->state()->setBusy(false);
    r->show();
    EXPECT_TRUE(r->panel()->isVisible());
    EXPECT_EQ(r->panel()->geometry(), dragged);
    EXPECT_TRUE(r->view()->saveButton()->isEnabled());

    // A position no longer inside any screen gives way to the place beside the region.
    r->hide();
    r->panel()->setGeometry(QRect(QPoint(-2000, -2000), RecordingReview::panelSize));
    r->show();
    EXPECT_EQ(r->panel()->geometry(), RecordingReview::frame(screen, region));
}

TEST_F(WidgetRecordingReview, ReleasingTheReviewStopsTheMovieAndRemovesItsFile)
{
    CapturedVideo video = smallVideo();
    // Read before the move below, after which video no longer can be asked for its file.
    const QString folder = video.file->directory();
    auto r = review(std::move(video));
    r->show();
    auto* player = qobject_cast<VideoPlaybackView*>(r->view()->mediaView());
    ASSERT_NE(player, nullptr);
    // Without a player there is no playback to check, but the release checks further down still
    // run.
    if (player->player()) {
        QSignalSpy shown(player, &VideoPlaybackView::frameShown);
        ASSERT_TRUE(shown.wait(10000));
        player->play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->isPlaying(); }, 10000));
        r->hide();
        EXPECT_FALSE(player->isPlaying()) << "hidden for a save dialog, the movie pauses";
    }

    // QPointer turns null when its object is destroyed. No events are processed between reset()
    // and the check, so a panel merely scheduled for deletion would still be seen here.
    QPointer<RecordingReviewPanel> panel = r->panel();
    r.reset();
    EXPECT_FALSE(panel) << "at once: nothing is left queued";
    EXPECT_FALSE(QDir(folder).exists());
}

} // namespace

namespace {

// On a real X server the panel must end up holding the keyboard, or none of its keys work.
TEST(X11RecordingReview, TheShownPanelTakesTheKeyboard)
{
    ASSERT_TRUE(mediaBackendChosen);
    QScreen* screen = QGuiApplication::primaryScreen();
    RecordingReview review(smallGIF(), std::nullopt, screen, Rect(100, 100, 300, 200));
    std::vector<RecordingReviewAction> sent;
    QObject::connect(&review, &RecordingReview::actionRequested, &review,
                     [&](RecordingReviewAction a) { sent.push_back(a); });
    review.show();
    // The window manager grants activation some time after show(), so focus can be checked only
    // once this wait succeeds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(review.panel(), 5000));
    EXPECT_EQ(QApplication::focusWidget(), review.panel());
    // Sent to whichever widget holds the focus, not to the panel by name, so the key follows the
    // path a typed one would take.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(sent, std::vector<RecordingReviewAction>{RecordingReviewAction::copy});

    // On every desktop, also after a save dialog took it away and it came back.
    xcb_connection_t* c = x11::connection();
    ASSERT_NE(c, nullptr);
    const xcb_atom_t state = x11::atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = x11::atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t desktop = x11::atom(c, "_NET_WM_DESKTOP");
    // Read once and used again after the hide and show below, so the native window has to survive
    // them.
    const auto window = xcb_window_t(review.panel()->winId());
    // Sticky, or on desktop 0xFFFFFFFF, whichever of them the window manager speaks.
    auto isSticky = [&] {
        const auto states = x11::reply(c, xcb_get_property_reply,
                                       xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64));
        // A missing property comes back with format 0 and falls through to the desktop check. The
        // value length is in bytes and an atom takes four, so 12 bytes make three atoms.
        if (states && states->format == 32) {
            const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
            const auto* last = first + xcb_get_property_value_length(states.get()) / 4;
            if (std::find(first, last, sticky) != last)
                return true;
        }
        const auto on = x11::reply(c, xcb_get_property_reply,
                                   xcb_get_property(c, 0, window, desktop, XCB_ATOM_CARDINAL, 0, 1));
        return on && on->format == 32 && xcb_get_property_value_length(on.get()) == 4 &&
               *static_cast<const std::uint32_t*>(xcb_get_property_value(on.get())) == 0xFFFFFFFF;
    };
    // Polled because the window manager handles the property in its own time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return isSticky(); }, 5000));
    // A window manager may drop the state of a withdrawn window, so the panel has to ask for it
    // again when it is shown.
    review.hide();
    review.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review.panel(), 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return isSticky(); }, 5000));
}

} // namespace
