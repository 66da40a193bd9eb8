#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace kelvaro {

// The program's three custom template glyphs, drawn in code.
namespace ToolbarSymbol {

inline constexpr const char* stepPath = "kelvaro.step-path";
inline constexpr const char* text = "kelvaro.text";
inline constexpr const char* textWithBackground = "kelvaro.text-with-background";

bool isCustom(const QString& name);

// Draws a custom glyph in the painter's current brush colour filling `rect`; false for any
// other name.
bool draw(QPainter& painter, const QString& name, const QRectF& rect);

// A black template image of `pointSize` × `pointSize` points at the given pixel ratio, or
// a null image for any other name.
QImage customImage(const QString& name, double pointSize, double devicePixelRatio = 1.0);

} // namespace ToolbarSymbol

// Every symbol name the interface uses, resolved through one table to a Bootstrap Icons
// drawing, a composition of them, or a glyph drawn in code. Images are templates tinted with
// one colour and cached by name, size, colour and pixel ratio.
class Symbols {
public:
    // Whether the name is known (custom glyphs included).
    static bool contains(const QString& name);
    // Every known name, custom glyphs included.
    static QStringList names();

    // The glyph in `tint`, `pointSize` points square, at `devicePixelRatio`. An unknown name
    // (or a missing icon file) gives a null pixmap.
    static QPixmap pixmap(const QString& name, double pointSize, const QColor& tint, double devicePixelRatio);
    // Draws the glyph into `rect` of a painter; nothing for an unknown name.
    static void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& tint);

    static void clearCache();
};

} // namespace kelvaro
