#include "capture/captureselection.h"
#include "capture/capturesurface.h"
#include "capture/screencapture.h"
#include "capture/screenpicker.h"
#include "capture/selectionview.h"

#include "platform/windowlist.h"
#include "platform/x11.h"
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QPaintEvent>
#include <QPalette>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace kelvaro;

namespace {

// A client of its own on the test's server, so its windows are not the program's.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr))
    {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~OtherClient() { xcb_disconnect(c_); }

    xcb_window_t window(QRect r, bool overrideRedirect, std::optional<std::uint32_t> background)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        // No background when painted by hand: the server must not clear the pattern.
        const std::uint32_t mask = background ? (XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT)
                                              : (XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT);
        const std::uint32_t values[] = {background.value_or(XCB_BACK_PIXMAP_NONE),
                                        overrideRedirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, std::int16_t(r.x()),
                          std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
        return w;
    }

    void setText(xcb_window_t w, const char* property, const char* type, const QByteArray& value)
    {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8,
                            std::uint32_t(value.size()), value.constData());
    }

    void setCardinal(xcb_window_t w, const char* property, std::uint32_t value)
    {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
    }

    void map(xcb_window_t w)
    {
        xcb_map_window(c_, w);
        sync();
    }

    void unmap(xcb_window_t w)
    {
        xcb_unmap_window(c_, w);
        sync();
    }

    // Puts a 24-bit pattern into the window, a few rows per request.
    void paint(xcb_window_t w, const QImage& pattern)
    {
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, w, 0, nullptr);
        const QImage rgb = pattern.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); y += 16) {
            const int rows = std::min(16, rgb.height() - y);
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, std::uint16_t(rgb.width()),
                          std::uint16_t(rows), 0, std::int16_t(y), 0, 24,
                          std::uint32_t(rgb.bytesPerLine() * rows), rgb.constScanLine(y));
        }
        xcb_free_gc(c_, gc);
        sync();
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* connection() const { return c_; }

    xcb_atom_t atom(const char* name)
    {
        const auto r = x11::reply(c_, xcb_intern_atom_reply,
                                  xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name));
        return r ? r->atom : 0;
    }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 3) % 256));
    return image;
}

// Shows the test pattern over `region` in a window of `other`; returns the pattern.
QImage showPattern(OtherClient& other, const QRect& region)
{
    const QImage picture = pattern(region.size());
    const xcb_window_t w = other.window(region, true, std::nullopt);
    other.map(w);
    other.paint(w, picture);
    return picture;
}

// Whether `image` holds `expected` with its top-left corner at `at`, pixel for pixel.
::testing::AssertionResult holds(const QImage& image, const QImage& expected, QPoint at)
{
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb got = image.pixel(at.x() + x, at.y() + y);
            if (got != expected.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex << got
                                                     << " not " << expected.pixel(x, y);
        }
    return ::testing::AssertionSuccess();
}

// Polls until `condition` holds; the bound only ends a test whose event never comes.
template <typename F> bool waitFor(F condition, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool redirectsMaps(xcb_connection_t* c)
{
    const auto a =
        x11::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, x11::rootWindow(c)));
    return a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

std::string describe(xcb_connection_t* c, xcb_window_t wanted)
{
    std::ostringstream out;
    out << "looking for " << wanted << "; listed:";
    for (const WindowRecord& r : windowlist::list(c).windows)
        out << " [" << r.id << " kind " << int(r.kind) << " viewable " << r.viewable << " desktop "
            << r.onCurrentDesktop << " " << r.frameRect.x() << "," << r.frameRect.y() << " "
            << r.frameRect.width() << "x" << r.frameRect.height() << "]";
    return out.str();
}

// Counts the paints of a whole widget into its window, not those of render().
struct FullPaints : QObject {
    explicit FullPaints(QWidget* w) : widget(w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || rendering)
            return false;
        qint64 area = 0;
        for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
            area += qint64(r.width()) * r.height();
        if (area == qint64(widget->width()) * widget->height())
            ++count;
        return false;
    }
    QWidget* widget;
    bool rendering = false;
    int count = 0;
};

#define SKIP_UNLESS_CHILD()                                                                                  \
    if (!test::inChildProcess())                                                                             \
    GTEST_SKIP() << "runs inside a child connected to its own X server"

} // namespace

TEST(X11ScreenCapture, WindowListAndBackdropUnderOpenbox)
{
    test::OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildWindows.*", &output)) << output.toStdString();
}

// Destroyed by another program, the picker's window answers as if it had been closed: the
// capture that waits on it ends.
TEST(X11ChildWindows, APickerDestroyedFromOutsideCancels)
{
    SKIP_UNLESS_CHILD();
    OwnScreenPicker picker;
    std::optional<SystemPickerAnswer> answer;
    picker.pick([&](SystemPickerAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(picker.window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window()));
    OtherClient other;
    xcb_destroy_window(other.connection(), xcb_window_t(picker.window()->winId()));
    other.sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    EXPECT_FALSE(answer->picture);
    EXPECT_FALSE(answer->error);
}

TEST(X11ScreenCapture, TwoMonitorsGiveTwoBackdrops)
{
    test::OwnXServer server("1280x800x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    ASSERT_TRUE(server.run("xrandr", {"--setmonitor", "left", "640/170x800/210+0+0", "screen"}, &output))
        << output.toStdString();
    ASSERT_TRUE(server.run("xrandr", {"--setmonitor", "right", "640/170x800/210+640+0", "none"}, &output))
        << output.toStdString();
    EXPECT_TRUE(server.runChildTests("X11ChildMonitors.*", &output)) << output.toStdString();
}

TEST(X11ChildWindows, PatternWindowIsListedAndGrabbed)
{
    SKIP_UNLESS_CHILD();
    xcb_connection_t* c = x11::connection();
    ASSERT_TRUE(c);
    ASSERT_TRUE(waitFor([&] { return windowlist::windowManagerRunning(c) && redirectsMaps(c); }))
        << "openbox did not start";

    OtherClient other;
    const QImage picture = pattern({300, 200});
    const xcb_window_t w = other.window({100, 120, 300, 200}, false, std::nullopt);
    other.setText(w, "_NET_WM_NAME", "UTF8_STRING", "图案窗口 pattern");
    other.setText(w, "WM_NAME", "STRING", "fallback");
    other.setText(w, "WM_CLASS", "STRING", QByteArray("pattern\0PatternApp\0", 19));
    other.setCardinal(w, "_NET_WM_PID", 1);
    other.map(w);

    std::vector<SelectableWindow> windows;
    auto listed = [&]() -> const SelectableWindow* {
        windows = ScreenCapture::windows();
        for (const auto& sw : windows)
            if (sw.windowId == w)
                return &sw;
        return nullptr;
    };
    // Listed, and framed: openbox announces itself a moment before it adopts new windows.
    auto frameExtents = [&] {
        return x11::reply(
            c, xcb_get_property_reply,
            xcb_get_property(c, 0, w, x11::atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4));
    };
    ASSERT_TRUE(waitFor([&] {
        const auto e = frameExtents();
        return listed() != nullptr && e && xcb_get_property_value_length(e.get()) == 16;
    })) << "the window never showed up framed: "
        << describe(c, w);
    const SelectableWindow found = *listed();
    EXPECT_EQ(found.title(), "图案窗口 pattern");
    EXPECT_EQ(found.applicationName, QString("PatternApp"));
    EXPECT_EQ(found.pid, 1u);

    // The frame is the client rectangle grown by the manager's frame extents.
    const auto extents = frameExtents();
    ASSERT_TRUE(extents && xcb_get_property_value_length(extents.get()) == 16);
    const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
    EXPECT_GT(e[2], 0u) << "openbox draws a title bar";
    const auto at = x11::reply(c, xcb_translate_coordinates_reply,
                               xcb_translate_coordinates(c, w, x11::rootWindow(c), 0, 0));
    ASSERT_TRUE(at);
    const QPoint client(at->dst_x, at->dst_y);
    EXPECT_EQ(found.frame,
              Rect(client.x() - int(e[0]), client.y() - int(e[2]), 300 + e[0] + e[1], 200 + e[2] + e[3]));
    EXPECT_NE(found.frameWindow, w) << "the frame window is the manager's";

    // The backdrop holds exactly the window's pixels.
    other.paint(w, picture);
    const auto backdrops = ScreenCapture::selectionBackdrops();
    ASSERT_EQ(backdrops.size(), 1u);
    EXPECT_EQ(backdrops.front().image.size(), QSize(1280, 800));
    EXPECT_EQ(backdrops.front().frame, Rect(0, 0, 1280, 800));
    EXPECT_EQ(backdrops.front().image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(holds(backdrops.front().image, picture, client));

    // The window by itself: its frame, with the pattern inside the decorations.
    other.paint(w, picture);
    const QImage alone = ScreenCapture::window(found);
    EXPECT_EQ(alone.size(), found.framePixels.size());
    EXPECT_TRUE(holds(alone, picture, QPoint(int(e[0]), int(e[2]))));

    // The same pixels through plain GetImage.
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    ASSERT_TRUE(grabber);
    grabber->setSharedMemoryDisabled(true);
    EXPECT_FALSE(grabber->sharedMemoryAvailable());
    other.paint(w, picture);
    const QImage plain = grabber->grabRegion(QRect(client, picture.size()));
    // A screenful comes in strips through the socket then.
    const QImage strips = grabber->grabRegion(QRect(0, 0, 1280, 800));
    grabber->setSharedMemoryDisabled(false);
    EXPECT_TRUE(holds(plain, picture, QPoint(0, 0)));
    EXPECT_EQ(strips.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(holds(strips, picture, client));
}

TEST(X11ChildMonitors, BackdropsAtTheirOwnOffsets)
{
    SKIP_UNLESS_CHILD();
    xcb_connection_t* c = x11::connection();
    ASSERT_TRUE(c);
    ASSERT_EQ(QGuiApplication::screens().size(), 2);

    OtherClient other;
    other.map(other.window({0, 0, 640, 800}, true, 0xff0000));
    other.map(other.window({640, 0, 640, 800}, true, 0x0000ff));
    other.map(other.window({700, 50, 10, 10}, true, 0x00ff00));

    const auto backdrops = ScreenCapture::selectionBackdrops();
    ASSERT_EQ(backdrops.size(), 2u);
    for (const CaptureBackdrop& b : backdrops) {
        ASSERT_TRUE(b.screen);
        EXPECT_EQ(b.image.size(), QSize(640, 800));
        EXPECT_EQ(b.frame, Rect(0, 0, 640, 800));
        EXPECT_TRUE(ScreenCapture::displayID(b.screen));
        if (b.screen->geometry().x() == 0) {
            EXPECT_EQ(b.image.pixel(5, 5), qRgb(255, 0, 0));
            EXPECT_EQ(b.image.pixel(639, 799), qRgb(255, 0, 0));
        } else {
            EXPECT_EQ(b.screen->geometry().x(), 640);
            EXPECT_EQ(b.image.pixel(5, 5), qRgb(0, 0, 255));
            EXPECT_EQ(b.image.pixel(60, 50), qRgb(0, 255, 0));
            EXPECT_EQ(b.image.pixel(59, 50), qRgb(0, 0, 255));
        }
    }
}

TEST(X11ChildMonitors, OwnWindowsLeftOutOfBackdrops)
{
    SKIP_UNLESS_CHILD();
    xcb_connection_t* c = x11::connection();
    ASSERT_TRUE(c);
    OtherClient other;
    other.map(other.window({0, 0, 640, 800}, true, 0x0000ff));

    // A pin-like window of the program itself over the other client's window.
    QWidget pin(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    pin.setAutoFillBackground(true);
    QPalette palette = pin.palette();
    palette.setColor(QPalette::Window, Qt::red);
    pin.setPalette(palette);
    pin.setGeometry(100, 100, 200, 200);
    pin.show();
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return X11ScreenGrabber::application()->grabRegion(QRect(150, 150, 1, 1)).pixel(0, 0) ==
               qRgb(255, 0, 0);
    })) << "the pin never showed";

    const auto backdrops = ScreenCapture::selectionBackdrops();
    for (const CaptureBackdrop& b : backdrops) {
        if (b.screen->geometry().x() == 0) {
            EXPECT_EQ(b.image.pixel(150, 150), qRgb(0, 0, 255)) << "the pin is left out";
        }
    }
    EXPECT_TRUE(pin.isVisible()) << "and shown again";
}

TEST(X11ScreenCapture, WaitsForWindowsBelowToRepaintWhatOursCovered)
{
    test::OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildRepaint.*", &output)) << output.toStdString();
}

// Another program's window, framed by the manager, that repaints an exposure late and in
// parts, left to right: the server has filled the area white before it starts. It paints
// kColour, or the picture given. With `inset`, as a toolkit's container it paints nothing and
// a child window that far inside paints instead. Runs on a thread with a connection of its own.
class LatePainter {
public:
    static constexpr std::uint32_t kColour = 0x2050c0;

    explicit LatePainter(const QRect& frame, QImage picture = {}, int inset = 0)
        : c_(xcb_connect(nullptr, nullptr)), picture_(picture.convertToFormat(QImage::Format_RGB32))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(frame.x()),
                          std::int16_t(frame.y()), std::uint16_t(frame.width()),
                          std::uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Placed where asked, as a user placed it.
        std::uint32_t hints[18] = {1 | 2, std::uint32_t(frame.x()), std::uint32_t(frame.y()),
                                   std::uint32_t(frame.width()), std::uint32_t(frame.height())};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        painted_ = window_;
        if (inset > 0) {
            painted_ = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, painted_, window_, std::int16_t(inset),
                              std::int16_t(inset), std::uint16_t(frame.width() - 2 * inset),
                              std::uint16_t(frame.height() - 2 * inset), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
            xcb_map_window(c_, painted_);
        }
        gc_ = xcb_generate_id(c_);
        const std::uint32_t colour = kColour;
        xcb_create_gc(c_, gc_, window_, XCB_GC_FOREGROUND, &colour);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        thread_ = std::thread([this] { run(); });
    }

    ~LatePainter()
    {
        // A message to the window ends the thread's wait.
        xcb_connection_t* c = x11::connection();
        xcb_client_message_event_t quit{};
        quit.response_type = XCB_CLIENT_MESSAGE;
        quit.format = 32;
        quit.window = window_;
        xcb_send_event(c, 0, window_, 0, reinterpret_cast<const char*>(&quit));
        xcb_flush(c);
        thread_.join();
        xcb_disconnect(c_);
    }

    xcb_window_t window() const { return window_; }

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
            if (type == XCB_EXPOSE && reinterpret_cast<const xcb_expose_event_t*>(e)->window == painted_) {
                const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
                exposed += QRect(x->x, x->y, x->width, x->height);
                if (x->count == 0) {
                    paintLate(exposed);
                    exposed = QRegion();
                }
            }
            std::free(e);
        }
    }

    // A slow program's repaint, not a wait of the test: late, and in four strips.
    void paintLate(const QRegion& area)
    {
        const QRect box = area.boundingRect();
        for (int part = 0; part < 4; ++part) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const QRect strip(box.x() + box.width() * part / 4, box.y(),
                              box.width() * (part + 1) / 4 - box.width() * part / 4, box.height());
            std::vector<xcb_rectangle_t> rects;
            for (const QRect& r : area& strip) {
                rects.push_back({std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()),
                                 std::uint16_t(r.height())});
                if (!picture_.isNull())
                    putPicture(r);
            }
            if (picture_.isNull())
                xcb_poly_fill_rectangle(c_, painted_, gc_, std::uint32_t(rects.size()), rects.data());
            xcb_flush(c_);
        }
    }

    // A few rows per request, to stay within the request size.
    void putPicture(const QRect& r)
    {
        const QImage part = picture_.copy(r);
        for (int y = 0; y < part.height(); y += 16) {
            const int rows = std::min(16, part.height() - y);
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, painted_, gc_, std::uint16_t(part.width()),
                          std::uint16_t(rows), std::int16_t(r.x()), std::int16_t(r.y() + y), 0, 24,
                          std::uint32_t(part.bytesPerLine() * rows), part.constScanLine(y));
        }
    }

    xcb_connection_t* c_;
    QImage picture_;
    xcb_window_t window_ = 0;
    xcb_window_t painted_ = 0; // the window that paints: the container's child, or it
    xcb_gcontext_t gc_ = 0;
    std::thread thread_;
};

// Where the inside of `window` lies on the root, once the manager has framed it.
std::optional<QPoint> rootOrigin(xcb_connection_t* c, xcb_window_t window)
{
    const auto at = x11::reply(c, xcb_translate_coordinates_reply,
                               xcb_translate_coordinates(c, window, x11::rootWindow(c), 0, 0));
    return at ? std::optional<QPoint>(QPoint(at->dst_x, at->dst_y)) : std::nullopt;
}

// A window of ours, managed like the history window, all red, at `geometry`.
void showRed(QWidget& ours, const QRect& geometry)
{
    ours.setAutoFillBackground(true);
    QPalette palette = ours.palette();
    palette.setColor(QPalette::Window, Qt::red);
    ours.setPalette(palette);
    ours.setGeometry(geometry);
    ours.show();
}

// Another program's windows under ours, on a display with openbox.
class X11ChildRepaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_CHILD();
        ASSERT_TRUE(c);
        ASSERT_TRUE(waitFor([&] { return windowlist::windowManagerRunning(c) && redirectsMaps(c); }))
            << "openbox did not start";
        ASSERT_TRUE(grabber);
    }

    xcb_connection_t* c = x11::connection();
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
};

TEST_F(X11ChildRepaint, AFrozenScreenHoldsWhatALateProgramPaintedUnderOurWindow)
{

    LatePainter painter({700, 300, 400, 300});
    const auto painterOrigin = [&] { return rootOrigin(c, painter.window()); };
    const auto painted = [&](QPoint p) {
        return grabber->grabRegion(QRect(p, QSize(1, 1))).pixel(0, 0) == (0xff000000 | LatePainter::kColour);
    };
    ASSERT_TRUE(waitFor([&] {
        const auto at = painterOrigin();
        return at && at->x() >= 700 && painted(*at + QPoint(399, 299));
    })) << "the other program's window never showed";
    const QRect client(*painterOrigin(), QSize(400, 300));

    // A window of ours over the left half of the other one.
    QWidget ours;
    showRed(ours, QRect(client.topLeft() - QPoint(200, 0), QSize(400, 300)));
    const QRect covered = client.intersected(QRect(client.topLeft() - QPoint(200, 0), QSize(400, 300)));
    ASSERT_FALSE(covered.isEmpty());

    constexpr int kTries = 40;
    int wrong = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // Ours on screen over the other window again.
        ASSERT_TRUE(waitFor([&] {
            QCoreApplication::processEvents();
            return grabber->grabRegion(QRect(covered.center(), QSize(1, 1))).pixel(0, 0) == qRgb(255, 0, 0);
        })) << "our window never showed, try "
            << attempt;
        const auto backdrops = ScreenCapture::selectionBackdrops();
        ASSERT_EQ(backdrops.size(), 1u);
        const QImage& image = backdrops.front().image;
        int off = 0;
        for (int y = covered.top(); y <= covered.bottom(); y += 3)
            for (int x = covered.left(); x <= covered.right(); x += 3)
                off += image.pixel(x, y) != (0xff000000 | LatePainter::kColour);
        if (off) {
            ++wrong;
            image.copy(covered).save(QStringLiteral("/tmp/kelvaro-late-painter-%1.png").arg(attempt));
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << kTries << " frozen screens, " << wrong
                        << " held the other window partly unpainted";
}

// A toolkit's container (xmessage's form around its text pane and buttons) hears of its
// exposure and paints nothing, its background all it shows, while its child repaints: the grab
// took it for a hung program and failed ("截图失败 … 没有及时重绘") every time ours covered both.
TEST_F(X11ChildRepaint, AContainerThatPaintsNothingDoesNotFailTheGrab)
{

    constexpr int kInset = 20;
    LatePainter painter({700, 300, 400, 300}, {}, kInset);
    const auto origin = [&] { return rootOrigin(c, painter.window()); };
    const auto colourAt = [&](QPoint p) { return grabber->grabRegion(QRect(p, QSize(1, 1))).pixel(0, 0); };
    ASSERT_TRUE(waitFor([&] {
        const auto at = origin();
        return at && at->x() >= 700 &&
               colourAt(*at + QPoint(200, 150)) == (0xff000000 | LatePainter::kColour);
    })) << "the other program's window never showed";
    const QRect client(*origin(), QSize(400, 300));

    // Ours over the container's left edge and its child's left half.
    QWidget ours;
    showRed(ours, QRect(client.topLeft() - QPoint(200, 0), QSize(400, 300)));
    const QPoint inChild = client.topLeft() + QPoint(kInset + 50, 150);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return colourAt(inChild) == qRgb(255, 0, 0);
    })) << "our window never showed";
    std::vector<CaptureBackdrop> backdrops;
    ASSERT_NO_THROW(backdrops = ScreenCapture::selectionBackdrops());
    ASSERT_EQ(backdrops.size(), 1u);
    EXPECT_EQ(backdrops.front().image.pixel(inChild), 0xff000000 | LatePainter::kColour);
    EXPECT_EQ(backdrops.front().image.pixel(client.topLeft() + QPoint(kInset / 2, 150)), qRgb(255, 255, 255));
}

TEST(X11ScreenCapture, PickingAWindowLeavesTheDesktopAsItWas)
{
    test::OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildPicking.*", &output)) << output.toStdString();
}

// The manager's stacking (bottom to top) and active window.
std::pair<std::vector<std::uint32_t>, std::uint32_t> desktopOrder(xcb_connection_t* c)
{
    const auto read = [&](const char* name) {
        std::vector<std::uint32_t> values;
        const auto r = x11::reply(
            c, xcb_get_property_reply,
            xcb_get_property(c, 0, x11::rootWindow(c), x11::atom(c, name), XCB_ATOM_WINDOW, 0, 1024));
        if (r && r->format == 32) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
            values.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
        }
        return values;
    };
    const std::vector<std::uint32_t> active = read("_NET_ACTIVE_WINDOW");
    return {read("_NET_CLIENT_LIST_STACKING"), active.empty() ? 0 : active.front()};
}

// A window chosen in the program's own picker is taken where it lies: it is not raised or
// focused, the program's windows keep their places, and the picture is the window's own
// content also where another window covers it (its program paints that part late, after the
// server filled it white).
TEST(X11ChildPicking, AChosenWindowIsTakenWithoutRaisingIt)
{
    SKIP_UNLESS_CHILD();
    xcb_connection_t* c = x11::connection();
    ASSERT_TRUE(c);
    ASSERT_TRUE(waitFor([&] { return windowlist::windowManagerRunning(c) && redirectsMaps(c); }))
        << "openbox did not start";

    const QImage picture = pattern({400, 300});
    LatePainter painter({300, 200, 400, 300}, picture);
    const auto origin = [&](xcb_window_t w) -> std::optional<QPoint> {
        const auto at = x11::reply(c, xcb_translate_coordinates_reply,
                                   xcb_translate_coordinates(c, w, x11::rootWindow(c), 0, 0));
        return at ? std::optional<QPoint>(QPoint(at->dst_x, at->dst_y)) : std::nullopt;
    };
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(waitFor([&] {
        const auto at = origin(painter.window());
        return at && at->x() >= 300 && holds(grabber->grabRegion(QRect(*at, picture.size())), picture, {});
    })) << "the painter's window never showed";
    const QPoint client = *origin(painter.window());

    // Another program's window over the painter's lower right part, mapped last: in front and
    // active.
    OtherClient other;
    const QRect coverRect(client + QPoint(250, 180), QSize(300, 200));
    const xcb_window_t cover = other.window(coverRect, false, 0xc03020);
    std::uint32_t hints[18] = {1 | 2, std::uint32_t(coverRect.x()), std::uint32_t(coverRect.y()),
                               std::uint32_t(coverRect.width()), std::uint32_t(coverRect.height())};
    xcb_change_property(other.connection(), XCB_PROP_MODE_REPLACE, cover, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    other.map(cover);
    ASSERT_TRUE(waitFor([&] {
        const auto [stacking, active] = desktopOrder(c);
        return stacking.size() >= 2 && stacking.back() == cover && active == cover &&
               grabber->grabRegion(QRect(client + QPoint(399, 299), QSize(1, 1))).pixel(0, 0) ==
                   qRgb(0xc0, 0x30, 0x20);
    })) << "the covering window never showed in front";
    const auto before = desktopOrder(c);

    // The windows the picker offers after the screens, as it lists them.
    const std::vector<SelectableWindow> windows = ScreenCapture::windows();
    OwnScreenPicker picker;
    std::optional<SystemPickerAnswer> answer;
    picker.pick([&](SystemPickerAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(picker.window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window()));
    QListWidget& list = picker.window()->list();
    int row = -1;
    const SelectableWindow* chosen = nullptr;
    const int screens = list.count() - int(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].windowId == painter.window()) {
            row = screens + int(i);
            chosen = &windows[i];
        }
    ASSERT_GE(row, 0) << describe(c, painter.window());
    list.setCurrentRow(row);
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    ASSERT_TRUE(answer->picture) << (answer->error ? answer->error->description.toStdString() : "cancelled");

    // The window's frame with the whole pattern in it, the covered part included.
    EXPECT_EQ(answer->picture->size(), chosen->framePixels.size());
    EXPECT_TRUE(holds(*answer->picture, picture, client - chosen->framePixels.topLeft()));

    // Once the picker has gone, the stacking and the focus are as they were.
    // Waits for the manager to have handled the picker's leaving; a wrong order stays wrong.
    const bool same = QTest::qWaitFor([&] { return desktopOrder(c) == before; }, 5000);
    const auto after = desktopOrder(c);
    EXPECT_TRUE(same);
    EXPECT_EQ(after.first, before.first);
    EXPECT_EQ(after.second, before.second);
    // And the screen shows what it showed: the covering window in front.
    EXPECT_EQ(grabber->grabRegion(QRect(client + QPoint(399, 299), QSize(1, 1))).pixel(0, 0),
              qRgb(0xc0, 0x30, 0x20));
    EXPECT_TRUE(holds(grabber->grabRegion(QRect(client, QSize(250, 180))), picture.copy(0, 0, 250, 180), {}));
    EXPECT_TRUE(windowlist::windowManagerRunning(c)) << "openbox is still there";
}

TEST(X11ScreenCapture, GrabsOnAWorkerThread)
{
    test::OwnXServer server("640x480x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildThreads.*", &output)) << output.toStdString();
}

TEST(X11ChildThreads, WorkerGrabsWithItsOwnConnectionBesideTheGuiThread)
{
    SKIP_UNLESS_CHILD();
    X11ScreenGrabber* gui = X11ScreenGrabber::application();
    ASSERT_TRUE(gui);
    OtherClient other;
    const QRect region(40, 60, 200, 100);
    const QImage picture = showPattern(other, region);

    std::unique_ptr<X11ScreenGrabber> worker = X11ScreenGrabber::connect();
    ASSERT_TRUE(worker);
    // Whether shared memory is used is a matter of each connection.
    EXPECT_EQ(worker->sharedMemoryAvailable(), gui->sharedMemoryAvailable());
    gui->setSharedMemoryDisabled(true);
    EXPECT_FALSE(gui->sharedMemoryAvailable());
    EXPECT_EQ(worker->sharedMemoryAvailable(), X11ScreenGrabber::connect()->sharedMemoryAvailable());
    gui->setSharedMemoryDisabled(false);

    // A recording-like worker grabs its region again and again while the GUI thread grabs too.
    constexpr int kFrames = 30;
    std::vector<QImage> frames;
    std::string failure;
    std::thread recorder([&] {
        try {
            for (int i = 0; i < kFrames; ++i)
                frames.push_back(worker->grabRegion(region));
        } catch (const ScreenGrabError& e) {
            failure = e.what();
        }
    });
    std::vector<QImage> guiFrames;
    for (int i = 0; i < kFrames; ++i)
        guiFrames.push_back(
            ScreenCapture::snapshot(ScreenCapture::displayFilter(QGuiApplication::primaryScreen(), true),
                                    Size::fromQt(region.size()), 1, Rect::fromQt(QRectF(region))));
    recorder.join();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(frames.size(), std::size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(holds(frames[i], picture, QPoint(0, 0))) << "worker frame " << i;
        EXPECT_TRUE(holds(guiFrames[i], picture, QPoint(0, 0))) << "GUI frame " << i;
    }

    // Frames outlive the worker's grabber and its connection, and are freed on another thread.
    worker.reset();
    EXPECT_TRUE(holds(frames.back(), picture, QPoint(0, 0)));
    std::thread([&] { frames.clear(); }).join();
    EXPECT_TRUE(holds(gui->grabRegion(region), picture, QPoint(0, 0)));
}

TEST(X11ChildThreads, IdleSegmentsGoWhenAskedAndGrabsGoOn)
{
    SKIP_UNLESS_CHILD();
    // The shared-memory segments this process has attached.
    const auto segments = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return -1;
        return int(maps.readAll().count("SYSV"));
    };
    OtherClient other;
    const QRect region(10, 20, 160, 90);
    const QImage picture = showPattern(other, region);

    std::unique_ptr<X11ScreenGrabber> grabber = X11ScreenGrabber::connect();
    ASSERT_TRUE(grabber);
    if (!grabber->sharedMemoryAvailable())
        GTEST_SKIP() << "the server offers no shared memory";
    const int before = segments();
    EXPECT_TRUE(holds(grabber->grabRegion(region), picture, QPoint(0, 0)));
    EXPECT_EQ(segments(), before + 1) << "kept for the next grab";
    grabber->releaseIdleSegments();
    EXPECT_EQ(segments(), before);

    // One in use stays; the grabs after it take a new one.
    const QImage held = grabber->grabRegion(region);
    grabber->releaseIdleSegments();
    EXPECT_TRUE(holds(held, picture, QPoint(0, 0)));
    EXPECT_TRUE(holds(grabber->grabRegion(region), picture, QPoint(0, 0)));
}

TEST(X11ScreenCapture, SelectionOverlayDrawnPastItsStore)
{
    test::OwnXServer server("1280x800x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildOverlay.*", &output)) << output.toStdString();
}

TEST(X11ChildOverlay, ScreenShowsWhatTheViewPaintsFromTheFirstFrameOn)
{
    SKIP_UNLESS_CHILD();
    xcb_connection_t* c = x11::connection();
    ASSERT_TRUE(c);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1280, 800));
    // A grabber that leaves our windows on the screen, unlike ScreenCapture.
    std::unique_ptr<X11ScreenGrabber> reader = X11ScreenGrabber::connect();
    ASSERT_TRUE(reader);
    const auto onScreen = [&] { return reader->grabRegion(QRect(0, 0, 1280, 800)); };
    const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    const auto pointTo = [&](QPoint p) {
        xcb_warp_pointer(c, XCB_NONE, x11::rootWindow(c), 0, 0, 0, 0, std::int16_t(p.x()),
                         std::int16_t(p.y()));
        sync();
    };

    CaptureSelection selection;
    const QImage picture = pattern({1280, 800});
    // A new surface, then the same one after the rest has given back its store's pages, and
    // once more without shared memory, where the first frame goes through the socket.
    for (const std::string round : {"new surface", "after the rest", "without shared memory"}) {
        SCOPED_TRACE(round);
        X11ScreenGrabber::application()->setSharedMemoryDisabled(round == "without shared memory");
        pointTo({400, 300});
        selection.show(std::nullopt, std::nullopt,
                       std::vector<CaptureBackdrop>{{screen, picture, Rect(0, 0, 1280, 800)}},
                       [](const CaptureSelectionResult&) {});
        ASSERT_EQ(selection.panels().size(), 1u);
        CaptureSurface* panel = selection.panels().front();
        SelectionView* view = selection.viewOf(panel);
        ASSERT_TRUE(view);
        // What the view paints, in the backing store's format.
        FullPaints fullPaints(view);
        const auto painted = [&] {
            QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
            fullPaints.rendering = true;
            view->render(&image);
            fullPaints.rendering = false;
            return image;
        };
        const auto showsThePaintedView = [&] {
            return waitFor(
                [&] {
                    QCoreApplication::processEvents();
                    sync();
                    return bool(holds(onScreen(), painted(), QPoint(0, 0)));
                },
                10000);
        };
        // Once the server has our requests, before the toolkit has painted anything: the whole
        // first frame, crosshair, badge and prompt included, pixel for pixel.
        sync();
        EXPECT_TRUE(holds(onScreen(), painted(), QPoint(0, 0)));
        // The map's exposes copy nothing out of the store over it.
        ASSERT_TRUE(waitFor([&] {
            QCoreApplication::processEvents();
            return panel->windowHandle()->isExposed();
        }));
        QCoreApplication::processEvents();
        sync();
        EXPECT_TRUE(holds(onScreen(), painted(), QPoint(0, 0)));

        // Repaints go on: the crosshair moves.
        view->moveGuides(Point(900, 600));
        EXPECT_TRUE(showsThePaintedView());
        // Only what changed was painted into the store, after the rest too: a whole store
        // would have been the fresh memory the frame went past.
        EXPECT_EQ(fullPaints.count, 0);

        // What another window covered comes back painted, not copied out of the store.
        OtherClient other;
        const xcb_window_t cover = other.window({200, 100, 500, 400}, true, 0xff0000u);
        other.map(cover);
        other.unmap(cover);
        EXPECT_TRUE(showsThePaintedView());

        // Closed; as after the rest, the store's pages go back.
        selection.dismiss();
        ASSERT_FALSE(panel->isVisible());
        panel->releaseBackingStore();
    }
    X11ScreenGrabber::application()->setSharedMemoryDisabled(false);
}

TEST(X11ScreenCapture, SecondScreenOfTheDisplay)
{
    // A server with two X screens, the program on the second (DISPLAY=:n.1).
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-screen", "1", "320x240x24",
                        "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(xvfb.waitForStarted(5000));
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(10000))
        number += xvfb.readAllStandardOutput();
    ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start";
    QString output;
    const QString display = ':' + QString::fromLatin1(number.trimmed()) + ".1";
    EXPECT_TRUE(
        test::runChildTests("X11ChildSecondScreen.*", {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, &output))
        << output.toStdString();
    xvfb.terminate();
    xvfb.waitForFinished(3000);
}

TEST(X11ChildSecondScreen, RootIsTheScreenQtShows)
{
    SKIP_UNLESS_CHILD();
    xcb_connection_t* c = x11::connection();
    ASSERT_TRUE(c);
    EXPECT_EQ(X11ScreenGrabber::application()->rootSize(), QSize(320, 240));
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(320, 240));
}
