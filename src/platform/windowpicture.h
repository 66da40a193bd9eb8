#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvaro {

// The picture of one top-level window by itself, taken where the window lies: nothing is
// raised, mapped or focused, so the stacking order and the active window stay as they were.
// The window's tree is redirected off the screen for a moment through XComposite (automatic
// redirection: the server goes on showing it as before, with or without a compositing
// manager). Its program is then told to paint what other windows covered, into the window's
// own pixmap; once that has been painted the pixmap is read and the redirection undone.
//
// GUI thread. The work runs on a connection of its own from the event loop, so the program's
// own windows go on painting meanwhile and the toolkit never sees the events.
class WindowPicture final : public QObject {
    Q_OBJECT
public:
    // The picture (device pixels, Format_ARGB32_Premultiplied, the window's border included),
    // or none when the window went away or its pixels cannot be read.
    using Done = std::function<void(std::optional<QImage>)>;

    // A program that paints part of its uncovered area and then nothing for `quiet` is done
    // (it may leave the rest as the server filled it); one that paints nothing at all is waited
    // for `patience`, after which the pixmap is read as it is.
    static constexpr std::chrono::milliseconds quiet{300};
    static constexpr std::chrono::milliseconds patience{2000};

    WindowPicture();
    ~WindowPicture() override;

    // Whether the display offers what this needs: XComposite 0.2 or later and Damage.
    static bool available();

    // Starts taking the picture of `frameWindow`, a child of the root (the manager's frame, or
    // the window itself where nothing frames it). False, with `done` never called, when the
    // display cannot do it; otherwise `done` is called once, from the event loop.
    bool start(std::uint32_t frameWindow, Done done);
    // Stops: the redirection is undone and `done` is not called. Safe at any time.
    void cancel();

private:
    struct Private;
    void poll();
    void finish(std::optional<QImage> picture);

    std::unique_ptr<Private> d_;
    Done done_;
    QTimer poll_;
};

} // namespace kelvaro
