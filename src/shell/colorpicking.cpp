// Colour picking: every screen frozen under a panel that reads the pixel under the pointer;
// a click copies its hex value.
#include "shell/application.h"

#include "capture/colorpickerview.h"
#include "documents/pasteboardwriter.h"
#include "panels/screenshotpreview.h"

#include <QCursor>
#include <QGuiApplication>

namespace kelvaro {

const QString KelvaroApplication::colorPickFailedTitle = QStringLiteral("拾色失败");

void KelvaroApplication::pickColor()
{
    if (activeCapture_) {
        closeStatusPanel();
        closePopups();
        return;
    }
    takeDownPanelsForGrab();
    const QUuid id = QUuid::createUuid();
    activeCapture_ = id;
    std::vector<QPointer<QScreen>> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.emplace_back(screen);
    pickColorFrom(screens, 0, id);
}

void KelvaroApplication::pickColorFrom(std::vector<QPointer<QScreen>> screens, std::size_t index,
                                       const QUuid& id)
{
    // A screen that went away meanwhile is skipped.
    while (index < screens.size() && !screens[index])
        ++index;
    if (index == screens.size()) {
        showColorSurfaces(id);
        return;
    }
    QPointer<QScreen> screen = screens[index];
    // One screen after another: the panels stay hidden until all are grabbed, so none is in a
    // later screen's picture, while the program's other windows (pins) are and can be sampled.
    continueCapture(services_.screens->screenWithOwnWindows(screen), id,
                    [this, screens = std::move(screens), index, id, screen](Attempt<QImage> a) {
                        if (a.error)
                            return captureFailed(*a.error, id, colorPickFailedTitle);
                        if (screen) {
                            auto* surface = new CaptureSurface(screen, QStringLiteral("霁图 · 拾色"), false);
                            QPointer<KelvaroApplication> self(this);
                            auto pick = [self, screen, id](const QString& text) {
                                if (self)
                                    self->copyPickedColor(text, screen, id);
                            };
                            surface->setContentView(new ColorPickerView(screen, std::move(*a.value), pick,
                                                                        Point::fromQt(QCursor::pos())));
                            connect(surface, &CaptureSurface::cancelRequested, this, [this, id] {
                                if (isCurrent(id))
                                    closeCapture(true);
                            });
                            colorSurfaces_.emplace_back(surface);
                        }
                        pickColorFrom(screens, index + 1, id);
                    });
}

void KelvaroApplication::showColorSurfaces(const QUuid& id)
{
    if (!isCurrent(id))
        return;
    std::erase_if(colorSurfaces_, [](const QPointer<CaptureSurface>& s) { return s.isNull(); });
    if (colorSurfaces_.empty()) {
        captureFailed(CaptureError::from(std::make_exception_ptr(
                          ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                      id, colorPickFailedTitle);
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

void KelvaroApplication::copyPickedColor(const QString& text, QScreen* screen, const QUuid& id)
{
    if (!isCurrent(id))
        return;
    QPointer<QScreen> target = screen;
    closeCapture(true);
    try {
        PasteboardWriter::text(*services_.pasteboard, text);
    } catch (const PasteboardError& e) {
        // Nothing is retried.
        services_.alerts->show(QStringLiteral("复制色值失败"), e.description());
        return;
    }
    showNotice(QStringLiteral("已复制色值  ") + text, target, colorNoticeDuration);
}

} // namespace kelvaro
