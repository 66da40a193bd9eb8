#include "capture/overlaystyle.h"

#include "platform/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace kelvaro::overlaystyle {

QFont interfaceFont(double size, QFont::Weight weight)
{
    QFont font(QString::fromLatin1(fonts::family));
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(double size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies(
        {QString::fromLatin1(fonts::monospacedFamily), QStringLiteral("DejaVu Sans Mono"), font.family()});
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

} // namespace kelvaro::overlaystyle
