#pragma once

#include <QRect>

#include <cstddef>
#include <vector>

// How the recognizer's inputs are filled: which text lines are read together, side by side in
// one strip, where each goes in it and how wide the strip is. Geometry only; the reading itself
// is in read.h.
namespace kelvaro::ocr {

// The recognizer reads lines this many pixels high.
constexpr int kLineHeight = 48;
// Lines are read side by side in strips, a blank gap between them: short lines padded to a
// width of their own were mostly padding. Strips are at most kStripWidth wide (a network's
// buffers grow with its input) and at least PaddleOCR's least width for a line. A line wider
// than a strip is read alone at one of a few widths; a longer one is squeezed into the widest.
constexpr int kStripWidth = 1120;
constexpr int kMinStripWidth = 320;
constexpr int kStripGap = 32;
constexpr int kWidthBuckets[] = {1280, 1600, 1920, 2560, 3200};
// The recognizer gives one step for every 8 columns of its input.
constexpr int kStepWidth = 8;

// One input of the recognizer: lines side by side, each from a column of its own.
struct Strip {
    int width = kStripWidth;
    struct Place {
        std::size_t line;
        int left, width;
    };
    std::vector<Place> places;
};

// The margins around a box, in pixels of the picture: the boxes fit the text tightly, and the
// recognizer drops spaces and misreads letters at the edges of a tight crop.
QMargins lineMargins(const QRect& box);

// How wide the line of `box` is at the recognizer's height.
int naturalWidth(const QRect& box);

// The strips that read lines `widths` wide, whose boxes are `boxes` (the places index both), with
// `workers` workers.
std::vector<Strip> packLines(const std::vector<QRect>& boxes, const std::vector<int>& widths, int workers);

} // namespace kelvaro::ocr
