// Pinned pictures of the program.
#include "shell/application.h"

#include "panels/pinpanel.h"

#include <algorithm>

namespace kelvaro {

void KelvaroApplication::showPin(const QImage& image)
{
    std::erase_if(pinned_, [](const QPointer<PinPanel>& pin) { return pin.isNull(); });
    QScreen* screen = services_.screens ? services_.screens->currentScreen() : nullptr;
    std::optional<Rect> visible;
    if (screen)
        visible = Rect::fromQt(screen->availableGeometry());
    auto* pin = new PinPanel(image, PinPlacement::frame(image.size(), visible, int(pinned_.size())));
    connect(pin, &PinPanel::closed, this, [this](PinPanel* closed) {
        std::erase_if(pinned_, [closed](const QPointer<PinPanel>& pin) { return pin == closed || !pin; });
    });
    pinned_.push_back(pin);
    // At once and without taking the focus from the application in front.
    pin->show();
    pin->raise();
}

void KelvaroApplication::closePins()
{
    // Each close takes its pin out of the list.
    const std::vector<QPointer<PinPanel>> open = pinned_;
    for (const QPointer<PinPanel>& pin : open)
        if (pin)
            pin->close();
}

} // namespace kelvaro
