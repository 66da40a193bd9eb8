#include "ocrpaddle/layout.h"

#include <algorithm>
#include <cmath>
#include <QStringList>
namespace kelvaro::ocr {

namespace {

// Boxes on one row further apart than this many line heights belong to different lines
// (a sidebar entry and the content beside it, two buttons).
constexpr double kWordGap = 1.5;
// A blank band at least this many line heights high sets blocks apart (a menu bar, the
// sections of a page, a status bar); the space between the lines of a paragraph is less.
constexpr double kBlockGap = 1.3;
// A blank strip at least this many line heights wide sets columns apart.
constexpr double kColumnGap = 1.0;
// Lines of neighbouring columns whose centre lines are at most this many line heights apart
// sit on one row.
constexpr double kRowTolerance = 0.4;
// Columns whose lines sit on the same rows are a table's when there are at least this many of
// them: two such columns may as well be a list beside what it lists.
constexpr int kTableColumns = 3;
// A table's cells are short: a column with a line wider than this many line heights holds
// prose (the pane of a window beside another window of the same layout), not cells.
constexpr double kCellWidth = 12;
// Rows whose cells start or end where cells of other rows do are a table's (or a form's) even
// where a long cell crosses the blank between two columns, when at least this many rows of
// short cells line up: one such row may be a line that happens to share an edge.
constexpr int kTableRows = 2;
// Such rows are a table's only where nearly every line is a short cell: at most one line in
// this many is longer (a name running into the next column). Windows that overlap, their
// lines of prose or a terminal's beside each other, are no table.
constexpr int kLinesPerLongCell = 8;

struct Line {
    QRect box;
    QString text;
};

int medianHeight(const std::vector<Line>& lines)
{
    std::vector<int> heights;
    for (const Line& line : lines)
        heights.push_back(line.box.height());
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

// Splits `lines` where a blank band at least `minGap` wide crosses all of them: along y
// (`vertical` false: rows of blocks) or along x (columns). Gives the parts in order.
std::vector<std::vector<Line>> split(std::vector<Line> lines, bool alongX, double minGap)
{
    const auto start = [&](const Line& l) { return alongX ? l.box.left() : l.box.top(); };
    const auto end = [&](const Line& l) { return alongX ? l.box.right() + 1 : l.box.bottom() + 1; };
    std::sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) { return start(a) < start(b); });
    std::vector<std::vector<Line>> parts(1);
    int reach = end(lines.front());
    for (Line& line : lines) {
        if (!parts.back().empty() && start(line) - reach >= minGap)
            parts.emplace_back();
        reach = std::max(reach, end(line));
        parts.back().push_back(std::move(line));
    }
    return parts;
}

double centre(const Line& line)
{
    return line.box.top() + line.box.height() / 2.0;
}

// Whether each line of the column with fewer lines sits on the row of a line of the other
// (a table's cell may be empty; a title may sit above one of its columns).
bool sameRows(const std::vector<Line>& a, const std::vector<Line>& b, double height)
{
    const std::vector<Line>& fewer = a.size() <= b.size() ? a : b;
    const std::vector<Line>& more = a.size() <= b.size() ? b : a;
    if (fewer.size() < 2)
        return false;
    return std::all_of(fewer.begin(), fewer.end(), [&](const Line& line) {
        return std::any_of(more.begin(), more.end(), [&](const Line& other) {
            return std::abs(centre(line) - centre(other)) <= kRowTolerance * height;
        });
    });
}

// A table's columns row by row: the cells of one row on one line, left to right, a tab between
// them so that a paste into a spreadsheet keeps them apart.
void orderTable(const std::vector<std::vector<Line>>& columns, double height, std::vector<QString>& out)
{
    std::vector<Line> cells;
    for (const auto& column : columns)
        cells.insert(cells.end(), column.begin(), column.end());
    std::sort(cells.begin(), cells.end(), [](const Line& a, const Line& b) { return centre(a) < centre(b); });
    for (std::size_t first = 0; first < cells.size();) {
        std::size_t end = first + 1;
        while (end < cells.size() && centre(cells[end]) - centre(cells[first]) <= kRowTolerance * height)
            ++end;
        std::sort(cells.begin() + std::ptrdiff_t(first), cells.begin() + std::ptrdiff_t(end),
                  [](const Line& a, const Line& b) { return a.box.left() < b.box.left(); });
        QString row;
        for (std::size_t i = first; i < end; ++i)
            row += (i > first ? QStringLiteral("\t") : QString()) + cells[i].text;
        out.push_back(row);
        first = end;
    }
}

void order(std::vector<Line> lines, std::vector<QString>& out);

// The lines in rows, top to bottom: a line joins the row whose first line's centre is within
// kRowTolerance line heights of its own. Each row left to right.
std::vector<std::vector<Line>> rowsOf(std::vector<Line> lines, double height)
{
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return centre(a) < centre(b); });
    std::vector<std::vector<Line>> rows;
    for (Line& line : lines) {
        if (rows.empty() || centre(line) - centre(rows.back().front()) > kRowTolerance * height)
            rows.emplace_back();
        rows.back().push_back(std::move(line));
    }
    for (auto& row : rows)
        std::sort(row.begin(), row.end(), [](const Line& a, const Line& b) { return a.box.left() < b.box.left(); });
    return rows;
}

// Whether `row` holds several lines, each starting or ending where a line of another row does.
bool linesUp(const std::vector<Line>& row, const std::vector<std::vector<Line>>& rows, double height)
{
    if (row.size() < 2)
        return false;
    const double tolerance = kRowTolerance * height;
    return std::all_of(row.begin(), row.end(), [&](const Line& cell) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::vector<Line>& other) {
            return &other != &row && std::any_of(other.begin(), other.end(), [&](const Line& line) {
                       return std::abs(line.box.left() - cell.box.left()) <= tolerance ||
                              std::abs(line.box.right() - cell.box.right()) <= tolerance;
                   });
        });
    });
}

// Reads `lines` row by row when they are a table's or a form's whose columns no blank strip
// parts: the cells of a row that lines up on one line with tabs between them, the lines of other
// rows each on its own. Gives false, adding nothing, when they are not.
bool orderAlignedRows(const std::vector<Line>& lines, double height, std::vector<QString>& out)
{
    const auto isLong = [&](const Line& line) { return line.box.width() > kCellWidth * height; };
    if (kLinesPerLongCell * std::count_if(lines.begin(), lines.end(), isLong) > std::ptrdiff_t(lines.size()))
        return false;
    const std::vector<std::vector<Line>> rows = rowsOf(lines, height);
    std::vector<bool> linedUp;
    int tableRows = 0;
    for (const auto& row : rows) {
        linedUp.push_back(linesUp(row, rows, height));
        tableRows += linedUp.back() && std::none_of(row.begin(), row.end(), isLong) ? 1 : 0;
    }
    if (tableRows < kTableRows)
        return false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::vector<Line>& row = rows[r];
        if (linedUp[r]) {
            QStringList cells;
            for (const Line& cell : row)
                cells << cell.text;
            out.push_back(cells.join(u'\t'));
        } else {
            for (const Line& line : row)
                out.push_back(line.text);
        }
    }
    return true;
}

// Columns left to right, each in its own order, except runs of columns whose lines sit on the
// same rows, which are read as tables.
void orderColumns(std::vector<std::vector<Line>> columns, double height, std::vector<QString>& out)
{
    for (std::size_t first = 0; first < columns.size();) {
        std::size_t end = first + 1;
        const auto cells = [&](const std::vector<Line>& column) {
            return std::all_of(column.begin(), column.end(),
                               [&](const Line& line) { return line.box.width() <= kCellWidth * height; });
        };
        while (end < columns.size() && cells(columns[end - 1]) && cells(columns[end]) &&
               sameRows(columns[end - 1], columns[end], height))
            ++end;
        // A column may hold two of a table's columns that no blank strip parts (a long name
        // beside its size): the cells side by side on its rows count as columns too.
        std::size_t tableColumns = 0;
        for (std::size_t i = first; i < end && end - first > 1; ++i) {
            std::size_t most = 0;
            for (const auto& row : rowsOf(columns[i], height))
                most = std::max(most, row.size());
            tableColumns += most;
        }
        if (tableColumns >= std::size_t(kTableColumns)) {
            orderTable({columns.begin() + std::ptrdiff_t(first), columns.begin() + std::ptrdiff_t(end)},
                       height, out);
        } else {
            for (std::size_t i = first; i < end; ++i)
                order(std::move(columns[i]), out);
        }
        first = end;
    }
}

void order(std::vector<Line> lines, std::vector<QString>& out)
{
    if (lines.size() == 1) {
        out.push_back(std::move(lines.front().text));
        return;
    }
    const double height = medianHeight(lines);
    for (const auto& [alongX, gap] : {std::pair{false, kBlockGap * height},
                                      std::pair{true, kColumnGap * height}, std::pair{false, 1.0}}) {
        std::vector<std::vector<Line>> parts = split(lines, alongX, gap);
        if (parts.size() > 1 && alongX) {
            orderColumns(std::move(parts), height, out);
            return;
        }
        if (parts.size() > 1) {
            for (auto& part : parts)
                order(std::move(part), out);
            return;
        }
        if (alongX && orderAlignedRows(lines, height, out))
            return;
    }
    // Lines that overlap on every axis: top to bottom, then left to right.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return std::pair(a.box.top(), a.box.left()) < std::pair(b.box.top(), b.box.left());
    });
    for (Line& line : lines)
        out.push_back(std::move(line.text));
}

} // namespace

bool continuesLine(const QRect& line, const QRect& box)
{
    const int overlap = std::min(line.bottom(), box.bottom()) - std::max(line.top(), box.top()) + 1;
    const int lower = std::min(line.height(), box.height());
    const int higher = std::max(line.height(), box.height());
    const int gap = box.left() - line.right() - 1;
    return 2 * overlap >= lower && gap <= kWordGap * higher && gap > -lower;
}

std::vector<QString> readingOrder(std::vector<TextBox> boxes)
{
    std::sort(boxes.begin(), boxes.end(),
              [](const TextBox& a, const TextBox& b) { return a.box.left() < b.box.left(); });
    std::vector<Line> lines;
    for (TextBox& box : boxes) {
        // The line this box continues: on its row, its end not far to the box's left.
        Line* joined = nullptr;
        for (Line& line : lines) {
            if (continuesLine(line.box, box.box)) {
                joined = &line;
                break;
            }
        }
        if (joined) {
            joined->text += u' ' + box.text;
            joined->box |= box.box;
        } else {
            lines.push_back({box.box, std::move(box.text)});
        }
    }
    std::vector<QString> out;
    if (!lines.empty())
        order(std::move(lines), out);
    return out;
}

} // namespace kelvaro::ocr
