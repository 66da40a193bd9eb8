#pragma once

#include <QColor>
#include <QObject>

class QPalette;

namespace kelvaro {

enum class Appearance { light, dark };

// One interface colour with a light and a dark value (0xRRGGBB, opaque).
struct AdaptiveColor {
    QRgb light = 0;
    QRgb dark = 0;

    QColor resolve(Appearance appearance) const;
    bool operator==(const AdaptiveColor&) const = default;
};

class AppearanceNotifier;

// The program's appearance choice: follow the desktop, or force light or dark.
enum class AppearanceMode { system, light, dark };

// The named interface colours. Adaptive ones resolve in the current appearance unless one
// is given, so a widget that reads them while painting follows light and dark by itself.
// Qt 6.4 has no colour-scheme API: the desktop counts as dark when the window colour of the
// application palette is dark.
class Palette {
public:
    static Appearance appearance();
    static bool isDark() { return appearance() == Appearance::dark; }
    // Dark when the window colour's lightness is below the middle.
    static bool isDark(const QPalette& palette);

    static AppearanceMode mode();
    // Takes effect at once: every widget repaints and appearanceChanged() is emitted.
    static void setMode(AppearanceMode mode);

    // Emits appearanceChanged(Appearance) after the resolved appearance switches, whether
    // the desktop's palette changed or the program's choice did.
    static AppearanceNotifier* notifier();

    // Adaptive colours.
    static const AdaptiveColor backgroundValue, chromeValue, sidebarValue, surfaceValue, edgeValue, textValue,
        secondaryValue, accentValue, emphasisValue, accentInkValue, problemValue, completionValue,
        selectionValue, selectionEdgeValue, hoverValue, pressedValue, capsuleColorValue, capsuleInkValue,
        capsuleRimValue, previewColorValue, previewRimValue;

    static QColor background(Appearance a = appearance()) { return backgroundValue.resolve(a); }
    static QColor chrome(Appearance a = appearance()) { return chromeValue.resolve(a); }
    static QColor chromeColor(Appearance a = appearance()) { return chrome(a); }
    static QColor sidebar(Appearance a = appearance()) { return sidebarValue.resolve(a); }
    static QColor surface(Appearance a = appearance()) { return surfaceValue.resolve(a); }
    static QColor edge(Appearance a = appearance()) { return edgeValue.resolve(a); }
    static QColor text(Appearance a = appearance()) { return textValue.resolve(a); }
    static QColor textColor(Appearance a = appearance()) { return text(a); }
    static QColor secondary(Appearance a = appearance()) { return secondaryValue.resolve(a); }
    static QColor accent(Appearance a = appearance()) { return accentValue.resolve(a); }
    static QColor accentColor(Appearance a = appearance()) { return accent(a); }
    static QColor emphasis(Appearance a = appearance()) { return emphasisValue.resolve(a); }
    static QColor accentInk(Appearance a = appearance()) { return accentInkValue.resolve(a); }
    static QColor problem(Appearance a = appearance()) { return problemValue.resolve(a); }
    static QColor completion(Appearance a = appearance()) { return completionValue.resolve(a); }
    static QColor completionColor(Appearance a = appearance()) { return completion(a); }
    static QColor selection(Appearance a = appearance()) { return selectionValue.resolve(a); }
    static QColor selectionColor(Appearance a = appearance()) { return selection(a); }
    static QColor selectionEdge(Appearance a = appearance()) { return selectionEdgeValue.resolve(a); }
    static QColor selectionEdgeColor(Appearance a = appearance()) { return selectionEdge(a); }
    static QColor hover(Appearance a = appearance()) { return hoverValue.resolve(a); }
    static QColor pressed(Appearance a = appearance()) { return pressedValue.resolve(a); }
    static QColor capsuleColor(Appearance a = appearance()) { return capsuleColorValue.resolve(a); }
    static QColor capsuleInk(Appearance a = appearance()) { return capsuleInkValue.resolve(a); }
    static QColor capsuleRim(Appearance a = appearance()) { return capsuleRimValue.resolve(a); }
    static QColor previewColor(Appearance a = appearance()) { return previewColorValue.resolve(a); }
    static QColor previewRim(Appearance a = appearance()) { return previewRimValue.resolve(a); }

    // Fixed colours, the same in both appearances.
    static QColor dimColor();
    static QColor cropOutline();
    static QColor toolbarInk();
    static QColor toolbarSelectedInk();
    static QColor capsuleDivider();
    static QColor capsuleSelection();
    static QColor capsuleSelectionEdge();
    static QColor capsuleHover();
    static QColor capsulePressed();
};

// The object behind Palette::notifier().
class AppearanceNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void appearanceChanged(kelvaro::Appearance appearance);
};

// An sRGB colour from 0xRRGGBB and an alpha.
QColor srgb(QRgb rgb, double alpha = 1.0);
QColor srgb(int red, int green, int blue, double alpha = 1.0);

} // namespace kelvaro
