#pragma once

#include "ocrpaddle/coreglyphs.h"
#include "ocrpaddle/layout.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

// A terminal's row in an X core font read whole. The detector cuts a row where colours change or
// blanks lie (`ls -la`'s month and day apart from the size and the time, a line number apart from
// its code), and its pieces of a cell or three were read in another face or by the recognizer:
// they came out on lines of their own ("D", "1") and the row without them, or not at all (gcc's
// bar beside its caret).
namespace kelvaro::ocr {

// Replaces, in `found`, the lines of `lines` (indices into `found`, each with the cells it was
// read by; lines of a monospaced face whose every cell holds a glyph) that lie on one row of an X
// core face's cells, and the lines found along it, by the row's text: its cells from the first of
// the boxes along it (`boxes`, the detector's and the text missed among core lines, up to a wide
// blank apart) to the last, when each holds a glyph of the face, and the glyphs beyond up to a
// wide blank or a cell no glyph matches. So are the rows of the face's grid between, and beside,
// the rows of its lines. The lines joined leave `lines`, whose indices follow `found`.
void joinCoreRows(const cv::Mat& bgr, std::vector<TextBox>& found,
                  std::vector<std::pair<std::size_t, GlyphLine>>& lines, const std::vector<QRect>& boxes);

} // namespace kelvaro::ocr
