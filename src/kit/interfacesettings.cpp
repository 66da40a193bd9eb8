/*
 * Holds the display settings in memory, writes each change to QSettings and announces it. Setters
 * ignore an unchanged value; otherwise they update the member and the store before the signal, so
 * a receiver reading back sees the new value. The appearance mode is also passed to Palette,
 * before its signal.
 */
#include "kit/interfacesettings.h"

#include "platform/x11.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

namespace kelvaro {

namespace {

// Names in the stored settings; after renaming one, the saved choice is no longer found.
const char* const kAppearanceKey = "Appearance";
const char* const kReduceTransparencyKey = "ReduceTransparency";
const char* const kReduceMotionKey = "ReduceMotion";

// These words are stored, and modeFromName() must recognise the same ones.
QString modeName(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return "light";
    case AppearanceMode::dark:
        return "dark";
    case AppearanceMode::system:
        break;
    }
    return "system";
}

AppearanceMode modeFromName(const QString& name)
{
    if (name == "light")
        return AppearanceMode::light;
    if (name == "dark")
        return AppearanceMode::dark;
    // A missing or unknown name falls back to the system mode.
    return AppearanceMode::system;
}

} // namespace

InterfaceSettings& InterfaceSettings::shared()
{
    // The application deletes the instance as its child, which clears the pointer, so a later call
    // creates a new one and does not return a dangling reference.
    static QPointer<InterfaceSettings> instance;
    if (!instance)
        instance = new InterfaceSettings(QCoreApplication::instance());
    return *instance;
}

InterfaceSettings::InterfaceSettings(QObject* parent) : QObject(parent)
{
    QSettings settings;
    m_appearanceMode = modeFromName(settings.value(kAppearanceKey).toString());
    m_reduceTransparency = settings.value(kReduceTransparencyKey, false).toBool();
    m_reduceMotion = settings.value(kReduceMotionKey, false).toBool();
    // Applies the stored mode on first use of shared(); no signal is sent for loaded values.
    Palette::setMode(m_appearanceMode);
}

void InterfaceSettings::setAppearanceMode(AppearanceMode mode)
{
    if (mode == m_appearanceMode)
        return;
    m_appearanceMode = mode;
    QSettings().setValue(kAppearanceKey, modeName(mode));
    Palette::setMode(mode);
    emit appearanceModeChanged(mode);
}

void InterfaceSettings::setReduceTransparency(bool on)
{
    if (on == m_reduceTransparency)
        return;
    m_reduceTransparency = on;
    QSettings().setValue(kReduceTransparencyKey, on);
    emit reduceTransparencyChanged(on);
}

void InterfaceSettings::setReduceMotion(bool on)
{
    if (on == m_reduceMotion)
        return;
    m_reduceMotion = on;
    QSettings().setValue(kReduceMotionKey, on);
    emit reduceMotionChanged(on);
}

bool InterfaceSettings::compositorRunning()
{
    return x11::compositorRunning(x11::connection());
}

} // namespace kelvaro
