#pragma once

#include "capture/capturesurface.h"
#include "shell/captureflow.h"

#include <QPointer>
#include <QScreen>

#include <vector>

namespace kelvaro {

// Colour picking: every screen frozen under a panel that reads the pixel under the pointer; a
// click copies its hex value, Escape ends it.
class ColorPickingSession final : public CaptureFlow {
    Q_OBJECT
public:
    explicit ColorPickingSession(KelvaroApplication& app);
    ~ColorPickingSession() override;

    // Grabs the screens one after another, then shows a panel over each.
    void pickColor();
    const std::vector<QPointer<CaptureSurface>>& colorSurfaces() const { return colorSurfaces_; }

protected:
    void takeDown(bool restoringFocus) override;

private:
    // Grabs the screens from `index` on, each into a colour-picker panel, then shows the panels.
    void pickColorFrom(std::vector<QPointer<QScreen>> screens, std::size_t index);
    void showColorSurfaces();

    std::vector<QPointer<CaptureSurface>> colorSurfaces_;
};

} // namespace kelvaro
