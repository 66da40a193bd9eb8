/*
 * Wraps a picture's pixels as an OpenCV matrix and copies them into a network's float input. What
 * bgrPixels returns may have four channels, so it goes through asBgr before writePlanar, which
 * reads three bytes a pixel. The matrix doesn't own its pixels: `image` or `storage` must outlive
 * it, unchanged.
 */
#include "platform/ocrpaddlepixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace kelvaro::paddle {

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
    // A QRgb lies in memory as B, G, R, A only on a little-endian machine; at alpha 255
    // premultiplied colours equal plain ones.
    const bool bgra =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian &&
        (image.format() == QImage::Format_RGB32 || ((image.format() == QImage::Format_ARGB32 ||
                                                     image.format() == QImage::Format_ARGB32_Premultiplied) &&
                                                    isOpaque(image)));
    if (bgra)
        return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       std::size_t(image.bytesPerLine()));
    storage = image.convertToFormat(QImage::Format_BGR888);
    // Rows are padded to four bytes, so 5 pixels take 16 bytes, not 15: the stride must be passed.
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
            // Nothing is clipped: `left + bgr.cols` must fit the blob's width.
            float* out = blob.ptr<float>(0, c, y) + left;
            // With readStrip's scale 1/127.5 and shift -1, 0 becomes -1 and 255 becomes 1.
            for (int x = 0; x < bgr.cols; ++x)
                out[x] = float(in[x][c]) * scale[c] + shift[c];
        }
    }
}

} // namespace kelvaro::paddle
