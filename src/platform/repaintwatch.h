#pragma once

#include <QRect>
#include <QRegion>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <vector>

namespace kelvaro {

// Watches the screen for what windows of ours leave behind when they are hidden. Without a
// compositing manager X keeps no copy of what a window covered: its pixels stay on screen until
// the windows below repaint, and a grab before that would hold them. XDamage on the root (which
// reports the drawing of every window) tells when the uncovered area has been painted again.
// GUI thread only; the watch has a connection of its own, so its events never pass through Qt's.
class RepaintWatch {
public:
    // The watch on DISPLAY's server; null without one or without the Damage extension.
    static RepaintWatch* shared();

    ~RepaintWatch();
    RepaintWatch(const RepaintWatch&) = delete;
    RepaintWatch& operator=(const RepaintWatch&) = delete;

    // Notes the part of the screen `windows` show now; call just before they are hidden.
    void expect(const std::vector<quintptr>& windows);
    // Waits until every window noted is off the screen and what it showed within `rects` has
    // been painted again by the windows below (by their programs where they repaint exposures,
    // not only filled with their backgrounds), then forgets them. A window below that stops
    // short of its whole area counts as done after `quiet` without painting; the whole wait
    // lasts at most `bound`. Answers the area of `rects` that is still not painted again when
    // that ran out (a window of ours still shown, or a program below that has painted nothing
    // since it was told: hung or far too slow); empty when the picture is complete.
    QRegion wait(const std::vector<QRect>& rects, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds bound);

    // The area noted and not yet waited for, in root pixels.
    QRegion expected() const;

private:
    struct Private;
    explicit RepaintWatch(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d_;
};

} // namespace kelvaro
