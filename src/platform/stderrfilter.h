#pragma once

#include <string_view>
#include <vector>

namespace kelvaro {

// While one lives, what the process writes to its standard error passes through a thread that
// drops whole lines starting with one of the given texts and passes every other line on
// unchanged. For a library that prints straight to the terminal with no log level to lower
// (libvdpau: "Failed to open VDPAU backend" whenever a media player looks for a decoder on a
// machine without one); libraries that have one are quieted there (setUpMediaBackend()). Nested filters are
// joined: the first one's texts apply until the last one ends, when the standard error is the one found
// before again. GUI thread only.
class StandardErrorFilter {
public:
    explicit StandardErrorFilter(std::vector<std::string_view> dropped);
    ~StandardErrorFilter();
    StandardErrorFilter(const StandardErrorFilter&) = delete;
    StandardErrorFilter& operator=(const StandardErrorFilter&) = delete;

    // Whether the process's standard error goes through the filter now.
    static bool active();
};

// The beginnings of the lines that libraries without a log level print straight to the
// standard error when a hardware decoder they were asked to try is not there (libvdpau).
std::vector<std::string_view> hardwareProbeLines();

} // namespace kelvaro
