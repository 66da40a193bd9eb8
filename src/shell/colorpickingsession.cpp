#include "shell/colorpickingsession.h"

#include "capture/colorpickerview.h"
#include "shell/application.h"

#include <QCursor>
#include <QGuiApplication>

namespace kelvaro {

const QString KelvaroApplication::colorPickFailedTitle = QStringLiteral("拾色失败");

ColorPickingSession::ColorPickingSession(KelvaroApplication& app) : CaptureFlow(app) {}

ColorPickingSession::~ColorPickingSession()
{
    for (const QPointer<CaptureSurface>& surface : colorSurfaces_)
        delete surface.data();
}

void ColorPickingSession::pickColor()
{
    std::vector<QPointer<QScreen>> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.emplace_back(screen);
    pickColorFrom(screens, 0);
}

void ColorPickingSession::pickColorFrom(std::vector<QPointer<QScreen>> screens, std::size_t index)
{
    // A screen that went away meanwhile is skipped.
    while (index < screens.size() && !screens[index])
        ++index;
    if (index == screens.size()) {
        showColorSurfaces();
        return;
    }
    QPointer<QScreen> screen = screens[index];
    // One screen after another: the panels stay hidden until all are grabbed, so none is in a
    // later screen's picture, while the program's other windows (pins) are and can be sampled.
    continueWith(app_.services_.screens->screenWithOwnWindows(screen), [this, screens = std::move(screens),
                                                                        index, screen](Attempt<QImage> a) {
        if (a.error)
            return captureFailed(*a.error, KelvaroApplication::colorPickFailedTitle);
        if (screen) {
            auto* surface = new CaptureSurface(screen, QStringLiteral("霁图 · 拾色"), false);
            auto pick = guarded([this, screen](const QString& text) { copyPickedColor(text, screen); });
            surface->setContentView(
                new ColorPickerView(screen, std::move(*a.value), pick, Point::fromQt(QCursor::pos())));
            connect(surface, &CaptureSurface::cancelRequested, this, guarded([this] { closeCapture(true); }));
            colorSurfaces_.emplace_back(surface);
        }
        pickColorFrom(screens, index + 1);
    });
}

void ColorPickingSession::showColorSurfaces()
{
    std::erase_if(colorSurfaces_, [](const QPointer<CaptureSurface>& s) { return s.isNull(); });
    if (colorSurfaces_.empty()) {
        captureFailed(CaptureError::from(std::make_exception_ptr(
                          ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                      KelvaroApplication::colorPickFailedTitle);
        return;
    }
    for (const QPointer<CaptureSurface>& surface : colorSurfaces_)
        surface->show();
    // The panel under the pointer takes the keys (Escape), else the first one.
    const QPoint pointer = QCursor::pos();
    CaptureSurface* key = colorSurfaces_.front();
    for (const QPointer<CaptureSurface>& surface : colorSurfaces_) {
        if (surface->targetScreen() && surface->targetScreen()->geometry().contains(pointer)) {
            key = surface;
            break;
        }
    }
    key->takeKeyboard();
}

void ColorPickingSession::takeDown(bool)
{
    // Released: a pick or a cancel comes from inside one of these panels.
    for (const QPointer<CaptureSurface>& surface : std::exchange(colorSurfaces_, {})) {
        if (surface) {
            surface->hide();
            app_.releases_.release(std::unique_ptr<CaptureSurface>(surface.data()));
        }
    }
}

} // namespace kelvaro
