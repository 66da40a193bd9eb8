#include "platform/screengrabber.h"

#include "platform/x11.h"
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QPalette>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace kelvaro;

namespace {

// Another program's window, filled with its colour, that listens for exposures: one repaints
// them at once from a thread of its own, the other (a hung program) never reads them and shows
// the white the server fills them with.
class Below {
public:
    static constexpr std::uint32_t kColour = 0x2050c0;

    Below(const QRect& r, bool repaints) : c_(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(r.x()),
                          std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        gc_ = xcb_generate_id(c_);
        const std::uint32_t colour = kColour;
        xcb_create_gc(c_, gc_, window_, XCB_GC_FOREGROUND, &colour);
        xcb_map_window(c_, window_);
        fill({QRect(QPoint(0, 0), r.size())});
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        if (repaints)
            thread_ = std::thread([this] { run(); });
    }

    ~Below()
    {
        if (thread_.joinable()) {
            // A message to the window ends the thread's wait.
            xcb_connection_t* c = x11::connection();
            xcb_client_message_event_t quit{};
            quit.response_type = XCB_CLIENT_MESSAGE;
            quit.format = 32;
            quit.window = window_;
            xcb_send_event(c, 0, window_, 0, reinterpret_cast<const char*>(&quit));
            xcb_flush(c);
            thread_.join();
        }
        xcb_disconnect(c_);
    }

private:
    void run()
    {
        QRegion exposed;
        while (xcb_generic_event_t* e = xcb_wait_for_event(c_)) {
            const std::uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                std::free(e);
                return;
            }
            if (type == XCB_EXPOSE) {
                const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
                exposed += QRect(x->x, x->y, x->width, x->height);
                if (x->count == 0) {
                    fill(exposed);
                    exposed = QRegion();
                }
            }
            std::free(e);
        }
    }

    void fill(const QRegion& area)
    {
        std::vector<xcb_rectangle_t> rects;
        for (const QRect& r : area)
            rects.push_back({std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()),
                             std::uint16_t(r.height())});
        xcb_poly_fill_rectangle(c_, window_, gc_, std::uint32_t(rects.size()), rects.data());
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::thread thread_;
};

} // namespace

TEST(X11ScreenGrabber, APictureIsCompleteOnlyOnceTheWindowsBelowHaveRepainted)
{
    test::OwnXServer server("640x480x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildRepaintBound.*", &output)) << output.toStdString();
}

// Our window hidden over another program's: the grab just after the wait is complete when that
// program repaints what ours covered, and marked incomplete (its picture kept) when it never
// does; a rectangle away from it, and the grab after, are complete.
TEST(X11ChildRepaintBound, AGrabOverAProgramThatNeverRepaintsIsNotComplete)
{
    if (!test::inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    ASSERT_TRUE(grabber);
    const auto pixel = [&](QPoint p) { return grabber->grabRegion(QRect(p, QSize(1, 1))).pixel(0, 0); };
    const QRect below(100, 100, 300, 200), ourRect(150, 120, 100, 100);
    const QRect screen(0, 0, 640, 480), away(500, 400, 100, 50);
    const QPoint covered = ourRect.center();
    for (const bool repaints : {true, false}) {
        SCOPED_TRACE(repaints ? "a program that repaints at once" : "a hung program");
        Below other(below, repaints);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pixel(QPoint(390, 290)) == (0xff000000 | Below::kColour); }))
            << "the other program's window never showed";

        QWidget ours(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        ours.setAutoFillBackground(true);
        QPalette palette = ours.palette();
        palette.setColor(QPalette::Window, Qt::red);
        ours.setPalette(palette);
        ours.setGeometry(ourRect);
        ours.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pixel(covered) == qRgb(255, 0, 0); }))
            << "our window never showed";

        grabber->willHide({quintptr(ours.winId())});
        ours.hide();
        grabber->waitUntilHidden({screen, away});
        const std::vector<GrabResult> grabs = grabber->grabRootEach({screen, away});
        ASSERT_EQ(grabs.size(), 2u);
        if (repaints) {
            EXPECT_FALSE(grabs[0].error);
            EXPECT_EQ(grabs[0].image.pixel(covered), 0xff000000 | Below::kColour);
        } else {
            ASSERT_TRUE(grabs[0].error) << "a picture with a window that never repainted is not complete";
            EXPECT_FALSE(grabs[0].error->description().isEmpty());
            EXPECT_EQ(grabs[0].image.size(), screen.size()) << "the picture is kept beside the error";
        }
        EXPECT_FALSE(grabs[1].error) << "away from our window nothing was owed";
        EXPECT_FALSE(grabber->grabRootEach({screen}).front().error) << "only the grab after the wait";
    }
}
