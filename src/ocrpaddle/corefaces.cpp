#include "ocrpaddle/corefaces.h"

#include "ocrpaddle/freetypehandles.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <set>
#include <tuple>
#include <utility>

namespace kelvaro::ocr {

namespace {

// A face's cell and its glyphs' columns as its file holds them.
struct DrawnFace {
    int width = 0, ascent = 0, descent = 0;
    std::vector<std::pair<std::u32string, QChar>> glyphs;
};

std::optional<DrawnFace> drawnFaceOf(FT_Library library, const QString& path)
{
    const FaceHandle owner = openFace(library, QFile::encodeName(path), 0);
    const FT_Face ft = owner.get();
    if (!ft || ft->num_fixed_sizes < 1 || FT_Select_Size(ft, 0) != 0)
        return std::nullopt;
    DrawnFace face;
    face.ascent = int(ft->size->metrics.ascender >> 6);
    face.descent = int(-ft->size->metrics.descender >> 6);
    const int height = face.ascent + face.descent;
    if (face.ascent <= 0 || face.descent < 0 || height > kMostRows)
        return std::nullopt;
    std::vector<std::pair<std::u32string, QChar>>& read = face.glyphs;
    // Printable ASCII and Latin-1.
    for (char32_t c = 0x21; c <= 0xff; ++c) {
        if (c >= 0x7f && c <= 0xa0)
            continue;
        const FT_UInt index = FT_Get_Char_Index(ft, FT_ULong(c));
        if (index == 0 || FT_Load_Glyph(ft, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            continue;
        const FT_GlyphSlot slot = ft->glyph;
        const int advance = int(slot->advance.x >> 6);
        if (face.width == 0)
            face.width = advance;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (advance != face.width || bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
            continue;
        std::u32string columns(std::size_t(face.width), 0);
        bool fits = true;
        for (unsigned y = 0; y < bitmap.rows && fits; ++y) {
            const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
            for (unsigned x = 0; x < bitmap.width; ++x) {
                if (!(row[x >> 3] & (0x80 >> (x & 7))))
                    continue;
                const int cx = slot->bitmap_left + int(x), cy = face.ascent - slot->bitmap_top + int(y);
                if (cx < 0 || cx >= face.width || cy < 0 || cy >= height) {
                    fits = false; // an accented capital above the cell: never matched whole
                    break;
                }
                columns[std::size_t(cx)] |= Column(1) << cy;
            }
        }
        if (!fits || std::all_of(columns.begin(), columns.end(), [](Column column) { return column == 0; }))
            continue;
        read.emplace_back(std::move(columns), QChar(c));
    }
    // Printable ASCII at least: a face without it is no text face (a cursor's, a symbol set).
    if (face.width <= 0 || read.size() < 94)
        return std::nullopt;
    return face;
}

// The face of `drawn`, its weights of the same family and cell being `others`: a terminal draws
// its bold text in the face's bold weight where one is installed (xterm's "fixed" in 6x13B), and a
// line holds both, a coloured prompt before a command.
Face faceOf(const DrawnFace& drawn, const std::vector<const DrawnFace*>& others)
{
    Face face;
    face.width = drawn.width;
    face.ascent = drawn.ascent;
    face.descent = drawn.descent;
    // Bold as terminals draw it in a face without a bold of its own: the glyph again a pixel to
    // the right (a prompt, a directory's name in `ls`). Where two glyphs are alike, the face's own
    // is read before its bold drawn so, and that before another weight's.
    enum Kind { kOwn, kOverstruck, kOtherWeight };
    struct Glyph {
        std::u32string columns;
        Kind kind = kOwn;
        QChar character;
        bool operator<(const Glyph& other) const
        {
            return std::tie(columns, kind) < std::tie(other.columns, other.kind);
        }
    };
    std::vector<Glyph> glyphs;
    for (const auto& [columns, character] : drawn.glyphs) {
        glyphs.push_back({columns, kOwn, character});
        std::u32string bold = columns;
        for (std::size_t x = bold.size(); x-- > 1;)
            bold[x] |= columns[x - 1];
        if (bold != columns)
            glyphs.push_back({std::move(bold), kOverstruck, character});
    }
    for (const DrawnFace* other : others) {
        for (const auto& [columns, character] : other->glyphs)
            glyphs.push_back({columns, kOtherWeight, character});
    }
    std::sort(glyphs.begin(), glyphs.end());
    for (std::size_t i = 0, first = 0; i < glyphs.size(); ++i) {
        if (i > 0 && glyphs[i].columns == glyphs[i - 1].columns) {
            if (glyphs[i].kind == glyphs[first].kind && glyphs[i].character != face.characters.back())
                face.characters.back() = QChar();
            continue;
        }
        first = i;
        face.glyphs.insert(face.glyphs.end(), glyphs[i].columns.begin(), glyphs[i].columns.end());
        face.characters.push_back(glyphs[i].character);
        face.otherWeight.push_back(glyphs[i].kind == kOtherWeight);
    }
    return face;
}

} // namespace

// The monospaced Latin-1 faces the X server ships, in the folders of its usual font path (as
// their fonts.dir lists them: spacing m or c, registry ISO8859-1), by height, each with the glyphs
// of its family's other weights of its cell. Loaded once, when the first line in a few flat
// colours is met.
const std::vector<Face>& coreFaces()
{
    static const std::vector<Face> faces = [] {
        std::vector<Face> found;
        const FreeType freeType = openFreeType();
        if (!freeType)
            return found;
        // By family: its name, slant, width and size, without its weight.
        std::vector<std::pair<QString, DrawnFace>> drawn;
        std::set<QString> seen;
        for (const char* folder :
             {"/usr/share/fonts/X11/misc", "/usr/share/fonts/X11/75dpi", "/usr/share/fonts/X11/100dpi"}) {
            const QString dir = QString::fromLatin1(folder);
            QFile list(dir + QStringLiteral("/fonts.dir"));
            if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            list.readLine(); // the count
            while (!list.atEnd()) {
                const QString entry = QString::fromLatin1(list.readLine()).trimmed();
                const qsizetype space = entry.indexOf(u' ');
                if (space <= 0)
                    continue;
                // -foundry-family-weight-slant-width-style-pixels-points-dpix-dpiy-spacing-average-registry-encoding
                QStringList fields = entry.mid(space + 1).split(u'-');
                if (fields.size() != 15 ||
                    (fields[11].compare(u"m", Qt::CaseInsensitive) != 0 &&
                     fields[11].compare(u"c", Qt::CaseInsensitive) != 0) ||
                    fields[13].compare(u"iso8859", Qt::CaseInsensitive) != 0 || fields[14] != u"1")
                    continue;
                const QString file = dir + u'/' + entry.left(space);
                if (!seen.insert(file).second)
                    continue;
                if (std::optional<DrawnFace> face = drawnFaceOf(freeType.get(), file)) {
                    fields[3].clear();
                    drawn.emplace_back(fields.join(u'-').toLower(), std::move(*face));
                }
            }
        }
        for (const auto& [family, face] : drawn) {
            std::vector<const DrawnFace*> others;
            for (const auto& [otherFamily, other] : drawn) {
                if (&other != &face && otherFamily == family && other.width == face.width &&
                    other.ascent == face.ascent && other.descent == face.descent)
                    others.push_back(&other);
            }
            found.push_back(faceOf(face, others));
        }
        std::stable_sort(found.begin(), found.end(), [](const Face& a, const Face& b) {
            return std::pair(a.ascent, a.descent) < std::pair(b.ascent, b.descent);
        });
        return found;
    }();
    return faces;
}

} // namespace kelvaro::ocr
