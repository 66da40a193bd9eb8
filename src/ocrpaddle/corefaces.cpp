#include "ocrpaddle/corefaces.h"

#include "ocrpaddle/freetypehandles.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace kelvaro::ocr {

namespace {

// A face's cell and its glyphs' columns as its file holds them, and the file of its Unicode
// encoding, if any.
struct DrawnFace {
    int width = 0, ascent = 0, descent = 0;
    std::vector<std::pair<std::u32string, QChar>> glyphs;
    std::string unicodeFile;
};

// The columns of the glyph of `c` in `ft` in a cell `width` wide, `ascent` and `height` high;
// nothing where the face lacks it, its advance is another or it leaves the cell (an accented
// capital above it: never matched whole).
std::optional<std::u32string> glyphOf(FT_Face ft, char32_t c, int width, int ascent, int height)
{
    const FT_UInt index = FT_Get_Char_Index(ft, FT_ULong(c));
    if (index == 0 || FT_Load_Glyph(ft, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return std::nullopt;
    const FT_GlyphSlot slot = ft->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (int(slot->advance.x >> 6) != width || bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
        return std::nullopt;
    std::u32string columns(std::size_t(width), 0);
    for (unsigned y = 0; y < bitmap.rows; ++y) {
        const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            if (!(row[x >> 3] & (0x80 >> (x & 7))))
                continue;
            const int cx = slot->bitmap_left + int(x), cy = ascent - slot->bitmap_top + int(y);
            if (cx < 0 || cx >= width || cy < 0 || cy >= height)
                return std::nullopt;
            columns[std::size_t(cx)] |= Column(1) << cy;
        }
    }
    if (std::all_of(columns.begin(), columns.end(), [](Column column) { return column == 0; }))
        return std::nullopt;
    return columns;
}

// A glyph drawn bold as terminals draw it in a face without a bold of its own: again a pixel to
// the right.
std::u32string overstruck(const std::u32string& columns)
{
    std::u32string bold = columns;
    for (std::size_t x = bold.size(); x-- > 1;)
        bold[x] |= columns[x - 1];
    return bold;
}

std::optional<DrawnFace> drawnFaceOf(FT_Library library, const QString& path)
{
    const FaceHandle owner = openFace(library, QFile::encodeName(path), 0);
    const FT_Face ft = owner.get();
    if (!ft || ft->num_fixed_sizes < 1 || FT_Select_Size(ft, 0) != 0)
        return std::nullopt;
    DrawnFace face;
    face.ascent = int(ft->size->metrics.ascender >> 6);
    face.descent = int(-ft->size->metrics.descender >> 6);
    if (face.ascent <= 0 || face.descent < 0 || face.ascent + face.descent > kMostRows)
        return std::nullopt;
    // Printable ASCII and Latin-1, the cell as wide as the first glyph's advance.
    for (char32_t c = 0x21; c <= 0xff; ++c) {
        if (c >= 0x7f && c <= 0xa0)
            continue;
        if (face.width == 0 && FT_Load_Char(ft, FT_ULong(c), FT_LOAD_DEFAULT) == 0)
            face.width = int(ft->glyph->advance.x >> 6);
        if (std::optional<std::u32string> columns =
                glyphOf(ft, c, face.width, face.ascent, face.ascent + face.descent))
            face.glyphs.emplace_back(std::move(*columns), QChar(c));
    }
    // Printable ASCII at least: a face without it is no text face (a cursor's, a symbol set).
    if (face.width <= 0 || face.glyphs.size() < 94)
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
        std::u32string bold = overstruck(columns);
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
    if (!drawn.unicodeFile.empty())
        face.punctuation =
            std::make_shared<const Punctuation>(drawn.unicodeFile, face.width, face.ascent, face.descent);
    return face;
}

} // namespace

std::optional<QChar> Punctuation::characterOf(std::u32string_view cell) const
{
    std::call_once(loaded_, [this] {
        const FreeType freeType = openFreeType();
        const FaceHandle owner = openFace(freeType.get(), QByteArray::fromStdString(file_), 0);
        const FT_Face ft = owner.get();
        if (!ft || ft->num_fixed_sizes < 1 || FT_Select_Size(ft, 0) != 0)
            return;
        // General Punctuation's dashes, quotes, bullets and ellipsis.
        for (char32_t c = 0x2010; c <= 0x2027; ++c) {
            if (std::optional<std::u32string> columns = glyphOf(ft, c, width_, ascent_, ascent_ + descent_))
                glyphs_.emplace_back(std::move(*columns), QChar(c));
        }
    });
    const auto found =
        std::find_if(glyphs_.begin(), glyphs_.end(), [&](const auto& glyph) { return glyph.first == cell; });
    return found == glyphs_.end() ? std::nullopt : std::optional(found->second);
}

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
        std::map<QString, QString> unicodeFiles; // by the name of the face, without its encoding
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
                if (fields.size() != 15 || (fields[11].compare(u"m", Qt::CaseInsensitive) != 0 &&
                                            fields[11].compare(u"c", Qt::CaseInsensitive) != 0))
                    continue;
                const QString file = dir + u'/' + entry.left(space);
                const QString name = fields.mid(0, 13).join(u'-').toLower();
                if (fields[13].compare(u"iso10646", Qt::CaseInsensitive) == 0 && fields[14] == u"1")
                    unicodeFiles.emplace(name, file);
                if (fields[13].compare(u"iso8859", Qt::CaseInsensitive) != 0 || fields[14] != u"1" ||
                    !seen.insert(file).second)
                    continue;
                if (std::optional<DrawnFace> face = drawnFaceOf(freeType.get(), file)) {
                    face->unicodeFile = name.toStdString(); // its name until every list is read
                    fields[3].clear();
                    drawn.emplace_back(fields.join(u'-').toLower(), std::move(*face));
                }
            }
        }
        for (auto& [family, face] : drawn) {
            const auto unicode = unicodeFiles.find(QString::fromStdString(face.unicodeFile));
            face.unicodeFile = unicode == unicodeFiles.end()
                                   ? std::string()
                                   : QFile::encodeName(unicode->second).toStdString();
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
