#include "platform/ocrpaddleread.h"

#include "platform/ocrpaddleattention.h"
#include "platform/ocrpaddlecells.h"
#include "platform/ocrpaddleframes.h"
#include "platform/ocrpaddlepixels.h"
#include "platform/ocrtext.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <tuple>

namespace kelvaro::paddle {

namespace {

// One character the recognizer read, and the steps (8-pixel columns of the line) it spans.
struct Glyph {
    QString text;
    int first, last;
};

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
        const int best = largestOf(p, classes);
        if (best != 0 && best == previous) {
            glyphs.back().last = t - from;
        } else if (best != 0) {
            glyphs.push_back({keys[std::size_t(best)], t - from, t - from});
            // The probability the recognizer gives the class at this step: the softmax of its
            // logits (the rewritten network leaves the softmax out, as the most likely class
            // is that of the largest logit; only the steps of characters kept need it).
            sum += logits ? softmaxAt(p, classes, best) : p[best];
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

// A vertical stroke read as the Chinese 丨, the full-width ｜ or the mathematical ∣ in a line of
// Latin letters or figures and no Chinese is a pipe (a shell's "| sort"): the Chinese one also
// took a terminal's line off its monospaced grid.
void withLatinStrokes(std::vector<Glyph>& glyphs)
{
    static const QString strokes = QStringLiteral("丨｜∣");
    const bool chinese = std::any_of(glyphs.begin(), glyphs.end(), [](const Glyph& g) {
        return (isHanGlyph(g.text) || isWideMark(g.text)) && !strokes.contains(g.text);
    });
    const bool latin = std::any_of(glyphs.begin(), glyphs.end(), [](const Glyph& g) {
        return g.text.size() == 1 && g.text.front().unicode() < 0x80 && g.text.front().isLetterOrNumber();
    });
    if (chinese || !latin)
        return;
    for (Glyph& g : glyphs) {
        if (g.text.size() == 1 && strokes.contains(g.text))
            g.text = QStringLiteral("|");
    }
}

// A line's text with its spaces, and whether its characters stand in cells of one pitch.
struct SpacedLine {
    QString text;
    bool monospaced = false;
};

// Whether the ink of a line of `glyphs` lies in cells of one pitch, and which: in a terminal every
// character takes a cell of the same width, its ink inside it, so each blank between two inks
// holds a cell's edge, and the cells with ink are as many as the characters. Narrow glyphs (-, ., r, l, i)
// leave blanks there as wide as a space in proportional text, so its spaces are blank cells instead. A line
// of proportional letters whose blanks all hold an edge of one grid and whose cells match its count is rare
// beyond a few letters; lines shorter than that, and lines with Chinese (two cells a character), keep the gap
// rule.
std::optional<Grid> monospacedGrid(const std::vector<bool>& blankColumn, const std::vector<Glyph>& glyphs)
{
    int cellsExpected = 0;
    for (const Glyph& g : glyphs) {
        if (isHanGlyph(g.text) || isWideMark(g.text))
            return std::nullopt;
        if (g.text != u" ")
            ++cellsExpected;
    }
    constexpr int kFewest = 8;
    if (cellsExpected < kFewest)
        return std::nullopt;
    // The runs of ink and the blanks between them.
    struct Run {
        int from, to; // inclusive
    };
    std::vector<Run> inks, blanks;
    const int width = int(blankColumn.size());
    for (int x = 0; x < width;) {
        if (blankColumn[std::size_t(x)]) {
            ++x;
            continue;
        }
        int end = x;
        while (end + 1 < width && !blankColumn[std::size_t(end + 1)])
            ++end;
        if (!inks.empty())
            blanks.push_back({inks.back().to + 1, x - 1});
        inks.push_back({x, end});
        x = end + 1;
    }
    // Most characters of a monospaced line stand apart; proportional letters of small text
    // run together into words.
    if (double(inks.size()) < 0.6 * cellsExpected)
        return std::nullopt;
    const double span = inks.back().to - inks.front().from + 1;
    const double least = span / (2.0 * cellsExpected + 2), most = span / (cellsExpected - 1.0);
    const int allowedMisses = int(blanks.size()) / 12;
    // Proportional letters that happen to fit a grid sit anywhere in their cells (a tenth of a
    // cell or more off their middles on average); a terminal's, within a few hundredths.
    constexpr double kMostOffCentre = 0.06;
    std::optional<Grid> best;
    int bestMisses = 0, bestOff = 0;
    double bestOffCentre = 0;
    for (double pitch = least; pitch <= most; pitch += std::max(0.02, pitch / 500)) {
        for (double origin = inks.front().from - pitch; origin < inks.front().from; origin += 0.25) {
            // Characters are drawn at whole pixels of the screen, a fraction of a cell off its
            // edges, and antialiasing can reach over them.
            const double slack = 0.1 * pitch;
            int misses = 0;
            for (const Run& b : blanks) {
                // The edge nearest the blank's middle.
                const double edge = origin + std::round(((b.from + b.to + 1) / 2.0 - origin) / pitch) * pitch;
                if (edge < b.from - slack || edge > b.to + 1 + slack) {
                    if (++misses > allowedMisses)
                        break;
                }
            }
            if (misses > allowedMisses)
                continue;
            int cells = -misses; // a blank without an edge joins the cells on both sides
            // How far each run of ink is from the middle of its cells, in cells: a monospaced
            // font centres its characters.
            double offCentre = 0;
            for (const Run& ink : inks) {
                const double first = std::floor((ink.from + 0.5 + slack - origin) / pitch);
                const double last = std::max(first, std::floor((ink.to + 0.5 - slack - origin) / pitch));
                cells += int(last - first) + 1;
                offCentre +=
                    std::abs((ink.from + ink.to + 1) / 2.0 - origin - (first + last + 1) / 2 * pitch);
            }
            offCentre /= pitch * double(inks.size());
            const int off = std::abs(cells - cellsExpected);
            if (off > std::max(1, cellsExpected / 25) || offCentre > kMostOffCentre)
                continue;
            if (!best || std::tie(misses, off) < std::tie(bestMisses, bestOff) ||
                (misses == bestMisses && off == bestOff && offCentre < bestOffCentre)) {
                best = Grid{origin, pitch};
                bestMisses = misses;
                bestOff = off;
                bestOffCentre = offCentre;
            }
        }
    }
    return best;
}

// The characters of a monospaced line in its cells: the characters read (spaces left out) go to
// the cells with ink in order, each to the one nearest the steps it was read at. The recognizer's
// steps are a third of a cell or so off, which the order absorbs. CTC reads a run of one
// character ("www", "-----") as fewer when no blank step parts them; a cell with ink that no
// character took, between two of one character or within the steps of the character beside it,
// is another of that character, any other such cell is left empty. The recognizer can also give
// two characters for one cell ("Llog"): with more characters than inked cells, in a word (a run
// of inked cells) with more characters than cells, the two read closest together leave their
// cell empty for `settleCells` to read again. Nothing when more characters than cells remain.
std::optional<std::vector<CellCharacter>> cellCharacters(std::vector<Glyph> glyphs,
                                                         const std::vector<bool>& blankColumn,
                                                         const Grid& grid, double stepWidth)
{
    const int width = int(blankColumn.size());
    const auto inked = [&](int c) {
        // The middle half of a cell, which a character's ink always reaches into.
        const int left = std::max(0, int(std::ceil(grid.origin + (c + 0.25) * grid.pitch)));
        const int right = std::min(width - 1, int(std::floor(grid.origin + (c + 0.75) * grid.pitch)));
        for (int x = left; x <= right; ++x) {
            if (!blankColumn[std::size_t(x)])
                return true;
        }
        return false;
    };
    const int firstCell = int(std::floor(-grid.origin / grid.pitch));
    const int lastCell = int(std::floor((width - 1 - grid.origin) / grid.pitch));
    std::vector<int> cells;
    for (int c = firstCell; c <= lastCell; ++c) {
        if (inked(c))
            cells.push_back(c);
    }
    const auto centre = [&](const Glyph& g) { return (g.first + g.last + 1) * stepWidth / 2; };
    if (glyphs.size() > cells.size()) {
        // Words are runs of inked cells; a character belongs to the word its middle is nearest.
        struct Word {
            double from, to; // columns
            std::size_t cells;
        };
        std::vector<Word> words;
        for (std::size_t j = 0; j < cells.size(); ++j) {
            if (j == 0 || cells[j] != cells[j - 1] + 1)
                words.push_back({grid.origin + cells[j] * grid.pitch, 0, 0});
            words.back().to = grid.origin + (cells[j] + 1) * grid.pitch;
            ++words.back().cells;
        }
        const auto wordOf = [&](double x) {
            std::size_t word = 0;
            double nearest = 1e18;
            for (std::size_t w = 0; w < words.size(); ++w) {
                const double distance = std::max({0.0, words[w].from - x, x - words[w].to});
                if (distance < nearest) {
                    nearest = distance;
                    word = w;
                }
            }
            return word;
        };
        for (std::size_t k = 0; k < glyphs.size();) {
            const std::size_t word = wordOf(centre(glyphs[k]));
            std::size_t end = k;
            while (end + 1 < glyphs.size() && wordOf(centre(glyphs[end + 1])) == word)
                ++end;
            // The two read closest together in a word with more characters than cells share a cell.
            while (end - k + 1 > words[word].cells) {
                std::size_t closest = k;
                for (std::size_t i = k + 1; i < end; ++i) {
                    if (centre(glyphs[i + 1]) - centre(glyphs[i]) <
                        centre(glyphs[closest + 1]) - centre(glyphs[closest]))
                        closest = i;
                }
                glyphs[closest] = {QString(), glyphs[closest].first, glyphs[closest + 1].last};
                glyphs.erase(glyphs.begin() + std::ptrdiff_t(closest) + 1);
                --end;
            }
            k = end + 1;
        }
    }
    const std::size_t n = glyphs.size(), m = cells.size();
    if (n == 0 || n > m)
        return std::nullopt;
    const auto cellCentre = [&](int c) { return grid.origin + (c + 0.5) * grid.pitch; };
    // cost[k][j]: the least sum of distances with glyphs 0..k in cells among 0..j, glyph k in j or before.
    constexpr double kFar = 1e18;
    std::vector<double> cost(n * m, kFar);
    const auto at = [&](std::size_t k, std::size_t j) -> double& { return cost[k * m + j]; };
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = k; j + (n - k) <= m; ++j) {
            const double here =
                std::abs(centre(glyphs[k]) - cellCentre(cells[j])) + (k == 0   ? 0
                                                                      : j == 0 ? kFar
                                                                               : at(k - 1, j - 1));
            at(k, j) = std::min(here, j > k ? at(k, j - 1) : kFar);
        }
    }
    // Back from the last glyph: glyph k sits in the last cell where taking it was the best.
    std::vector<std::size_t> place(n);
    std::size_t j = m - 1;
    for (std::size_t k = n; k-- > 0;) {
        while (j > k && at(k, j) == at(k, j - 1))
            --j;
        place[k] = j;
        if (j > 0)
            --j;
    }
    std::vector<CellCharacter> characters;
    const auto repeats = [&](std::size_t k, int c) {
        const double x = cellCentre(c);
        return glyphs[k].first * stepWidth <= x && x <= (glyphs[k].last + 1) * stepWidth;
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) {
            // The inked cells no character took between the two.
            // Between two of one character with no blank cell, the cells left are more of it.
            const bool run = glyphs[k - 1].text == glyphs[k].text &&
                             cells[place[k]] - cells[place[k - 1]] == int(place[k] - place[k - 1]);
            for (std::size_t i = place[k - 1] + 1; i < place[k]; ++i) {
                if (run || repeats(k - 1, cells[i]))
                    characters.push_back({glyphs[k - 1].text, cells[i]});
                else if (repeats(k, cells[i]))
                    characters.push_back({glyphs[k].text, cells[i]});
                else
                    characters.push_back({QString(), cells[i]});
            }
        }
        characters.push_back({glyphs[k].text, cells[place[k]]});
    }
    return characters;
}

// The text of a monospaced line's characters: a blank cell between two is a space.
QString cellText(const std::vector<CellCharacter>& characters)
{
    QString text;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (i > 0 && characters[i].cell > characters[i - 1].cell + 1)
            text += u' ';
        text += characters[i].text;
    }
    return text;
}

// The recognizer's output for one line: the steps [from, to) of `out`, counted from `from`.
struct LineSteps {
    const cv::Mat& out;
    int from, to;
    const std::vector<QString>& keys;
    bool logits;
};

// The recognizer's likeliest character at the steps of a line whose middles lie in columns
// [from, to) of the line, for `settleCells`.
LikeliestCharacter likeliestAt(const LineSteps& steps, double stepWidth)
{
    return [&steps, stepWidth](double from, double to, const QString& among, double least) {
        const int classes = steps.out.size[2];
        std::vector<int> candidates;
        for (const QChar c : among) {
            const auto found = std::find(steps.keys.begin(), steps.keys.end(), QString(c));
            if (found != steps.keys.end())
                candidates.push_back(int(found - steps.keys.begin()));
        }
        QString best;
        double bestProbability = least;
        const int first = std::max(0, int(std::ceil(from / stepWidth - 0.5)));
        const int last = std::min(steps.to - steps.from, int(std::ceil(to / stepWidth - 0.5)));
        for (int t = first; t < last; ++t) {
            const float* p = steps.out.ptr<float>(0, steps.from + t);
            int k = -1;
            if (among.isEmpty()) {
                for (int c = 1; c < classes; ++c) {
                    if ((k < 0 || p[c] > p[k]) && steps.keys[std::size_t(c)] != u" ")
                        k = c;
                }
            } else {
                for (const int c : candidates) {
                    if (k < 0 || p[c] > p[k])
                        k = c;
                }
            }
            if (k < 0)
                continue;
            const double probability = steps.logits ? softmaxAt(p, classes, k) : p[k];
            if (probability > bestProbability || (best.isEmpty() && probability >= least)) {
                best = steps.keys[std::size_t(k)];
                bestProbability = probability;
            }
        }
        return best;
    };
}

// The pixels of `line` that differ from its ground. Faint text (a light title on a tinted bar) has
// thin strokes above a fixed threshold, and the blanks between its letters looked like spaces: its
// ink is what differs by a third of its contrast.
cv::Mat inkOf(const cv::Mat& line, cv::Scalar ground)
{
    cv::Mat gray;
    cv::cvtColor(line, gray, cv::COLOR_BGR2GRAY);
    const double groundGray = 0.114 * ground[0] + 0.587 * ground[1] + 0.299 * ground[2];
    cv::Mat ink;
    cv::absdiff(gray, cv::Scalar(groundGray), ink);
    double contrast = 0;
    cv::minMaxLoc(ink, nullptr, &contrast);
    return ink > std::min(60.0, contrast / 3);
}

// The ink of each row of a mask of ink (8-bit, nonzero where inked) and whether each column has
// none, in one pass over it: cv::countNonZero on each column took a fiftieth of a recognition.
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

// Whether a letter's ink stands on two feet, parted by more than `gap` columns, under a row inked
// across its whole width in the lowest third of its height: a W whose middle stroke meets the
// sides above the baseline, as Fixed 7x13 bold draws it in its narrow cell, which reads as an H
// ("Harnings"); its w reads as a u, and its m, a w upside down, as an n. An H's crossbar lies
// halfway up, its lowest third is two stems; a u has one foot under its bowl.
bool standsOnTwoFeet(const cv::Mat& letter, int gap)
{
    std::vector<std::vector<std::pair<int, int>>> runs(std::size_t(letter.rows));
    int top = -1, bottom = -1;
    for (int y = 0; y < letter.rows; ++y) {
        for (int x = 0; x < letter.cols; ++x) {
            if (!letter.at<uchar>(y, x))
                continue;
            auto& row = runs[std::size_t(y)];
            if (!row.empty() && row.back().second == x - 1)
                row.back().second = x;
            else
                row.emplace_back(x, x);
        }
        if (!runs[std::size_t(y)].empty()) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    if (top < 0 || bottom - top < 4)
        return false;
    const auto across = [&](int y) {
        const auto& row = runs[std::size_t(y)];
        return row.size() == 1 && row[0].second - row[0].first + 1 >= 0.9 * letter.cols;
    };
    const auto feet = [&](int y) {
        const auto& row = runs[std::size_t(y)];
        return row.size() == 2 && row[1].first - row[0].second > gap;
    };
    for (int y = bottom; y >= top + 2 * (bottom - top) / 3; --y) {
        if (!across(y))
            continue;
        for (int below = y + 1; below <= bottom; ++below) {
            if (feet(below))
                return true;
        }
        return false;
    }
    return false;
}

// Whether the ink under a letter's baseline is one thin stem in its right half, each row one run:
// a q's. A bitmap font's g, its tail a loop, is read for the q ("guit" in Fixed 9x15).
bool descendsOnTheRight(const cv::Mat& descender)
{
    int rows = 0;
    for (int y = 0; y < descender.rows; ++y) {
        const uchar* row = descender.ptr<uchar>(y);
        int from = -1, to = -1, runs = 0;
        for (int x = 0; x < descender.cols; ++x) {
            if (!row[x])
                continue;
            if (to != x - 1 || from < 0)
                ++runs;
            from = from < 0 ? x : from;
            to = x;
        }
        if (from < 0)
            continue;
        if (runs > 1 || 2 * from < descender.cols || to - from + 1 > 0.3 * descender.cols)
            return false;
        ++rows;
    }
    return rows >= 2;
}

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

// `smooth` and `sharp` (`inkOf` the line scaled smoothly and to the nearest pixel) without rules,
// with the line's rows and blank columns.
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
        while (line.bodyTop > 0 && rowInk[std::size_t(line.bodyTop - 1)] >= 0.35 * mostInk)
            --line.bodyTop;
        while (line.baseline + 1 < ink.rows && rowInk[std::size_t(line.baseline + 1)] >= 0.35 * mostInk)
            ++line.baseline;
        const double body = line.baseline - line.bodyTop + 1;
        line.ownTop = std::max(0, int(line.bodyTop - body));
        line.ownBottom = std::min(ink.rows - 1, int(line.baseline + 0.7 * body));
        // An upright run longer than those rows is a rule too (a pane's side, a scroll bar's
        // edge): no glyph reaches beyond them.
        for (int x = 0; x < line.sharp.cols; ++x) {
            int run = 0, longest = 0;
            for (int y = 0; y < line.sharp.rows; ++y) {
                run = line.sharp.at<uchar>(y, x) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > line.ownBottom - line.ownTop + 3) {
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

// Marks and letters the recognizer took for others of a like shape, told apart by their ink and
// where it lies against the line's body (the rows with much ink, from the top of the small letters
// to the baseline): a comma's tail leans down to the left and a full stop is round or square (in
// Fixed 6x13 both reach a pixel below the baseline); a colon is two dots of about one size, one at
// the top of the body and one on the baseline ("Warnings:" read "Warningst"); a zero is as tall
// as the digits and an o only as the small letters ("0kay"); an H whose bar lies low above two feet
// is a W, and in a bitmap font an n or a u so drawn is an m or a w (`standsOnTwoFeet`); a full
// stop after a Chinese character that sits above their bottom is a Latin one. Bitmap fonts draw
// these in a few pixels, and their scaled blocks misled the recognizer. Only a character whose
// own ink stands apart from its neighbours' is judged.
std::vector<Glyph> inkCheckedGlyphs(std::vector<Glyph> glyphs, const LineInk& line, double stepWidth)
{
    const cv::Mat &ink = line.smooth, &sharp = line.sharp;
    const std::vector<bool>& blankColumn = line.blankColumn;
    const int bodyTop = line.bodyTop, baseline = line.baseline, ownTop = line.ownTop,
              ownBottom = line.ownBottom;
    if (baseline < bodyTop)
        return glyphs;
    const double body = baseline - bodyTop + 1;
    const double slack = std::max(1.0, 0.12 * body);
    int tallest = ink.rows;
    for (int y = ownTop; y <= ownBottom && tallest == ink.rows; ++y) {
        if (cv::countNonZero(ink.row(y)) > 0)
            tallest = y;
    }
    const auto centre = [&](std::size_t i) { return (glyphs[i].first + glyphs[i].last + 1) * stepWidth / 2; };
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i].text.size() != 1)
            continue;
        const char16_t c = glyphs[i].text[0].unicode();
        const bool letter = c < 0x80 && glyphs[i].text[0].isLetter();
        if (c != u',' && c != u'.' && c != u'0' && c != u'O' && c != u'\u3002' && !letter)
            continue;
        // The run of ink nearest the character's steps that lies between its neighbours' middles
        // (a space the recognizer read may sit at the edge of the next letter's ink).
        std::size_t before = i, after = i + 1;
        while (before > 0 && glyphs[before - 1].text == u" ")
            --before;
        while (after < glyphs.size() && glyphs[after].text == u" ")
            ++after;
        const int left = before > 0 ? int(centre(before - 1)) + 1 : 0;
        const int right = after < glyphs.size() ? int(centre(after)) - 1 : ink.cols - 1;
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
        if (c == u'\u3002') {
            // A Latin full stop sits on the baseline, above the bottom of the Chinese characters
            // beside it (their body's); a full-width one at the bottom of its em, level with them.
            int markBottom = -1;
            for (int y = ownTop; y <= ownBottom; ++y) {
                if (cv::countNonZero(ink(cv::Range(y, y + 1), cv::Range(runFrom, runTo + 1))) > 0)
                    markBottom = y;
            }
            if (i > 0 && isHanGlyph(glyphs[i - 1].text) && markBottom >= 0 &&
                runTo - runFrom + 1 <= 0.2 * body && baseline - markBottom >= 0.07 * body)
                glyphs[i].text = QStringLiteral(".");
            continue;
        }
        const int width = runTo - runFrom + 1;
        const bool narrow = width <= 0.9 * body;
        if (c == u'g' && line.bitmap && baseline + slack + 1 < ownBottom &&
            descendsOnTheRight(
                sharp(cv::Range(int(baseline + slack) + 1, ownBottom + 1), cv::Range(runFrom, runTo + 1)))) {
            glyphs[i].text = QStringLiteral("q");
            continue;
        }
        if ((c == u'n' || c == u'u') && line.bitmap) {
            // A bitmap font's one-pixel gaps, as the sharp ink keeps them; the smooth ink's
            // anti-aliased strokes of other fonts may stand so in an n's shoulder.
            cv::Mat letter = sharp(
                cv::Range(std::max(0, int(bodyTop - slack)), std::min(ink.rows, int(baseline + slack) + 1)),
                cv::Range(runFrom, runTo + 1));
            if (c == u'n')
                cv::flip(letter, letter, 0);
            if (standsOnTwoFeet(letter, 0)) {
                glyphs[i].text = c == u'n' ? QStringLiteral("m") : QStringLiteral("w");
                continue;
            }
        }
        if (c == u'H' && width <= 1.5 * body &&
            standsOnTwoFeet(ink(cv::Range(ownTop, std::min(ink.rows, int(baseline + slack) + 1)),
                                cv::Range(runFrom, runTo + 1)),
                            1)) {
            glyphs[i].text = QStringLiteral("W");
            continue;
        }
        if (!narrow && c != u'0' && c != u'O')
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
        if ((c == u',' || c == u'.') && narrow && blobs.size() == 1 && inkTop > baseline + 2 * slack) {
            // Below the baseline lies the top of the line under it: the recognizer read a space
            // over it ("or.cancel" in Fixed 9x15).
            glyphs[i].text = QStringLiteral(" ");
        } else if ((c == u',' || c == u'.') && narrow && blobs.size() == 1 && inkTop > bodyTop + 2 * slack) {
            // The mark's own columns (the run's may hold ink of the lines above and below).
            const cv::Mat mark = columns.rowRange(inkTop, inkBottom + 1);
            cv::Mat inked;
            cv::reduce(mark, inked, 0, cv::REDUCE_MAX);
            const int markWidth = cv::countNonZero(inked);
            const double lean = leanOf(mark);
            if (lean > 0.25 * markWidth)
                glyphs[i].text = QStringLiteral(",");
            else if (lean < 0.1 * markWidth && tall(blobs[0]) <= 1.15 * markWidth)
                glyphs[i].text = QStringLiteral(".");
        } else if (letter && c != u'i' && c != u'j' && narrow && blobs.size() == 2) {
            // Two dots of about one size (an i's stem is far taller than its dot); the lower
            // dot of a semicolon is a comma, somewhat taller than the dot above it.
            const double ratio = double(tall(blobs[1])) / tall(blobs[0]);
            if (tall(blobs[0]) <= 0.65 * body && ratio <= 2.2 && std::abs(inkTop - bodyTop) <= 2 * slack &&
                std::abs(blobs[1].second - baseline) <= 2 * slack)
                glyphs[i].text = ratio > 1.4 ? QStringLiteral(";") : QStringLiteral(":");
        } else if ((c == u'0' || c == u'O') && blobs.size() == 1 && inkTop >= bodyTop - slack &&
                   inkBottom <= baseline + slack && tallest < bodyTop - 3 * slack) {
            glyphs[i].text = QStringLiteral("o");
        }
    }
    return glyphs;
}

// Spaces the recognizer leaves out (between words of small text, often between Chinese and
// Latin): a blank gap in the picture between two characters wider than letters or characters
// stand apart, measured in text heights, is a space; in a monospaced line, a blank cell. Full-width
// marks bring their own blank, so none goes beside them.
SpacedLine spacedText(const std::vector<Glyph>& glyphs, const cv::Mat& ink, const LineInk& line,
                      double stepWidth, const LineSteps& steps)
{
    std::vector<bool> blankColumn;
    std::vector<int> rowInk;
    inkProfile(ink, rowInk, blankColumn);
    int top = ink.rows, bottom = -1;
    for (int y = 0; y < ink.rows; ++y) {
        if (rowInk[std::size_t(y)] > 0) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    const double height = std::max(1, bottom - top + 1);
    // Between letters, the blank above the baseline: a descender's hook reaches back under the
    // space before it ("fox jumps", "a quick yak"). The baseline is the lowest row of the body of
    // the letters, the rows with much ink.
    std::vector<bool> blankAboveBaseline = blankColumn;
    {
        const int mostInk = *std::max_element(rowInk.begin(), rowInk.end());
        int baseline = -1;
        for (int y = 0; y < ink.rows; ++y) {
            if (mostInk > 0 && rowInk[std::size_t(y)] >= 0.35 * mostInk)
                baseline = y;
        }
        if (baseline >= 0) {
            std::vector<int> aboveRowInk;
            inkProfile(ink.rowRange(0, baseline + 1), aboveRowInk, blankAboveBaseline);
        }
    }
    // A bitmap font's cells are told by its line's own rows: a tail of the line above in a blank
    // cell took its space ("beforeyou").
    const std::vector<bool>& cellBlank = line.bitmap ? line.blankColumn : blankColumn;
    if (const std::optional<Grid> grid = monospacedGrid(cellBlank, glyphs)) {
        // In a monospaced line the cells decide every space, the recognizer's own too ("fai led").
        std::vector<Glyph> characters;
        std::copy_if(glyphs.begin(), glyphs.end(), std::back_inserter(characters),
                     [](const Glyph& g) { return g.text != u" "; });
        if (std::optional<std::vector<CellCharacter>> cells =
                cellCharacters(characters, cellBlank, *grid, stepWidth)) {
            cv::Mat cellInk = ink;
            if (line.bitmap) {
                cellInk = cv::Mat::zeros(ink.size(), CV_8UC1);
                const cv::Range own(line.ownTop, line.ownBottom + 1);
                line.sharp.rowRange(own).copyTo(cellInk.rowRange(own));
            }
            settleCells(*cells, cellInk, *grid, likeliestAt(steps, stepWidth));
            return {cellText(*cells).simplified(), true};
        }
    }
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
            const int to = std::min(ink.cols, int((glyphs[i].first + glyphs[i].last + 1) * stepWidth / 2));
            const bool before = isHanGlyph(glyphs[i - 1].text);
            const bool latin = !before && !isHanGlyph(glyphs[i].text);
            int run = 0, longest = 0;
            for (int x = std::max(0, from); x < to; ++x) {
                run = (latin ? blankAboveBaseline : blankColumn)[std::size_t(x)] ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            // A mark that closes a clause keeps to a Chinese character before it as another
            // Chinese character would: the blank between them is the character's own.
            const bool after = isHanGlyph(glyphs[i].text) || (before && isClosingMark(glyphs[i].text));
            const bool inFigure = i >= 2 && isDigit(i) && isDigit(i - 2) &&
                                  (glyphs[i - 1].text == u"," || glyphs[i - 1].text == u".");
            // A closing mark after a letter stands in its own side bearings, wide in a
            // monospaced font's cell ("full)." was read "full ) ."): a space needs more blank.
            const bool closing = latin && isClosingMark(glyphs[i].text);
            const double gap = inFigure || closing ? figureGap
                               : before && after   ? hanGap
                               : before != after   ? scriptGap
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
    return {text.simplified(), false};
}

// A text line cut from the picture with a margin around it (of its ground colour beyond the
// picture's edges), at the recognizer's height.
struct Line {
    cv::Mat pixels; // kLineHeight rows
    cv::Mat sharp;  // the same, scaled to the nearest pixel: a bitmap font's one-pixel gaps stay
    cv::Scalar ground;
    bool bitmap = false;
    QRect grown;                     // the box with its margins, in the picture
    std::optional<GlyphLine> glyphs; // a monospaced core font's line, read by its glyphs
};

// Whether the text of `crop` is drawn in two colours, without smoothing, as the X core fonts
// are: hardly a pixel between the ground and the ink.
bool drawnUnsmoothed(const cv::Mat& crop, const cv::Scalar& ground)
{
    cv::Mat difference;
    cv::absdiff(crop, ground, difference);
    std::vector<cv::Mat> channels;
    cv::split(difference, channels);
    const cv::Mat most = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    double contrast = 0;
    cv::minMaxLoc(most, nullptr, &contrast);
    if (contrast < 64)
        return false;
    const int inked = cv::countNonZero(most > 0.85 * contrast);
    const int between = cv::countNonZero(most > 0.15 * contrast) - inked;
    return inked > 0 && between <= 0.02 * inked;
}

// The columns of `boxes[index]` that are its own: where the box of another part of its line
// overlaps it, the half of the overlap on its side.
QRect ownColumns(const std::vector<QRect>& boxes, std::size_t index)
{
    const QRect& box = boxes[index];
    QRect own = box;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const QRect overlap = boxes[i] & box;
        if (i == index || overlap.isEmpty() ||
            overlap.height() < 0.5 * std::min(box.height(), boxes[i].height()))
            continue;
        if (boxes[i].center().x() > box.center().x())
            own.setRight(std::min(own.right(), (overlap.left() + overlap.right()) / 2));
        else
            own.setLeft(std::max(own.left(), (overlap.left() + overlap.right()) / 2 + 1));
    }
    return own;
}

Line cutLine(const cv::Mat& bgr, const QRect& box, const QRect& own, int width)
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
    clearFrames(crop, cv::Rect(box.x() - grown.x(), box.y() - grown.y(), box.width(), box.height()),
                line.ground);
    cv::resize(crop, line.pixels, cv::Size(width, kLineHeight), 0, 0, cv::INTER_LINEAR);
    cv::resize(crop, line.sharp, cv::Size(width, kLineHeight), 0, 0, cv::INTER_NEAREST);
    line.bitmap = drawnUnsmoothed(crop, line.ground);
    line.grown = grown;
    line.glyphs = glyphLineOf(bgr, box, own, line.ground);
    return line;
}

// The text of a line read by its glyphs (`glyphLineOf`). Where a cell's ink is no glyph of its
// face, the characters the recognizer read there stand (a run of such cells may hold one wide
// character), or else its likeliest character over them, or else a space; `columnOf` maps a
// column of the picture to the line's ink.
template <typename ColumnOf>
QString glyphText(const GlyphLine& line, const std::vector<Glyph>& glyphs, double stepWidth,
                  const ColumnOf& columnOf, const LikeliestCharacter& likeliest)
{
    constexpr double kLeastForUnmatched = 0.1;
    QString text;
    for (std::size_t i = 0; i < line.cells.size();) {
        if (!line.cells[i].text.isEmpty()) {
            text += line.cells[i++].text;
            continue;
        }
        std::size_t end = i;
        while (end < line.cells.size() && line.cells[end].text.isEmpty())
            ++end;
        const double from = columnOf(line.cells[i].left),
                     to = columnOf(line.cells[end - 1].left + line.pitch);
        QString read;
        for (const Glyph& glyph : glyphs) {
            const double middle = (glyph.first + glyph.last + 1) * stepWidth / 2;
            if (glyph.text != u" " && middle >= from && middle < to)
                read += glyph.text;
        }
        if (read.isEmpty())
            read = likeliest(from, to, QString(), kLeastForUnmatched);
        // Ink that is no character (a button's outline) parts what stands on either side.
        text += read.isEmpty() ? QStringLiteral(" ") : read;
        i = end;
    }
    return text.simplified();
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
        lines.push_back(cutLine(bgr, boxes[place.line], ownColumns(boxes, place.line), place.width));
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
        std::vector<Glyph> glyphs = decode(out, from, to, keys, logits, r.confidence);
        withLatinStrokes(glyphs);
        // Glyph steps count from `from`, the picture of the line from place.left.
        const int offset = place.left - int(from * stepWidth);
        const auto shiftedOf = [&](const cv::Mat& pixels) {
            cv::Mat shifted(kLineHeight, int((to - from) * stepWidth), CV_8UC3, lines[k].ground);
            const int width = std::min(place.width, shifted.cols - offset);
            pixels.colRange(0, width).copyTo(shifted.colRange(offset, offset + width));
            return shifted;
        };
        if (const std::optional<GlyphLine>& read = lines[k].glyphs) {
            const double scale = double(place.width) / lines[k].grown.width();
            const auto columnOf = [&](int x) { return offset + (x - lines[k].grown.left()) * scale; };
            const LineSteps lineSteps{out, from, to, keys, logits};
            r.text = glyphText(*read, glyphs, stepWidth, columnOf, likeliestAt(lineSteps, stepWidth));
            // Every cell a glyph of the face: the recognizer's doubt (a brace alone) is no more.
            if (std::none_of(read->cells.begin(), read->cells.end(),
                             [](const GlyphCell& c) { return c.text.isEmpty(); }))
                r.confidence = 1;
            r.glyphs = read;
            continue;
        }
        const cv::Mat shifted = shiftedOf(lines[k].pixels);
        const cv::Mat ink = inkOf(shifted, lines[k].ground);
        const LineInk line =
            lineInkOf(ink, inkOf(shiftedOf(lines[k].sharp), lines[k].ground), lines[k].bitmap);
        const SpacedLine spaced = spacedText(inkCheckedGlyphs(glyphs, line, stepWidth), ink, line, stepWidth,
                                             {out, from, to, keys, logits});
        r.text = withThousandsCommas(withChinesePunctuation(spaced.text));
        if (spaced.monospaced)
            r.text = withTerminalFigures(r.text);
    }
}

} // namespace kelvaro::paddle
