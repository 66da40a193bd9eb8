#pragma once

#include <QRect>
#include <QString>

#include <vector>

// The pieces of text found on a picture put into lines and reading order.
namespace kelvaro::ocr {

// A piece of text found on a picture: its box, and what was read there.
struct TextBox {
    QRect box;
    QString text;
};

// Whether `box`, to the right of `line` (a box or boxes joined), continues it: on its row, its
// left no further from the line's end than about one and a half line heights.
bool continuesLine(const QRect& line, const QRect& box);

// Joins the boxes that sit side by side on one row, no further apart than about one and a half
// line heights, into lines (their texts joined by a space), and puts the lines into reading
// order: blocks set apart by wide blank rows top to bottom, columns set apart by blank strips
// left to right, the lines of a column top to bottom.
std::vector<QString> readingOrder(std::vector<TextBox> boxes);

} // namespace kelvaro::ocr
