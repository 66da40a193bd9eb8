#include "capture/overlaystyle.h"

#include <QFontDatabase>
#include <QStringList>

namespace kelvaro::overlaystyle {

QFont interfaceFont(double size, QFont::Weight weight)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(double size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies(
        {QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("DejaVu Sans Mono"), font.family()});
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

} // namespace kelvaro::overlaystyle
