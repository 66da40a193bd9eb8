#include "ocrpaddle/corerows.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace kelvaro::ocr {

namespace {

// A row's text goes on past this many blank cells (`ls -l`'s columns, gcc's caret under its
// column), as an outline face's does (cellrows.cpp); a box further away is beside the row.
constexpr int kMostBlankCells = 40;
// Rows between two rows found, a whole number of line spacings apart, are read too, up to this
// many (as cellrows.cpp's), and a row above the first and below the last.
constexpr int kMostRowsBetween = 8;
// A box this many rows tall or more holds more than a piece of one row (lines the detector took
// together).
constexpr int kTallestPiece = 2;

} // namespace

void joinCoreRows(const cv::Mat& bgr, std::vector<TextBox>& found,
                  std::vector<std::pair<std::size_t, GlyphLine>>& lines, const std::vector<QRect>& boxes)
{
    // The lines of X core faces by cell and grid, then by row.
    std::map<std::tuple<int, int, int>, std::map<int, std::vector<std::size_t>>> grids; // of `lines`
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const GlyphLine& line = lines[k].second;
        if (line.face < 0 || line.smoothFace || line.cells.empty())
            continue;
        const int phase = (line.cells.front().left % line.pitch + line.pitch) % line.pitch;
        grids[{line.pitch, line.height, phase}][line.top].push_back(k);
    }
    std::vector<bool> gone(found.size(), false);
    std::vector<TextBox> joined;
    for (const auto& [key, rows] : grids) {
        // The grid's face is its longest line's: a line of a cell or two may be a piece that
        // matched another face's glyphs.
        const GlyphLine* like = nullptr;
        std::vector<int> tops;
        for (const auto& [top, members] : rows) {
            tops.push_back(top);
            for (const std::size_t k : members) {
                if (!like || lines[k].second.cells.size() > like->cells.size())
                    like = &lines[k].second;
            }
        }
        const int pitch = like->pitch, height = like->height;
        // The rows of the lines, and those between (gcc's caret under a line, its pieces read
        // in other faces).
        for (const auto& [top, wasFound] : rowsOfGrid(tops, height, kMostRowsBetween)) {
            // The detector's boxes along the row (their middle in it), from the lines' cells or
            // the first box on, and those up to a wide blank beside.
            std::vector<QRect> along;
            for (const QRect& box : boxes) {
                const int middle = box.center().y();
                if (middle >= top && middle < top + height && box.height() < kTallestPiece * height)
                    along.push_back(box);
            }
            if (along.empty())
                continue;
            std::sort(along.begin(), along.end(),
                      [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
            int left = along.front().left(), right = along.front().right();
            if (wasFound) {
                const std::vector<std::size_t>& members = rows.at(top);
                left = lines[members.front()].second.cells.front().left;
                right = left + pitch - 1;
                for (const std::size_t k : members) {
                    const GlyphLine& line = lines[k].second;
                    left = std::min(left, line.cells.front().left);
                    right = std::max(right, line.cells.back().left + pitch - 1);
                }
            }
            for (bool grown = true; grown;) {
                grown = false;
                for (const QRect& box : along) {
                    if (box.left() > right + kMostBlankCells * pitch ||
                        box.right() < left - kMostBlankCells * pitch ||
                        (box.left() >= left && box.right() <= right))
                        continue;
                    left = std::min(left, box.left());
                    right = std::max(right, box.right());
                    grown = true;
                }
            }
            const auto inRow = [&](const QRect& box) {
                return box.center().y() >= top && box.center().y() < top + height &&
                       box.center().x() >= left && box.center().x() <= right;
            };
            // Nothing to join where a row holds its line's box alone.
            if (wasFound && std::count_if(along.begin(), along.end(), inRow) < 2)
                continue;
            // The row's cells, and a wide blank's beyond either end.
            const int reach = (kMostBlankCells + 1) * pitch;
            const std::vector<GlyphCell> cells =
                cellsOfRow(bgr, *like, top, std::max(0, left - reach), std::min(bgr.cols - 1, right + reach));
            const auto inked = [](const GlyphCell& cell) { return cell.text != u" "; };
            const auto inSpan = [&](const GlyphCell& cell) {
                return cell.left + cell.inkRight >= left && cell.left + cell.inkLeft <= right;
            };
            std::size_t first = 0, end = cells.size(); // of `cells`, the span's
            while (first < end && !(inked(cells[first]) && inSpan(cells[first])))
                ++first;
            while (end > first && !(inked(cells[end - 1]) && inSpan(cells[end - 1])))
                --end;
            // Every inked cell of the span holds a glyph.
            bool whole = first < end;
            for (std::size_t i = first; i < end && whole; ++i)
                whole = !cells[i].text.isEmpty();
            if (!whole)
                continue;
            // Beyond, the glyphs the detector missed up to a cell no glyph matches, within the
            // wide blank read (gcc's bar beside its caret).
            const auto glyphsBeyond = [&](std::size_t from, std::ptrdiff_t step) {
                std::size_t reached = from;
                for (std::ptrdiff_t i = std::ptrdiff_t(from) + step;
                     i >= 0 && i < std::ptrdiff_t(cells.size()) && !cells[std::size_t(i)].text.isEmpty();
                     i += step) {
                    if (inked(cells[std::size_t(i)]))
                        reached = std::size_t(i);
                }
                return reached;
            };
            first = glyphsBeyond(first, -1);
            end = glyphsBeyond(end - 1, 1) + 1;
            QString text;
            for (std::size_t i = first; i < end; ++i)
                text += cells[i].text;
            text = text.simplified();
            if (text.isEmpty())
                continue;
            for (std::size_t i = 0; i < found.size(); ++i) {
                if (inRow(found[i].box))
                    gone[i] = true;
            }
            if (wasFound) {
                for (const std::size_t k : rows.at(top))
                    gone[lines[k].first] = true;
            }
            joined.push_back(
                {QRect(cells[first].left, top, cells[end - 1].left + pitch - cells[first].left, height),
                 text});
        }
    }
    if (joined.empty())
        return;
    std::vector<std::size_t> index(found.size(), 0); // of each line kept, in the new `found`
    std::vector<TextBox> kept;
    for (std::size_t i = 0; i < found.size(); ++i) {
        index[i] = kept.size();
        if (!gone[i])
            kept.push_back(std::move(found[i]));
    }
    std::vector<std::pair<std::size_t, GlyphLine>> keptLines;
    for (auto& [i, line] : lines) {
        if (!gone[i])
            keptLines.emplace_back(index[i], std::move(line));
    }
    kept.insert(kept.end(), std::make_move_iterator(joined.begin()), std::make_move_iterator(joined.end()));
    found = std::move(kept);
    lines = std::move(keptLines);
}

} // namespace kelvaro::ocr
