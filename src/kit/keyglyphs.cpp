#include "kit/keyglyphs.h"

#include <QStringList>

namespace kelvaro {

namespace {

// In Qt's order of QKeySequence::toString: Meta (Super), Ctrl, Alt, Shift.
struct Glyph {
    QChar glyph;
    const char* name;
};
constexpr Glyph kGlyphs[] = {
    {QChar(0x2303), "Super"}, // ⌃ Control
    {QChar(0x2318), "Ctrl"},  // ⌘ Command
    {QChar(0x2325), "Alt"},   // ⌥ Option
    {QChar(0x21E7), "Shift"}, // ⇧ Shift
};

int glyphIndex(QChar c)
{
    for (int i = 0; i < int(std::size(kGlyphs)); ++i)
        if (kGlyphs[i].glyph == c)
            return i;
    return -1;
}

// A key follows a run of glyphs unless the run ends the text or meets a space or a CJK
// punctuation mark ("⌘、⌥" lists modifiers; "⌘," is a key).
bool startsKey(QChar c)
{
    if (c.isSpace())
        return false;
    const char16_t u = c.unicode();
    return !(u >= 0x3000 && u <= 0x303F) && !(u >= 0xFF01 && u <= 0xFF0F) && u != 0xFF1A && u != 0xFF1B &&
           u != 0xFF1F;
}

} // namespace

QString displayKeyText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    int i = 0;
    while (i < text.size()) {
        if (glyphIndex(text[i]) < 0) {
            out += text[i++];
            continue;
        }
        bool present[std::size(kGlyphs)] = {};
        while (i < text.size() && glyphIndex(text[i]) >= 0)
            present[glyphIndex(text[i++])] = true;
        QStringList names;
        for (int g = 0; g < int(std::size(kGlyphs)); ++g)
            if (present[g])
                names << QString::fromLatin1(kGlyphs[g].name);
        out += names.join('+');
        if (i < text.size() && startsKey(text[i]))
            out += '+';
    }
    return out;
}

} // namespace kelvaro
