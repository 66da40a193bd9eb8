#pragma once

#include "ocrpaddle/coreglyphs.h"
#include "ocrpaddle/smoothglyphs.h"
#include "ocrpaddle/strips.h"

#include <QRect>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <optional>
#include <vector>

// Reading the text lines of a strip with a recognition network: each line cut from the picture
// with a margin at the recognizer's height, the strip's output decoded line by line (greedy
// CTC), the spaces the recognizer leaves out put back from the blanks in the picture, and the
// text's punctuation and figures mended.
namespace kelvaro::ocr {

struct Reading {
    QString text;
    double confidence = 0;              // the mean probability of the characters read
    std::optional<GlyphLine> glyphLine; // a monospaced face's line, read by its glyphs
};

// A text line cut from the picture with a margin around it (of its ground colour beyond the
// picture's edges), for the recognizer.
struct CutLine {
    cv::Mat pixels; // kLineHeight rows
    cv::Mat sharp;  // the same, scaled to the nearest pixel: a bitmap font's one-pixel gaps stay
    cv::Scalar ground;
    bool bitmap = false;
    QRect grown;                        // the part read: the box with its margins, in the picture
    cv::Mat grownPixels;                // the pixels of the box with its margins, unscaled
    std::optional<GlyphLine> glyphLine; // a monospaced face's line, read by its glyphs
    int width = 0;                      // the width the recognizer reads it at
};

// Cuts the line of `boxes[index]` from `bgr` (BGR or BGRA) and reads it by its glyphs where it is
// drawn in a monospaced face (`faces` are the outline faces met on the screen so far): a line
// whose every cell is read goes into `reading`, and nothing is returned; any other line is
// returned for the recognizer.
std::optional<CutLine> cutLineOf(const cv::Mat& bgr, const std::vector<QRect>& boxes, std::size_t index,
                                 ScreenFaces& faces, Reading& reading);

// Reads `lines`, the lines of `strip`'s places in order (each place's `line` an index into
// `readings`), with `net` into `readings`. `keys` name the classes, the blank's empty; `logits`
// tells whether the network gives logits rather than probabilities.
void recognizeStrip(std::vector<CutLine*> lines, const Strip& strip, cv::dnn::Net& net,
                    const std::vector<QString>& keys, bool logits, std::vector<Reading>& readings);

} // namespace kelvaro::ocr
