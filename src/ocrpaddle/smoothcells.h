#pragma once

// A line's cells against a monospaced outline face's glyphs (smoothfaces.h): the pixels of an area
// less its ground, a cell cut from them, and the glyph that explains the cell's ink. For
// smoothglyphs.cpp only.

#include "ocrpaddle/smoothfaces.h"

#include <QRect>

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace kelvaro::ocr {

// A cell whose ink sums to less than this many pixels of the ink's full colour is blank.
constexpr float kBlankInk = 0.5f;

// The area's pixels less the ground colour, a plane a channel, outside the picture 0.
struct Differences {
    int rows = 0, cols = 0;
    std::array<std::vector<float>, 3> channel;
    std::vector<float> ink; // a pixel's distance from the ground
    float contrast = 0;     // the largest distance
    float at(int c, int y, int x) const { return channel[std::size_t(c)][std::size_t(y * cols + x)]; }
    float inkAt(int y, int x) const { return ink[std::size_t(y * cols + x)]; }
};

Differences differencesOf(const cv::Mat& bgr, const QRect& area, const cv::Scalar& ground);

// A cell's pixels less its ground, a plane a channel, as a face's glyphs are laid out.
struct Cell {
    std::array<std::vector<float>, 3> channel;
    float energy = 0;                // the sum of the squares
    int firstRow = -1, lastRow = -1; // with ink
    int inkLeft = 0, inkRight = -1;  // columns with ink
};

// The cell of `face`'s size whose top left is (`left`, `top`) in the area of `d`.
void cutCell(const Differences& d, const SmoothFace& face, int top, int left, Cell& cell);

// The glyph that explains most of a cell's ink, how much, and how much the best glyph of another
// character does.
struct Match {
    int glyph = -1;
    float score = 0, other = 0; // the best glyph's, the best of another character's
    // Whether the glyph is read: it explains enough, and far more than another character's.
    bool certain() const;
};

// The glyph of `face` that explains most of `cell`'s ink.
Match matchCell(const SmoothFace& face, const Cell& cell);

// Whether the ink in `inArea` of `d` has coloured fringes as subpixel smoothing leaves on text of
// a neutral colour.
bool fringed(const Differences& d, const QRect& inArea);

// The share of the inked pixels in `inArea` of `d` that are partly inked: smoothing's, at the
// edges of outline glyphs. A bitmap font's pixels are the ink's or the ground's.
float partlyInked(const Differences& d, const QRect& inArea);

} // namespace kelvaro::ocr
