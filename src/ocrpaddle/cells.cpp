#include "ocrpaddle/cells.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvaro::ocr {

namespace {

// The ink of one cell: its columns [left, right] and rows [top, bottom]; none in a blank cell.
struct CellInk {
    int left = 0, right = -1, top = 0, bottom = -1;
    bool blank() const { return bottom < top; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// A cell's own columns: a twentieth of a cell in from each edge, where a neighbour's antialiasing
// may reach.
std::pair<int, int> cellColumns(const cv::Mat& ink, const Grid& grid, int cell)
{
    const int from = std::max(0, int(std::ceil(grid.origin + (cell + 0.05) * grid.pitch)));
    const int to = std::min(ink.cols, int(std::floor(grid.origin + (cell + 0.95) * grid.pitch)) + 1);
    return {from, to};
}

CellInk cellInk(const cv::Mat& ink, const Grid& grid, int cell)
{
    const auto [from, to] = cellColumns(ink, grid, cell);
    CellInk found;
    found.left = to;
    found.top = ink.rows;
    for (int y = 0; y < ink.rows; ++y) {
        const uchar* row = ink.ptr<uchar>(y);
        for (int x = from; x < to; ++x) {
            if (row[x]) {
                found.top = std::min(found.top, y);
                found.bottom = y;
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
            }
        }
    }
    return found;
}

std::optional<double> median(std::vector<int> values)
{
    // One letter alone may be misread; two agree on a line's height.
    if (values.size() < 2)
        return std::nullopt;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The line's heights in rows of its ink, from the characters read that no rule here changes: the
// baseline (the bottom of letters and figures without descenders), the top of the lowercase
// letters without ascenders and the top of capitals, figures and ascenders.
struct LineHeights {
    double baseline = 0;
    std::optional<double> xLine, tallLine;
    double xHeight = 0;
};

std::optional<LineHeights> lineHeights(const std::vector<CellCharacter>& characters,
                                       const std::vector<CellInk>& inks)
{
    static const QString flat = QStringLiteral("abcdehikmnrtuvwxzABCDEFGHKMNPRTUVWXYZ23456789");
    static const QString low = QStringLiteral("acemnruvwxz");
    static const QString tall = QStringLiteral("ABCDEFGHKMNPRTUVWXYZ23456789bdhk");
    std::vector<int> bottoms, lowTops, tallTops;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const QString& text = characters[i].text;
        if (text.size() != 1 || inks[i].blank())
            continue;
        if (flat.contains(text))
            bottoms.push_back(inks[i].bottom);
        if (low.contains(text))
            lowTops.push_back(inks[i].top);
        if (tall.contains(text))
            tallTops.push_back(inks[i].top);
    }
    const std::optional<double> baseline = median(bottoms);
    if (!baseline)
        return std::nullopt;
    LineHeights heights;
    heights.baseline = *baseline;
    heights.xLine = median(lowTops);
    heights.tallLine = median(tallTops);
    if (heights.xLine)
        heights.xHeight = heights.baseline - *heights.xLine;
    else if (heights.tallLine)
        heights.xHeight = 0.7 * (heights.baseline - *heights.tallLine); // about a capital's
    if (heights.xHeight < 3)
        return std::nullopt;
    return heights;
}

// Whether ink of the cell reaches below the baseline as a descender does (round letters overshoot
// it by a little).
bool descends(const CellInk& ink, const LineHeights& heights)
{
    return ink.bottom > heights.baseline + 0.15 * heights.xHeight;
}

// Whether a ring stands higher than the lowercase letters.
bool tall(const CellInk& ink, const LineHeights& heights)
{
    if (heights.xLine && heights.tallLine)
        return ink.top < (*heights.xLine + *heights.tallLine) / 2;
    // A lowercase o is at most four fifths of a capital's height, a capital at least 1.2 times
    // the lowercase letters'.
    if (heights.tallLine)
        return heights.baseline - ink.top > 0.9 * (heights.baseline - *heights.tallLine);
    return heights.baseline - ink.top > 1.15 * heights.xHeight;
}

// The middle of a ring between its sides, from its top and bottom arcs, which a neighbour's
// antialiasing does not reach (it may thicken a side).
double ringCentre(const cv::Mat& ink, const CellInk& ring)
{
    const auto arc = [&](int y) {
        const uchar* row = ink.ptr<uchar>(y);
        int first = ring.right, last = ring.left;
        for (int x = ring.left; x <= ring.right; ++x) {
            if (row[x]) {
                first = std::min(first, x);
                last = x;
            }
        }
        return (first + last) / 2.0;
    };
    return (arc(ring.top) + arc(ring.bottom)) / 2;
}

// Whether a character's ink stands in the middle of its cell, as a monospaced font draws it: a
// line of proportional figures that met the grid (a table's dates) has cells across two.
bool centred(double middle, const Grid& grid, int cell)
{
    return std::abs(middle - (grid.origin + (cell + 0.5) * grid.pitch)) <= 0.15 * grid.pitch;
}

// Whether a ring holds ink in its middle, a quarter of the way to its left side each way, over
// its middle third of rows: a zero's dot or slash; an O is hollow.
bool marked(const cv::Mat& ink, const CellInk& ring)
{
    const double centre = ringCentre(ink, ring);
    const int top = ring.top + int(std::ceil(ring.height() / 3.0));
    const int bottom = ring.bottom - int(std::ceil(ring.height() / 3.0));
    int leftmost = ring.right;
    for (int y = top; y <= bottom; ++y) {
        const uchar* row = ink.ptr<uchar>(y);
        for (int x = ring.left; x < leftmost; ++x) {
            if (row[x]) {
                leftmost = x;
                break;
            }
        }
    }
    const double reach = (centre - leftmost) / 4;
    int count = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = int(std::ceil(centre - reach)); x <= int(std::floor(centre + reach)); ++x)
            count += ink.at<uchar>(y, x) ? 1 : 0;
    }
    return count >= 2;
}

// Whether an L's foot reaches as far as an L's: from its stem nearly half a cell to the right. An
// l's tail (DejaVu or Noto Sans Mono) or foot (Liberation Mono) reaches about half as far.
bool longFoot(const cv::Mat& ink, const CellInk& stroke, const Grid& grid, int cell)
{
    const auto [from, to] = cellColumns(ink, grid, cell);
    // The first run of ink of a row: where it begins and ends.
    const auto firstRun = [&](int y) {
        const uchar* row = ink.ptr<uchar>(y);
        for (int x = from; x < to; ++x) {
            if (row[x]) {
                int end = x;
                while (end + 1 < to && row[end + 1])
                    ++end;
                return std::pair(x, end);
            }
        }
        return std::pair(-1, -1);
    };
    std::vector<int> stemEnds;
    for (int y = stroke.top + stroke.height() * 3 / 10; y <= stroke.bottom - stroke.height() * 4 / 10; ++y) {
        if (const int end = firstRun(y).second; end >= 0)
            stemEnds.push_back(end);
    }
    const std::optional<double> stemEnd = median(stemEnds);
    if (!stemEnd)
        return true;
    int footEnd = -1;
    for (int y = stroke.bottom - stroke.height() / 4; y <= stroke.bottom; ++y)
        footEnd = std::max(footEnd, firstRun(y).second);
    return footEnd - *stemEnd >= 0.45 * grid.pitch;
}

} // namespace

void settleCells(std::vector<CellCharacter>& characters, const cv::Mat& ink, const Grid& grid,
                 const LikeliestCharacter& likeliest)
{
    const auto columns = [&](int cell) {
        return std::pair(grid.origin + cell * grid.pitch, grid.origin + (cell + 1) * grid.pitch);
    };
    // Every cell with ink holds a character: one CTC left out (a repeat without a blank step
    // between, a faint "~") is the recognizer's likeliest there.
    constexpr double kLeastForUntaken = 0.1;
    for (CellCharacter& c : characters) {
        if (c.text.isEmpty()) {
            const auto [from, to] = columns(c.cell);
            c.text = likeliest(from, to, QString(), kLeastForUntaken);
        }
    }
    std::vector<CellInk> inks;
    inks.reserve(characters.size());
    for (const CellCharacter& c : characters)
        inks.push_back(cellInk(ink, grid, c.cell));
    const std::optional<LineHeights> heights = lineHeights(characters, inks);
    if (!heights)
        return;
    static const QString rings = QStringLiteral("oO0"), strokes = QStringLiteral("lI1L"),
                         esses = QStringLiteral("sS");
    // Whether the font marks its zeros: a tall ring of the line with a dot or slash.
    bool marksZeros = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const CellInk& in = inks[i];
        if (characters[i].text.size() == 1 && rings.contains(characters[i].text) && !in.blank() &&
            centred(ringCentre(ink, in), grid, characters[i].cell) && tall(in, *heights) && marked(ink, in))
            marksZeros = true;
    }
    for (std::size_t i = 0; i < characters.size(); ++i) {
        QString& text = characters[i].text;
        const CellInk& in = inks[i];
        if (text.size() != 1 || in.blank())
            continue;
        const int cell = characters[i].cell;
        if (rings.contains(text)) {
            if (!centred(ringCentre(ink, in), grid, cell))
                continue;
            if (!tall(in, *heights)) {
                text = QStringLiteral("o");
            } else if (marked(ink, in)) {
                text = QStringLiteral("0");
            } else if (marksZeros) {
                text = QStringLiteral("O");
            } else if (text == u"o") {
                const auto [from, to] = columns(cell);
                const QString likelier = likeliest(from, to, QStringLiteral("O0"), 0);
                text = likelier.isEmpty() ? QStringLiteral("O") : likelier;
            }
        } else if (text == u"e") {
            // A zero's dot or slash can pass for an e's bar; an e is no taller than the lowercase letters.
            if (centred(ringCentre(ink, in), grid, cell) && tall(in, *heights) && marked(ink, in))
                text = QStringLiteral("0");
        } else if (!centred((in.left + in.right) / 2.0, grid, cell)) {
            continue;
        } else if (strokes.contains(text)) {
            if (descends(in, *heights) && in.width() <= 0.4 * grid.pitch)
                text = QStringLiteral("|");
            else if (text == u"L" && !longFoot(ink, in, grid, cell))
                text = QStringLiteral("l");
        } else if (esses.contains(text) && descends(in, *heights)) {
            text = QStringLiteral("$");
        }
    }
}

} // namespace kelvaro::ocr
