// Colour picking, pins and notices of the program, over fake services on two offscreen screens.
#include "capture/colorpickerview.h"
#include "kit/interfacesettings.h"
#include "kit/windowpresentation.h"
#include "panels/noticepanel.h"
#include "panels/pinpanel.h"
#include "panels/screenshotpreview.h"
#include "platform/pasteboard.h"
#include "shellfakes.h"
#include "support/events.h"
#include "support/ownxserver.h"
#include "support/scopedappearance.h"
#include "support/twoscreens.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;
using namespace std::chrono_literals;

namespace {

// The fixture's tests need two screens, so this one hands their filter to runOnTwoScreens and
// passes when that run does. The collected output goes into the failure message, since a failing
// child test would otherwise be hard to see from here.
TEST(WidgetColorPicking, OnTwoScreens)
{
    QString output;
    EXPECT_TRUE(runOnTwoScreens("WidgetChildColorPicking.*", &output)) << output.toStdString();
}

// The whole screen in one colour, in device pixels.
QImage flat(QScreen* screen, QColor color)
{
    // The size is scaled to device pixels while the image keeps its own ratio of 1: a screen of
    // 800 by 600 points at ratio 2 gives 1600 by 1200 pixels.
    QImage image(screen->geometry().size() * screen->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// The two colours differ so that a copied value tells which screen it came from: #1E2125 for left,
// #C83264 for right. The right one in decimal is 200, 50, 100, which the overlay test uses as its
// text.
const QColor kLeft(0x1E, 0x21, 0x25), kRight(0xC8, 0x32, 0x64);

// Runs a whole KelvaroApplication over fakes. A test starts an action, answers the requests the
// fakes have recorded, then checks surfaces, pasteboard, alerts and notices. The fake pointers are
// taken before the services are moved into the application, because they can't be reached through
// `s` afterwards.
class WidgetChildColorPicking : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_CHILD();
        left = screenNamed("left");
        right = screenNamed("right");
        ASSERT_TRUE(left && right);
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        KelvaroApplication::Services s;
        s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        // A borrowed pointer: the fixture keeps the settings, so they must outlive the
        // application.
        s.defaults = settings.get();
        s.makeHotKeyRegistrar = [] { return std::make_unique<FakeHotKeyRegistrar>(); };
        pasteboard = std::make_shared<FakePasteboard>();
        s.pasteboard = pasteboard;
        screens = install<FakeScreenSource>(s.screens);
        screens->screen = left;
        overlay = install<FakeOverlay>(s.overlay);
        s.focus = std::make_unique<FakeFocus>();
        alerts = install<FakeAlerts>(s.alerts);
        s.saveDialogs = std::make_unique<FakeSaveDialogs>();
        // `review` is still null after this line; the pin test checks that it is set once a region
        // has been selected.
        s.makeReview = fakeReviews(review);
        s.isActive = [] { return true; };
        s.terminate = [] {};
        app = std::make_unique<KelvaroApplication>(std::move(s));
        app->launch();
        // The picker panel under the pointer takes the keys, so tests that expect the left panel
        // to have them rely on this starting position.
        QCursor::setPos(left->geometry().center());
    }

    void TearDown() override
    {
        // The application goes first, while the settings it borrows still exist. Sending the
        // deferred deletions then destroys widgets that were waiting for an event loop, so they
        // can't turn up among the next test's top-level widgets.
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Answers the grab of screen `index`, which must be the one asked for last.
    void grab(std::size_t index, QColor color)
    {
        // Requests pile up for the length of a test, so `index` counts from its start and not from
        // the latest picking. A second round on two screens therefore uses 2 and 3. A failed
        // assertion here leaves this helper, not the calling test.
        ASSERT_EQ(screens->ownWindowRequests.size(), index + 1) << "one screen after another";
        QScreen* s = screens->ownWindowRequests[index].first;
        // The modulo maps later rounds back to the screens: with two of them, index 2 is screen 0
        // and index 3 is screen 1.
        ASSERT_EQ(s, QGuiApplication::screens().at(int(index) % QGuiApplication::screens().size()));
        screens->ownWindowRequests[index].second.succeed(flat(s, color));
    }

    static ColorPickerView* viewOf(CaptureSurface* surface)
    {
        return qobject_cast<ColorPickerView*>(surface->contentView());
    }

    // Capture surfaces that are still shown.
    static int visibleSurfaces()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<CaptureSurface*>(w) && w->isVisible();
        return n;
    }

    // Members are destroyed in reverse order, so the directory outlives the settings file kept in
    // it.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    QScreen* left = nullptr;
    QScreen* right = nullptr;
    std::unique_ptr<KelvaroApplication> app;
    std::shared_ptr<FakePasteboard> pasteboard;
    FakeScreenSource* screens = nullptr;
    FakeOverlay* overlay = nullptr;
    FakeAlerts* alerts = nullptr;
    FakeReview* review = nullptr;
};

TEST_F(WidgetChildColorPicking, ACaptureClosedDuringTheSecondGrabOpensNoPanelAndReportsNothing)
{
    app->perform(Shortcut::colorPicker);
    ASSERT_TRUE(app->activeCapture());
    grab(0, kLeft);
    // Answering the first grab is what asks for the second, and by then the first screen already
    // has its surface, still hidden.
    ASSERT_EQ(screens->ownWindowRequests.size(), 2u);
    ASSERT_EQ(colorSurfacesOf(*app).size(), 1u);
    // A QPointer, because the surface is destroyed during the test and a plain pointer could not
    // show that.
    QPointer<CaptureSurface> first = colorSurfacesOf(*app).front();
    EXPECT_FALSE(first->isVisible()) << "no panel shows before every screen is grabbed";

    app->closeCapture(true);
    // The answer arrives after the capture was closed. It must not create a surface, ask for
    // another grab or raise an alert.
    screens->ownWindowRequests[1].second.succeed(flat(right, kRight));
    EXPECT_TRUE(colorSurfacesOf(*app).empty());
    EXPECT_EQ(screens->ownWindowRequests.size(), 2u);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(visibleSurfaces(), 0);
    // Deletion may need the event loop, which qWaitFor keeps running for up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(pasteboard->writeCount(), 0);
}

TEST_F(WidgetChildColorPicking, StartingTwiceMakesOneSetAndThePanelUnderThePointerTakesTheKeys)
{
    // With the pointer on the second screen, the keyboard check below can tell "under the pointer"
    // from "first made".
    QCursor::setPos(right->geometry().center());
    app->pickColor();
    app->pickColor();
    grab(0, kLeft);
    app->perform(Shortcut::colorPicker);
    grab(1, kRight);
    // Three starts, one of them between the two grabs, still lead to just one request per screen.
    EXPECT_EQ(screens->ownWindowRequests.size(), 2u);
    ASSERT_EQ(colorSurfacesOf(*app).size(), 2u);
    EXPECT_EQ(visibleSurfaces(), 2);
    CaptureSurface* onLeft = colorSurfacesOf(*app)[0];
    CaptureSurface* onRight = colorSurfacesOf(*app)[1];
    EXPECT_EQ(onLeft->targetScreen(), left);
    EXPECT_EQ(onLeft->windowTitle(), "霁图 · 拾色");
    EXPECT_TRUE(onRight->hasKeyboard());
    EXPECT_FALSE(onLeft->hasKeyboard());
    // The card shows at once under the pointer, and only there.
    ASSERT_TRUE(viewOf(onRight)->sample());
    EXPECT_EQ(viewOf(onRight)->sample()->hex, "#C83264");
    EXPECT_FALSE(viewOf(onLeft)->sample());

    app->pickColor();
    EXPECT_EQ(screens->ownWindowRequests.size(), 2u) << "ignored while picking";

    // A click on the left screen copies its colour and confirms it there.
    click(viewOf(onLeft), QPointF(100, 100));
    ASSERT_NE(pasteboard->contents(), nullptr);
    EXPECT_EQ(pasteboard->contents()->text(), "#1E2125");
    EXPECT_FALSE(app->activeCapture());
    EXPECT_TRUE(colorSurfacesOf(*app).empty());
    EXPECT_EQ(visibleSurfaces(), 0);
    NoticePanel* notice = app->notices().panel();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "已复制色值  #1E2125");
    // The notice belongs on the screen that was clicked, although the test had put the pointer on
    // the right one.
    EXPECT_EQ(notice->geometry(),
              NoticePanel::frame(left->availableGeometry(), NoticePanel::widthFor("已复制色值  #1E2125")));
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(WidgetChildColorPicking, EscapeOrARightClickCancelsWithoutCopying)
{
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "right click");
        app->pickColor();
        // Both rounds share one application and its request list, so the right click round
        // continues at 2 and 3.
        grab(escape ? 0 : 2, kLeft);
        grab(escape ? 1 : 3, kRight);
        CaptureSurface* key = colorSurfacesOf(*app)[0];
        ASSERT_TRUE(key->hasKeyboard());
        if (escape)
            sendKey(key, Qt::Key_Escape);
        else
            click(viewOf(key), QPointF(50, 50), Qt::RightButton);
        EXPECT_FALSE(app->activeCapture());
        EXPECT_EQ(visibleSurfaces(), 0);
    }
    EXPECT_EQ(pasteboard->writeCount(), 0);
    EXPECT_EQ(app->notices().panel(), nullptr);
}

TEST_F(WidgetChildColorPicking, FailuresEndTheCaptureWithAnAlert)
{
    // A grab that fails: the panels made so far go too.
    app->pickColor();
    grab(0, kLeft);
    screens->ownWindowRequests[1].second.fail(CaptureError::failure("坏了"));
    EXPECT_FALSE(app->activeCapture());
    EXPECT_TRUE(colorSurfacesOf(*app).empty());
    ASSERT_EQ(alerts->shown.size(), 1u);
    // The title names the failed action and the body carries the error's own text.
    EXPECT_EQ(alerts->shown[0], std::make_pair(QStringLiteral("拾色失败"), QStringLiteral("坏了")));

    // The clipboard refuses the text: no notice.
    pasteboard->setRefusing(true);
    app->pickColor();
    grab(2, kLeft);
    grab(3, kRight);
    click(viewOf(colorSurfacesOf(*app)[0]), QPointF(10, 10));
    EXPECT_FALSE(app->activeCapture());
    // The surfaces close even though copying failed, so a refusing clipboard can't leave the
    // screens covered.
    EXPECT_EQ(visibleSurfaces(), 0);
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1],
              std::make_pair(QStringLiteral("复制色值失败"), QStringLiteral("无法写入剪贴板。")));
    EXPECT_EQ(app->notices().panel(), nullptr);
}

TEST_F(WidgetChildColorPicking, TheSelectionOverlaysColourIsCopiedWithANotice)
{
    app->beginCapture(CaptureMode::region);
    const QSize points = right->geometry().size();
    // The backdrop's rectangle is in points and starts at 0, 0, even for the right screen, while
    // its image is in device pixels.
    screens->backdropRequests.back().succeed(
        {CaptureBackdrop{right, flat(right, kRight), Rect(0, 0, points.width(), points.height())}});
    ASSERT_TRUE(overlay->open);
    // The overlay delivers finished text, which must reach the pasteboard unchanged and not be
    // turned into the hex form.
    overlay->answer(CaptureSelection::Result::color(right, "rgb(200, 50, 100)"));
    EXPECT_FALSE(app->activeCapture());
    ASSERT_NE(pasteboard->contents(), nullptr);
    EXPECT_EQ(pasteboard->contents()->text(), "rgb(200, 50, 100)");
    ASSERT_NE(app->notices().panel(), nullptr);
    EXPECT_EQ(app->notices().panel()->text(), "已复制色值  rgb(200, 50, 100)");
    // The notice follows the screen named in the result; the pointer was placed on the left one.
    EXPECT_EQ(app->notices().panel()->screen(), right);
}

TEST_F(WidgetChildColorPicking, ThePinActionPinsTheMarkedPicture)
{
    QSignalSpy delivered(app.get(), &KelvaroApplication::delivered);
    app->beginCapture(CaptureMode::region);
    const QSize points = left->geometry().size();
    screens->backdropRequests.back().succeed(
        {CaptureBackdrop{left, flat(left, kLeft), Rect(0, 0, points.width(), points.height())}});
    overlay->answer(CaptureSelection::Result::region(left, Rect(10, 10, 200, 100)));
    ASSERT_NE(review, nullptr);
    review->action(QuickCaptureAction::pin);
    // wait() needs a signal emitted after it is called, so this relies on delivery finishing
    // later, through the event loop.
    ASSERT_TRUE(delivered.wait(10000));
    ASSERT_EQ(app->pinned().size(), 1u);
    PinPanel* pin = app->pinned().front();
    EXPECT_TRUE(pin->isVisible());
    EXPECT_EQ(pin->image().size(), QSize(200, 100));
    EXPECT_EQ(pin->image().pixelColor(50, 50).rgb(), kLeft.rgb());
    // The last argument is the pin's place in the cascade, 0 for the first one.
    EXPECT_EQ(pin->geometry(),
              PinPlacement::frame({200, 100}, Rect::fromQt(left->availableGeometry()), 0).toQt().toRect());
    // Pinning also records the capture in the library.
    EXPECT_EQ(app->library().records().size(), 1u);
    EXPECT_EQ(app->screenshotPreview().message(), "已贴图");
}

TEST_F(WidgetChildColorPicking, PinsCascadeAreForgottenWhenClosedAndCloseAllTogether)
{
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(kRight);
    for (int i = 0; i < 8; ++i)
        app->showPin(image);
    ASSERT_EQ(app->pinned().size(), 8u);
    const QRect first = app->pinned()[0]->geometry();
    // Each step goes 20 left and 20 down. The offset returns to zero at index 7, so pins 0 and 7
    // share a place.
    EXPECT_EQ(app->pinned()[1]->geometry(), first.translated(-20, 20));
    EXPECT_EQ(app->pinned()[7]->geometry(), first) << "the eighth pin starts the cascade over";

    // A closed pin is forgotten: with seven open, the next one starts the cascade over.
    QPointer<PinPanel> closed = app->pinned()[3];
    // The place comes from the number of open pins, not from a running counter. Seven remain, so
    // the next pin gets index 7 and lands on the first place, even though two open pins already
    // lie there.
    closed->close();
    EXPECT_EQ(app->pinned().size(), 7u);
    EXPECT_EQ(std::count(app->pinned().begin(), app->pinned().end(), closed), 0);
    app->showPin(image);
    EXPECT_EQ(app->pinned().back()->geometry(), first);

    // A copy, because closePins empties the application's list and the pins' destruction is
    // checked afterwards.
    std::vector<QPointer<PinPanel>> all = app->pinned();
    app->closePins();
    EXPECT_TRUE(app->pinned().empty());
    // Closed pins are deleted through posted events, so these must be sent before the pointers can
    // read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& pin : all)
        EXPECT_TRUE(pin.isNull());
}

// Where no fade can show (reduced motion, or no compositor as here), a window presented
// appears at full opacity, even after a fade of it was cut short.
TEST_F(WidgetChildColorPicking, APresentedWindowIsOpaqueWhereNoFadeCanShow)
{
    // The second round, without reduced motion, depends on this: a running compositor would allow
    // a fade there.
    ASSERT_FALSE(InterfaceSettings::compositorRunning());
    for (bool reduced : {true, false}) {
        SCOPED_TRACE(reduced);
        const test::ScopedReduceMotion motion(reduced);
        QWidget window;
        // Stands for a fade cut short at 0.3. If presenting didn't reset the opacity, the window
        // would stay nearly transparent.
        window.setWindowOpacity(0.3);
        EXPECT_FALSE(fadesIn());
        present(window);
        EXPECT_TRUE(window.isVisible());
        EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    }
}

} // namespace
