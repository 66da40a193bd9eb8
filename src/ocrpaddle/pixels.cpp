/*
 * Wraps a QImage as an OpenCV matrix, copies 3-channel pixels into a planar float blob, and pads a
 * picture where strongly contrasting pixels lie close to its edge. bgrPixels may hand out four
 * channels while writePlanar and groundColour read three-byte pixels, so asBgr has to come in
 * between. withMarginsAtInkedEdges does that itself, band by band, and measures each band against
 * its own ground colour. No state is kept between calls.
 */
#include "ocrpaddle/pixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace kelvaro::ocr {

namespace {

// Whether every pixel of a 32-bit picture with alpha is opaque.
bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (!std::all_of(line, line + image.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; }))
            return false;
    }
    return true;
}

} // namespace

cv::Mat bgrPixels(const QImage& image, QImage& storage)
{
    // A 32-bit pixel is 0xAARRGGBB, which lies in memory as B, G, R, A only on a little-endian
    // machine. At alpha 255 premultiplied and plain colours are equal, so both formats can be
    // shared.
    const bool bgra =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian &&
        (image.format() == QImage::Format_RGB32 || ((image.format() == QImage::Format_ARGB32 ||
                                                     image.format() == QImage::Format_ARGB32_Premultiplied) &&
                                                    isOpaque(image)));
    // The Mat borrows the picture's memory: `image` must outlive it, and nothing may write through
    // it despite the const_cast.
    if (bgra)
        return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       std::size_t(image.bytesPerLine()));
    storage = image.convertToFormat(QImage::Format_BGR888);
    return cv::Mat(storage.height(), storage.width(), CV_8UC3, storage.bits(),
                   std::size_t(storage.bytesPerLine()));
}

cv::Mat asBgr(const cv::Mat& pixels)
{
    if (pixels.channels() == 3)
        return pixels;
    cv::Mat bgr;
    cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void writePlanar(cv::Mat& blob, int left, const cv::Mat& bgr, const float scale[3], const float shift[3])
{
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < bgr.rows; ++y) {
            const auto* in = bgr.ptr<cv::Vec3b>(y);
            // The caller keeps `left` + bgr.cols within the blob's width; nothing here checks it.
            float* out = blob.ptr<float>(0, c, y) + left;
            for (int x = 0; x < bgr.cols; ++x)
                out[x] = float(in[x][c]) * scale[c] + shift[c];
        }
    }
}

cv::Scalar groundColour(const cv::Mat& crop)
{
    // Four high bits of each channel make a 12-bit key: (200, 100, 50) gives 12, 6, 3, so 12 * 256
    // + 6 * 16 + 3 = 3171.
    const auto step = [](const cv::Vec3b& pixel) {
        return (pixel[0] >> 4) << 8 | (pixel[1] >> 4) << 4 | pixel[2] >> 4;
    };
    std::array<int, 1 << 12> counts{};
    int commonest = 0;
    for (int y = 0; y < crop.rows; ++y) {
        for (int x = 0; x < crop.cols; ++x) {
            const int s = step(crop.at<cv::Vec3b>(y, x));
            if (++counts[std::size_t(s)] > counts[std::size_t(commonest)])
                commonest = s;
        }
    }
    std::vector<uchar> channels[3];
    for (int y = 0; y < crop.rows; ++y) {
        for (int x = 0; x < crop.cols; ++x) {
            const cv::Vec3b& pixel = crop.at<cv::Vec3b>(y, x);
            if (step(pixel) != commonest)
                continue;
            for (int c = 0; c < 3; ++c)
                channels[c].push_back(pixel[c]);
        }
    }
    cv::Scalar colour;
    for (int c = 0; c < 3; ++c) {
        // The upper median, index 2 of 4 values. Channels are taken separately, so the result may
        // be a colour no pixel has.
        auto middle = channels[c].begin() + std::ptrdiff_t(channels[c].size() / 2);
        std::nth_element(channels[c].begin(), middle, channels[c].end());
        colour[c] = *middle;
    }
    return colour;
}

cv::Mat withMarginsAtInkedEdges(const cv::Mat& pixels, int margin)
{
    // The band along an edge where ink makes the detector miss a line.
    constexpr int kBand = 3;
    // Up to 6 pixels across, opposite bands would meet or overlap.
    if (pixels.rows <= 2 * kBand || pixels.cols <= 2 * kBand)
        return pixels;
    const cv::Rect bands[4] = {{0, 0, pixels.cols, kBand},
                               {0, pixels.rows - kBand, pixels.cols, kBand},
                               {0, 0, kBand, pixels.rows},
                               {pixels.cols - kBand, 0, kBand, pixels.rows}};
    int sides[4] = {};
    cv::Scalar colours[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const cv::Mat band = asBgr(pixels(bands[i]));
        colours[i] = groundColour(band);
        cv::Mat differs;
        cv::absdiff(band, colours[i], differs);
        cv::Mat most;
        // Adds the three channel differences into one, saturating at 255: 70 + 70 + 70 = 210
        // counts as ink, 180 in a single channel does not. One such pixel is enough.
        cv::transform(differs, most, cv::Matx13f(1, 1, 1));
        if (cv::countNonZero(most > 192) > 0) {
            sides[i] = margin;
            any = true;
        }
    }
    if (!any)
        return pixels;
    cv::Mat bgr = asBgr(pixels), out;
    // Each side in its own colour; the corners take the left and right sides'.
    cv::copyMakeBorder(bgr, out, sides[0], sides[1], sides[2], sides[3], cv::BORDER_CONSTANT, colours[0]);
    const cv::Rect inside(sides[2], sides[0], bgr.cols, bgr.rows);
    // Filled before the left and right sides, which span the full height and so overwrite its
    // corners.
    if (sides[1])
        out(cv::Rect(0, inside.br().y, out.cols, sides[1])).setTo(colours[1]);
    if (sides[2])
        out(cv::Rect(0, 0, sides[2], out.rows)).setTo(colours[2]);
    if (sides[3])
        out(cv::Rect(inside.br().x, 0, sides[3], out.rows)).setTo(colours[3]);
    return out;
}

} // namespace kelvaro::ocr
