#pragma once

#include "ocrpaddle/coreglyphs.h"
#include "ocrpaddle/layout.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

// A terminal's row of cells read whole. The detector parts a row where colours change or a few
// blanks lie (a file's size apart from its owner, a coloured name), misses short words in it
// ("." and "..", a time beside a coloured name, a brace alone) and overlaps its parts; the pieces
// came out on lines of their own, twice or not at all. The lines of a row read by one outline
// face's cells are joined, with the cells between and beside them read too, and the rows between
// them a line spacing apart.
namespace kelvaro::ocr {

// Replaces, in `found`, the lines of `lines` (indices into `found`, each with the cells it was
// read by; lines of a monospaced face whose every cell holds a glyph) that lie on one row of one
// face's cells by the row's text: from the first of their cells to the last, and on either side
// the glyphs that follow, up to a cell no glyph matches or a wide blank. Other lines found in a
// row so read are its pieces, and go; so do those between two lines of an X core font's row.
void joinCellRows(const cv::Mat& bgr, std::vector<TextBox>& found,
                  const std::vector<std::pair<std::size_t, GlyphLine>>& lines);

} // namespace kelvaro::ocr
