#pragma once

// Reads a movie back with libavformat and FFmpeg's decoders, for the tests of the recordings.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QColor>
#include <QString>

#include <vector>

namespace kelvaro::test {

// What libavformat and the H.264 decoder find in a movie.
struct Movie {
    double duration = 0;        // seconds, the stream's
    std::vector<double> times;  // presentation time of each packet, seconds
    std::vector<int> keyFrames; // packet numbers
    bool reordered = false;     // some packet's decode time differs from its presentation time
    bool bFrames = false;
    std::vector<QColor> centres; // the decoded centre pixel of each frame
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
};

Movie readMovie(const QString& path);

} // namespace kelvaro::test
