#pragma once

#include <QImage>

#include <opencv2/core.hpp>

// Pictures as the PP-OCR networks take them: 8-bit BGR pixels, written into the planar float
// blobs of their inputs.
namespace kelvaro::paddle {

// A picture as 8-bit BGR pixels, which the networks were trained on, or as BGRA: the pixels of
// an opaque 32-bit picture (a screenshot) are used where they are, without a copy (25 MB for a
// 3840×2160 screen); any other picture is converted into `storage`, which the Mat shares.
cv::Mat bgrPixels(const QImage& image, QImage& storage);

// `pixels` (BGR or BGRA) as BGR, shared when it is BGR.
cv::Mat asBgr(const cv::Mat& pixels);

// Writes `bgr` into the 1×3×H×W blob `blob` from column `left` on: each channel's value times
// `scale[c]` plus `shift[c]`.
void writePlanar(cv::Mat& blob, int left, const cv::Mat& bgr, const float scale[3], const float shift[3]);

} // namespace kelvaro::paddle
