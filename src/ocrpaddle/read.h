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

// Reads the lines of `strip` with `net` into `readings`: the line of each place (an index into
// `boxes` and `readings`) from `bgr` (BGR or BGRA). `keys` name the classes, the blank's empty;
// `logits` tells whether the network gives logits rather than probabilities. `faces` are the
// monospaced outline faces met on the screen so far.
void readStrip(const cv::Mat& bgr, const std::vector<QRect>& boxes, const Strip& strip, cv::dnn::Net& net,
               const std::vector<QString>& keys, bool logits, ScreenFaces& faces,
               std::vector<Reading>& readings);

} // namespace kelvaro::ocr
