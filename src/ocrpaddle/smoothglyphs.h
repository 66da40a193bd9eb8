#pragma once

#include "ocrpaddle/coreglyphs.h"
#include "ocrpaddle/smoothfaces.h"

#include <QRect>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Lines a terminal draws in a monospaced outline face (DejaVu Sans Mono, Liberation Mono...):
// each character sits in a cell of the line's pitch, drawn from a face installed on the machine
// at the terminal's size, so a cell's pixels are its glyph's coverage blended from the ground to
// the ink. The line is read by matching its cells against the installed faces rendered as the
// desktop renders them; the recognizer, which reads a small line scaled up, confuses s with $, 1
// with l and 0 with o, spaces letters of a colour apart and drops spaces between words.
namespace kelvaro::ocr {

// The faces met on one screen, tried first on its other lines: a screen's terminals use a face
// or two. Shared by the readers of one recognition.
class ScreenFaces {
public:
    // With the faces met on the last screens read: a desktop's terminals keep their faces from
    // one capture to the next.
    ScreenFaces();
    ScreenFaces(const ScreenFaces&) = delete;
    ScreenFaces& operator=(const ScreenFaces&) = delete;
    std::vector<std::shared_ptr<const SmoothFace>> met() const;
    void add(std::shared_ptr<const SmoothFace> face);
    // Whether the installed faces may be searched for a line of cells `pitch` wide, counting the
    // search: a search renders every face at the pitch, and a screen's proportional text fits
    // some grid now and then; a few searches a pitch, for a few pitches, find a screen's faces.
    bool startSearch(int pitch);

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const SmoothFace>> faces_;
    std::vector<std::pair<int, int>> searches_; // a pitch's
};

// The cells of the line in `box` of `bgr` (8-bit BGR or BGRA), `ground` being its ground colour,
// when it is drawn in a monospaced outline face installed here: its inked cells, a pitch apart on
// one baseline, hold the face's glyphs in any colour on the ground (or on a cell of a colour of
// its own, a cursor's or a selection's). `box` is the part of the detector's box `detected` that
// is its own, as for `glyphLineOf`. A cell no glyph matches (a character of another face: Chinese,
// a symbol) is left empty, for the recognizer. Nothing when the line is no such face's.
std::optional<GlyphLine> smoothLineOf(const cv::Mat& bgr, const QRect& detected, const QRect& box,
                                      const cv::Scalar& ground, ScreenFaces& faces);

// The cell of `line` (an outline face's line) whose left edge is `left`: its character, " " when
// blank, empty when no glyph of the face is it.
GlyphCell readCell(const cv::Mat& bgr, const GlyphLine& line, int left);

} // namespace kelvaro::ocr
