#include "ocrpaddle/cellrows.h"

#include "ocrpaddle/smoothglyphs.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace kelvaro::ocr {

namespace {

// A row's text goes on past this many blank cells (columns of `ls -l`, gcc's caret under its
// column); more part it (a terminal's next pane, a window beside it).
constexpr int kMostBlankCells = 40;
// Rows between two rows found, a whole number of line spacings apart, are read too, as are a row
// above the first and rows below the last while they read; up to this many rows between or below.
constexpr int kMostRowsBetween = 8;
// A line found elsewhere is a piece of a row when this share of its width lies in the row's.
constexpr double kPieceShare = 0.6;
// Between two lines of an X core font's row, a line of at most this many cells is a piece.
constexpr int kMostPieceCells = 2;

struct Segment {
    int left = 0, right = 0; // the first and last cell's left edges
    QString text;
};

// The text of the row of `line`'s face whose cells' top is `top`: its cells from `first` to `last`
// (left edges) read, as segments parted where a cell holds no glyph or blanks run long, each
// going on past either end while glyphs follow. `cells` holds the cells read, by left edge.
std::vector<TextBox> rowText(const cv::Mat& bgr, const GlyphLine& line, int top, int first, int last,
                             std::map<int, QString>& cells)
{
    GlyphLine row = line;
    row.top = top;
    const int pitch = line.pitch;
    // The cell at `left`: its character, " " when blank, empty when no glyph.
    const auto cellAt = [&](int left) {
        const auto known = cells.find(left);
        if (known != cells.end())
            return known->second;
        if (left < 0 || left + pitch > bgr.cols || top < 0 || top + line.height > bgr.rows)
            return QString();
        return cells.emplace(left, readCell(bgr, row, left).text).first->second;
    };
    std::vector<Segment> segments;
    Segment segment{first, first, {}};
    int blanks = 0;
    for (int x = first; x <= last; x += pitch) {
        const QString text = cellAt(x);
        if (text.isEmpty() || (text == u" " && ++blanks > kMostBlankCells)) {
            if (!segment.text.trimmed().isEmpty())
                segments.push_back(segment);
            segment = {x + pitch, x + pitch, {}};
            blanks = 0;
            continue;
        }
        if (text != u" ") {
            blanks = 0;
            if (segment.text.trimmed().isEmpty())
                segment = {x, x, {}};
            segment.right = x;
        }
        segment.text += text;
    }
    if (!segment.text.trimmed().isEmpty())
        segments.push_back(segment);
    std::vector<TextBox> texts;
    for (Segment& s : segments) {
        const auto extend = [&](int step) {
            QString added;
            int run = 0;
            for (int x = (step < 0 ? s.left : s.right) + step;; x += step) {
                const QString text = cellAt(x);
                if (text.isEmpty() || (text == u" " && ++run > kMostBlankCells))
                    break;
                if (text == u" ")
                    continue;
                const QString gap = run > 0 ? QStringLiteral(" ") : QString();
                run = 0;
                if (step < 0) {
                    added.prepend(text + gap);
                    s.left = x;
                } else {
                    added += gap + text;
                    s.right = x;
                }
            }
            return added;
        };
        const QString before = extend(-pitch), after = extend(pitch);
        s.text = (before + s.text + after).simplified();
        if (!s.text.isEmpty())
            texts.push_back({QRect(s.left, top, s.right + pitch - s.left, line.height), s.text});
    }
    return texts;
}

} // namespace

void joinCellRows(const cv::Mat& bgr, std::vector<TextBox>& found,
                  const std::vector<std::pair<std::size_t, GlyphLine>>& lines)
{
    // By face and grid, then by row.
    std::map<std::pair<const SmoothFace*, int>,
             std::map<int, std::vector<const std::pair<std::size_t, GlyphLine>*>>>
        grids;
    for (const auto& entry : lines) {
        const GlyphLine& line = entry.second;
        if (!line.smoothFace || line.cells.empty())
            continue;
        const int phase = (line.cells.front().left % line.pitch + line.pitch) % line.pitch;
        grids[{line.smoothFace.get(), phase}][line.top].push_back(&entry);
    }
    std::vector<bool> gone(found.size(), false);
    std::vector<TextBox> joined;
    for (const auto& [key, rows] : grids) {
        const GlyphLine& like = rows.begin()->second.front()->second;
        int first = -1, last = -1;
        std::map<int, std::map<int, QString>> cells; // by row, by left edge
        for (const auto& [top, members] : rows) {
            for (const auto* member : members) {
                for (const GlyphCell& cell : member->second.cells) {
                    cells[top].emplace(cell.left, cell.text);
                    first = first < 0 ? cell.left : std::min(first, cell.left);
                    last = std::max(last, cell.left);
                }
                gone[member->first] = true;
            }
        }
        // The rows found, and those a whole number of line spacings from them the detector
        // missed (a brace alone, gcc's caret under a line).
        std::vector<int> rowTops;
        for (const auto& row : rows)
            rowTops.push_back(row.first);
        std::vector<std::pair<int, bool>> tops = rowsOfGrid(rowTops, like.height, kMostRowsBetween);
        // Below the last row, rows go on while they read (gcc's last caret, the prompt after
        // it, which the detector may miss on a dark ground).
        const int spacing = tops.size() >= 2 ? tops.back().first - std::prev(tops.end(), 2)->first : 0;
        int below = 0;
        for (std::size_t t = 0; t < tops.size(); ++t) {
            const auto [top, wasFound] = tops[t];
            const std::size_t before = joined.size();
            const std::map<int, QString>& known = cells[top];
            const int from = wasFound ? known.begin()->first : first,
                      to = wasFound ? known.rbegin()->first : last;
            for (TextBox& text : rowText(bgr, like, top, from, to, cells[top])) {
                // A row the detector missed holds more than a bar (a frame's side may pass for one),
                // and no line of another row (its place is then no row of these cells).
                if (!wasFound && (QString(text.text).remove(u'|').trimmed().isEmpty() ||
                                  std::any_of(found.begin(), found.end(), [&](const TextBox& f) {
                                      const QRect overlap = f.box & text.box;
                                      const int middle = f.box.center().y();
                                      return !overlap.isEmpty() && 2 * overlap.height() > text.box.height() &&
                                             (middle < text.box.top() || middle > text.box.bottom());
                                  })))
                    continue;
                joined.push_back(std::move(text));
            }
            if (t + 1 == tops.size() && !wasFound && joined.size() > before && spacing >= like.height &&
                ++below < kMostRowsBetween)
                tops.emplace_back(top + spacing, false);
        }
    }
    // A core face's row is not read again (its lines and the text they missed are read by their
    // glyphs already), but a cell or two the recognizer read between two of its lines is a piece
    // of it (the edge of a selection's block read as a figure); longer text there is what the
    // glyphs did not read (an overstruck bold word).
    struct CoreRow {
        QRect span;
        int lines = 0, pitch = 0;
    };
    std::map<std::pair<int, int>, CoreRow> coreRows; // by face and top
    for (const auto& [index, line] : lines) {
        if (line.smoothFace || line.face < 0)
            continue;
        CoreRow& row = coreRows[{line.face, line.top}];
        row.span |= found[index].box;
        ++row.lines;
        row.pitch = line.pitch;
    }
    for (const auto& [key, row] : coreRows) {
        if (row.lines < 2)
            continue;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const QRect& box = found[i].box;
            const bool cellLine =
                std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.first == i; });
            if (!cellLine && box.width() <= kMostPieceCells * row.pitch &&
                box.center().y() >= row.span.top() && box.center().y() <= row.span.bottom() &&
                box.left() >= row.span.left() && box.right() <= row.span.right())
                gone[i] = true;
        }
    }
    if (joined.empty() && std::none_of(gone.begin(), gone.end(), [](bool g) { return g; }))
        return;
    // Lines found in a row read whole are its pieces; of two rows read alike (by two sizes of a
    // face), the longer stays.
    std::stable_sort(joined.begin(), joined.end(),
                     [](const TextBox& a, const TextBox& b) { return a.text.size() > b.text.size(); });
    const auto isPiece = [](const QRect& box, const QRect& row) {
        const QRect overlap = box & row;
        return !overlap.isEmpty() && box.center().y() >= row.top() && box.center().y() <= row.bottom() &&
               overlap.width() >= kPieceShare * box.width();
    };
    std::vector<TextBox> rowsKept;
    for (TextBox& row : joined) {
        if (std::none_of(rowsKept.begin(), rowsKept.end(),
                         [&](const TextBox& k) { return isPiece(row.box, k.box); }))
            rowsKept.push_back(std::move(row));
    }
    std::vector<TextBox> kept;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!gone[i] && std::none_of(rowsKept.begin(), rowsKept.end(),
                                     [&](const TextBox& row) { return isPiece(found[i].box, row.box); }))
            kept.push_back(std::move(found[i]));
    }
    kept.insert(kept.end(), rowsKept.begin(), rowsKept.end());
    found = std::move(kept);
}

} // namespace kelvaro::ocr
