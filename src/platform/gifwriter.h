#pragma once

#include "platform/cancellation.h"

#include <QByteArray>
#include <QImage>

#include <vector>

namespace kelvaro::gifwriter {

// One frame of an animation and how long it shows, in hundredths of a second.
struct Frame {
    QImage image;
    int delay = 0;
};

// An endlessly looping animated GIF of frames of one size. One global palette is made from all
// frames by libimagequant and every frame is mapped to it with light dithering; cgif stores only
// the changed area of each frame, with unchanged pixels transparent. At most `threads` threads
// work at once (the calling one included). Throws MediaError when the frames differ in size,
// are larger than 65535 pixels a side, or a library fails, and Cancelled as soon as a frame or
// the palette sees `cancellation` requested; its steps are the frames written.
QByteArray encode(const std::vector<Frame>& frames, unsigned threads, const Cancellation& cancellation = {});

} // namespace kelvaro::gifwriter
