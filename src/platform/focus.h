#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvaro {

// The application the user was working in: the desktop's active window and its owner.
struct ForeignApplication {
    std::uint32_t window = 0;
    std::optional<std::uint32_t> pid;
    // The class half of WM_CLASS ("Firefox"), else its instance half; none without either.
    std::optional<QString> name;

    bool operator==(const ForeignApplication&) const = default;
};

// Which window has the desktop's focus, and handing it back. Used on the GUI thread.
class FocusLayer {
public:
    virtual ~FocusLayer() = default;
    // The active window, or none when no window is active or the desktop does not say.
    virtual std::optional<ForeignApplication> activeApplication() = 0;
    // Whether the application's window still exists.
    virtual bool isRunning(const ForeignApplication& application) = 0;
    // Asks the window manager to activate the application's window.
    virtual void activate(const ForeignApplication& application) = 0;
};

// _NET_ACTIVE_WINDOW, _NET_WM_PID and WM_CLASS on Qt's X connection. Without one (offscreen,
// Wayland) nothing is active and nothing is handed back.
class X11FocusLayer final : public FocusLayer {
public:
    std::optional<ForeignApplication> activeApplication() override;
    bool isRunning(const ForeignApplication& application) override;
    void activate(const ForeignApplication& application) override;
};

} // namespace kelvaro
