#pragma once

// The monospaced outline faces installed on the machine (fontconfig's list), rendered by FreeType
// in grey at a terminal's cell size as Xft draws them, for smoothglyphs.cpp only.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <memory>
#include <vector>

namespace kelvaro::ocr {

// A glyph's or a cell's ink is where its coverage reaches this share of its largest: the rows
// and columns of a cell's ink are found as its glyph's are.
constexpr float kGlyphInkLevel = 0.3f;

// A family of monospaced outline faces: its upright regular and bold files.
struct SmoothFamily {
    QString name;
    QByteArray regular, bold; // files; bold empty when the family has none
    int regularIndex = 0, boldIndex = 0;
    double advance = 0; // a glyph's advance, in ems
    double widest = 0;  // the face's widest advance, which some terminals make their cells' width
};

// The monospaced families installed, once: outline faces fontconfig lists whose printable ASCII
// glyphs all advance alike (a face may not say it is monospaced), a family once however many
// names its file gives it.
const std::vector<SmoothFamily>& smoothFamilies();

// A family's regular and bold glyphs at one pixel size, hinted slightly (vertically only: what
// desktops ask fontconfig for by default), each a cell's coverage of
// ink (0–1) by rows from `above` rows over the baseline to `below` rows under it, `pitch`
// columns wide from the pen's position (the glyphs' advance, or wider, as the terminal makes its
// cells).
struct SmoothFace {
    int family = -1;
    double size = 0;
    bool asciiOnly = false; // a probe's: printable ASCII only
    int pitch = 0, above = 0, below = 0;
    int offset = 0; // the pen's position in a cell: a terminal may make its cells wider than the glyphs
    // Grey smoothing gives one plane of coverage; subpixel smoothing (red, green and blue stripes
    // left to right) three, blue, green and red as the picture's channels.
    int planes = 1;
    std::vector<float> coverage;   // planes × pitch × height a glyph, by plane, then rows
    std::vector<float> inverseInk; // a glyph's planes': 1 over the sum of its coverage's squares
    std::vector<QChar> characters; // a glyph's
    // Per glyph, its first and last rows and columns with ink (kGlyphInkLevel), from the
    // cell's top left.
    struct Extent {
        int firstRow, lastRow, left, right;
    };
    std::vector<Extent> inkExtent;
    int height() const { return above + below; }
    int cellSize() const { return pitch * height(); }
    std::size_t glyphCount() const { return characters.size(); }
    const float* glyph(std::size_t index) const
    {
        return coverage.data() + index * std::size_t(planes * cellSize());
    }
};

// `family`'s face at `size` pixels in cells `pitch` wide, only its glyphs of printable ASCII when
// `asciiOnly` (a probe whether a line is the face's, rendered in half the time), in subpixel
// smoothing when `subpixel` (Xft.rgba rgb, with the default filter); nothing when it
// cannot be rendered or its glyphs are wider. Rendered faces are shared, the last few kept.
std::shared_ptr<const SmoothFace> smoothFace(int family, double size, int pitch, bool asciiOnly = false,
                                             int offset = 0, bool subpixel = false);

// The sizes of `family` in pixels that desktops set, with the glyphs' place in a cell, for cells
// `pitch` pixels wide: sizes whose glyphs' advance or widest advance is the pitch, whole and half points at
// 96 and 192 dots an inch (a desktop's own and doubled), and whole pixels, nearest first to the size the
// pitch gives; then whole and half points whose glyphs are a pixel or two narrower, centred.
struct SizeInCell {
    double size = 0;
    int offset = 0;
};
std::vector<SizeInCell> sizesForPitch(const SmoothFamily& family, int pitch);

} // namespace kelvaro::ocr
