#pragma once

#include <QByteArray>
#include <QImage>

namespace kelvaro {

// Writes images as 8-bit sRGB PNG: RGB when every pixel is opaque, else RGBA with straight
// (un-premultiplied) alpha. The copy path waits on this, so the rows are deflated in
// horizontal strips on several threads and joined into one zlib stream.
class PngEncoder {
public:
    struct Settings {
        // Threads that deflate strips, the calling thread included.
        int threads = 4;
        // zlib level 1 (fastest) to 9 (smallest). From 4 on zlib defers each match by a byte to
        // look for a longer one, which on a busy screen is worth more than the levels above it.
        int level = 4;
    };

    PngEncoder() = default;
    explicit PngEncoder(Settings settings) : m_settings(settings) {}

    // Throws ImageError::Kind::encode for an image without pixels or when memory runs out.
    QByteArray encode(const QImage& image) const;

private:
    Settings m_settings;
};

// The PNG bytes of an image with the default settings; throws ImageError::Kind::encode.
QByteArray encodePng(const QImage& image);

} // namespace kelvaro
