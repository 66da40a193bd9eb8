#pragma once

#include <QImage>

#include <opencv2/core.hpp>

// Pictures as the PP-OCR networks take them: 8-bit BGR pixels, written into the planar float
// blobs of their inputs.
namespace kelvaro::ocr {

// A picture as 8-bit BGR pixels, which the networks were trained on, or as BGRA: the pixels of
// an opaque 32-bit picture (a screenshot) are used where they are, without a copy (25 MB for a
// 3840×2160 screen); any other picture is converted into `storage`, which the Mat shares.
cv::Mat bgrPixels(const QImage& image, QImage& storage);

// `pixels` (BGR or BGRA) as BGR, shared when it is BGR.
cv::Mat asBgr(const cv::Mat& pixels);

// Writes `bgr` into the 1×3×H×W blob `blob` from column `left` on: each channel's value times
// `scale[c]` plus `shift[c]`.
void writePlanar(cv::Mat& blob, int left, const cv::Mat& bgr, const float scale[3], const float shift[3]);

// The colour around the text of `crop` (8-bit BGR): the commonest colour of its pixels (in steps
// of 16 of each channel, its pixels' median within that step). The median of the outermost pixels
// was the frame's black where a box's edges ran along a pane's border and its scroll bar, and the
// whole line was read as light on dark.
cv::Scalar groundColour(const cv::Mat& crop);

// `pixels` (BGR or BGRA) with `margin` pixels of each side's ground colour on the sides where ink
// comes within a few pixels of the edge, as BGR; `pixels` itself when none does. In a region
// drawn tight around text the detector missed the lines along its edges.
cv::Mat withMarginsAtInkedEdges(const cv::Mat& pixels, int margin);

} // namespace kelvaro::ocr
