#pragma once

#include <QRect>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvaro {

// Taking the program's own top-level windows off the screen for a still grab and back again.
// Windows are native X11 ids (QWidget::winId()); without an X connection nothing happens.
namespace ownwindows {

// Of `windows`, those that would show in a grab of `rects` (root pixels): mapped (so on the
// current desktop, where window managers unmap the others), and meeting one of the rectangles.
std::vector<quintptr> inPicture(const std::vector<quintptr>& windows, const std::vector<QRect>& rects);

// Where the window manager keeps windows that are about to be withdrawn: their desktops and
// states, their places in the stacking order and the active window, so that showing them again
// changes none of it (a manager puts a window it maps again on top, on the current desktop,
// and may give it the focus).
class Places {
public:
    explicit Places(const std::vector<quintptr>& windows);
    ~Places();
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    // Writes the desktop and the states back into `window`, withdrawn now and about to be shown.
    void beforeShow(quintptr window) const;
    // Takes `windows` (of those given) off the screen behind the toolkit's back: it still counts
    // them shown and keeps what they painted, so they come back without painting again.
    void withdraw(const std::vector<quintptr>& windows) const;
    // Maps `windows` withdrawn so again, with their desktops and states, taking no focus. It
    // waits first until the manager has let each go (dropped its WM_STATE): one that lags
    // behind would otherwise erase the desktop and states written back, as it does for a
    // window it lets go, and map the window again on the current desktop in the normal layer.
    void show(const std::vector<quintptr>& windows) const;
    // Once all are shown: each back below the window that was above it, and the focus back
    // where it was.
    void afterShow() const;

private:
    void waitUntilWithdrawn(const std::vector<quintptr>& windows) const;

    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace ownwindows

} // namespace kelvaro
