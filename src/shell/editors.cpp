// The titled windows of the program: one markup editor per record, kept while open, and the
// settings of the hot keys.
#include "shell/application.h"

#include "kit/windowpresentation.h"
#include "panels/shortcutsettingswindow.h"
#include "review/editorwindow.h"
#include "shell/statusflow.h"

#include <QGuiApplication>
#include <QScreen>

namespace kelvaro {

namespace {

constexpr QSize editorSize(910, 640);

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
    connect(window, &EditorWindow::closed, this, [this, id] {
        editors_.remove(id);
        windowClosed();
    });
    editors_.insert(id, window);
    placeCentred(*window, services_.screens ? services_.screens->currentScreen() : nullptr, editorSize);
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

ShortcutSettingsWindow* KelvaroApplication::shortcutSettingsWindow() const
{
    return shortcutSettings_.data();
}

void KelvaroApplication::showShortcutSettings()
{
    status_->closeStatusPanel();
    if (!shortcutSettings_) {
        auto* window = new ShortcutSettingsWindow(&shortcuts());
        window->setAttribute(Qt::WA_DeleteOnClose);
        placeCentred(*window, services_.screens ? services_.screens->currentScreen() : nullptr,
                     ShortcutSettingsWindow::contentSize);
        shortcutSettings_ = window;
    }
    present(*shortcutSettings_);
}

} // namespace kelvaro
