#include "capture/overlaystyle.h"

#include <QFontDatabase>

namespace kelvaro::overlaystyle {

QColor dimColor()
{
    return QColor(0x10, 0x15, 0x1c);
}

QColor cropOutline()
{
    return QColor(0x65, 0x70, 0x7d);
}

QColor chromeColor()
{
    return QColor(0xf8, 0xf9, 0xfa);
}

QColor textColor()
{
    return QColor(0x24, 0x28, 0x2d);
}

QColor capsuleColor()
{
    return QColor(0xef, 0xf1, 0xf3);
}

QColor capsuleInk()
{
    return QColor(0x30, 0x36, 0x3d);
}

QColor capsuleRim()
{
    return QColor(0xff, 0xff, 0xff);
}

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
    font.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("DejaVu Sans Mono"), font.family()});
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QString keyText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("⌘C"), QStringLiteral("Ctrl+C"));
    out.replace(QStringLiteral("⇧"), QStringLiteral("Shift"));
    return out;
}

} // namespace kelvaro::overlaystyle
