#pragma once

#include "platform/windowlist.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelvaro {

// A failure of the X server to hand out pixels, with its user-facing description.
class ScreenGrabError : public std::runtime_error {
public:
    explicit ScreenGrabError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

// One RandR monitor: a rectangle of the root window in pixels.
struct Monitor {
    QByteArray name;
    std::uint32_t nameAtom = 0;
    QRect pixels;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// The outcome of grabbing one rectangle: its picture, or why there is none. A picture with an
// error was taken but is not complete (a window below had not painted again what ours covered
// when the wait for it ran out); it is never to be taken as the screen.
struct GrabResult {
    QImage image;
    std::optional<ScreenGrabError> error;
};

namespace screengrab {

// The failure of a grab whose rectangle lies wholly outside the screen.
ScreenGrabError outsideScreen();

} // namespace screengrab

// Still pictures of the screen content through one connection to the display. Every image is
// Format_ARGB32_Premultiplied in device pixels. One grabber serves one thread at a time; the
// images it hands out may be used and freed on any thread.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // RandR 1.5 monitors (xrandr --setmonitor included); without RandR, the whole root.
    virtual std::vector<Monitor> monitors() = 0;
    // The root window's size in pixels.
    virtual QSize rootSize() = 0;
    // Grabs rectangles of the root window, all requested before the first answer is read; one
    // result per rectangle, in order. Rectangles are clipped to the root; one that lies wholly
    // outside fails alone.
    virtual std::vector<GrabResult> grabRootEach(const std::vector<QRect>& rects) = 0;
    // Notes what the given top-level windows of ours show now; call just before hiding them.
    virtual void willHide(const std::vector<quintptr>& windows) = 0;
    // Waits (bounded) until the windows noted are off the screen and what they showed within
    // `rects` has been painted again by the windows below. When the bound runs out first, the
    // next grab's results that meet what is still unpainted carry an error beside their picture.
    virtual void waitUntilHidden(const std::vector<QRect>& rects) = 0;
    // Windows of ours embedded in another program's window (the tray icon in the desktop's
    // panel), which the grabs from now on leave out: hidden, the panel would not take them back.
    virtual void setEmbedded(const std::vector<quintptr>& windows) { (void)windows; }

    // All the rectangles, or the first failure thrown.
    std::vector<QImage> grabRoot(const std::vector<QRect>& rects);
    QImage grabRegion(const QRect& rect) { return grabRoot({rect}).front(); }
};

// The X11 grabber. Pixels travel through MIT-SHM when the server offers it (a 4K screen in a
// few milliseconds, no copy through the socket) and through a plain GetImage otherwise. Each
// grabber keeps its own pool of shared-memory segments and learns on its own connection
// whether the server can attach them.
class X11ScreenGrabber : public ScreenGrabber {
public:
    // A grabber with a connection of its own to `display` (DISPLAY when empty), for a thread
    // that grabs beside the GUI thread. Throws ScreenGrabError when the server cannot be reached.
    static std::unique_ptr<X11ScreenGrabber> connect(const QByteArray& display = {});
    // The grabber on the application's own connection (Qt's), or nullptr when the program
    // does not run on X11. GUI thread only.
    static X11ScreenGrabber* application();

    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    std::vector<Monitor> monitors() override;
    QSize rootSize() override;
    std::vector<GrabResult> grabRootEach(const std::vector<QRect>& rects) override;
    void willHide(const std::vector<quintptr>& windows) override;
    void waitUntilHidden(const std::vector<QRect>& rects) override;
    // Each grab shows in their place what lies under them: the parent's background. A window
    // is cleared to it (its background made ParentRelative) for the instant it takes to read
    // it, then its own pixels are put back at once and its program asked to paint again, in
    // case it painted meanwhile. Read again where the window moved, and after a second. A
    // window of another depth than its parent (an ARGB icon) cannot take that background and
    // stays in the picture.
    void setEmbedded(const std::vector<quintptr>& windows) override;

    // The window manager's view of the top-level windows.
    WindowListing windows();
    // The picture of a window by itself (the manager's frame window, its full size in pixels
    // and its depth) through XComposite; none when no compositing manager runs or the window
    // cannot be read.
    std::optional<QImage> compositedWindow(std::uint32_t frameWindow, QSize size, std::uint8_t depth);

    // Frees the shared-memory segments kept for the next grabs now; they go by themselves two
    // minutes after their last use.
    void releaseIdleSegments();

    // Shared-memory blocks of at least `size` bytes that the server has attached, lent for
    // drawing (ShmPutImage) on this grabber's connection: the pool's own, so those of the grab
    // just before are warm. Fewer than `count`, or none, when there is no shared memory. Given
    // back with giveSharedBlocks() once the server has read them.
    struct SharedBlock {
        void* address = nullptr;
        std::uint32_t segment = 0;
        void* owner = nullptr;
    };
    std::vector<SharedBlock> takeSharedBlocks(std::size_t size, int count);
    void giveSharedBlocks(const std::vector<SharedBlock>& blocks);

    // Whether the server offers shared-memory images to this connection.
    bool sharedMemoryAvailable() const;
    // For benchmarks and tests: forces plain GetImage on this connection.
    void setSharedMemoryDisabled(bool disabled);

private:
    struct Private;
    explicit X11ScreenGrabber(std::unique_ptr<Private> d);

    std::unique_ptr<Private> d_;
};

} // namespace kelvaro
