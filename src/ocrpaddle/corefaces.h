#pragma once

// The X core fonts' monospaced bitmap faces, loaded with FreeType, for coreglyphs.cpp only.

#include <QChar>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::ocr {

// A column of a cell, one bit a row from its top: cells up to 32 rows (24 in 12x24, X's tallest
// fixed face).
using Column = char32_t;
constexpr int kMostRows = 32;

// A face's punctuation beyond Latin-1 (gcc's quotes ‘ ’, dashes, an ellipsis), from the file of
// the face's Unicode encoding, loaded when a cell no Latin-1 glyph matches first asks: that file
// holds thousands of glyphs, and most screens need none of these.
class Punctuation {
public:
    Punctuation(std::string file, int width, int ascent, int descent)
        : file_(std::move(file)), width_(width), ascent_(ascent), descent_(descent)
    {
    }
    // The character whose glyph `cell` is.
    std::optional<QChar> characterOf(std::u32string_view cell) const;

private:
    std::string file_;
    int width_ = 0, ascent_ = 0, descent_ = 0;
    mutable std::once_flag loaded_;
    mutable std::vector<std::pair<std::u32string, QChar>> glyphs_;
};

// A monospaced bitmap face: its cell and each glyph's pixels in it, as columns; kept flat (in
// maps, X's sixty-odd faces took some 2 MB for the life of the program).
struct Face {
    int width = 0, ascent = 0, descent = 0;
    std::vector<Column> glyphs;    // `width` columns a glyph, the glyphs in order of their columns
    std::vector<QChar> characters; // a glyph's; a null character where two characters share one
    std::vector<bool> otherWeight; // whether a glyph is another weight's of the face (corefaces.cpp)
    std::shared_ptr<const Punctuation> punctuation; // none where the face has no Unicode file
    int height() const { return ascent + descent; }

    // The character `cell` holds: a glyph, or a glyph reversed (a selection's cells, xterm's
    // cursor), where a cell all ink is a space. Nothing when it holds none, a null character when
    // its glyph is two characters'. `own` tells whether the glyph is the face's own weight's.
    std::optional<QChar> read(std::u32string_view cell, std::u32string& reversed, bool* own = nullptr) const
    {
        if (const std::optional<QChar> character = characterOf(cell, own))
            return character;
        const Column full = height() == kMostRows ? ~Column(0) : (Column(1) << height()) - 1;
        reversed.resize(cell.size());
        std::transform(cell.begin(), cell.end(), reversed.begin(),
                       [&](Column column) { return column ^ full; });
        if (std::all_of(reversed.begin(), reversed.end(), [](Column column) { return column == 0; }))
            return QChar(u' ');
        return characterOf(reversed, own);
    }

    // The character whose glyph `cell` is: nothing when none is, a null character when two are.
    std::optional<QChar> characterOf(std::u32string_view cell, bool* own = nullptr) const
    {
        std::size_t low = 0, high = characters.size();
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            const std::u32string_view glyph(glyphs.data() + middle * std::size_t(width), std::size_t(width));
            if (glyph == cell) {
                if (own)
                    *own = !otherWeight[middle];
                return characters[middle];
            }
            if (glyph < cell)
                low = middle + 1;
            else
                high = middle;
        }
        return std::nullopt;
    }
};

// The monospaced Latin-1 faces the X server ships, in the folders of its usual font path (as
// their fonts.dir lists them: spacing m or c, registry ISO8859-1), by height, each with the glyphs
// of its family's other weights of its cell. Loaded once, when the first line in a few flat
// colours is met.
const std::vector<Face>& coreFaces();

} // namespace kelvaro::ocr
