#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

// The characters of a monospaced line (a terminal's), each in its cell of the line's grid, settled
// by the cell's ink where the recognizer confuses characters of like shapes: the ink of a
// character of such a font stands alone in its cell, so its height and shape can be measured
// against the line's own baseline, x-height and cap height.
namespace kelvaro::ocr {

// The cells of a monospaced line: cell c spans [origin + c·pitch, origin + (c + 1)·pitch).
struct Grid {
    double origin = 0, pitch = 0;
};

// A character of a monospaced line and the cell it stands in; an empty text is a cell with ink
// that no character read took.
struct CellCharacter {
    QString text;
    int cell;
};

// The recognizer's likeliest character at the steps of the columns [from, to) of the line, among
// `among` (each a character) or, with `among` empty, among all but blanks and spaces; nothing
// (an empty text) below `least` probability.
using LikeliestCharacter = std::function<QString(double from, double to, const QString& among, double least)>;

// Settles the characters of a monospaced line in place, `ink` being the line's ink (8-bit, non-zero
// where the text is) and `grid` its cells:
// - a cell with ink that no character took gets the recognizer's likeliest character there;
// - a ring (o, O, 0) as high as the lowercase letters is an o; a taller one with ink in its
//   middle (a zero's dot or slash) is a 0, and without, an O when another ring of the line shows
//   that the font marks its zeros; a taller o otherwise the recognizer's likelier of O and 0; an
//   e as tall as a capital with ink in its middle is a 0 too;
// - a stroke read as I, l, 1 or L that reaches below the baseline is a |, and an L whose foot
//   reaches less than half a cell beyond its stem (an l's tail or serif) is an l;
// - an s or S that reaches below the baseline is a $.
void settleCells(std::vector<CellCharacter>& characters, const cv::Mat& ink, const Grid& grid,
                 const LikeliestCharacter& likeliest);

} // namespace kelvaro::ocr
