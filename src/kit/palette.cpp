/*
 * Resolves interface colours for light or dark and announces a switch between them. The chosen
 * mode and the last recorded appearance are shared state. A change of the application palette and
 * an explicit choice both run through setMode(), which compares the newly resolved appearance with
 * the recorded one and, if they differ, repaints the widgets and emits the signal. The notifier
 * and its event filter are created on the first request that finds an application object.
 */
#include "kit/palette.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace kelvaro {

namespace {

AppearanceMode gMode = AppearanceMode::system;
Appearance gLastAppearance = Appearance::light;

Appearance resolvedAppearance()
{
    switch (gMode) {
    case AppearanceMode::light:
        return Appearance::light;
    case AppearanceMode::dark:
        return Appearance::dark;
    case AppearanceMode::system:
        break;
    }
    // Following the desktop needs a GUI application to ask; until one exists the answer is light.
    if (!qGuiApp)
        return Appearance::light;
    return Palette::isDark(QGuiApplication::palette()) ? Appearance::dark : Appearance::light;
}

void repaintAll()
{
    // Widgets exist only under a QApplication; with a core or plain GUI application there is
    // nothing to repaint.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* widget : QApplication::allWidgets())
        widget->update();
}

// Watches the application palette; the desktop's light/dark switch arrives as a palette change.
class PaletteWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application object sees events for other objects too, hence the check on
        // `watched`. Setting the same mode again resolves it against the new palette; with light
        // or dark forced, the outcome stays the same.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            Palette::setMode(gMode);
        // The event is only observed, so it must travel on to its receiver.
        return false;
    }
};

AppearanceNotifier* notifierInstance()
{
    // The application object owns the notifier and deletes it. The QPointer then turns null
    // instead of dangling, and a later application object gets a new notifier.
    static QPointer<AppearanceNotifier> notifier;
    if (!notifier && QCoreApplication::instance()) {
        notifier = new AppearanceNotifier(QCoreApplication::instance());
        notifier->setObjectName("kelvaro-appearance");
        auto* watcher = new PaletteWatcher(notifier);
        QCoreApplication::instance()->installEventFilter(watcher);
        // Records the appearance in force now, as the value that later calls of setMode() compare
        // with.
        gLastAppearance = resolvedAppearance();
    }
    return notifier;
}

} // namespace

QColor srgb(QRgb rgb, double alpha)
{
    // Channels go from 0–255 to 0–1, so 0x80 becomes about 0.502. Bits above the lower 24 are
    // ignored; opacity comes from `alpha` alone.
    return QColor::fromRgbF(qRed(rgb) / 255.f, qGreen(rgb) / 255.f, qBlue(rgb) / 255.f, float(alpha));
}

QColor srgb(int red, int green, int blue, double alpha)
{
    return srgb(qRgb(red, green, blue), alpha);
}

QColor AdaptiveColor::resolve(Appearance appearance) const
{
    return srgb(appearance == Appearance::dark ? dark : light);
}

Appearance Palette::appearance()
{
    notifierInstance(); // starts watching the desktop once the application exists
    return resolvedAppearance();
}

bool Palette::isDark(const QPalette& palette)
{
    // Lightness is the mean of the largest and smallest channel: a window of 0x1E2125 gives (30 +
    // 37) / 2 / 255, about 0.13, and is dark.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

AppearanceMode Palette::mode()
{
    return gMode;
}

void Palette::setMode(AppearanceMode mode)
{
    gMode = mode;
    auto* notifier = notifierInstance();
    const Appearance now = resolvedAppearance();
    if (now == gLastAppearance)
        return;
    // Stored before the signal goes out, so a slot that calls setMode() again compares with the
    // new value.
    gLastAppearance = now;
    repaintAll();
    if (notifier)
        emit notifier->appearanceChanged(now);
}

AppearanceNotifier* Palette::notifier()
{
    return notifierInstance();
}

const AdaptiveColor Palette::backgroundValue{0xE7E9EC, 0x1E2125};
const AdaptiveColor Palette::chromeValue{0xF8F9FA, 0x26292D};
const AdaptiveColor Palette::sidebarValue{0xECEEF0, 0x222529};
const AdaptiveColor Palette::surfaceValue{0xEFF1F3, 0x2D3136};
const AdaptiveColor Palette::edgeValue{0xD9DEE3, 0x3B424A};
const AdaptiveColor Palette::textValue{0x24282D, 0xF2F4F6};
const AdaptiveColor Palette::secondaryValue{0x575E68, 0xB7BEC7};
const AdaptiveColor Palette::accentValue{0x4D5966, 0xC8CFD7};
const AdaptiveColor Palette::emphasisValue{0xE7EAED, 0xD4D9DF};
const AdaptiveColor Palette::accentInkValue{0x262B31, 0x282D33};
const AdaptiveColor Palette::problemValue{0xA92835, 0xFFA0A8};
const AdaptiveColor Palette::completionValue{0x32664E, 0xA6D4BE};
const AdaptiveColor Palette::selectionValue{0xFFFFFF, 0x42484F};
const AdaptiveColor Palette::selectionEdgeValue{0xBFC6CF, 0x626D79};
const AdaptiveColor Palette::hoverValue{0xE4E7EB, 0x343B43};
const AdaptiveColor Palette::pressedValue{0xCDD4DC, 0x57616E};
const AdaptiveColor Palette::capsuleColorValue{0xEFF1F3, 0x32363C};
const AdaptiveColor Palette::capsuleInkValue{0x30363D, 0xF3F5F8};
const AdaptiveColor Palette::capsuleRimValue{0xFFFFFF, 0x949FAE};
const AdaptiveColor Palette::previewColorValue{0xF0F2F4, 0x33383E};
const AdaptiveColor Palette::previewRimValue{0xF8F9FA, 0x75818F};

QColor Palette::dimColor()
{
    return srgb(0x10151C);
}
QColor Palette::cropOutline()
{
    return srgb(0x65707D);
}
QColor Palette::toolbarInk()
{
    return srgb(0x435261);
}
QColor Palette::toolbarSelectedInk()
{
    return srgb(0x354658);
}
QColor Palette::capsuleDivider()
{
    return srgb(0x54708A, 0.34);
}
QColor Palette::capsuleSelection()
{
    return srgb(0xF5FAFE, 0.91);
}
QColor Palette::capsuleSelectionEdge()
{
    return srgb(0x768DA3, 0.28);
}
QColor Palette::capsuleHover()
{
    return srgb(0xF6FBFF, 0.48);
}
QColor Palette::capsulePressed()
{
    return srgb(0xBED5E9, 0.84);
}

} // namespace kelvaro
