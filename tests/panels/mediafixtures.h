#pragma once

#include "support/images.h"

#include <QtGlobal>

namespace kelvaro::test {

// Playback goes through Qt Multimedia's FFmpeg backend, as in the program; the choice must be
// made before the application object exists, so before main().
inline const bool mediaBackendChosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
}();

} // namespace kelvaro::test
