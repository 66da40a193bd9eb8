/*
 * Assembles the services the application object is built from, choosing the concrete class for
 * each slot it fills; the finished set is returned by value for the caller to pass on.
 */
#include "shell/desktopservices.h"

#include "capture/screenpicker.h"
#include "platform/pasteboard.h"
#include "platform/portalscreenshot.h"
#include "shell/standardservices.h"

namespace kelvaro {

KelvaroApplication::Services desktopServices(QSettings* defaults)
{
    KelvaroApplication::Services services;
    // Opens the default history folder and reads it before anything is shown.
    services.library = std::make_unique<CaptureLibrary>(std::nullopt, standardLibraryServices());
    // Stays the caller's: main declares its settings object before the program, so it outlives the
    // program.
    services.defaults = defaults;
    services.pasteboard = std::make_shared<SystemPasteboard>();
    services.screens = std::make_unique<X11ScreenSource>();
    services.overlay = std::make_unique<CaptureSelectionOverlay>();
    services.alerts = std::make_unique<MessageBoxAlerts>();
    services.makeReview = quickReviewFactory();
    // A factory, not an instance: each call builds a new picker, and the fallback picker is built
    // only when its own factory is called.
    services.makeSystemPicker = [] {
        PortalScreenshotPicker::Options options;
        options.fallback = [] { return std::make_unique<OwnScreenPicker>(); };
        return std::make_unique<PortalScreenshotPicker>(std::move(options));
    };
    return services;
}

} // namespace kelvaro
