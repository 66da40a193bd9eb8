#include "platform/screengrabber.h"

#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QPalette>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <vector>

using namespace kelvaro;

namespace {

// Another program's window, filled with its colour, that asks for exposures and never reads
// them, as a hung program: what a window of ours uncovers stays the white the server fills it
// with.
class HungBelow {
public:
    static constexpr std::uint32_t kColour = 0x2050c0;

    explicit HungBelow(const QRect& r) : c_(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(r.x()),
                          std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        const std::uint32_t colour = kColour;
        xcb_create_gc(c_, gc, window, XCB_GC_FOREGROUND, &colour);
        xcb_map_window(c_, window);
        const xcb_rectangle_t all{0, 0, std::uint16_t(r.width()), std::uint16_t(r.height())};
        xcb_poly_fill_rectangle(c_, window, gc, 1, &all);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~HungBelow() { xcb_disconnect(c_); }

private:
    xcb_connection_t* c_;
};

} // namespace

TEST(X11ScreenGrabber, AGrabOverAHungProgramBelowOursIsNotTakenAsComplete)
{
    test::OwnXServer server("640x480x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildRepaintBound.*", &output)) << output.toStdString();
}

// Our window hidden over a hung program's: the grab just after the wait is marked incomplete,
// its picture kept; a rectangle away from it, and the grab after, are complete. (A program that
// repaints in time gives a complete picture: tests/capture, X11ChildRepaint.)
TEST(X11ChildRepaintBound, AGrabOverAProgramThatNeverRepaintsIsNotComplete)
{
    if (!test::inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    ASSERT_TRUE(grabber);
    const auto pixel = [&](QPoint p) { return grabber->grabRegion(QRect(p, QSize(1, 1))).pixel(0, 0); };
    const QRect ourRect(150, 120, 100, 100), screen(0, 0, 640, 480), away(500, 400, 100, 50);
    HungBelow other(QRect(100, 100, 300, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixel(QPoint(390, 290)) == (0xff000000 | HungBelow::kColour); }))
        << "the other program's window never showed";

    QWidget ours(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    ours.setAutoFillBackground(true);
    QPalette palette = ours.palette();
    palette.setColor(QPalette::Window, Qt::red);
    ours.setPalette(palette);
    ours.setGeometry(ourRect);
    ours.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixel(ourRect.center()) == qRgb(255, 0, 0); }))
        << "our window never showed";

    grabber->willHide({quintptr(ours.winId())});
    ours.hide();
    grabber->waitUntilHidden({screen, away});
    const std::vector<GrabResult> grabs = grabber->grabRootEach({screen, away});
    ASSERT_EQ(grabs.size(), 2u);
    ASSERT_TRUE(grabs[0].error) << "a picture with a window that never repainted is not complete";
    EXPECT_FALSE(grabs[0].error->description().isEmpty());
    EXPECT_EQ(grabs[0].image.size(), screen.size()) << "the picture is kept beside the error";
    EXPECT_FALSE(grabs[1].error) << "away from our window nothing was owed";
    EXPECT_FALSE(grabber->grabRootEach({screen}).front().error) << "only the grab after the wait";
}
