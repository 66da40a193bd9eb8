/*
 * Streams one screen rectangle with two threads that share a State: the grab thread fills a
 * bounded queue at the frame rate, and the delivery thread empties it into the output. Shutdown
 * runs in one direction: stopRequested ends the grab loop, grabEnded lets the delivery loop end
 * once the queue is empty, and deliveryEnded tells stop() that it must call back itself. Each
 * thread holds its own reference to the State, which stays valid when the stream object is
 * destroyed from one of its callbacks.
 */
#include "platform/regionstream.h"

#include "platform/screengrabber.h"
#include "platform/x11.h"

#include <xcb/xfixes.h>

#include <QPainter>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace kelvaro {

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The mutex guards the queue, the flags and stopped. settings and output are written by start()
// before the threads exist.
struct X11RegionStream::State {
    RegionStreamSettings settings;
    Output output;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<StreamFrame> queue;
    bool stopRequested = false;
    // Both ends start as true, so a stop() without a start() calls back at once.
    bool grabEnded = true;
    bool deliveryEnded = true;
    std::function<void()> stopped;
};

namespace {

using Clock = std::chrono::steady_clock;

// The pointer's picture through XFixes on a connection of its own; empty when the server
// lacks the extension.
class CursorSource {
public:
    explicit CursorSource(const QByteArray& display)
    {
        c_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!ext || !ext->present)
            return;
        // XFixes answers cursor requests only after the client has announced its version.
        usable_ = bool(x11::reply(c_, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c_, 4, 0)));
    }
    ~CursorSource() { xcb_disconnect(c_); }
    CursorSource(const CursorSource&) = delete;
    CursorSource& operator=(const CursorSource&) = delete;

    bool usable() const { return usable_; }
    // Sent apart from blend(), so the pointer is asked for before the region is grabbed and the
    // reply is read afterwards.
    xcb_xfixes_get_cursor_image_cookie_t request() { return xcb_xfixes_get_cursor_image(c_); }

    // Draws the pointer onto `frame`, which shows the root from `origin`.
    void blend(xcb_xfixes_get_cursor_image_cookie_t cookie, QImage& frame, QPoint origin)
    {
        const auto r = x11::reply(c_, xcb_xfixes_get_cursor_image_reply, cookie);
        if (!r || r->width == 0 || r->height == 0)
            return;
        // A reply shorter than width times height would let the image below read past its end.
        if (xcb_xfixes_get_cursor_image_cursor_image_length(r.get()) < int(r->width) * int(r->height))
            return;
        // XFixes hands out premultiplied ARGB, one 32-bit value per pixel.
        const QImage cursor(reinterpret_cast<const uchar*>(xcb_xfixes_get_cursor_image_cursor_image(r.get())),
                            r->width, r->height, r->width * 4, QImage::Format_ARGB32_Premultiplied);
        // The hotspot, not the corner, sits at the pointer position: x 500 with xhot 4 and origin
        // 100 puts the left edge at 396.
        const QPoint at(r->x - r->xhot - origin.x(), r->y - r->yhot - origin.y());
        if (!QRect(at, cursor.size()).intersects(frame.rect()))
            return;
        QPainter painter(&frame);
        painter.drawImage(at, cursor);
    }

private:
    xcb_connection_t* c_ = nullptr;
    bool usable_ = false;
};

void endGrab(X11RegionStream::State& s)
{
    std::lock_guard lock(s.mutex);
    s.grabEnded = true;
    s.changed.notify_all();
}

void grabLoop(const std::shared_ptr<X11RegionStream::State>& state, const QByteArray& display,
              const std::function<void(std::exception_ptr)>& started)
{
    X11RegionStream::State& s = *state;
    const RegionStreamSettings& settings = s.settings;
    std::unique_ptr<X11ScreenGrabber> grabber;
    std::unique_ptr<CursorSource> cursor;
    try {
        if (settings.source.isEmpty() || settings.output.isEmpty() || settings.framesPerSecond <= 0)
            throw screengrab::outsideScreen();
        grabber = X11ScreenGrabber::connect(display);
        grabber->setEmbedded(settings.embedded);
        if (!settings.source.intersects(QRect(QPoint(0, 0), grabber->rootSize())))
            throw screengrab::outsideScreen();
        if (settings.showsCursor)
            cursor = std::make_unique<CursorSource>(display);
    } catch (...) {
        // The delivery thread finds an empty queue and ends; this error goes to started alone, not
        // to output.failed.
        endGrab(s);
        started(std::current_exception());
        return;
    }
    started(nullptr);

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / settings.framesPerSecond));
    auto next = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            // True means a stop request; a timeout means the tick is due. The first tick is
            // already due, so grabbing starts at once.
            if (s.changed.wait_until(lock, next, [&] { return s.stopRequested; }))
                break;
        }
        const double time = steadySeconds();
        std::exception_ptr error;
        try {
            std::optional<xcb_xfixes_get_cursor_image_cookie_t> cookie;
            if (cursor && cursor->usable())
                cookie = cursor->request();
            QImage image = grabber->grabRegion(settings.source);
            if (cookie)
                cursor->blend(*cookie, image, settings.source.topLeft());
            if (image.size() != settings.output)
                image = image.scaled(settings.output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            std::lock_guard lock(s.mutex);
            // A full queue drops the new frame and keeps the older ones, so the grab thread does
            // not wait for the consumer.
            if (int(s.queue.size()) < settings.queueDepth) {
                s.queue.push_back(StreamFrame{std::move(image), time});
                s.changed.notify_all();
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // Reported before the delivery thread may end and let the output go.
            if (s.output.failed)
                s.output.failed(error);
            endGrab(s);
            return;
        }
        // A late grab skips the ticks it missed instead of catching up with a burst.
        next += interval;
        // With a 100 ms interval, next at 100 and now at 350: 250 / 100 gives 2 whole intervals,
        // plus one more, so next becomes 400.
        const auto now = Clock::now();
        if (next < now)
            next += (now - next) / interval * interval + interval;
    }
    endGrab(s);
}

void deliveryLoop(const std::shared_ptr<X11RegionStream::State>& state)
{
    X11RegionStream::State& s = *state;
    for (;;) {
        StreamFrame frame;
        {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return !s.queue.empty() || s.grabEnded; });
            // Frames left after the grab has ended are still delivered; empty here means that
            // grabEnded is set.
            if (s.queue.empty())
                break;
            frame = std::move(s.queue.front());
            s.queue.pop_front();
        }
        if (s.output.frame)
            s.output.frame(std::move(frame));
    }
    std::function<void()> stopped;
    {
        // Both change under one lock, so stop() either leaves its callback in time to be taken
        // here or sees deliveryEnded and calls it itself.
        std::lock_guard lock(s.mutex);
        s.deliveryEnded = true;
        stopped = std::move(s.stopped);
        s.stopped = nullptr;
    }
    // The output goes now: it may hold whatever consumes the frames.
    s.output = {};
    if (stopped)
        stopped();
}

void finishThread(std::thread& t)
{
    if (!t.joinable())
        return;
    // A thread cannot join itself; inside a callback it is let go and finishes on its own State
    // reference.
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

} // namespace

X11RegionStream::X11RegionStream(QByteArray display)
    : display_(std::move(display)), state_(std::make_shared<State>())
{
}

X11RegionStream::~X11RegionStream()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
        state_->changed.notify_all();
    }
    finishThread(grab_);
    finishThread(delivery_);
}

void X11RegionStream::start(const RegionStreamSettings& settings, Output output,
                            std::function<void(std::exception_ptr)> started)
{
    // A thread stays joinable after its loop has ended, so a second start() is ignored then too.
    if (grab_.joinable() || delivery_.joinable())
        return;
    state_->settings = settings;
    state_->output = std::move(output);
    // Cleared before the threads exist; otherwise the delivery thread could see an ended grab with
    // an empty queue and quit at once.
    state_->grabEnded = false;
    state_->deliveryEnded = false;
    std::shared_ptr<State> state = state_;
    grab_ = std::thread(
        [state, display = display_, started = std::move(started)] { grabLoop(state, display, started); });
    delivery_ = std::thread([state] { deliveryLoop(state); });
}

void X11RegionStream::stop(std::function<void()> stopped)
{
    bool now = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
        state_->changed.notify_all();
        if (state_->deliveryEnded)
            now = true;
        else
            state_->stopped = std::move(stopped);
    }
    // Called after the lock is released, so a callback that calls stop() again does not deadlock.
    if (now && stopped)
        stopped();
}

} // namespace kelvaro
