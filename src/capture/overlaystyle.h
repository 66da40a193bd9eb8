#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace kelvaro::overlaystyle {

// The theme colours, fonts and key texts the overlays draw with, gathered in one place so
// that the interface kit's Palette and key-text rendering can take their place unchanged.

QColor dimColor();
QColor cropOutline();
QColor chromeColor();
QColor textColor();
QColor capsuleColor();
QColor capsuleInk();
QColor capsuleRim();

// The interface font (Noto Sans CJK SC) at a size in points, which are Qt's logical pixels.
QFont interfaceFont(double size, QFont::Weight weight);
QFont monospacedFont(double size, QFont::Weight weight);

// A literal interface text with its key glyphs shown for this platform (⌘ as Ctrl, ⇧ as Shift).
QString keyText(const QString& text);

} // namespace kelvaro::overlaystyle
