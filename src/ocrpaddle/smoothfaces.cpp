/*
 * Lists the machine's monospaced outline families through fontconfig and draws a family's glyphs
 * with FreeType into tables of coverage, one cell a glyph, to be matched against a terminal's
 * pixels. The list is built on first use, and a family's index in it is the number by which faces
 * are asked for and compared. A cell's width goes through sizesForPitch() to candidate sizes and
 * pen offsets, and each of these to smoothFace(), which renders only what it has not kept. Whole
 * faces and ASCII probes are kept in separate lists under one mutex, so a search's many probes do
 * not push out whole faces. A finished face is const and shared.
 */
#include "ocrpaddle/smoothfaces.h"

#include "ocrpaddle/freetypehandles.h"

#include <fontconfig/fontconfig.h>
#include FT_LCD_FILTER_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace kelvaro::ocr {

namespace {

// The characters a terminal's cells are matched against: printable ASCII and Latin-1, the quotes,
// dashes and marks compilers and tools print, and a few arrows and bullets.
const std::u32string& cellCharacters()
{
    static const std::u32string characters = [] {
        std::u32string all;
        // ASCII must come first: render() stops at the first character from 0x80 on when it draws
        // a probe.
        for (char32_t c = 0x21; c <= 0x7e; ++c)
            all += c;
        for (char32_t c = 0xa1; c <= 0xff; ++c) {
            if (c != 0xad) // a soft hyphen is never drawn
                all += c;
        }
        // Characters added here must fit in 16 bits, since render() stores each as a single QChar.
        all += U"‘’“”‐–—…•·→←↑↓✓✗";
        return all;
    }();
    return characters;
}

// Cells up to this many pixels wider than a face's glyphs are looked for.
constexpr int kMostPadding = 2;
// How many rendered faces are kept, and probes: a screen has a few terminals' faces, and a search
// for them probes a few sizes of each family.
constexpr std::size_t kFacesKept = 4, kProbesKept = 8;

// A face's cell width in ems when its printable ASCII glyphs all advance alike, else 0.
double monospacedAdvance(FT_Face face)
{
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0)
        return 0;
    FT_Pos advance = -1;
    for (char32_t c = 0x21; c <= 0x7e; ++c) {
        // Unscaled advances are whole font units, so they compare exactly, without a size's
        // rounding or hinting. One missing character is enough to turn the face down.
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) != 0)
            return 0;
        if (advance >= 0 && face->glyph->advance.x != advance)
            return 0;
        advance = face->glyph->advance.x;
    }
    // An advance of 1229 units in an em of 2048 gives 0.6, or 7.8 pixels at a size of 13.
    return double(advance) / face->units_per_EM;
}

// A glyph's bitmap copied out of FreeType's slot, which the next glyph loaded overwrites. `width`
// counts pixels, not stripes, and `pixels` holds plane after plane of rows without padding. `top`
// counts upwards from the baseline: with `top` 9 and 12 rows, 3 rows lie under it.
struct Rendered {
    int left = 0, top = 0; // the bitmap's position from the pen and the baseline
    int width = 0, rows = 0;
    std::vector<unsigned char> pixels;
};

} // namespace

const std::vector<SmoothFamily>& smoothFamilies()
{
    // Initialised once, even when several threads arrive together, and unchanged afterwards, so
    // indices into it stay valid for the process's life. Fonts installed later are not seen.
    static const std::vector<SmoothFamily> families = [] {
        std::vector<SmoothFamily> found;
        const FreeType freeType = openFreeType();
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config || !freeType)
            return found;
        // Spacing is left out of the pattern and checked below, because asking for FC_MONO here
        // would lose the faces that do not declare it.
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SPACING, nullptr);
        FcFontSet* fonts = FcFontList(config, pattern, objects);
        // Holds copies of the strings: fontconfig's own belong to the font set, which is destroyed
        // before the entries are used.
        struct Entry {
            QString family;
            QByteArray file;
            int index = 0, weight = 0;
        };
        std::vector<Entry> entries;
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            FcChar8* file = nullptr;
            // These stand when the font lacks the property: it then counts as regular and as
            // proportional, so only its name can let it through.
            int index = 0, weight = FC_WEIGHT_REGULAR, spacing = FC_PROPORTIONAL;
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
                FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
            FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(fonts->fonts[i], FC_SPACING, 0, &spacing);
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
            // Some monospaced faces do not say so; their names do.
            if (spacing != FC_MONO && !name.contains(u"Mono"))
                continue;
            if (weight != FC_WEIGHT_REGULAR && weight != FC_WEIGHT_BOOK && weight != FC_WEIGHT_BOLD)
                continue;
            entries.push_back({name, QByteArray(reinterpret_cast<const char*>(file)), index, weight});
        }
        if (fonts)
            FcFontSetDestroy(fonts);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
        // In a steady order, whatever order fontconfig gives.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.family, a.file, a.index) < std::tie(b.family, b.file, b.index);
        });
        // Files already taken as a family's regular face. The index is not part of the key, so a
        // collection gives at most one family, under the first name in the order.
        std::set<QByteArray> files;
        for (const Entry& regular : entries) {
            // The first usable entry of a family wins. One whose advances differ is recorded
            // nowhere, so the family's next entry still gets its turn.
            if (regular.weight == FC_WEIGHT_BOLD || files.count(regular.file) ||
                std::any_of(found.begin(), found.end(),
                            [&](const SmoothFamily& f) { return f.name == regular.family; }))
                continue;
            const FaceHandle face = openFace(freeType.get(), regular.file, regular.index);
            const double advance = face ? monospacedAdvance(face.get()) : 0;
            if (advance <= 0)
                continue;
            files.insert(regular.file);
            // Taken as no less than the advance, whatever the font's header says.
            const double widest = double(face->max_advance_width) / face->units_per_EM;
            SmoothFamily family{regular.family,           regular.file, {}, regular.index, 0, advance,
                                std::max(advance, widest)};
            // The bold file's advances are not checked here; render() leaves out its glyphs that
            // advance otherwise than the regular ones.
            for (const Entry& bold : entries) {
                if (bold.family == regular.family && bold.weight == FC_WEIGHT_BOLD) {
                    family.bold = bold.file;
                    family.boldIndex = bold.index;
                    break;
                }
            }
            found.push_back(std::move(family));
        }
        return found;
    }();
    return families;
}

std::vector<SizeInCell> sizesForPitch(const SmoothFamily& family, int pitch)
{
    // Rounding to 64ths, FreeType's unit of size, lets the set merge a size reached in two ways,
    // and lets smoothFace() compare sizes with ==.
    std::set<double> sizes;
    const auto add = [&](double size) {
        for (const double advance : {family.advance, family.widest}) {
            // True when the advance rounds to the pitch. For a pitch of 8 and both advances 0.6,
            // sizes from 12.5 up to 14.17 pass: 9.5, 10 and 10.5 points at 96 dots an inch, and 13
            // and 14 pixels, where 14 is also the 10.5 points.
            if (size >= (pitch - 0.5) / advance && size < (pitch + 0.5) / advance)
                sizes.insert(std::round(size * 64) / 64);
        }
    };
    for (const double dpi : {96.0, 192.0}) {
        for (int halfPoints = 8; halfPoints <= 96; ++halfPoints)
            add(halfPoints / 2.0 * dpi / 72);
    }
    for (int pixels = 6; pixels <= 64; ++pixels)
        add(pixels);
    std::vector<SizeInCell> nearest;
    for (const double size : sizes)
        nearest.push_back({size, 0});
    // The distance to the nearer of the two ideal sizes. With a pitch of 8 and both advances 0.6
    // the ideal is 13.33, so the order is 13.33, 13, 12.67, 14.
    const auto distance = [&](const SizeInCell& s) {
        return std::min(std::abs(s.size - pitch / family.advance), std::abs(s.size - pitch / family.widest));
    };
    // The order matters to the search, which stops at the first size that matches with certainty.
    // Equally distant sizes stay in the set's rising order.
    std::stable_sort(nearest.begin(), nearest.end(),
                     [&](const SizeInCell& a, const SizeInCell& b) { return distance(a) < distance(b); });
    // Then sizes whose glyphs are a pixel or two narrower than the cells, centred in them: a
    // terminal makes its cells as wide as a face's widest glyph of some kind (xterm's cells for
    // Noto Sans Mono are two pixels wider than its letters).
    for (int padding = 1; padding <= kMostPadding; ++padding) {
        std::set<double> padded;
        for (const double dpi : {96.0, 192.0}) {
            for (int halfPoints = 8; halfPoints <= 96; ++halfPoints) {
                const double size = halfPoints / 2.0 * dpi / 72;
                if (std::lround(size * family.advance) == pitch - padding)
                    padded.insert(std::round(size * 64) / 64);
            }
        }
        for (const double size : padded)
            nearest.push_back({size, padding / 2});
    }
    return nearest;
}

namespace {

// Works in two passes: it first draws all the glyphs, then lays them into cells, because the
// cell's height is known only from the whole set. Gives null for an index outside the list, when
// no glyph can be drawn, or when the glyphs do not fit the pitch.
std::shared_ptr<const SmoothFace> render(int familyIndex, double size, int pitch, bool asciiOnly, int offset,
                                         bool subpixel)
{
    const std::vector<SmoothFamily>& families = smoothFamilies();
    if (familyIndex < 0 || std::size_t(familyIndex) >= families.size())
        return nullptr;
    const SmoothFamily& family = families[std::size_t(familyIndex)];
    const FreeType freeType = openFreeType();
    const FT_Int32 load = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;
    auto face = std::make_shared<SmoothFace>();
    face->family = familyIndex;
    face->size = size;
    face->asciiOnly = asciiOnly;
    face->pitch = pitch;
    face->offset = offset;
    face->planes = subpixel ? 3 : 1;
    // FreeType built without subpixel filtering returns an error here, and then there is no
    // subpixel face.
    if (subpixel && FT_Library_SetLcdFilter(freeType.get(), FT_LCD_FILTER_DEFAULT) != 0)
        return nullptr;
    // Set by the first glyph drawn; later glyphs with another advance, bold ones included, are
    // left out.
    int glyphAdvance = 0;
    std::vector<std::pair<QChar, Rendered>> glyphs;
    // Regular goes first, so that it sets the advance and, of two glyphs drawn alike, is the one
    // kept.
    for (const bool bold : {false, true}) {
        const QByteArray& file = bold ? family.bold : family.regular;
        if (file.isEmpty())
            continue;
        const FaceHandle ft = openFace(freeType.get(), file, bold ? family.boldIndex : family.regularIndex);
        // At 72 dots an inch a point is a pixel, so the size is given in 64ths of a pixel: 13.5
        // becomes 864.
        if (!ft || FT_Set_Char_Size(ft.get(), 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0)
            continue;
        for (const char32_t c : cellCharacters()) {
            if (asciiOnly && c >= 0x80)
                break;
            const FT_UInt index = FT_Get_Char_Index(ft.get(), c);
            // Index 0 is the font's box for a missing character; drawn, it would be matched as if
            // it were the character.
            if (index == 0 || FT_Load_Glyph(ft.get(), index, load) != 0 ||
                FT_Render_Glyph(ft->glyph, subpixel ? FT_RENDER_MODE_LCD : FT_RENDER_MODE_NORMAL) != 0)
                continue;
            const FT_GlyphSlot slot = ft->glyph;
            const int advance = int(std::lround(slot->advance.x / 64.0));
            if (glyphAdvance == 0)
                glyphAdvance = advance;
            // The copying below reads a byte a sample, which a bitmap in another pixel mode would
            // not hold.
            if (advance != glyphAdvance ||
                slot->bitmap.pixel_mode != (subpixel ? FT_PIXEL_MODE_LCD : FT_PIXEL_MODE_GRAY))
                continue;
            // A subpixel bitmap's width counts stripes: 24 of them are 8 pixels.
            const int width = int(slot->bitmap.width) / face->planes;
            Rendered r{slot->bitmap_left, slot->bitmap_top, width, int(slot->bitmap.rows), {}};
            // By plane: blue, green, red from the stripes' red, green, blue.
            r.pixels.resize(std::size_t(face->planes * r.width * r.rows));
            for (int p = 0; p < face->planes; ++p) {
                // Reverses the stripes: plane 0 takes stripe 2, blue, and plane 2 stripe 0, red.
                // With one plane it is 0.
                const int stripe = face->planes - 1 - p;
                for (int y = 0; y < r.rows; ++y) {
                    // Rows are stepped by the bitmap's own pitch, which may be more than the bytes
                    // used in a row.
                    const unsigned char* row = slot->bitmap.buffer + std::ptrdiff_t(y) * slot->bitmap.pitch;
                    for (int x = 0; x < r.width; ++x)
                        r.pixels[std::size_t((p * r.rows + y) * r.width + x)] =
                            row[x * face->planes + stripe];
                }
            }
            glyphs.emplace_back(QChar(char16_t(c)), std::move(r));
        }
    }
    // Glyphs advancing 8 pixels at offset 1 need a pitch of at least 9.
    if (glyphAdvance <= 0 || glyphAdvance + offset > pitch || glyphs.empty())
        return nullptr;
    // A cell's rows are those of ASCII's glyphs: the face's line spacing holds them, while an
    // accent over a capital may reach into the line above (matched by what lies within).
    for (const auto& [character, r] : glyphs) {
        if (character.unicode() >= 0x80)
            continue;
        face->above = std::max(face->above, r.top);
        face->below = std::max(face->below, r.rows - r.top);
    }
    const int height = face->height(), cell = face->cellSize(), planes = face->planes;
    std::vector<float> one(static_cast<std::size_t>(planes * cell));
    std::vector<float> ink(std::size_t(planes), 0.f);
    for (const auto& [character, r] : glyphs) {
        std::fill(one.begin(), one.end(), 0.f);
        std::fill(ink.begin(), ink.end(), 0.f);
        float most = 0;
        for (int p = 0; p < planes; ++p) {
            for (int y = 0; y < r.rows; ++y) {
                // With `above` 10, a bitmap whose `top` is 7 starts on the cell's row 3.
                const int row = face->above - r.top + y;
                for (int x = 0; x < r.width; ++x) {
                    const int column = offset + r.left + x;
                    const float value = r.pixels[std::size_t((p * r.rows + y) * r.width + x)] / 255.f;
                    // What reaches out of the cell (an accent over a capital) is not matched.
                    if (row < 0 || row >= height || column < 0 || column >= face->pitch)
                        continue;
                    one[std::size_t(p * cell + row * face->pitch + column)] = value;
                    // Only ink inside the cell is summed, so the inverse fits the coverage stored,
                    // not the glyph's full shape.
                    ink[std::size_t(p)] += value * value;
                    most = std::max(most, value);
                }
            }
        }
        // A plane without ink would make 1 / i below a division by zero.
        if (std::any_of(ink.begin(), ink.end(), [](float i) { return i <= 0; }))
            continue;
        // A glyph drawn like one before it (a bold face without a character's own) is read as
        // the first.
        bool same = false;
        // The sum is a quick test before the full comparison. Both are exact, since equal coverage
        // is summed in the same order. Two characters drawn alike would otherwise tie, and a match
        // must be far better than any other character's to be certain.
        for (std::size_t g = 0; g < face->glyphCount() && !same; ++g)
            same = face->inverseInk[g * std::size_t(planes)] == 1 / ink[0] &&
                   std::equal(one.begin(), one.end(), face->glyph(g));
        if (same)
            continue;
        int first = -1, last = -1, left = face->pitch, right = -1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < face->pitch; ++x) {
                float value = 0;
                for (int p = 0; p < planes; ++p)
                    value = std::max(value, one[std::size_t(p * cell + y * face->pitch + x)]);
                // Judged by the pixel's strongest plane, against the glyph's own largest coverage:
                // if that is 0.8, ink starts at 0.24. The pixel holding the largest always passes,
                // so the extent is never empty.
                if (value >= kGlyphInkLevel * most) {
                    first = first < 0 ? y : first;
                    last = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // The four vectors grow together, one glyph at a time, and glyph() finds its coverage from
        // the pitch, height and planes, so these must not change once the first glyph is in.
        face->coverage.insert(face->coverage.end(), one.begin(), one.end());
        for (const float i : ink)
            face->inverseInk.push_back(1 / i);
        face->characters.push_back(character);
        face->inkExtent.push_back({first, last, left, right});
    }
    return face;
}

} // namespace

namespace {

// Guards both lists below.
std::mutex keptMutex;
std::vector<std::shared_ptr<const SmoothFace>> kept[2]; // faces, probes; the newest last

} // namespace

std::shared_ptr<const SmoothFace> smoothFace(int family, double size, int pitch, bool asciiOnly, int offset,
                                             bool subpixel)
{
    std::mutex& mutex = keptMutex;
    std::vector<std::shared_ptr<const SmoothFace>>& list = kept[asciiOnly ? 1 : 0];
    {
        // Held for the lookup only, so that other threads can fetch kept faces during a slow
        // render. Two threads that miss the same face at once each render it.
        const std::lock_guard lock(mutex);
        for (auto it = list.begin(); it != list.end(); ++it) {
            // `asciiOnly` is not compared, since it has already chosen the list.
            if ((*it)->family == family && (*it)->size == size && (*it)->pitch == pitch &&
                (*it)->offset == offset && ((*it)->planes == 3) == subpixel) {
                // Copied before the erase, which destroys the list's own pointer; moving it to the
                // end marks it as the latest used.
                auto face = *it;
                list.erase(it);
                list.push_back(face);
                return face;
            }
        }
    }
    auto face = render(family, size, pitch, asciiOnly, offset, subpixel);
    // A failure is not remembered: the same request tries to render again.
    if (!face)
        return nullptr;
    const std::lock_guard lock(mutex);
    list.push_back(face);
    // Only one face was added, so dropping the one longest unused restores the limit. Callers
    // still holding it keep it alive.
    if (list.size() > (asciiOnly ? kProbesKept : kFacesKept))
        list.erase(list.begin());
    return face;
}

} // namespace kelvaro::ocr
