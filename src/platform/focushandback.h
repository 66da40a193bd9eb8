#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvaro {

// The application the user was working in: the desktop's active window and, when the window
// names them, its process and its name.
struct FrontApplication {
    std::uint32_t window = 0;
    std::optional<std::uint32_t> pid;
    // The class half of WM_CLASS ("Firefox"), else its instance half; none without either.
    std::optional<QString> name;
    bool operator==(const FrontApplication&) const = default;
};

// Finding the frontmost application and handing activation back to it.
class FocusHandback {
public:
    virtual ~FocusHandback() = default;

    // The application whose window is active now, or none.
    virtual std::optional<FrontApplication> frontmost() = 0;
    // Whether it is this program.
    virtual bool isOwn(const FrontApplication& app) = 0;
    // Whether its window still exists.
    virtual bool isRunning(const FrontApplication& app) = 0;
    // Asks the window manager to activate its window.
    virtual void activate(const FrontApplication& app) = 0;

    // The desktop's: X11 when the program runs on xcb, else one that finds nothing.
    static FocusHandback& system();
};

// Reads _NET_ACTIVE_WINDOW, _NET_WM_PID and WM_CLASS and hands activation back with a
// _NET_ACTIVE_WINDOW client message, as a pager does (window managers honour those).
class X11FocusHandback final : public FocusHandback {
public:
    std::optional<FrontApplication> frontmost() override;
    bool isOwn(const FrontApplication& app) override;
    bool isRunning(const FrontApplication& app) override;
    void activate(const FrontApplication& app) override;
};

// For tests: a scripted frontmost application that records activations.
class FakeFocusHandback final : public FocusHandback {
public:
    std::optional<FrontApplication> front;
    std::uint32_t ownPid = 1;
    std::vector<std::uint32_t> gone; // windows that no longer exist
    std::vector<FrontApplication> activated;

    std::optional<FrontApplication> frontmost() override { return front; }
    bool isOwn(const FrontApplication& app) override { return app.pid == ownPid; }
    bool isRunning(const FrontApplication& app) override;
    void activate(const FrontApplication& app) override { activated.push_back(app); }
};

} // namespace kelvaro
