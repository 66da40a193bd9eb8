#pragma once

#include "kit/palette.h"

#include <QObject>

namespace kelvaro {

// The program's own display settings, kept in QSettings: the appearance choice and the
// Reduce Transparency and Reduce Motion switches (all off or "system" by default).
class InterfaceSettings : public QObject {
    Q_OBJECT
public:
    // Created on first use (reading the stored values) and owned by the application.
    static InterfaceSettings& shared();

    AppearanceMode appearanceMode() const { return m_appearanceMode; }
    void setAppearanceMode(AppearanceMode mode);

    bool reduceTransparency() const { return m_reduceTransparency; }
    void setReduceTransparency(bool on);

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

    // Whether a compositing manager runs on the program's X display. Without one a
    // translucent top-level window shows black where it should show the desktop.
    static bool compositorRunning();

signals:
    void appearanceModeChanged(kelvaro::AppearanceMode mode);
    void reduceTransparencyChanged(bool on);
    void reduceMotionChanged(bool on);

private:
    explicit InterfaceSettings(QObject* parent);

    AppearanceMode m_appearanceMode = AppearanceMode::system;
    bool m_reduceTransparency = false;
    bool m_reduceMotion = false;
};

} // namespace kelvaro
