#pragma once

#include <QRect>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Lines drawn in the X core fonts' monospaced bitmap faces (xterm's "fixed", xedit's, xmessage's
// when so set): every cell holds its glyph's pixels exactly, so the line is read by matching its
// cells against the glyphs of the faces the X server ships. The recognizer, seeing glyphs of a
// few pixels scaled up, confuses "|" with "1", loses braces and cannot tell an unmarked zero from
// an O; the glyphs can.
namespace kelvaro::ocr {

struct GlyphCell {
    int left = 0;                   // the cell's first column in the picture
    int inkLeft = 0, inkRight = -1; // its first and last columns with ink, from `left`; none when blank
    // The character whose glyph the cell holds, " " in a blank cell; empty where the ink is no
    // glyph of the face (a cursor, a character beyond Latin-1) or the glyph of more than one.
    QString text;
};

struct SmoothFace;

struct GlyphLine {
    // The face (an index into the faces the X server ships, as loaded here; -1 for an outline
    // face's, smoothglyphs.h), the top of its cells in the picture, their pitch and height, and
    // the colour around the glyphs.
    int face = -1, top = 0, pitch = 0, height = 0;
    cv::Scalar ground;
    std::vector<GlyphCell> cells; // from the first cell with ink to the last, left to right
    // An outline face's line: the face, and the distance of its ink's full colour from the ground.
    std::shared_ptr<const SmoothFace> smoothFace;
    double contrast = 0;
};

// Whether every cell of `line` holds a glyph read: the line needs no recognizer.
bool everyCellRead(const GlyphLine& line);

// The cells of the line in `box` of `bgr` (8-bit BGR or BGRA), `ground` being its ground colour,
// when it is drawn in one monospaced core face: nearly all of its inked cells hold glyphs of that
// face, as they are or reversed, on one baseline, a cell apart. `box` is the part of the
// detector's box `detected` that is its own (where another box overlaps it, the half of the overlap
// on its side); the cells are those with ink in it, by whole words. Nothing otherwise, and nothing
// where the X fonts are not installed.
std::optional<GlyphLine> glyphLineOf(const cv::Mat& bgr, const QRect& detected, const QRect& box,
                                     const cv::Scalar& ground);

// The rows of a grid of text rows whose tops are `tops` (ascending, each once), rows `height`
// high: each with whether text was found there, and between two a whole number of line spacings
// apart (the least step of `height` or more) up to `mostBetween` spacings, the rows between, and a
// row either side. The rows between and beside hold what the detector missed: a brace alone.
std::vector<std::pair<int, bool>> rowsOfGrid(const std::vector<int>& tops, int height, int mostBetween);

// The commonest colour of `cell` of `bgr` (8-bit BGR or BGRA, `cell` inside it), packed as blue,
// green and red bytes from the lowest.
std::uint32_t commonestColour(const cv::Mat& bgr, const QRect& cell);

// `line` with the cells of `around` (a row's cells read, from its first inked one) that are the
// box's: those with ink in `box` by whole words, `box` being the part of the detector's box
// `detected` that is its own. Nothing when too few of its inked cells hold a glyph.
std::optional<GlyphLine> cellsOfTheBox(GlyphLine line, const std::vector<GlyphCell>& around,
                                       const QRect& detected, const QRect& box);

// The cells of the row of `like`'s face and grid (`like` a core face's line) whose top is `top`,
// with ink in the columns [from, to] of `bgr`, read: from the first inked one to the last.
std::vector<GlyphCell> cellsOfRow(const cv::Mat& bgr, const GlyphLine& like, int top, int from, int to);

// The text of `bgr` that the detector missed among lines read by their glyphs (`lines`, with their
// boxes), as boxes and texts: in the rows of each face and grid (the rows of its lines, the rows
// between two of them a whole number of line spacings apart and a row either side), the runs of
// glyphs outside `boxes` (the boxes found), a brace alone on its line or a word beside a scroll bar.
std::vector<std::pair<QRect, QString>> missedGlyphLines(const cv::Mat& bgr,
                                                        const std::vector<std::pair<QRect, GlyphLine>>& lines,
                                                        const std::vector<QRect>& boxes);

} // namespace kelvaro::ocr
