#include "ocrpaddle/readcharacters.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <tuple>

namespace kelvaro::ocr {

namespace {

// A monospaced grid is looked for in lines of at least this many characters: fewer fit one by
// chance.
constexpr int kFewest = 8;
// At least this share of a monospaced line's characters stand apart (proportional letters of small
// text run together into words).
constexpr double kApart = 0.6;
// One blank in this many may hold no cell's edge (two letters whose smoothing meets).
constexpr int kBlanksPerMiss = 12;
// The pitches tried step by this share of a pitch (at least kLeastPitchStep pixels), the origins
// by a quarter of a pixel.
constexpr double kPitchSteps = 500, kLeastPitchStep = 0.02, kOriginStep = 0.25;
// Characters are drawn at whole pixels of the screen, a fraction of a cell off its edges, and
// antialiasing can reach over them: this share of a cell.
constexpr double kEdgeSlack = 0.1;
// The inked cells may differ from the characters by one in this many (at least one).
constexpr int kCellsPerMiscount = 25;
// Proportional letters that happen to fit a grid sit anywhere in their cells (a tenth of a cell or
// more off their middles on average); a terminal's, within a few hundredths.
constexpr double kMostOffCentre = 0.06;
// A space is a blank wider than this many text heights: between letters, between Chinese
// characters (which stand further apart), between a Chinese character and a letter or digit
// (hardly any blank without a space), and after a comma or full stop in a figure or a closing mark
// after a letter (narrow marks that leave a blank of their own: "1,150.00", "full).").
constexpr double kLatinGap = 0.25, kHanGap = 0.31, kScriptGap = 0.15, kFigureGap = 0.45;
// The median blank between letters of unspaced text is about kUsualLetterBlank text heights
// wide, below kLetterSpaced; wider, in a line of at least kFewestLetterPairs pairs of letters, the
// letters are spaced by the difference.
constexpr double kUsualLetterBlank = 0.08, kLetterSpaced = 0.15;
constexpr std::size_t kFewestLetterPairs = 4;
// A full-width bracket after a Chinese character stands at least this many text heights from it.
constexpr double kWideBracketBlank = 0.3;

// Whether the ink of a line of `characters` lies in cells of one pitch, and which: in a terminal every
// character takes a cell of the same width, its ink inside it, so each blank between two inks
// holds a cell's edge, and the cells with ink are as many as the characters. Narrow characters (-, ., r, l,
// i) leave blanks there as wide as a space in proportional text, so its spaces are blank cells instead. A
// line of proportional letters whose blanks all hold an edge of one grid and whose cells match its count is
// rare beyond a few letters; lines shorter than that, and lines with Chinese (two cells a character), keep
// the gap rule.
std::optional<Grid> monospacedGrid(const std::vector<bool>& blankColumn,
                                   const std::vector<ReadCharacter>& characters)
{
    int cellsExpected = 0;
    for (const ReadCharacter& ch : characters) {
        if (isHan(ch.text) || isWideMark(ch.text))
            return std::nullopt;
        if (ch.text != u" ")
            ++cellsExpected;
    }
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
    if (double(inks.size()) < kApart * cellsExpected)
        return std::nullopt;
    const double span = inks.back().to - inks.front().from + 1;
    const double least = span / (2.0 * cellsExpected + 2), most = span / (cellsExpected - 1.0);
    const int allowedMisses = int(blanks.size()) / kBlanksPerMiss;
    std::optional<Grid> best;
    int bestMisses = 0, bestOff = 0;
    double bestOffCentre = 0;
    for (double pitch = least; pitch <= most; pitch += std::max(kLeastPitchStep, pitch / kPitchSteps)) {
        for (double origin = inks.front().from - pitch; origin < inks.front().from; origin += kOriginStep) {
            const double slack = kEdgeSlack * pitch;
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
            if (off > std::max(1, cellsExpected / kCellsPerMiscount) || offCentre > kMostOffCentre)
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
std::optional<std::vector<CellCharacter>> cellCharacters(std::vector<ReadCharacter> characters,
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
    const auto centre = [&](const ReadCharacter& ch) { return (ch.first + ch.last + 1) * stepWidth / 2; };
    if (characters.size() > cells.size()) {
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
        for (std::size_t k = 0; k < characters.size();) {
            const std::size_t word = wordOf(centre(characters[k]));
            std::size_t end = k;
            while (end + 1 < characters.size() && wordOf(centre(characters[end + 1])) == word)
                ++end;
            // The two read closest together in a word with more placed than cells share a cell.
            while (end - k + 1 > words[word].cells) {
                std::size_t closest = k;
                for (std::size_t i = k + 1; i < end; ++i) {
                    if (centre(characters[i + 1]) - centre(characters[i]) <
                        centre(characters[closest + 1]) - centre(characters[closest]))
                        closest = i;
                }
                characters[closest] = {QString(), characters[closest].first, characters[closest + 1].last};
                characters.erase(characters.begin() + std::ptrdiff_t(closest) + 1);
                --end;
            }
            k = end + 1;
        }
    }
    const std::size_t n = characters.size(), m = cells.size();
    if (n == 0 || n > m)
        return std::nullopt;
    const auto cellCentre = [&](int c) { return grid.origin + (c + 0.5) * grid.pitch; };
    // cost[k][j]: the least sum of distances with characters 0..k in cells among 0..j, character k in j or
    // before.
    constexpr double kFar = 1e18;
    std::vector<double> cost(n * m, kFar);
    const auto at = [&](std::size_t k, std::size_t j) -> double& { return cost[k * m + j]; };
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = k; j + (n - k) <= m; ++j) {
            const double here =
                std::abs(centre(characters[k]) - cellCentre(cells[j])) + (k == 0   ? 0
                                                                          : j == 0 ? kFar
                                                                                   : at(k - 1, j - 1));
            at(k, j) = std::min(here, j > k ? at(k, j - 1) : kFar);
        }
    }
    // Back from the last character: character k sits in the last cell where taking it was the best.
    std::vector<std::size_t> place(n);
    std::size_t j = m - 1;
    for (std::size_t k = n; k-- > 0;) {
        while (j > k && at(k, j) == at(k, j - 1))
            --j;
        place[k] = j;
        if (j > 0)
            --j;
    }
    std::vector<CellCharacter> placed;
    const auto repeats = [&](std::size_t k, int c) {
        const double x = cellCentre(c);
        return characters[k].first * stepWidth <= x && x <= (characters[k].last + 1) * stepWidth;
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) {
            // The inked cells no character took between the two.
            // Between two of one character with no blank cell, the cells left are more of it.
            const bool run = characters[k - 1].text == characters[k].text &&
                             cells[place[k]] - cells[place[k - 1]] == int(place[k] - place[k - 1]);
            for (std::size_t i = place[k - 1] + 1; i < place[k]; ++i) {
                if (run || repeats(k - 1, cells[i]))
                    placed.push_back({characters[k - 1].text, cells[i]});
                else if (repeats(k, cells[i]))
                    placed.push_back({characters[k].text, cells[i]});
                else
                    placed.push_back({QString(), cells[i]});
            }
        }
        placed.push_back({characters[k].text, cells[place[k]]});
    }
    return placed;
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

} // namespace

SpacedLine spacedText(const std::vector<ReadCharacter>& characters, const cv::Mat& ink, const LineInk& line,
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
            if (mostInk > 0 && rowInk[std::size_t(y)] >= kBodyInk * mostInk)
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
    if (const std::optional<Grid> grid = monospacedGrid(cellBlank, characters)) {
        // In a monospaced line the cells decide every space, the recognizer's own too ("fai led").
        std::vector<ReadCharacter> unspaced;
        std::copy_if(characters.begin(), characters.end(), std::back_inserter(unspaced),
                     [](const ReadCharacter& ch) { return ch.text != u" "; });
        if (std::optional<std::vector<CellCharacter>> cells =
                cellCharacters(unspaced, cellBlank, *grid, stepWidth)) {
            cv::Mat cellInk = ink;
            if (line.bitmap) {
                cellInk = cv::Mat::zeros(ink.size(), CV_8UC1);
                const cv::Range own(line.ownTop, line.ownBottom + 1);
                line.sharp.rowRange(own).copyTo(cellInk.rowRange(own));
            }
            settleCells(*cells, cellInk, *grid, likeliestAt(steps, stepWidth));
            return {cellText(*cells).simplified(), true, {}};
        }
    }
    // Chinese characters stand further apart than letters; between a Chinese character and a
    // letter or digit there is hardly any blank without a space. A comma or full stop between
    // digits is narrow and leaves a blank after it inside a figure ("1,150.00"); a space after
    // it adds a whole space's width ("in 2019, 300").
    const auto isDigit = [&](std::size_t i) {
        return characters[i].text.size() == 1 && characters[i].text[0].isDigit();
    };
    // The longest blank between the middles of characters a and b; between two that are not
    // Chinese, above the baseline.
    const auto blankBetween = [&](std::size_t a, std::size_t b) {
        const int from = int((characters[a].first + characters[a].last + 1) * stepWidth / 2);
        const int to =
            std::min(ink.cols, int((characters[b].first + characters[b].last + 1) * stepWidth / 2));
        // An underscore lies wholly under the baseline: above it, it leaves a blank of its own
        // width ("invoice _0417").
        const bool aboveBaseline = !isHan(characters[a].text) && !isHan(characters[b].text) &&
                                   characters[a].text != u"_" && characters[b].text != u"_";
        int run = 0, longest = 0;
        for (int x = std::max(0, from); x < to; ++x) {
            run = (aboveBaseline ? blankAboveBaseline : blankColumn)[std::size_t(x)] ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    // Letter-spacing (a title, a button's caps) parts every character by that much besides its own
    // blanks: a space there is that much wider, and a blank as wide as the spacing is none, the
    // recognizer's own spaces between letters too ("H e ll o"). Its letters tell how much.
    const auto isLetter = [&](std::size_t i) {
        const QString& t = characters[i].text;
        return t.size() == 1 && t[0].unicode() < 0x80 && t[0].isLetterOrNumber();
    };
    std::vector<int> letterBlanks;
    for (std::size_t i = 1; i < characters.size(); ++i) {
        if (isLetter(i - 1) && isLetter(i))
            letterBlanks.push_back(blankBetween(i - 1, i));
    }
    double spacing = 0;
    if (letterBlanks.size() >= kFewestLetterPairs) {
        const auto middle = letterBlanks.begin() + std::ptrdiff_t(letterBlanks.size() / 2);
        std::nth_element(letterBlanks.begin(), middle, letterBlanks.end());
        if (*middle >= kLetterSpaced * height)
            spacing = *middle - kUsualLetterBlank * height;
    }
    // A bracket that opens after a Chinese character with hardly a blank between them is drawn
    // half-width: a full-width one stands in the right half of its em.
    std::vector<bool> narrowOpenings;
    for (std::size_t i = 0, previous = 0; i < characters.size(); ++i) {
        if (characters[i].text == u"(") {
            narrowOpenings.push_back(i > 0 && isHan(characters[previous].text) &&
                                     blankBetween(previous, i) < kWideBracketBlank * height);
        }
        if (characters[i].text != u" ")
            previous = i;
    }
    QString text;
    bool delayed = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (spacing > 0 && characters[i].text == u" " && i > 0 && i + 1 < characters.size() &&
            isLetter(i - 1) && isLetter(i + 1) && blankBetween(i - 1, i + 1) < kLatinGap * height + spacing)
            continue;
        if (i > 0 && characters[i].text != u" " && characters[i - 1].text != u" " &&
            !isWideMark(characters[i].text) && !isWideMark(characters[i - 1].text)) {
            const bool before = isHan(characters[i - 1].text);
            const bool latin = !before && !isHan(characters[i].text);
            const int longest = blankBetween(i - 1, i);
            // A mark that closes a clause keeps to a Chinese character before it as another
            // Chinese character would: the blank between them is the character's own.
            const bool after = isHan(characters[i].text) || (before && isClosingMark(characters[i].text));
            const bool inFigure = i >= 2 && isDigit(i) && isDigit(i - 2) &&
                                  (characters[i - 1].text == u"," || characters[i - 1].text == u".");
            // A closing mark after a letter stands in its own side bearings, wide in a
            // monospaced font's cell ("full)." was read "full ) ."): a space needs more blank.
            const bool closing = latin && isClosingMark(characters[i].text);
            const double gap = inFigure || closing ? kFigureGap
                               : before && after   ? kHanGap
                               : before != after   ? kScriptGap
                                                   : kLatinGap;
            if (longest >= gap * height + spacing) {
                // CTC needs a blank step between two equal characters, so the second of a
                // pair ("ll") is often read after the gap that follows it.
                if (characters[i].text == characters[i - 1].text)
                    delayed = true;
                else
                    text += u' ';
            }
        }
        text += characters[i].text;
        if (delayed && characters[i].text == characters[i - 1].text) {
            text += u' ';
            delayed = false;
        }
    }
    return {text.simplified(), false, narrowOpenings};
}

} // namespace kelvaro::ocr
