#pragma once

#include <stdexcept>

namespace kelvaro {

// A failure inside the media libraries (FFmpeg, libimagequant, cgif). `what()` is the
// library's own English message, meant for the log; callers report their own error to the user.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kelvaro
