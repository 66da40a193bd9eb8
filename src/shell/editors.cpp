// The markup editor windows of the program: one per record, kept while open.
#include "shell/application.h"

#include "kit/interfacesettings.h"
#include "review/editorwindow.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

namespace kelvaro {

namespace {

constexpr QSize editorSize(910, 640);

// Centred on the visible area of the screen under the pointer, no larger than that area less
// 24 points each way; without a screen, centred on the primary one by the window system.
void place(QWidget& window, QScreen* screen)
{
    if (!screen) {
        window.resize(editorSize);
        return;
    }
    const QRect visible = screen->availableGeometry();
    const QSize size(std::min(visible.width() - 24, editorSize.width()),
                     std::min(visible.height() - 24, editorSize.height()));
    QRect frame(QPoint(0, 0), size.expandedTo(window.minimumSize()));
    frame.moveCenter(visible.center());
    window.setGeometry(frame);
}

// Shows a window faded in unless motion is reduced, then brings it to the front with focus.
void present(QWidget& window)
{
    if (!window.isVisible() && !InterfaceSettings::shared().reduceMotion() &&
        InterfaceSettings::compositorRunning()) {
        window.setWindowOpacity(0);
        auto* fade = new QPropertyAnimation(&window, "windowOpacity", &window);
        fade->setDuration(180);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

EditorWindow* KelvaroApplication::editor(const QUuid& recordId) const
{
    return editors_.value(recordId);
}

void KelvaroApplication::showEditor(const CaptureRecord& record, const QImage& image, bool showsOCR)
{
    if (EditorWindow* open = editors_.value(record.id)) {
        present(*open);
        return;
    }
    QPointer<KelvaroApplication> self(this);
    EditorModel::Services services;
    services.pasteboard = services_.pasteboard;
    services.pool = &deliveryPool_;
    // Pins belong to the program; a pin that finishes after the program is gone is dropped.
    auto pin = [self](const QImage& picture) {
        if (self)
            self->showPin(picture);
    };
    auto* window = new EditorWindow(record, image, *library_, showsOCR, std::move(pin), std::move(services));
    const QUuid id = record.id;
    connect(window, &EditorWindow::closed, this, [this, id] { editors_.remove(id); });
    editors_.insert(id, window);
    place(*window, services_.screens ? services_.screens->currentScreen() : nullptr);
    present(*window);
}

void KelvaroApplication::closeEditors()
{
    // Each editor reads the library, which goes with the program.
    const auto windows = editors_.values();
    editors_.clear();
    for (const QPointer<EditorWindow>& window : windows)
        delete window.data();
}

} // namespace kelvaro
