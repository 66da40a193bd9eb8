#pragma once

#include "kit/interfacesettings.h"
#include "kit/palette.h"

namespace kelvaro::test {

// The program's appearance choice for the life of the object; the one before comes back
// however the test ends. Without a mode it only keeps the current one to restore.
class ScopedAppearanceMode {
public:
    ScopedAppearanceMode() = default;
    explicit ScopedAppearanceMode(AppearanceMode mode) { Palette::setMode(mode); }
    ~ScopedAppearanceMode() { Palette::setMode(saved_); }
    ScopedAppearanceMode(const ScopedAppearanceMode&) = delete;
    ScopedAppearanceMode& operator=(const ScopedAppearanceMode&) = delete;

private:
    AppearanceMode saved_ = Palette::mode();
};

// Reduced motion on or off for the life of the object, then as it was.
class ScopedReduceMotion {
public:
    explicit ScopedReduceMotion(bool on) { InterfaceSettings::shared().setReduceMotion(on); }
    ~ScopedReduceMotion() { InterfaceSettings::shared().setReduceMotion(saved_); }
    ScopedReduceMotion(const ScopedReduceMotion&) = delete;
    ScopedReduceMotion& operator=(const ScopedReduceMotion&) = delete;

private:
    bool saved_ = InterfaceSettings::shared().reduceMotion();
};

} // namespace kelvaro::test
