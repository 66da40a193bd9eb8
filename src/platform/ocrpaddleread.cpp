#include "platform/ocrpaddleread.h"

#include "platform/ocrpaddlepixels.h"
#include "platform/ocrtext.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kelvaro::paddle {

namespace {

// One character the recognizer read, and the steps (8-pixel columns of the line) it spans.
struct Glyph {
    QString text;
    int first, last;
};

// The probability the recognizer gives class `best` at a step: the softmax of its logits (the
// rewritten network leaves the softmax out, as the most likely class is that of the largest
// logit; only the steps of characters kept need it).
double probability(const float* logits, int classes, int best)
{
    const float top = logits[best];
    double sum = 0;
    for (int c = 0; c < classes; ++c)
        sum += std::exp(logits[c] - top);
    return 1 / sum;
}

// Greedy CTC over the steps [from, to) of `out`, logits or probabilities: the most likely class
// at each step, repeats and blanks dropped; the confidence is the mean probability of the
// characters kept. Steps count from `from`.
std::vector<Glyph> decode(const cv::Mat& out, int from, int to, const std::vector<QString>& keys, bool logits,
                          double& confidence)
{
    std::vector<Glyph> glyphs;
    const int classes = out.size[2];
    int previous = 0;
    double sum = 0;
    for (int t = from; t < to; ++t) {
        const float* p = out.ptr<float>(0, t);
        const int best = int(std::max_element(p, p + classes) - p);
        if (best != 0 && best == previous) {
            glyphs.back().last = t - from;
        } else if (best != 0) {
            glyphs.push_back({keys[std::size_t(best)], t - from, t - from});
            sum += logits ? probability(p, classes, best) : p[best];
        }
        previous = best;
    }
    confidence = glyphs.empty() ? 0 : sum / double(glyphs.size());
    return glyphs;
}

bool isHanGlyph(const QString& text)
{
    return !text.isEmpty() && text.front().script() == QChar::Script_Han;
}

bool isWideMark(const QString& text)
{
    const char16_t c = text.isEmpty() ? 0 : text.front().unicode();
    return (c >= 0x3000 && c < 0x3040) || (c >= 0xff00 && c < 0xff66 && !text.front().isLetterOrNumber());
}

bool isClosingMark(const QString& text)
{
    return text.size() == 1 && QStringLiteral(".,;:!?)").contains(text.front());
}

// Spaces the recognizer leaves out (between words of small text, often between Chinese and
// Latin): a blank gap in the picture between two characters wider than letters or characters
// stand apart, measured in text heights, is a space. Full-width marks bring their own blank, so
// none goes beside them.
QString spacedText(const std::vector<Glyph>& glyphs, const cv::Mat& line, cv::Scalar ground, double stepWidth)
{
    cv::Mat gray;
    cv::cvtColor(line, gray, cv::COLOR_BGR2GRAY);
    const double groundGray = 0.114 * ground[0] + 0.587 * ground[1] + 0.299 * ground[2];
    cv::Mat ink;
    cv::absdiff(gray, cv::Scalar(groundGray), ink);
    // Faint text (a light title on a tinted bar) has thin strokes above a fixed threshold, and the
    // blanks between its letters looked like spaces: its ink is what differs by a third of its
    // contrast.
    double contrast = 0;
    cv::minMaxLoc(ink, nullptr, &contrast);
    ink = ink > std::min(60.0, contrast / 3);
    std::vector<bool> blankColumn(std::size_t(line.cols));
    int top = line.rows, bottom = -1;
    for (int x = 0; x < line.cols; ++x)
        blankColumn[std::size_t(x)] = cv::countNonZero(ink.col(x)) == 0;
    for (int y = 0; y < line.rows; ++y) {
        if (cv::countNonZero(ink.row(y)) > 0) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    const double height = std::max(1, bottom - top + 1);
    // Chinese characters stand further apart than letters; between a Chinese character and a
    // letter or digit there is hardly any blank without a space. A comma or full stop between
    // digits is narrow and leaves a blank after it inside a figure ("1,150.00"); a space after
    // it adds a whole space's width ("in 2019, 300").
    constexpr double latinGap = 0.25, hanGap = 0.31, scriptGap = 0.15, figureGap = 0.45;
    const auto isDigit = [&](std::size_t i) {
        return glyphs[i].text.size() == 1 && glyphs[i].text[0].isDigit();
    };
    QString text;
    bool delayed = false;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (i > 0 && glyphs[i].text != u" " && glyphs[i - 1].text != u" " && !isWideMark(glyphs[i].text) &&
            !isWideMark(glyphs[i - 1].text)) {
            const int from = int((glyphs[i - 1].first + glyphs[i - 1].last + 1) * stepWidth / 2);
            const int to = std::min(line.cols, int((glyphs[i].first + glyphs[i].last + 1) * stepWidth / 2));
            int run = 0, longest = 0;
            for (int x = std::max(0, from); x < to; ++x) {
                run = blankColumn[std::size_t(x)] ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            const bool before = isHanGlyph(glyphs[i - 1].text);
            // A mark that closes a clause keeps to a Chinese character before it as another
            // Chinese character would: the blank between them is the character's own.
            const bool after = isHanGlyph(glyphs[i].text) || (before && isClosingMark(glyphs[i].text));
            const bool inFigure = i >= 2 && isDigit(i) && isDigit(i - 2) &&
                                  (glyphs[i - 1].text == u"," || glyphs[i - 1].text == u".");
            const double gap = inFigure          ? figureGap
                               : before && after ? hanGap
                               : before != after ? scriptGap
                                                 : latinGap;
            if (longest >= gap * height) {
                // CTC needs a blank step between two equal characters, so the second of a
                // pair ("ll") is often read after the gap that follows it.
                if (glyphs[i].text == glyphs[i - 1].text)
                    delayed = true;
                else
                    text += u' ';
            }
        }
        text += glyphs[i].text;
        if (delayed && glyphs[i].text == glyphs[i - 1].text) {
            text += u' ';
            delayed = false;
        }
    }
    return text.simplified();
}

// The colour around the text of `crop`: the median of its outermost pixels, channel by channel.
cv::Scalar groundColour(const cv::Mat& crop)
{
    std::vector<uchar> channels[3];
    const auto add = [&](int x, int y) {
        const cv::Vec3b& pixel = crop.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c)
            channels[c].push_back(pixel[c]);
    };
    for (int x = 0; x < crop.cols; ++x) {
        add(x, 0);
        add(x, crop.rows - 1);
    }
    for (int y = 0; y < crop.rows; ++y) {
        add(0, y);
        add(crop.cols - 1, y);
    }
    cv::Scalar colour;
    for (int c = 0; c < 3; ++c) {
        auto middle = channels[c].begin() + std::ptrdiff_t(channels[c].size() / 2);
        std::nth_element(channels[c].begin(), middle, channels[c].end());
        colour[c] = *middle;
    }
    return colour;
}

// A text line cut from the picture with a margin around it (of its ground colour beyond the
// picture's edges), at the recognizer's height.
struct Line {
    cv::Mat pixels; // kLineHeight rows
    cv::Scalar ground;
};

Line cutLine(const cv::Mat& bgr, const QRect& box, int width)
{
    const QRect grown = box.marginsAdded(lineMargins(box));
    const QRect inside = grown & QRect(0, 0, bgr.cols, bgr.rows);
    Line line;
    // The box lies inside: its pixels are made BGR once with the margin's.
    const cv::Mat pixels = asBgr(bgr(cv::Rect(inside.x(), inside.y(), inside.width(), inside.height())));
    line.ground =
        groundColour(pixels(cv::Rect(box.x() - inside.x(), box.y() - inside.y(), box.width(), box.height())));
    cv::Mat crop;
    cv::copyMakeBorder(pixels, crop, inside.top() - grown.top(), grown.bottom() - inside.bottom(),
                       inside.left() - grown.left(), grown.right() - inside.right(),
                       cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, line.ground);
    cv::resize(crop, line.pixels, cv::Size(width, kLineHeight), 0, 0, cv::INTER_LINEAR);
    return line;
}

} // namespace

void readStrip(const cv::Mat& bgr, const std::vector<QRect>& boxes, const Strip& strip, cv::dnn::Net& net,
               const std::vector<QString>& keys, bool logits, std::vector<Reading>& readings)
{
    static const float scale[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f}, shift[3] = {-1, -1, -1};
    const int size[] = {1, 3, kLineHeight, strip.width};
    cv::Mat blob(4, size, CV_32F, cv::Scalar(0));
    std::vector<Line> lines;
    for (const Strip::Place& place : strip.places) {
        lines.push_back(cutLine(bgr, boxes[place.line], place.width));
        writePlanar(blob, place.left, lines.back().pixels, scale, shift);
    }
    net.setInput(blob);
    const cv::Mat out = net.forward();
    const int steps = out.size[1];
    const double stepWidth = double(strip.width) / steps;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Strip::Place& place = strip.places[k];
        // A character at the edge of a line may be read a step into the gap beside it.
        const int from = std::max(0, int((place.left - kStripGap / 2) / stepWidth));
        const int to =
            std::min(steps, int(std::ceil((place.left + place.width + kStripGap / 2) / stepWidth)));
        Reading& r = readings[place.line];
        const std::vector<Glyph> glyphs = decode(out, from, to, keys, logits, r.confidence);
        // Glyph steps count from `from`, the picture of the line from place.left.
        cv::Mat shifted(kLineHeight, int((to - from) * stepWidth), CV_8UC3, lines[k].ground);
        const int offset = place.left - int(from * stepWidth);
        lines[k]
            .pixels.colRange(0, std::min(place.width, shifted.cols - offset))
            .copyTo(shifted.colRange(offset, offset + std::min(place.width, shifted.cols - offset)));
        r.text = withThousandsCommas(
            withChinesePunctuation(spacedText(glyphs, shifted, lines[k].ground, stepWidth)));
    }
}

} // namespace kelvaro::paddle
