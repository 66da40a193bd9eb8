#pragma once

#include <opencv2/core.hpp>

// What frames a line's text before it is read: borders, buttons and scroll bars that the
// detector's box takes in with the text, and that the recognizer read as brackets, bars or
// letters. For the recognizer's reading (read.cpp) only.
namespace kelvaro::ocr {

// Paints out, in the ground's colour, the frames around the text of `crop` (a line cut with a
// margin, its box at `box`): a frame's straight sides with its top and bottom in the margins.
void clearFrames(cv::Mat& crop, const cv::Rect& box, const cv::Scalar& ground);

} // namespace kelvaro::ocr
