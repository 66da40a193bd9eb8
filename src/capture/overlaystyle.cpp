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

namespace {
MeasuredFont measured(const QFont& font)
{
    return MeasuredFont{font, QFontMetricsF(font)};
}
} // namespace

const MeasuredFont& pillFont()
{
    static const MeasuredFont font = measured(interfaceFont(13, QFont::Medium));
    return font;
}

const MeasuredFont& colorBadgeFont()
{
    static const MeasuredFont font = measured(monospacedFont(12, QFont::Medium));
    return font;
}

const MeasuredFont& loupeFont()
{
    static const MeasuredFont font = measured(monospacedFont(13, QFont::DemiBold));
    return font;
}

} // namespace kelvaro::overlaystyle
