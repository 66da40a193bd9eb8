#include "ocrpaddle/readcharacters.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace kelvaro::ocr {

namespace {

// Ink: a pixel's grey (weighed as cv::COLOR_BGR2GRAY weighs its channels) this far from the
// ground's is ink in any text; in faint text, a third of its contrast is (kFaintInkParts).
constexpr double kBlueWeight = 0.114, kGreenWeight = 0.587, kRedWeight = 0.299;
constexpr double kInkDifference = 60, kFaintInkParts = 3;
// A line's own rows reach this many body heights below its baseline (descenders; ascenders reach
// one above the body); an upright run of ink longer than those rows by kRuleOverreach is a rule.
constexpr double kDescent = 0.7;
constexpr int kRuleOverreach = 3;

// Measures in body heights: ink may stray kSlack of one (at least a pixel) from a row it sits on,
// and lies off that row beyond kOffRow slacks of it. A mark narrower than kNarrow stands alone (wider is a
// letter or two); a full stop is at most kFullStopWidth wide, and a Latin one sits at least kLatinStopRise
// above the bottom of the Chinese beside it; a colon's dot is at most kColonDot tall.
constexpr double kSlack = 0.12, kOffRow = 2;
constexpr double kNarrow = 0.9, kFullStopWidth = 0.2, kLatinStopRise = 0.07, kColonDot = 0.65;
// Measures in a mark's own width: a comma's tail leans left more than kCommaLean of it, a full
// stop less than kFullStopLean and is at most kFullStopTallness as tall as wide.
constexpr double kCommaLean = 0.25, kFullStopLean = 0.1, kFullStopTallness = 1.15;
// A colon's two dots are of about one size: the lower at most kColonDotsRatio times as tall as the
// upper; a semicolon's comma is more than kSemicolonRatio times as tall as its dot.
constexpr double kColonDotsRatio = 2.2, kSemicolonRatio = 1.4;
// Measures in small letters' heights: a capital's top lies more than kCapitalRise above theirs;
// a letter is at most kLetterWidth wide (wider ink is two letters run together).
constexpr double kCapitalRise = 0.15, kLetterWidth = 1.5;

// How far left of its top third's ink the bottom third's ink of a mark lies, in columns: a
// comma's tail points down and to the left, a full stop is round or square.
double leanOf(const cv::Mat& mark)
{
    const auto centre = [&](int from, int to) {
        double sum = 0, count = 0;
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < mark.cols; ++x) {
                if (mark.at<uchar>(y, x)) {
                    sum += x;
                    ++count;
                }
            }
        }
        return count > 0 ? sum / count : 0;
    };
    const int third = std::max(1, mark.rows / 3);
    return centre(0, third) - centre(mark.rows - third, mark.rows);
}

// The top row of the ink in `run`'s columns of `ink` that stands on `baseline`, up to the first
// blank row above it (ink above that is the line above's); -1 when none.
int inkTopOf(const cv::Mat& ink, std::pair<int, int> run, int top, int baseline)
{
    const cv::Mat columns = ink.colRange(run.first, run.second + 1);
    if (cv::countNonZero(columns.row(baseline)) == 0)
        return -1;
    int y = baseline;
    while (y > top && cv::countNonZero(columns.row(y - 1)) > 0)
        --y;
    return y;
}

std::optional<double> medianOf(std::vector<int> values)
{
    if (values.empty())
        return std::nullopt;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A word's first letter whose capital is the small letter drawn taller (c, s, v, w, x, z) is read
// in the case its height tells: the recognizer reads a lone word's by guess ("size" for a
// column's heading "Size"). Its top is set against the tops of the line's small letters without
// ascenders and of its capitals and ascenders; a letter's columns (`runs`) hold its ink alone,
// but within a word they may hold a taller neighbour's touching it ("st"). An o is left to the
// rules that tell it from O and 0 in a terminal's cells.
void withCapitalsByHeight(std::vector<ReadCharacter>& characters, const std::vector<std::pair<int, int>>& runs,
                          const LineInk& line)
{
    static const QString small = QStringLiteral("aemnru"), tall = QStringLiteral("ABDEFHKLMNPRTUbdhkl");
    static const QString lower = QStringLiteral("csvwxz"), upper = QStringLiteral("CSVWXZ");
    std::vector<int> smallTops, tallTops;
    std::vector<int> tops(characters.size(), -1);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (runs[i].first < 0 || characters[i].text.size() != 1)
            continue;
        tops[i] = inkTopOf(line.smooth, runs[i], line.ownTop, line.baseline);
        if (tops[i] < 0)
            continue;
        if (small.contains(characters[i].text))
            smallTops.push_back(tops[i]);
        else if (tall.contains(characters[i].text))
            tallTops.push_back(tops[i]);
    }
    const std::optional<double> smallTop = medianOf(smallTops), tallTop = medianOf(tallTops);
    if (!smallTop || *smallTop >= line.baseline)
        return;
    const double xHeight = line.baseline - *smallTop + 1;
    // Without capitals or ascenders on the line, a capital rises this many small letters' heights
    // above them (a third in the usual faces; a round small letter overshoots by a twentieth).
    const double border = tallTop ? (*smallTop + *tallTop) / 2 : *smallTop - kCapitalRise * xHeight;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const qsizetype l = lower.indexOf(characters[i].text), u = upper.indexOf(characters[i].text);
        const bool wordStart = i == 0 || characters[i - 1].text == u" ";
        if (tops[i] < 0 || (l < 0 && u < 0) || !wordStart ||
            runs[i].second - runs[i].first + 1 > kLetterWidth * xHeight)
            continue;
        const qsizetype k = l >= 0 ? l : u;
        characters[i].text = tops[i] < border ? QString(upper[k]) : QString(lower[k]);
    }
}

} // namespace

cv::Mat inkOf(const cv::Mat& line, cv::Scalar ground)
{
    cv::Mat gray;
    cv::cvtColor(line, gray, cv::COLOR_BGR2GRAY);
    const double groundGray = kBlueWeight * ground[0] + kGreenWeight * ground[1] + kRedWeight * ground[2];
    cv::Mat ink;
    cv::absdiff(gray, cv::Scalar(groundGray), ink);
    double contrast = 0;
    cv::minMaxLoc(ink, nullptr, &contrast);
    return ink > std::min(kInkDifference, contrast / kFaintInkParts);
}

void inkProfile(const cv::Mat& ink, std::vector<int>& rowInk, std::vector<bool>& blankColumn)
{
    CV_Assert(ink.type() == CV_8UC1);
    rowInk.assign(std::size_t(ink.rows), 0);
    std::vector<int> columnInk(std::size_t(ink.cols), 0);
    for (int y = 0; y < ink.rows; ++y) {
        const uchar* row = ink.ptr<uchar>(y);
        int count = 0;
        for (int x = 0; x < ink.cols; ++x) {
            const int inked = row[x] != 0;
            count += inked;
            columnInk[std::size_t(x)] += inked;
        }
        rowInk[std::size_t(y)] = count;
    }
    blankColumn.resize(std::size_t(ink.cols));
    for (int x = 0; x < ink.cols; ++x)
        blankColumn[std::size_t(x)] = columnInk[std::size_t(x)] == 0;
}

LineInk lineInkOf(const cv::Mat& smooth, const cv::Mat& sharp, bool bitmap)
{
    LineInk line;
    line.smooth = smooth.clone();
    line.sharp = sharp.clone();
    line.bitmap = bitmap;
    cv::Mat& ink = line.smooth;
    // A straight rule longer than the line is tall (a frame's top or bottom, a separator) is
    // drawn by no glyph; left in, it counted as the body and joined every column into one run.
    // It is found in the sharp ink: in the smooth ink a bold bitmap font's letters, a pixel
    // apart, run together.
    const auto ruled = [&](const cv::Mat& mask, int y) {
        int run = 0;
        for (int x = 0; x < mask.cols && run <= mask.rows; ++x)
            run = mask.at<uchar>(y, x) ? run + 1 : 0;
        return run > mask.rows;
    };
    for (int y = 0; y < line.sharp.rows; ++y) {
        if (!ruled(line.sharp, y))
            continue;
        line.sharp.row(y).setTo(0);
        ink.row(y).setTo(0);
        // Scaled smoothly, a rule a pixel thick spreads over the rows beside.
        for (const int beside : {y - 1, y + 1}) {
            if (beside >= 0 && beside < ink.rows && ruled(ink, beside))
                ink.row(beside).setTo(0);
        }
    }
    std::vector<int> rowInk(std::size_t(ink.rows));
    for (int y = 0; y < ink.rows; ++y)
        rowInk[std::size_t(y)] = cv::countNonZero(ink.row(y));
    // The body: the rows around the busiest of the middle half with at least 35% of its ink. The
    // line lies in the middle; the lines above and below may have more (a denser line under a
    // short one of a bitmap font's tight leading).
    const auto busiest = std::max_element(rowInk.begin() + ink.rows / 4, rowInk.begin() + ink.rows * 3 / 4);
    const int mostInk = *busiest;
    line.ownBottom = ink.rows - 1;
    if (mostInk > 0) {
        line.bodyTop = line.baseline = int(busiest - rowInk.begin());
        while (line.bodyTop > 0 && rowInk[std::size_t(line.bodyTop - 1)] >= kBodyInk * mostInk)
            --line.bodyTop;
        while (line.baseline + 1 < ink.rows && rowInk[std::size_t(line.baseline + 1)] >= kBodyInk * mostInk)
            ++line.baseline;
        const double body = line.baseline - line.bodyTop + 1;
        line.ownTop = std::max(0, int(line.bodyTop - body));
        line.ownBottom = std::min(ink.rows - 1, int(line.baseline + kDescent * body));
        // An upright run longer than those rows is a rule too (a pane's side, a scroll bar's
        // edge): no glyph reaches beyond them.
        for (int x = 0; x < line.sharp.cols; ++x) {
            int run = 0, longest = 0;
            for (int y = 0; y < line.sharp.rows; ++y) {
                run = line.sharp.at<uchar>(y, x) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > line.ownBottom - line.ownTop + kRuleOverreach) {
                line.sharp.col(x).setTo(0);
                ink.col(x).setTo(0);
            }
        }
        if (bitmap) {
            // Old X clients set bitmap fonts with a pixel or two between the lines: the tails
            // of the line above and the tops of the line below reach into those rows, parted
            // from the line's own ink by a blank row.
            const auto blankRow = [&](int y) { return cv::countNonZero(line.sharp.row(y)) == 0; };
            for (int y = line.bodyTop - 1; y > line.ownTop; --y) {
                if (blankRow(y)) {
                    line.ownTop = y + 1;
                    break;
                }
            }
            for (int y = line.baseline + 1; y < line.ownBottom; ++y) {
                if (blankRow(y)) {
                    line.ownBottom = y - 1;
                    break;
                }
            }
        }
    }
    std::vector<int> ownRowInk;
    inkProfile((bitmap ? line.sharp : ink).rowRange(line.ownTop, line.ownBottom + 1), ownRowInk,
               line.blankColumn);
    return line;
}

std::vector<ReadCharacter> inkCheckedCharacters(std::vector<ReadCharacter> characters, const LineInk& line,
                                                double stepWidth)
{
    const cv::Mat& ink = line.smooth;
    const std::vector<bool>& blankColumn = line.blankColumn;
    const int bodyTop = line.bodyTop, baseline = line.baseline, ownTop = line.ownTop,
              ownBottom = line.ownBottom;
    if (baseline < bodyTop)
        return characters;
    const double body = baseline - bodyTop + 1;
    const double slack = std::max(1.0, kSlack * body);
    const auto centre = [&](std::size_t i) {
        return (characters[i].first + characters[i].last + 1) * stepWidth / 2;
    };
    std::vector<std::pair<int, int>> runs(characters.size(), {-1, -1}); // each letter's columns
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (characters[i].text.size() != 1)
            continue;
        const char16_t c = characters[i].text[0].unicode();
        const bool letter = c < 0x80 && characters[i].text[0].isLetter();
        if (c != u',' && c != u'.' && c != u'\u3002' && !letter)
            continue;
        // The run of ink nearest the character's steps that lies between its neighbours' middles
        // (a space the recognizer read may sit at the edge of the next letter's ink).
        std::size_t before = i, after = i + 1;
        while (before > 0 && characters[before - 1].text == u" ")
            --before;
        while (after < characters.size() && characters[after].text == u" ")
            ++after;
        const int left = before > 0 ? int(centre(before - 1)) + 1 : 0;
        const int right = after < characters.size() ? int(centre(after)) - 1 : ink.cols - 1;
        const double middle = centre(i);
        int runFrom = -1, runTo = -1;
        double nearest = 0;
        for (int x = std::max(0, left); x <= std::min(right, ink.cols - 1);) {
            if (blankColumn[std::size_t(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end + 1 < ink.cols && !blankColumn[std::size_t(end + 1)])
                ++end;
            const double distance = std::max({0.0, x - middle, middle - end - 1});
            if ((x == 0 || blankColumn[std::size_t(x) - 1]) && end <= right &&
                (runFrom < 0 || distance < nearest)) {
                runFrom = x, runTo = end;
                nearest = distance;
            }
            x = end + 1;
        }
        if (runFrom < 0 || nearest > stepWidth)
            continue;
        runs[i] = {runFrom, runTo};
        if (c == u'\u3002') {
            // A Latin full stop sits on the baseline, above the bottom of the Chinese characters
            // beside it (their body's); a full-width one at the bottom of its em, level with them.
            int markBottom = -1;
            for (int y = ownTop; y <= ownBottom; ++y) {
                if (cv::countNonZero(ink(cv::Range(y, y + 1), cv::Range(runFrom, runTo + 1))) > 0)
                    markBottom = y;
            }
            if (i > 0 && isHan(characters[i - 1].text) && markBottom >= 0 &&
                runTo - runFrom + 1 <= kFullStopWidth * body &&
                baseline - markBottom >= kLatinStopRise * body)
                characters[i].text = QStringLiteral(".");
            continue;
        }
        const int width = runTo - runFrom + 1;
        const bool narrow = width <= kNarrow * body;
        if (!narrow)
            continue;
        // The runs of rows with ink in those columns.
        std::vector<std::pair<int, int>> blobs;
        const cv::Mat columns = ink.colRange(runFrom, runTo + 1);
        for (int y = ownTop; y <= ownBottom; ++y) {
            if (cv::countNonZero(columns.row(y)) == 0)
                continue;
            if (!blobs.empty() && blobs.back().second == y - 1)
                blobs.back().second = y;
            else
                blobs.emplace_back(y, y);
        }
        if (blobs.empty())
            continue;
        const int inkTop = blobs.front().first, inkBottom = blobs.back().second;
        const auto tall = [&](const std::pair<int, int>& blob) { return blob.second - blob.first + 1; };
        if ((c == u',' || c == u'.') && narrow && blobs.size() == 1 && inkTop > bodyTop + kOffRow * slack) {
            // The mark's own columns (the run's may hold ink of the lines above and below).
            const cv::Mat mark = columns.rowRange(inkTop, inkBottom + 1);
            cv::Mat inked;
            cv::reduce(mark, inked, 0, cv::REDUCE_MAX);
            const int markWidth = cv::countNonZero(inked);
            const double lean = leanOf(mark);
            if (lean > kCommaLean * markWidth)
                characters[i].text = QStringLiteral(",");
            else if (lean < kFullStopLean * markWidth && tall(blobs[0]) <= kFullStopTallness * markWidth)
                characters[i].text = QStringLiteral(".");
        } else if (letter && c != u'i' && c != u'j' && narrow && blobs.size() == 2) {
            // Two dots of about one size (an i's stem is far taller than its dot); the lower
            // dot of a semicolon is a comma, somewhat taller than the dot above it.
            const double ratio = double(tall(blobs[1])) / tall(blobs[0]);
            if (tall(blobs[0]) <= kColonDot * body && ratio <= kColonDotsRatio &&
                std::abs(inkTop - bodyTop) <= kOffRow * slack &&
                std::abs(blobs[1].second - baseline) <= kOffRow * slack)
                characters[i].text = ratio > kSemicolonRatio ? QStringLiteral(";") : QStringLiteral(":");
        }
    }
    withCapitalsByHeight(characters, runs, line);
    return characters;
}

} // namespace kelvaro::ocr
