#pragma once

#include "platform/mediabackend.h"
#include "support/images.h"

namespace kelvaro::test {

// Playback goes through Qt Multimedia's FFmpeg backend set up as in the program; the choice
// must be made before the application object exists, so before main().
inline const bool mediaBackendChosen = [] {
    setUpMediaBackend();
    return true;
}();

} // namespace kelvaro::test
