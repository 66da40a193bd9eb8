// The capture through the system picker: the picker's answer, the overlay over the chosen
// picture, the review.
#include "shell/systempickerflow.h"

#include "shell/application.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

Rect systemImageFrame(const QRect& screen, const QRect& available, QSize picturePixels)
{
    const Rect area =
        Rect(available.x() - screen.x(), available.y() - screen.y(), available.width(), available.height())
            .insetBy(16, 20);
    double s = std::min(area.width() / picturePixels.width(), area.height() / picturePixels.height());
    // An empty picture divides by zero: it is shown at no size.
    if (!std::isfinite(s) || s < 0)
        s = 0;
    const double width = picturePixels.width() * s;
    const double height = picturePixels.height() * s;
    return Rect(area.midX() - width / 2, area.midY() - height / 2, width, height);
}

void KelvaroApplication::beginSystemScreenshot()
{
    if (activeCapture_ || terminated_) {
        closeStatusPanel();
        return;
    }
    // Our own picker grabs the screens as it opens: what the panel, the menu and the card
    // covered must be painted again first.
    takeDownPanelsForGrab();
    const QUuid id = QUuid::createUuid();
    activeCapture_ = id;
    // The picker is the desktop's (or a window of ours that takes its own keys): no Escape hot
    // key while it is up.
    systemScreenshot_ = std::make_unique<SystemScreenshot>(
        services_.makeSystemPicker ? services_.makeSystemPicker() : nullptr);
    QPointer<KelvaroApplication> self(this);
    systemScreenshot_->present([self, id](SystemPickerAnswer answer) {
        if (!self || !self->isCurrent(id))
            return;
        // Let go once this answer has been handled: it runs inside the capture object.
        self->releases_.release(std::move(self->systemScreenshot_));
        if (answer.error) {
            self->closeCapture(true);
            self->services_.alerts->show(QStringLiteral("系统截图未完成"),
                                         answer.error->description + u'\n' + answer.error->domain + u' ' +
                                             QString::number(answer.error->code));
            return;
        }
        if (!answer.picture) {
            self->closeCapture(true);
            return;
        }
        self->selectSystemImage(*answer.picture, id);
    });
}

void KelvaroApplication::selectSystemImage(const QImage& image, const QUuid& id)
{
    if (!isCurrent(id))
        return;
    QPointer<QScreen> screen = services_.screens->currentScreen();
    if (!screen) {
        failWithoutDisplay(id);
        return;
    }
    const Rect frame = systemImageFrame(screen->geometry(), screen->availableGeometry(), image.size());
    std::vector<CaptureBackdrop> backdrops{CaptureBackdrop{screen, image, frame}};
    QPointer<KelvaroApplication> self(this);
    services_.overlay->show(
        std::nullopt, QStringLiteral("拖动框选要保留的范围"), std::move(backdrops),
        [self, id, image, frame](const CaptureSelection::Result& result) {
            if (!self || !self->isCurrent(id))
                return;
            using Kind = CaptureSelection::Result::Kind;
            switch (result.kind) {
            case Kind::color:
                self->copyPickedColor(result.text, result.screen, id);
                return;
            case Kind::region:
                // No source application, and no long screenshot or GIF of a picture.
                self->showQuickReview(
                    QuickCaptureDraft{image, CaptureMode::region, std::nullopt, frame, result.rect, false},
                    result.screen, id, std::nullopt);
                return;
            case Kind::failed:
                self->captureFailed(CaptureError::failure(result.text), id, captureFailedTitle);
                return;
            case Kind::window:
            case Kind::cancelled:
                self->closeCapture(true);
                return;
            }
        });
    registerCaptureEscape(id);
}

} // namespace kelvaro
