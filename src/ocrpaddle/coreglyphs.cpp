#include "ocrpaddle/coreglyphs.h"

#include "ocrpaddle/corefaces.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace kelvaro::ocr {

namespace {

// A pixel is ink where a channel lies this far from the ground: a bitmap face has no shades
// between, and a colour this close to the ground shows no glyph.
constexpr int kInkDistance = 32;

// Where the cells of the line lie and how many of them a face's glyphs fill, and how many of
// those its own weight's glyphs do.
struct Placing {
    const Face* face = nullptr;
    int top = 0, phase = 0, matched = 0, unmatched = 0, own = 0;

    // Of two faces that match alike, two weights of one, the line's is the one whose own glyphs
    // match more: the rows around it are read in that one (a medium face's overstruck underscore
    // is a frame's rule above a bold line).
    bool betterThan(const Placing& other) const
    {
        return std::tie(matched, other.unmatched, own) > std::tie(other.matched, unmatched, other.own);
    }
};

// The ink of `area` of `bgr`, 1 where a pixel is ink, 0 where it is ground or beyond the picture.
cv::Mat inkOfArea(const cv::Mat& bgr, const QRect& area, const cv::Scalar& ground)
{
    const QRect inside = area & QRect(0, 0, bgr.cols, bgr.rows);
    cv::Mat ink = cv::Mat::zeros(area.height(), area.width(), CV_8UC1);
    const int channels = bgr.channels();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uchar* pixel = bgr.ptr<uchar>(y) + std::ptrdiff_t(inside.left()) * channels;
        uchar* out = ink.ptr<uchar>(y - area.top()) + (inside.left() - area.left());
        for (int x = inside.left(); x <= inside.right(); ++x, pixel += channels, ++out) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(pixel[c] - int(ground[c])) > kInkDistance)
                    *out = 1;
            }
        }
    }
    return ink;
}

// The columns of the rows [top, top + height) of `ink`, one bit a row.
void columnsOf(const cv::Mat& ink, int top, int height, std::vector<Column>& columns)
{
    columns.assign(std::size_t(ink.cols), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* row = ink.ptr<uchar>(top + y);
        for (int x = 0; x < ink.cols; ++x)
            columns[std::size_t(x)] |= Column(row[x]) << y;
    }
}

bool blank(std::u32string_view cell)
{
    return std::all_of(cell.begin(), cell.end(), [](Column column) { return column == 0; });
}

// The first and last inked columns of a cell that is not blank, from its left.
std::pair<int, int> inkSpan(std::u32string_view cell)
{
    const auto first = std::find_if(cell.begin(), cell.end(), [](Column column) { return column != 0; });
    const auto last = std::find_if(cell.rbegin(), cell.rend(), [](Column column) { return column != 0; });
    return {int(first - cell.begin()), int(cell.size()) - 1 - int(last - cell.rbegin())};
}

// A pixel's colour as one number.
std::uint32_t colourOf(const uchar* pixel)
{
    return std::uint32_t(pixel[0]) | std::uint32_t(pixel[1]) << 8 | std::uint32_t(pixel[2]) << 16;
}

// The character of the cell at (`left`, `top`) of `bgr` drawn in colours of its own (a cursor's
// block, a selection): its commonest colour is its ground, its other pixels its glyph. A cell
// of one colour is a space.
std::optional<QChar> readInOwnColours(const cv::Mat& bgr, int left, int top, const Face& face)
{
    if (left < 0 || top < 0 || left + face.width > bgr.cols || top + face.height() > bgr.rows)
        return std::nullopt;
    const int channels = bgr.channels();
    const auto colourAt = [&](int x, int y) {
        return colourOf(bgr.ptr<uchar>(top + y) + std::ptrdiff_t(left + x) * channels);
    };
    const std::uint32_t ground = commonestColour(bgr, QRect(left, top, face.width, face.height()));
    std::u32string cell(std::size_t(face.width), 0);
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width; ++x) {
            if (colourAt(x, y) != ground)
                cell[std::size_t(x)] |= Column(1) << y;
        }
    }
    return blank(cell) ? std::optional(QChar(u' ')) : face.characterOf(cell);
}

// Whether the ink of `cell`, `ink`'s columns from `x` on in its rows from `inkTop` on, is no
// character: a stipple (a scroll bar's thumb: pixels that touch only at their corners), or a thin
// stroke through the cell from above it to below it (a frame's side, an oval button's end).
bool noCharacter(std::u32string_view cell, const cv::Mat& ink, int inkTop, int x, int height)
{
    const int width = int(cell.size());
    const auto at = [&](int k, int y) {
        return k >= 0 && k < width && y >= 0 && y < height && (cell[std::size_t(k)] >> y & 1) != 0;
    };
    int bits = 0, lone = 0;
    for (int k = 0; k < width; ++k) {
        for (int y = 0; y < height; ++y) {
            if (!at(k, y))
                continue;
            ++bits;
            if (!at(k - 1, y) && !at(k + 1, y) && !at(k, y - 1) && !at(k, y + 1))
                ++lone;
        }
    }
    if (bits >= 6 && 5 * lone >= 4 * bits)
        return true;
    if (inkTop < 1 || inkTop + height >= ink.rows)
        return false;
    for (int y = 0; y < height; ++y) {
        int inked = 0;
        for (int k = 0; k < width; ++k)
            inked += at(k, y) ? 1 : 0;
        if (inked < 1 || inked > 2)
            return false;
    }
    const auto inkedBeside = [&](int row) {
        for (int k = std::max(0, x - 1); k <= std::min(ink.cols - 1, x + width); ++k) {
            if (ink.at<uchar>(row, k) != 0)
                return true;
        }
        return false;
    };
    return inkedBeside(inkTop - 1) && inkedBeside(inkTop + height);
}

// The cells of `face` on the grid of `phase` in `columns` (the rows from `top` of the picture
// `bgr`, its columns from `left` on; those of `ink` from its row `inkTop`) with ink in the
// columns [from, to], read. A cell whose ink is no character is blank.
std::vector<GlyphCell> cellsOf(const cv::Mat& bgr, const cv::Mat& ink, int inkTop,
                               const std::vector<Column>& columns, const Face& face, int phase, int from,
                               int to, int left, int top)
{
    std::vector<GlyphCell> cells;
    std::u32string reversed;
    for (int x = phase; x + face.width <= int(columns.size()); x += face.width) {
        const std::u32string_view cell(columns.data() + x, std::size_t(face.width));
        if (blank(cell)) {
            if (!cells.empty())
                cells.push_back({x + left, 0, -1, QStringLiteral(" ")});
            continue;
        }
        const auto [inkLeft, inkRight] = inkSpan(cell);
        if (x + inkRight < from || x + inkLeft > to)
            continue;
        std::optional<QChar> character = face.read(cell, reversed);
        // A cell all ink, or ink of no glyph, may be a glyph on a block of a third colour.
        if (!character || *character == u' ') {
            if (const std::optional<QChar> own = readInOwnColours(bgr, x + left, top, face))
                character = own;
        }
        if (!character && face.punctuation)
            character = face.punctuation->characterOf(cell);
        if (!character && noCharacter(cell, ink, inkTop, x, face.height())) {
            if (!cells.empty())
                cells.push_back({x + left, 0, -1, QStringLiteral(" ")});
            continue;
        }
        cells.push_back({x + left, inkLeft, inkRight,
                         character && !character->isNull() ? QString(*character) : QString()});
    }
    while (!cells.empty() && cells.back().text == u" ")
        cells.pop_back();
    return cells;
}

// Whether the pixels of `area` of `bgr` have a few colours only, as a bitmap face's text among a
// toolkit's flat colours (a frame, a cursor, a scroll bar) has; smoothed text blends its ink into
// the ground in many.
bool fewColours(const cv::Mat& bgr, const QRect& area)
{
    constexpr std::size_t kMostColours = 8;
    const QRect inside = area & QRect(0, 0, bgr.cols, bgr.rows);
    const int channels = bgr.channels();
    std::vector<std::uint32_t> seen;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uchar* pixel = bgr.ptr<uchar>(y) + std::ptrdiff_t(inside.left()) * channels;
        for (int x = inside.left(); x <= inside.right(); ++x, pixel += channels) {
            const std::uint32_t colour = colourOf(pixel);
            if (std::find(seen.begin(), seen.end(), colour) != seen.end())
                continue;
            if (seen.size() == kMostColours)
                return false;
            seen.push_back(colour);
        }
    }
    return true;
}

} // namespace

bool everyCellRead(const GlyphLine& line)
{
    return !line.cells.empty() && std::none_of(line.cells.begin(), line.cells.end(),
                                               [](const GlyphCell& c) { return c.text.isEmpty(); });
}

std::optional<GlyphLine> glyphLineOf(const cv::Mat& bgr, const QRect& detected, const QRect& box,
                                     const cv::Scalar& ground)
{
    // The faces load only once a line in few colours is met.
    if (box.isEmpty() || !fewColours(bgr, box))
        return std::nullopt;
    const std::vector<Face>& faces = coreFaces();
    if (faces.empty())
        return std::nullopt;
    // The box and a line's height around it, outside the picture blank.
    const int margin = box.height();
    const QRect area = box.marginsAdded(QMargins(margin, margin, margin, margin));
    const cv::Mat ink = inkOfArea(bgr, area, ground);
    const int boxLeft = box.left() - area.left(), boxRight = box.right() - area.left();
    const int boxMiddle = box.center().y() - area.top();
    // The first cell of a placing whose middle lies in the box.
    const auto firstCell = [&](int phase, int width) {
        int x = phase;
        while (2 * x + width <= 2 * boxLeft)
            x += width;
        return x;
    };
    std::vector<Column> codes(std::size_t(ink.cols));
    std::u32string reversed;
    Placing best;
    for (std::size_t group = 0; group < faces.size();) {
        std::size_t end = group;
        while (end < faces.size() && faces[end].ascent == faces[group].ascent &&
               faces[end].descent == faces[group].descent)
            ++end;
        const int height = faces[group].height();
        // A detector's box holds a line's ink, a little more or less than its face's cells.
        if (height < 0.5 * box.height() || height > 1.8 * box.height() + 2) {
            group = end;
            continue;
        }
        for (int top = std::max(0, boxMiddle - height + 1); top <= std::min(ink.rows - height, boxMiddle);
             ++top) {
            columnsOf(ink, top, height, codes);
            for (std::size_t f = group; f < end; ++f) {
                const Face& face = faces[f];
                const int width = face.width;
                for (int phase = 0; phase < width; ++phase) {
                    Placing placing{&face, top, phase, 0, 0, 0};
                    for (int x = firstCell(phase, width);
                         x + width <= ink.cols && 2 * x + width <= 2 * boxRight + 1; x += width) {
                        const std::u32string_view cell(codes.data() + x, std::size_t(width));
                        if (blank(cell))
                            continue;
                        bool own = false;
                        if (face.read(cell, reversed, &own)) {
                            ++placing.matched;
                            placing.own += own ? 1 : 0;
                        } else if (++placing.unmatched >= 4 && placing.unmatched > placing.matched)
                            break; // not this face or not here
                    }
                    if (placing.betterThan(best))
                        best = placing;
                }
            }
        }
        group = end;
    }
    if (best.matched == 0)
        return std::nullopt;
    const Face& face = *best.face;
    columnsOf(ink, best.top, face.height(), codes);
    GlyphLine line{int(best.face - faces.data()),
                   area.top() + best.top,
                   face.width,
                   face.height(),
                   ground,
                   {},
                   nullptr,
                   0};
    return cellsOfTheBox(
        line, cellsOf(bgr, ink, best.top, codes, face, best.phase, 0, ink.cols - 1, area.left(), line.top),
        detected, box);
}

std::vector<std::pair<int, bool>> rowsOfGrid(const std::vector<int>& tops, int height, int mostBetween)
{
    int spacing = 0;
    for (std::size_t i = 1; i < tops.size(); ++i) {
        const int step = tops[i] - tops[i - 1];
        if (step >= height && (spacing == 0 || step < spacing))
            spacing = step;
    }
    std::vector<std::pair<int, bool>> rows;
    for (const int top : tops) {
        if (!rows.empty() && spacing > 0 && (top - rows.back().first) % spacing == 0 &&
            (top - rows.back().first) / spacing <= mostBetween) {
            for (int between = rows.back().first + spacing; between < top; between += spacing)
                rows.emplace_back(between, false);
        }
        rows.emplace_back(top, true);
    }
    if (spacing > 0 && !rows.empty()) {
        rows.insert(rows.begin(), {rows.front().first - spacing, false});
        rows.emplace_back(rows.back().first + spacing, false);
    }
    return rows;
}

std::uint32_t commonestColour(const cv::Mat& bgr, const QRect& cell)
{
    std::vector<std::pair<std::uint32_t, int>> counts;
    const int channels = bgr.channels();
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        const uchar* pixel = bgr.ptr<uchar>(y) + std::ptrdiff_t(cell.left()) * channels;
        for (int x = cell.left(); x <= cell.right(); ++x, pixel += channels) {
            const std::uint32_t colour = colourOf(pixel);
            const auto found =
                std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == colour; });
            if (found == counts.end())
                counts.emplace_back(colour, 1);
            else
                ++found->second;
        }
    }
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

std::optional<GlyphLine> cellsOfTheBox(GlyphLine line, const std::vector<GlyphCell>& around,
                                       const QRect& detected, const QRect& box)
{
    // The cells with ink in the box (the caller parts the boxes of a line's parts that overlap;
    // a comma between two was read twice), and whole words: a word cut by the box's edge is the
    // box's whole where its middle lies in the box, and where it lies beyond, the box's part of
    // it goes to the box that overlaps (else the word's first letter was read in both, "w world").
    // Whether a cell of a word (never blank) has ink in the box.
    const auto inTheBox = [&](const GlyphCell& cell) {
        return cell.left + cell.inkRight >= box.left() && cell.left + cell.inkLeft <= box.right();
    };
    std::size_t first = around.size(), last = 0; // of `around`, the cells kept
    for (std::size_t i = 0; i < around.size();) {
        if (around[i].text == u" ") {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < around.size() && around[end].text != u" ")
            ++end;
        // The word's cells in the box; beyond it, the glyphs along it.
        std::size_t from = i, to = end;
        while (from < to && !inTheBox(around[from]))
            ++from;
        while (to > from && !inTheBox(around[to - 1]))
            --to;
        if (from < to) {
            const int middle = (around[i].left + around[end - 1].left + line.pitch) / 2;
            const bool whole = middle >= box.left() && middle <= box.right() + 1;
            const bool shared = (middle < box.left() && box.left() > detected.left()) ||
                                (middle > box.right() && box.right() < detected.right());
            if (whole) {
                while (from > i && !around[from - 1].text.isEmpty())
                    --from;
                while (to < end && !around[to].text.isEmpty())
                    ++to;
            }
            if (!shared) {
                first = std::min(first, from);
                last = std::max(last, to);
            }
        }
        i = end;
    }
    if (first < last)
        line.cells.assign(around.begin() + std::ptrdiff_t(first), around.begin() + std::ptrdiff_t(last));
    // Every inked cell holds a glyph, or, in a longer line, nearly every one (a cursor, a
    // character beyond the face's); a cell or two at either end may hold a neighbour's ink (a
    // scroll bar, a frame).
    std::size_t head = 0, tail = line.cells.size();
    while (head < std::min<std::size_t>(tail, 2) && line.cells[head].text.isEmpty())
        ++head;
    while (tail > head && line.cells.size() - tail < 2 && line.cells[tail - 1].text.isEmpty())
        --tail;
    int matched = 0, unmatched = 0;
    for (std::size_t i = head; i < tail; ++i) {
        if (line.cells[i].text.isEmpty())
            ++unmatched;
        else if (line.cells[i].text != u" ")
            ++matched;
    }
    const int inked = matched + unmatched;
    if (matched == 0 || (unmatched > 0 && (inked < 5 || unmatched > 0.2 * inked)))
        return std::nullopt;
    return line;
}

std::vector<GlyphCell> cellsOfRow(const cv::Mat& bgr, const GlyphLine& like, int top, int from, int to)
{
    const Face& face = coreFaces()[std::size_t(like.face)];
    // The row and a pixel above and below it, a cell either side.
    const QRect area(from - face.width, top - 1, to - from + 1 + 2 * face.width, face.height() + 2);
    const cv::Mat ink = inkOfArea(bgr, area, like.ground);
    std::vector<Column> columns;
    columnsOf(ink, 1, face.height(), columns);
    const int grid = like.cells.empty() ? 0 : like.cells.front().left;
    const int phase = ((grid - area.left()) % face.width + face.width) % face.width;
    return cellsOf(bgr, ink, 1, columns, face, phase, from - area.left(), to - area.left(), area.left(), top);
}

std::vector<std::pair<QRect, QString>> missedGlyphLines(const cv::Mat& bgr,
                                                        const std::vector<std::pair<QRect, GlyphLine>>& lines,
                                                        const std::vector<QRect>& boxes)
{
    std::vector<std::pair<QRect, QString>> missed;
    if (lines.empty())
        return missed; // and the faces stay unloaded
    const std::vector<Face>& faces = coreFaces();
    const auto gridOf = [](const GlyphLine& line) {
        return line.cells.empty() ? 0 : ((line.cells.front().left % line.pitch) + line.pitch) % line.pitch;
    };
    // By face, grid and row.
    std::vector<const std::pair<QRect, GlyphLine>*> order;
    for (const auto& line : lines) {
        if (!line.second.cells.empty())
            order.push_back(&line);
    }
    std::sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        return std::tuple(a->second.face, gridOf(a->second), a->second.top) <
               std::tuple(b->second.face, gridOf(b->second), b->second.top);
    });
    constexpr int kMostLinesBetween = 8;
    std::vector<Column> columns;
    for (std::size_t group = 0; group < order.size();) {
        const GlyphLine& like = order[group]->second;
        const Face& face = faces[std::size_t(like.face)];
        std::size_t end = group;
        QRect extent;
        while (end < order.size() && order[end]->second.face == like.face &&
               gridOf(order[end]->second) == gridOf(like))
            extent |= order[end++]->first;
        // The rows: those of the lines, and between two lines a whole number of line spacings
        // apart (the least step between rows, a cell's height or more), those between.
        std::vector<int> tops;
        for (std::size_t i = group; i < end; ++i) {
            if (tops.empty() || tops.back() != order[i]->second.top)
                tops.push_back(order[i]->second.top);
        }
        const std::vector<std::pair<int, bool>> rows = rowsOfGrid(tops, like.height, kMostLinesBetween);
        // In each row, the runs of glyphs (a space between words at most) outside the boxes
        // found: a brace alone on its line, a word beside a scroll bar.
        for (const auto& [top, found] : rows) {
            // The row and a pixel above and below it.
            const QRect area(extent.left() - face.width, top - 1, extent.width() + 2 * face.width,
                             face.height() + 2);
            const cv::Mat ink = inkOfArea(bgr, area, like.ground);
            columnsOf(ink, 1, face.height(), columns);
            const int phase = ((gridOf(like) - area.left()) % face.width + face.width) % face.width;
            const std::vector<GlyphCell> cells = cellsOf(bgr, ink, 1, columns, face, phase, face.width,
                                                         face.width + extent.width() - 1, area.left(), top);
            // The cells of the words of the lines found in the row.
            std::vector<int> wordCells;
            for (std::size_t k = group; k < end; ++k) {
                for (const GlyphCell& c : order[k]->second.cells) {
                    if (order[k]->second.top == top && c.text != u" ")
                        wordCells.push_back(c.left);
                }
            }
            const auto taken = [&](const GlyphCell& cell) {
                const QRect rect(cell.left, top, face.width, face.height());
                return std::any_of(boxes.begin(), boxes.end(), [&](const QRect& box) {
                    return box.contains(rect.center().x(), box.center().y()) &&
                           (box & rect).height() * 2 > rect.height();
                });
            };
            for (std::size_t i = 0; i < cells.size();) {
                std::size_t runEnd = i;
                while (runEnd < cells.size() && !cells[runEnd].text.isEmpty() && !taken(cells[runEnd]) &&
                       !(cells[runEnd].text == u" " &&
                         (runEnd + 1 == cells.size() || cells[runEnd + 1].text == u" ")))
                    ++runEnd;
                QString text;
                for (std::size_t k = i; k < runEnd; ++k)
                    text += cells[k].text;
                text = text.simplified();
                // A single mark needs a row of its own or a word of a line found a space away (a
                // prompt's "$"); a frame's side may pass for a bar.
                const auto besideALine = [&] {
                    return std::any_of(wordCells.begin(), wordCells.end(), [&](int left) {
                        return std::abs(left - cells[i].left) <= 2 * face.width;
                    });
                };
                if (!text.isEmpty() && (text.size() > 1 || (text != u"|" && (!found || besideALine())))) {
                    const int left = cells[i].left;
                    missed.emplace_back(
                        QRect(left, top, cells[runEnd - 1].left + face.width - left, face.height()), text);
                }
                i = std::max(runEnd, i + 1);
            }
        }
        group = end;
    }
    return missed;
}

} // namespace kelvaro::ocr
