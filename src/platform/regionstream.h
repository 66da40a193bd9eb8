#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelvaro {

// Seconds on the monotonic clock that stream frames are stamped with.
double steadySeconds();

// One picture of a stream and when it was grabbed.
struct StreamFrame {
    QImage image;    // Format_ARGB32_Premultiplied, the stream's output size
    double time = 0; // steadySeconds() at the grab
};

// What a stream grabs and how often.
struct RegionStreamSettings {
    QRect source; // root pixels
    QSize output; // pixels; the source is scaled to this size
    int framesPerSecond = 30;
    bool showsCursor = false;
    int queueDepth = 3; // frames waiting for delivery; a grab that finds the queue full is dropped
    // Windows of ours embedded in another program's (the tray icon), left out of every frame.
    std::vector<quintptr> embedded;

    bool operator==(const RegionStreamSettings&) const = default;
};

// A live stream of one rectangle of the screen. Frames are grabbed on a thread of the stream's
// own and handed, in order, to the output on a second thread (the delivery thread), so a slow
// consumer only costs dropped frames.
class RegionStream {
public:
    struct Output {
        // On the delivery thread, one frame at a time.
        std::function<void(StreamFrame)> frame;
        // When the stream ends by itself with an error (the display went away, a grab failed);
        // on a stream thread, at most once.
        std::function<void(std::exception_ptr)> failed;
    };

    virtual ~RegionStream() = default;

    // Starts grabbing. `started` is called once, on a stream thread, with null once frames
    // flow or with the error that prevented it. Called once.
    virtual void start(const RegionStreamSettings& settings, Output output,
                       std::function<void(std::exception_ptr)> started) = 0;
    // Stops grabbing without waiting. `stopped` is called once, after the output has received
    // its last frame: on the delivery thread, or right here when the stream has ended already.
    virtual void stop(std::function<void()> stopped) = 0;
};

// The X11 stream: a grab thread with its own connection grabs the region through MIT-SHM at
// the requested rate, blends the pointer (from XFixes) when asked and scales the picture.
// Destroying the stream stops it and waits for its threads (a destruction from the stream's
// own thread, inside a callback, lets them finish by themselves).
class X11RegionStream : public RegionStream {
public:
    // `display`: the X display to connect to, DISPLAY when empty.
    explicit X11RegionStream(QByteArray display = {});
    ~X11RegionStream() override;
    X11RegionStream(const X11RegionStream&) = delete;
    X11RegionStream& operator=(const X11RegionStream&) = delete;

    void start(const RegionStreamSettings& settings, Output output,
               std::function<void(std::exception_ptr)> started) override;
    void stop(std::function<void()> stopped) override;

    struct State;

private:
    QByteArray display_;
    std::shared_ptr<State> state_;
    std::thread grab_;
    std::thread delivery_;
};

} // namespace kelvaro
