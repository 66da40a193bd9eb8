#include "capture/captureselection.h"
#include "capture/capturesurface.h"
#include "capture/selectionview.h"

#include "support/events.h"
#include "support/ownxserver.h"
#include "support/twoscreens.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace kelvaro;
using Kind = CaptureSelectionResult::Kind;

namespace {

QImage flat(QSize size, QRgb color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A backdrop of the whole screen in device pixels, one flat colour.
CaptureBackdrop backdropOf(QScreen* s, QRgb color)
{
    const QSize points = s->geometry().size();
    return {s, flat(points * s->devicePixelRatio(), color), Rect(0, 0, points.width(), points.height())};
}

SelectableWindow windowAt(std::uint32_t id, Rect frame, QString title)
{
    SelectableWindow w;
    w.windowId = id;
    w.frame = frame;
    w.ownTitle = std::move(title);
    return w;
}

// Every screen's picture, one flat colour, as the grab would give them.
std::vector<CaptureBackdrop> everyScreen()
{
    std::vector<CaptureBackdrop> all;
    for (QScreen* s : QGuiApplication::screens())
        all.push_back(backdropOf(s, qRgb(40, 60, 80)));
    return all;
}

struct Fixture {
    CaptureSelection selection;
    std::vector<CaptureSelectionResult> results;
    Point pointer{100, 100};
    Qt::KeyboardModifiers modifiers;

    Fixture()
    {
        selection.setPointerSource([this] { return pointer; });
        selection.setModifierSource([this] { return modifiers; });
        selection.setBackdropSource(&everyScreen);
    }

    void show(std::optional<std::vector<SelectableWindow>> windows = std::nullopt,
              std::optional<std::vector<CaptureBackdrop>> backdrops = std::nullopt)
    {
        selection.show(std::move(windows), std::nullopt, std::move(backdrops),
                       [this](const CaptureSelectionResult& r) { results.push_back(r); });
    }

    CaptureSurface* panelOn(QScreen* s) const
    {
        for (const auto& p : selection.panels())
            if (p && p->targetScreen() == s)
                return p;
        return nullptr;
    }

    SelectionView* viewOn(QScreen* s) const { return selection.viewOf(panelOn(s)); }

    // Moves the pointer to a global point, telling the view under it.
    void moveTo(QScreen* s, Point local)
    {
        pointer = local + Point(s->geometry().x(), s->geometry().y());
        test::sendMouse(viewOn(s), QEvent::MouseMove, local.toQt(), Qt::NoButton);
    }
};

} // namespace

TEST(WidgetSelectionScreens, TwoScreensAtScaleOneAndTwo)
{
    QString output;
    EXPECT_TRUE(test::runOnTwoScreens("WidgetChild*", &output)) << output.toStdString();
}

TEST(WidgetChildSelection, ScreensAsConfigured)
{
    SKIP_UNLESS_CHILD();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_TRUE(test::screenNamed("right"));
    EXPECT_EQ(test::screenNamed("right")->devicePixelRatio(), 2.0);
    EXPECT_EQ(test::screenNamed("right")->geometry(), QRect(800, 0, 640, 400));
    // The right edge of the left screen belongs to the screen to its right; off every screen,
    // the primary one.
    EXPECT_EQ(ScreenCapture::screenAt({800, 10}), test::screenNamed("right"));
    EXPECT_EQ(ScreenCapture::screenAt({799.9, 10}), test::screenNamed("left"));
    EXPECT_EQ(ScreenCapture::screenAt({5000, 5000}), QGuiApplication::primaryScreen());
}

TEST(WidgetChildSelection, DragSizesAndEdges)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    Fixture f;
    f.show();
    ASSERT_EQ(f.selection.panels().size(), 2u);
    SelectionView* view = f.viewOn(left);

    // Under 4 points on one side: nothing, and the user can drag again.
    test::drag(view, {10, 10}, {13, 110});
    EXPECT_TRUE(f.results.empty());
    EXPECT_FALSE(view->currentRect());
    test::drag(view, {10.5, 10}, {14.5, 14});
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].kind, Kind::region);
    EXPECT_EQ(f.results[0].screen, left);
    EXPECT_EQ(f.results[0].rect, Rect(10.5, 10, 4, 4));
    EXPECT_TRUE(f.selection.waiting());

    // A second drag in the waiting state is ignored; Escape still reports cancelled.
    test::drag(view, {100, 100}, {200, 200});
    EXPECT_EQ(f.results.size(), 1u);
    test::sendKey(f.panelOn(left), Qt::Key_Escape);
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_EQ(f.results[1].kind, Kind::cancelled);
    EXPECT_TRUE(f.selection.panels().empty());

    // Dragging past the edges clamps; releasing on the far edge hides the crosshair.
    Fixture g;
    g.show();
    SelectionView* v = g.viewOn(left);
    test::drag(v, {700, 500}, {950, 900});
    ASSERT_EQ(g.results.size(), 1u);
    EXPECT_EQ(g.results[0].rect, Rect(700, 500, 100, 100));
    EXPECT_FALSE(v->guidePoint());
}

TEST(WidgetChildSelection, DragRepaintsAllThatChanged)
{
    SKIP_UNLESS_CHILD();
    // A picture whose every pixel differs from its neighbours, so a pixel painted from the
    // wrong place shows.
    const auto detailed = [](QScreen* s) {
        CaptureBackdrop b = backdropOf(s, 0);
        for (int y = 0; y < b.image.height(); ++y)
            for (int x = 0; x < b.image.width(); ++x)
                b.image.setPixel(x, y, qRgb(x & 255, y & 255, (x * 3 + y * 5) & 255));
        return b;
    };
    for (QScreen* screen : {test::screenNamed("left"), test::screenNamed("right")}) {
        Fixture f;
        f.show(std::nullopt, std::vector<CaptureBackdrop>{detailed(test::screenNamed("left")),
                                                          detailed(test::screenNamed("right"))});
        CaptureSurface* panel = f.panelOn(screen);
        SelectionView* view = f.viewOn(screen);
        ASSERT_TRUE(panel && view);
        QCoreApplication::processEvents();
        // What the window shows after only the parts a drag step invalidated were repainted
        // (straight into its store) must match a full repaint through the painter: growing,
        // shrinking, a step of one point, half points, collapsing to a line (the prompt
        // returns) and flipping past the start.
        test::sendMouse(view, QEvent::MouseButtonPress, QPointF(100, 100));
        for (const QPointF to :
             {QPointF(300, 250), QPointF(301, 250), QPointF(301, 251), QPointF(200.5, 380.5),
              QPointF(200, 400), QPointF(100, 300), QPointF(50, 50), QPointF(500, 350)}) {
            test::sendMouse(view, QEvent::MouseMove, to, Qt::NoButton);
            QCoreApplication::processEvents();
            const auto* shown = dynamic_cast<const QImage*>(panel->backingStore()->paintDevice());
            ASSERT_NE(shown, nullptr);
            const QImage full = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(shown->convertToFormat(QImage::Format_RGB32), full)
                << screen->name().toStdString() << " " << to.x() << "," << to.y();
        }
    }
}

TEST(WidgetChildSelection, WindowModeFrontWindowWins)
{
    SKIP_UNLESS_CHILD();
    QScreen* right = test::screenNamed("right");
    Fixture f;
    // Global points: the right screen starts at x = 800.
    const SelectableWindow front = windowAt(1, Rect(850, 50, 200, 150), "前面的窗口");
    const SelectableWindow back = windowAt(2, Rect(900, 100, 300, 250), QString(60, QChar('x')));
    f.pointer = Point(1000, 300);
    f.show(std::vector<SelectableWindow>{front, back});
    SelectionView* view = f.viewOn(right);
    EXPECT_TRUE(f.panelOn(right)->hasKeyboard()) << "the panel under the pointer is key";
    EXPECT_FALSE(f.panelOn(test::screenNamed("left"))->hasKeyboard());

    f.moveTo(right, {150, 150}); // inside both
    ASSERT_TRUE(view->hovered());
    EXPECT_EQ(view->hovered()->windowId, 1u);
    EXPECT_EQ(view->sizeText(), "前面的窗口");
    f.moveTo(right, {300, 300}); // only the back one; its title is cut to 38 characters
    EXPECT_EQ(view->hovered()->windowId, 2u);
    EXPECT_EQ(view->sizeText(), QString(38, QChar('x')));

    f.moveTo(right, {600, 20}); // no window: a click does nothing
    EXPECT_FALSE(view->hovered());
    test::click(view, {600, 20});
    EXPECT_TRUE(f.results.empty());

    f.moveTo(right, {150, 150});
    test::click(view, {150, 150});
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].kind, Kind::window);
    EXPECT_EQ(f.results[0].window.windowId, 1u);
    // With the frozen screen the overlay showed around it, for the review to show as well.
    EXPECT_EQ(f.results[0].backdrop.screen, right);
    EXPECT_EQ(f.results[0].backdrop.image,
              everyScreen()[std::size_t(QGuiApplication::screens().indexOf(right))].image);
    EXPECT_EQ(f.results[0].backdrop.frame, Rect(0, 0, 640, 400));
    test::click(view, {150, 150}); // waiting: a second click is ignored
    EXPECT_EQ(f.results.size(), 1u);
}

TEST(WidgetChildSelection, SizePillInPixels)
{
    SKIP_UNLESS_CHILD();
    QScreen* right = test::screenNamed("right");
    QScreen* left = test::screenNamed("left");
    // With a picture, its pixels per point count (here the screen's scale, 2).
    {
        Fixture f;
        f.show(std::nullopt,
               std::vector<CaptureBackdrop>{backdropOf(left, 0xff336699), backdropOf(right, 0xff336699)});
        SelectionView* view = f.viewOn(right);
        test::drag(view, {20, 30}, {120.2, 80.3});
        EXPECT_EQ(view->sizeText(), "200 × 101");
        EXPECT_EQ(view->promptText(), QString());
    }
    // Without one, the screen's scale.
    {
        SelectionView view(right, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
        test::drag(&view, {20, 30}, {120.2, 80.3});
        EXPECT_EQ(view.sizeText(), "200 × 101");
    }

    // A selection on the bottom edge keeps its pill 10 points above the bottom; one near the
    // right edge ends 8 points inside.
    Fixture f;
    f.show();
    SelectionView* view = f.viewOn(left);
    test::drag(view, {750, 500}, {800, 600});
    const Rect pill = view->sizePillFrame();
    EXPECT_DOUBLE_EQ(pill.maxY(), 590);
    EXPECT_DOUBLE_EQ(pill.maxX(), 792);
}

TEST(WidgetChildSelection, PromptTexts)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    // No picture to read colours from: no colour hints.
    SelectionView bare(left, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    EXPECT_EQ(bare.promptText(), "拖动框选范围   ·   Esc 取消");
    Fixture f;
    f.show();
    EXPECT_EQ(f.viewOn(left)->promptText(), "拖动框选范围   ·   ⇧ 切换色值   ·   ⌘C 复制色值   ·   Esc 取消");
    f.show(std::vector<SelectableWindow>{}, std::vector<CaptureBackdrop>{backdropOf(left, 0xff000000)});
    EXPECT_EQ(f.viewOn(left)->promptText(),
              "将鼠标移到窗口后点击   ·   ⇧ 切换色值   ·   ⌘C 复制色值   ·   Esc 取消");
}

TEST(WidgetChildSelection, CopyColourAndNotation)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    QScreen* right = test::screenNamed("right");
    Fixture f;
    f.pointer = Point(400, 300);
    f.show(std::nullopt, std::vector<CaptureBackdrop>{backdropOf(left, qRgb(255, 128, 0)),
                                                      backdropOf(right, qRgb(1, 2, 3))});
    CaptureSurface* panel = f.panelOn(left);
    SelectionView* view = f.viewOn(left);
    EXPECT_TRUE(panel->hasKeyboard()) << "the panel under the pointer is key";
    ASSERT_TRUE(view->colorBadge()) << "the crosshair starts at the pointer";
    EXPECT_EQ(view->colorBadge()->label, "#FF8000");

    // Shift alone toggles once per press, on every screen.
    test::sendKey(panel, Qt::Key_Shift, Qt::NoModifier, {}, false, true);
    EXPECT_EQ(f.selection.colorFormat(), ScreenPixelColor::Format::rgb);
    EXPECT_EQ(view->colorBadge()->label, "rgb(255, 128, 0)");
    test::sendKey(panel, Qt::Key_Shift, Qt::ShiftModifier, {}, true, true); // held: no change
    EXPECT_EQ(f.selection.colorFormat(), ScreenPixelColor::Format::rgb);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QCoreApplication::sendEvent(panel, &release);
    test::sendKey(panel, Qt::Key_Shift, Qt::NoModifier, {}, false, true);
    EXPECT_EQ(f.selection.colorFormat(), ScreenPixelColor::Format::hex);

    // Repeats, other modifiers and other keys report nothing.
    test::sendKey(panel, Qt::Key_C, Qt::ControlModifier, "c", true);
    test::sendKey(panel, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "C");
    test::sendKey(panel, Qt::Key_V, Qt::ControlModifier, "v");
    EXPECT_TRUE(f.results.empty());

    // No badge (pointer on a screen without one during a drag) swallows Ctrl+C.
    test::sendMouse(view, QEvent::MouseButtonPress, {400, 300});
    EXPECT_FALSE(view->colorBadge());
    test::sendKey(panel, Qt::Key_C, Qt::ControlModifier, "c");
    EXPECT_TRUE(f.results.empty());
    test::sendMouse(view, QEvent::MouseButtonRelease, {401, 301});
    EXPECT_TRUE(view->colorBadge());

    test::sendKey(panel, Qt::Key_C, Qt::ControlModifier, "c");
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].kind, Kind::color);
    EXPECT_EQ(f.results[0].text, "#FF8000");
    EXPECT_EQ(f.results[0].screen, left);
    EXPECT_TRUE(f.selection.panels().empty());
}

TEST(WidgetChildSelection, BadgeFlipsNearEdges)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    Fixture f;
    f.show(std::nullopt, std::vector<CaptureBackdrop>{backdropOf(left, qRgb(10, 20, 30))});
    SelectionView* view = f.viewOn(left);
    f.moveTo(left, {100, 100});
    ASSERT_TRUE(view->colorBadge());
    EXPECT_EQ(view->colorBadge()->frame.minX(), 114);
    EXPECT_EQ(view->colorBadge()->frame.minY(), 114);
    f.moveTo(left, {790, 590});
    ASSERT_TRUE(view->colorBadge());
    EXPECT_EQ(view->colorBadge()->frame.maxX(), 776);
    EXPECT_EQ(view->colorBadge()->frame.minY(), 550);
    // A transparent pixel has no colour: no badge.
    Fixture g;
    g.show(std::nullopt, std::vector<CaptureBackdrop>{backdropOf(left, 0)});
    g.moveTo(left, {100, 100});
    EXPECT_FALSE(g.viewOn(left)->colorBadge());
}

TEST(WidgetChildSelection, ShowReplacesAndCancels)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    Fixture f;
    int firstCalls = 0;
    f.selection.show(std::nullopt, std::nullopt, std::nullopt,
                     [&](const CaptureSelectionResult&) { ++firstCalls; });
    const QPointer<CaptureSurface> oldPanel = f.selection.panels().front();
    const QPointer<SelectionView> oldView = f.selection.viewOf(oldPanel);
    f.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldView) << "the first overlay's views are gone";
    ASSERT_TRUE(oldPanel) << "its surfaces are kept for the next overlay";
    EXPECT_TRUE(oldPanel->isVisible());
    EXPECT_NE(f.selection.viewOf(oldPanel), nullptr);
    EXPECT_EQ(firstCalls, 0);
    ASSERT_EQ(f.selection.panels().size(), 2u);

    // A right click cancels; an empty backdrop list fails at once; dismiss on closed does nothing.
    test::click(f.viewOn(left), {50, 50}, Qt::RightButton);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].kind, Kind::cancelled);
    f.show(std::nullopt, std::vector<CaptureBackdrop>{});
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_EQ(f.results[1].kind, Kind::failed);
    f.selection.dismiss();
    EXPECT_EQ(f.results.size(), 2u);
    EXPECT_EQ(firstCalls, 0);
}

namespace {

// The resident whole pages of an image's pixels.
std::size_t residentPages(const QImage& image)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(image.constBits()) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(image.constBits()) + std::uintptr_t(image.sizeInBytes())) & ~(page - 1);
    std::vector<unsigned char> states((end - begin) / page);
    if (end <= begin || mincore(reinterpret_cast<void*>(begin), end - begin, states.data()) != 0)
        return 0;
    return std::size_t(std::count_if(states.begin(), states.end(), [](unsigned char s) { return s & 1; }));
}

} // namespace

TEST(WidgetChildSelection, KeptSurfacesGiveBackTheirBackingStoresAfterTheRest)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    Fixture f;
    f.selection.setSurfaceRest(std::chrono::hours(1));
    f.show();
    QCoreApplication::processEvents();
    const QPointer<CaptureSurface> panel = f.panelOn(left);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->backingStore()->size(), panel->size());
    const auto* store = dynamic_cast<const QImage*>(panel->backingStore()->paintDevice());
    ASSERT_NE(store, nullptr);
    const std::size_t pages = residentPages(*store);
    ASSERT_GT(pages, 0u);
    f.selection.dismiss();
    ASSERT_EQ(f.selection.keptSurfaces(), 2u);
    EXPECT_EQ(residentPages(*store), pages) << "kept whole within the rest";

    // The window and its store stay; their memory goes.
    f.selection.setSurfaceRest(std::chrono::milliseconds(1));
    QTRY_COMPARE(residentPages(*store), 0u);
    EXPECT_EQ(panel->backingStore()->size(), panel->size());
    // The next overlay shows on the same window, painted whole.
    f.show();
    ASSERT_EQ(f.panelOn(left), panel.data());
    QCoreApplication::processEvents();
    ASSERT_EQ(panel->backingStore()->size(), panel->size());
    const auto* shown = dynamic_cast<const QImage*>(panel->backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(residentPages(*shown), pages);
    const QImage full = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown->convertToFormat(QImage::Format_RGB32), full);
}

TEST(WidgetChildSelection, WindowTitlesCutByCharacters)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    const QString x37(37, QChar('x'));
    const QString thumb = QString::fromUtf8("👍🏽"); // two surrogate pairs, one character
    const QString accented = QStringLiteral("e\u0301");  // a letter and its combining mark
    const struct {
        QString title;
        QString shown;
    } cases[] = {
        {x37 + thumb + "y", x37 + thumb},
        {x37 + accented + "z", x37 + accented},
        {QString(40, QChar(u'窗')), QString(38, QChar(u'窗'))},
        {x37 + thumb, x37 + thumb},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.show(std::vector<SelectableWindow>{windowAt(1, Rect(50, 50, 400, 300), c.title)});
        f.moveTo(left, {100, 100});
        EXPECT_EQ(f.viewOn(left)->sizeText(), c.shown) << c.title.toStdString();
    }
}

TEST(WidgetChildSelection, ScreenWithoutAPictureGetsNoPanel)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    QScreen* right = test::screenNamed("right");
    // The right screen's grab failed: only the left one is covered, and it takes the keyboard
    // even with the pointer on the right.
    Fixture f;
    f.selection.setBackdropSource(
        [&] { return std::vector<CaptureBackdrop>{backdropOf(left, qRgb(9, 9, 9))}; });
    f.pointer = Point(1000, 100);
    f.show();
    ASSERT_EQ(f.selection.panels().size(), 1u);
    EXPECT_TRUE(f.panelOn(left));
    EXPECT_FALSE(f.panelOn(right));
    EXPECT_TRUE(f.panelOn(left)->hasKeyboard());
    EXPECT_FALSE(f.viewOn(left)->colorSamplingUnavailable());
    EXPECT_TRUE(f.results.empty());

    // No picture at all: no panel, and the caller hears at once that the capture failed, and why.
    const QString noScreen = ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable).description();
    struct Case {
        const char* name;
        std::function<std::vector<CaptureBackdrop>()> source;
        QString reason;
    };
    const Case cases[] = {
        {"grab error", []() -> std::vector<CaptureBackdrop> { throw ScreenGrabError("无法读取屏幕内容。"); },
         QStringLiteral("无法读取屏幕内容。")},
        {"no display",
         []() -> std::vector<CaptureBackdrop> {
             throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
         },
         noScreen},
        {"only empty pictures",
         [left] {
             return std::vector<CaptureBackdrop>{CaptureBackdrop{left, QImage(), Rect(0, 0, 10, 10)}};
         },
         noScreen},
    };
    for (const Case& c : cases) {
        Fixture g;
        g.selection.setBackdropSource(c.source);
        g.show();
        EXPECT_TRUE(g.selection.panels().empty()) << c.name;
        ASSERT_EQ(g.results.size(), 1u) << c.name;
        EXPECT_EQ(g.results[0].kind, Kind::failed) << c.name;
        EXPECT_EQ(g.results[0].text, c.reason) << c.name;
    }
}

TEST(WidgetChildSelection, ShiftHeldAtShowDoesNotToggle)
{
    SKIP_UNLESS_CHILD();
    QScreen* left = test::screenNamed("left");
    // Shift and Ctrl down when the overlay opens; Ctrl goes up, leaving Shift alone: still the
    // same press of Shift, so the notation stays.
    Fixture f;
    f.pointer = Point(400, 300);
    f.modifiers = Qt::ShiftModifier | Qt::ControlModifier;
    f.show();
    CaptureSurface* panel = f.panelOn(left);
    ASSERT_TRUE(f.viewOn(left)->colorBadge());
    QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
    QCoreApplication::sendEvent(panel, &ctrlUp);
    EXPECT_EQ(f.selection.colorFormat(), ScreenPixelColor::Format::hex);
    // Released and pressed again: a new press toggles.
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QCoreApplication::sendEvent(panel, &shiftUp);
    test::sendKey(panel, Qt::Key_Shift, Qt::NoModifier, {}, false, true);
    EXPECT_EQ(f.selection.colorFormat(), ScreenPixelColor::Format::rgb);
}

namespace {

// The two screens' monitors, with chosen grabs failing.
class FakeGrabber : public ScreenGrabber {
public:
    std::vector<QByteArray> failing;
    std::vector<QRect> asked;

    std::vector<Monitor> monitors() override
    {
        return {Monitor{"left", 1, QRect(0, 0, 800, 600), true},
                Monitor{"right", 2, QRect(800, 0, 1280, 800), false}};
    }
    QSize rootSize() override { return {2080, 800}; }
    std::vector<GrabResult> grabRootEach(const std::vector<QRect>& rects) override
    {
        std::vector<GrabResult> results;
        for (const QRect& r : rects) {
            asked.push_back(r);
            const QByteArray name = r.x() == 0 ? "left" : "right";
            GrabResult g;
            if (std::find(failing.begin(), failing.end(), name) != failing.end())
                g.error = ScreenGrabError("failed: " + QString::fromLatin1(name));
            else
                g.image = flat(r.size(), qRgb(1, 2, 3));
            results.push_back(std::move(g));
        }
        return results;
    }
    void willHide(const std::vector<quintptr>&) override {}
    void waitUntilHidden(const std::vector<QRect>&) override {}
};

} // namespace

TEST(WidgetChildSelection, BackdropsKeepTheScreensThatSucceeded)
{
    SKIP_UNLESS_CHILD();
    FakeGrabber grabber;
    grabber.failing = {"right"};
    const auto backdrops = ScreenCapture::selectionBackdrops(grabber);
    EXPECT_EQ(grabber.asked.size(), 2u) << "both screens asked for at once";
    ASSERT_EQ(backdrops.size(), 1u);
    EXPECT_EQ(backdrops[0].screen, test::screenNamed("left"));
    EXPECT_EQ(backdrops[0].image.size(), QSize(800, 600));
    EXPECT_EQ(backdrops[0].frame, Rect(0, 0, 800, 600));

    // The right screen alone, at scale 2.
    grabber.failing = {"left"};
    const auto right = ScreenCapture::selectionBackdrops(grabber);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].image.size(), QSize(1280, 800));
    EXPECT_EQ(right[0].frame, Rect(0, 0, 640, 400));

    // Both failing: the first failure.
    grabber.failing = {"left", "right"};
    try {
        ScreenCapture::selectionBackdrops(grabber);
        ADD_FAILURE() << "no error";
    } catch (const ScreenGrabError& e) {
        EXPECT_EQ(e.description(), "failed: left");
    }
}

TEST(WidgetCaptureSurface, KeyRule)
{
    CaptureSurface surface(QGuiApplication::primaryScreen(), "霁图 · 拾色", false);
    EXPECT_EQ(surface.windowTitle(), "霁图 · 拾色");
    std::vector<int> offered;
    std::vector<int> unconsumed; // keys that went on to the surface's own handling
    int cancels = 0;
    std::vector<Qt::KeyboardModifiers> changes;
    QObject::connect(&surface, &CaptureSurface::keyPressed, [&](QKeyEvent* e) {
        EXPECT_FALSE(e->isAccepted()) << "offered ignored";
        offered.push_back(e->key());
        if (e->key() == Qt::Key_A)
            e->accept();
    });
    QObject::connect(&surface, &CaptureSurface::modifiersChanged,
                     [&](Qt::KeyboardModifiers m) { changes.push_back(m); });
    auto press = [&](int key, const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&surface, &e);
        if (!e.isAccepted())
            unconsumed.push_back(key);
    };

    // Without a cancel receiver, Escape is offered as a key; the cancel operation does nothing.
    press(Qt::Key_Escape);
    surface.cancelOperation();
    EXPECT_EQ(offered, std::vector<int>{Qt::Key_Escape});

    QObject cancelReceiver;
    QObject::connect(&surface, &CaptureSurface::cancelRequested, &cancelReceiver, [&] { ++cancels; });
    press(Qt::Key_Escape);
    press(Qt::Key_unknown, QString(QChar(0x1b))); // the escape character
    surface.cancelOperation();
    EXPECT_EQ(cancels, 3);
    EXPECT_EQ(offered.size(), 1u);

    // A key the receiver accepts stops there; one it leaves goes on.
    press(Qt::Key_A, "a");
    press(Qt::Key_B, "b");
    EXPECT_EQ(offered, (std::vector<int>{Qt::Key_Escape, Qt::Key_A, Qt::Key_B}));
    EXPECT_EQ(unconsumed, (std::vector<int>{Qt::Key_Escape, Qt::Key_B}));

    test::sendKey(&surface, Qt::Key_Shift, Qt::NoModifier, {}, false, true);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QCoreApplication::sendEvent(&surface, &up);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], Qt::ShiftModifier);
    EXPECT_EQ(changes[1], Qt::NoModifier);
    EXPECT_EQ(offered.size(), 3u) << "modifier keys are not offered as key presses";

    // Once the receiver is gone, Escape is an ordinary key again.
    QObject::disconnect(&surface, &CaptureSurface::cancelRequested, nullptr, nullptr);
    press(Qt::Key_Escape);
    EXPECT_EQ(cancels, 3);
    EXPECT_EQ(offered.back(), int(Qt::Key_Escape));
}

TEST(WidgetCaptureSurface, ShowCoversTheScreenAndHideGivesUpTheKeyboard)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    CaptureSurface surface(screen, "霁图 · 拾色", false);
    surface.setGeometry(10, 10, 50, 50);
    surface.show();
    EXPECT_EQ(surface.geometry(), screen->geometry());
    EXPECT_FALSE(surface.hasKeyboard());
    surface.takeKeyboard();
    EXPECT_TRUE(surface.hasKeyboard());

    // A second surface takes the keyboard from the first.
    CaptureSurface other(screen, "霁图 · 拾色", false);
    other.takeKeyboard();
    EXPECT_TRUE(other.isVisible());
    EXPECT_TRUE(other.hasKeyboard());
    EXPECT_FALSE(surface.hasKeyboard());

    other.hide();
    EXPECT_FALSE(other.hasKeyboard());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST(WidgetCaptureSurface, ReceiverMayDeleteTheSurface)
{
    auto* surface = new CaptureSurface(QGuiApplication::primaryScreen(), "霁图 · 选择截图范围", false);
    QPointer<CaptureSurface> held(surface);
    QObject::connect(surface, &CaptureSurface::keyPressed, [&](QKeyEvent* e) {
        e->accept();
        delete surface;
    });
    QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(surface, &e);
    EXPECT_FALSE(held);
    EXPECT_TRUE(e.isAccepted());
}
