#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

namespace kelvaro::test {

// Playback goes through Qt Multimedia's FFmpeg backend, as in the program; the choice must be
// made before the application object exists, so before main().
inline const bool mediaBackendChosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
}();

// A frame of one colour.
inline QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

} // namespace kelvaro::test
