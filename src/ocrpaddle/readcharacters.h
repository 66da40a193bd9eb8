#pragma once

// What the reading of a line (read.cpp) shares with the checks of its characters against its ink
// (lineink.cpp) and the spaces put back between them (spacing.cpp), for those sources only.

#include "ocrpaddle/cells.h"

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

namespace kelvaro::ocr {

// A line's body, the small letters' rows, are those with at least this share of its busiest row's
// ink.
constexpr double kBodyInk = 0.35;

// One character the recognizer read, and the steps (8-pixel columns of the line) it spans.
struct ReadCharacter {
    QString text;
    int first, last;
};

// A Chinese character.
bool isHan(const QString& text);
// A full-width mark: CJK punctuation (、。「」) or a full-width form that is no letter or digit
// (（），：).
bool isWideMark(const QString& text);
// A mark that closes a clause or a bracket: . , ; : ! ? )
bool isClosingMark(const QString& text);

// The recognizer's output for one line: the steps [from, to) of `out`, counted from `from`.
struct LineSteps {
    const cv::Mat& out;
    int from, to;
    const std::vector<QString>& keys;
    bool logits;
};

// The recognizer's likeliest character at the steps of a line whose middles lie in columns
// [from, to) of the line, for `settleCells`.
LikeliestCharacter likeliestAt(const LineSteps& steps, double stepWidth);

// The ink of a line (`inkOf`) as the recognizer saw it, scaled smoothly, and scaled to the
// nearest pixel, without rules (`lineInkOf`).
struct LineInk {
    cv::Mat smooth, sharp;
    bool bitmap = false; // drawn in two colours, without smoothing
    // The body, the small letters' rows (none when `baseline` < `bodyTop`), and the line's own
    // rows around it, with ascenders and descenders: the margins may hold the ink of the lines
    // above and below.
    int bodyTop = 0, baseline = -1, ownTop = 0, ownBottom = -1;
    // Columns without ink in the line's own rows; in a bitmap font's sharp ink, where its
    // letters a pixel apart stand apart.
    std::vector<bool> blankColumn;
};

// The pixels of `line` that differ from its ground. Faint text (a light title on a tinted bar) has
// thin strokes above a fixed threshold, and the blanks between its letters looked like spaces: its
// ink is what differs by a third of its contrast.
cv::Mat inkOf(const cv::Mat& line, cv::Scalar ground);

// The ink of each row of a mask of ink (8-bit, nonzero where inked) and whether each column has
// none, in one pass over it: cv::countNonZero on each column took a fiftieth of a recognition.
void inkProfile(const cv::Mat& ink, std::vector<int>& rowInk, std::vector<bool>& blankColumn);

// `smooth` and `sharp` (`inkOf` the line scaled smoothly and to the nearest pixel) without rules,
// with the line's rows and blank columns.
LineInk lineInkOf(const cv::Mat& smooth, const cv::Mat& sharp, bool bitmap);

// Marks and letters the recognizer took for others of a like shape, told apart by their ink and
// where it lies against the line's body (the rows with much ink, from the top of the small letters
// to the baseline): a comma's tail leans down to the left and a full stop is round or square (in
// Fixed 6x13 both reach a pixel below the baseline); a colon is two dots of about one size, one at
// the top of the body and one on the baseline ("Warnings:" read "Warningst"); a full stop after a
// Chinese character that sits above their bottom is a Latin one. Bitmap fonts draw these in a few pixels, and
// their scaled blocks misled the recognizer. Only a character whose own ink stands apart from its neighbours'
// is judged.
std::vector<ReadCharacter> inkCheckedCharacters(std::vector<ReadCharacter> characters, const LineInk& line,
                                                double stepWidth);

// A line's text with its spaces, and whether its characters stand in cells of one pitch.
struct SpacedLine {
    QString text;
    bool monospaced = false;
    // For each "(" of the text, in order, whether it is drawn half-width after Chinese.
    std::vector<bool> narrowOpenings;
};

// Spaces the recognizer leaves out (between words of small text, often between Chinese and
// Latin): a blank gap in the picture between two characters wider than letters or characters
// stand apart, measured in text heights, is a space; in a monospaced line, a blank cell. Full-width
// marks bring their own blank, so none goes beside them.
SpacedLine spacedText(const std::vector<ReadCharacter>& characters, const cv::Mat& ink, const LineInk& line,
                      double stepWidth, const LineSteps& steps);

} // namespace kelvaro::ocr
