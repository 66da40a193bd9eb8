#include "shell/statusflow.h"

#include "kit/brandartwork.h"
#include "kit/keyglyphs.h"
#include "panels/statuspanel.h"
#include "shell/application.h"
#include "shell/recordingsession.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace kelvaro {

StatusFlow::StatusFlow(KelvaroApplication& app) : app_(app) {}

StatusFlow::~StatusFlow()
{
    delete about_.data();
}

void StatusFlow::installStatusPanel()
{
    if (statusItem_)
        return;
    QPointer<StatusFlow> self(this);
    StatusItem::Hooks hooks;
    hooks.fillMenu = [self](QMenu* menu) {
        if (!self)
            return;
        // The menu is a window of ours: a recording ends before it shows, and the menu keeps
        // or drops what was recorded.
        if (RecordingSession* recording = self->app_.recording())
            recording->stop();
        self->fillMenu(menu);
    };
    hooks.makePanel = [self]() -> QWidget* { return self ? self->makeStatusPanel() : nullptr; };
    // While a recording runs the icon is its done button; the popover would be recorded.
    hooks.takeClick = [self] {
        RecordingSession* recording = self ? self->app_.recording() : nullptr;
        if (!recording || !recording->recorder())
            return false;
        recording->stop();
        return true;
    };
    statusItem_ = std::make_unique<StatusItem>(std::move(hooks));
}

void StatusFlow::fillMenu(QMenu* menu)
{
    QPointer<StatusFlow> self(this);
    fillStatusMenu(menu, makeStatusMenu(), [self](const StatusMenuAction& action) {
        if (self)
            self->runStatusMenuAction(action);
    });
}

void StatusFlow::setRecording(bool recording)
{
    if (!statusItem_)
        return;
    statusItem_->setRecording(recording);
    // A menu left open while the recording turned into its review offers no recording entries.
    if (QMenu* menu = statusItem_->menu(); !recording && menu && menu->isVisible())
        fillMenu(menu);
}

QWidget* StatusFlow::popover() const
{
    return statusItem_ ? statusItem_->popover() : nullptr;
}

void StatusFlow::toggleStatusPanel()
{
    if (statusItem_)
        statusItem_->togglePanel();
}

void StatusFlow::closeStatusPanel()
{
    if (statusItem_)
        statusItem_->closePanel();
}

bool StatusFlow::closePopups()
{
    bool closed = false;
    // The innermost first: closing a submenu leaves the menu it came from open.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        closed = true;
        if (QApplication::activePopupWidget() == popup)
            break; // it refused to close
    }
    return closed;
}

std::vector<StatusMenuEntry> StatusFlow::makeStatusMenu()
{
    HotKeys& shortcuts = app_.shortcuts();
    std::vector<StatusMenuEntry> entries =
        statusMenuEntries([&shortcuts](Shortcut shortcut) { return shortcuts.binding(shortcut); });
    const RecordingSession* running = app_.recording();
    if (!running || !running->recorder())
        return entries;
    // Done applies only while frames are being taken; once the recording is being finished
    // (the menu itself ends it as it opens) only cancelling it is left.
    std::optional<QString> finishKey;
    if (running->recorder()->phase() == RegionRecording::Phase::running) {
        finishKey = QString();
        for (Shortcut shortcut : allShortcuts())
            if (captureMode(shortcut) == running->mode())
                if (const auto bound = shortcuts.binding(shortcut))
                    finishKey = displayKeyText(bound->label());
    }
    const QString cancelKey = shortcuts.hasCaptureEscape() ? QStringLiteral("Esc") : QString();
    std::vector<StatusMenuEntry> recording = recordingMenuEntries(finishKey, cancelKey);
    entries.insert(entries.begin(), recording.begin(), recording.end());
    return entries;
}

void StatusFlow::runStatusMenuAction(const StatusMenuAction& action)
{
    switch (action.kind) {
    case StatusMenuAction::Kind::about:
        showAbout();
        break;
    case StatusMenuAction::Kind::shortcut:
        app_.perform(action.shortcut);
        break;
    case StatusMenuAction::Kind::markupCapture:
        app_.beginCapture(CaptureMode::region, action.tool, false);
        break;
    case StatusMenuAction::Kind::historyFolder:
        closeStatusPanel();
        app_.openHistoryFolder();
        break;
    case StatusMenuAction::Kind::systemScreenshot:
        closeStatusPanel();
        app_.beginSystemScreenshot();
        break;
    case StatusMenuAction::Kind::shortcutSettings:
        app_.showShortcutSettings();
        break;
    case StatusMenuAction::Kind::quit:
        app_.requestQuit();
        break;
    case StatusMenuAction::Kind::finishRecording:
        if (RecordingSession* recording = app_.recording())
            recording->stop();
        break;
    case StatusMenuAction::Kind::cancelRecording:
        // Only the recording itself: once its review is up, what was recorded is the review's
        // to keep or drop, with its own cancel.
        if (RecordingSession* recording = app_.recording(); recording && recording->recorder())
            app_.closeCapture(true);
        break;
    }
}

void StatusFlow::perform(StatusUtility utility)
{
    // A capture takes the panel down itself, once it has noted what the panel covers.
    if (utility != StatusUtility::display)
        closeStatusPanel();
    switch (utility) {
    case StatusUtility::display:
        app_.beginCapture(CaptureMode::display);
        break;
    case StatusUtility::systemScreenshot:
        app_.beginSystemScreenshot();
        break;
    case StatusUtility::recordingSettings:
        // X11 has no screen-recording permission; the panel does not offer it.
        break;
    case StatusUtility::folder:
        app_.openHistoryFolder();
        break;
    case StatusUtility::closePins:
        app_.closePins();
        break;
    case StatusUtility::shortcutSettings:
        app_.showShortcutSettings();
        break;
    case StatusUtility::about:
        showAbout();
        break;
    case StatusUtility::quit:
        app_.requestQuit();
        break;
    }
}

std::map<CaptureMode, QString> StatusFlow::keyboardHints()
{
    std::map<CaptureMode, QString> hints;
    const HotKeys::Keys& keys = app_.shortcuts().keys();
    for (Shortcut shortcut : allShortcuts()) {
        const auto mode = captureMode(shortcut);
        // Text recognition starts a region capture too, but the region button names its own key.
        if (!mode || shortcut == Shortcut::ocr)
            continue;
        if (const auto key = keys.find(shortcut); key != keys.end())
            hints[*mode] = key->second.binding.label();
    }
    return hints;
}

StatusPanel* StatusFlow::makeStatusPanel()
{
    KelvaroApplication* app = &app_;
    QPointer<StatusFlow> self(this);
    auto* panel = new StatusPanel(app_.library(), keyboardHints(), app_.services_.pasteboard,
                                  [self](const QImage& image) {
                                      if (self)
                                          self->pinFromStatusPanel(image);
                                  });
    // The panel goes with the popover, which the item owns: the program outlives both.
    connect(panel, &StatusPanel::captureRequested, this,
            [app](CaptureMode mode) { app->beginCapture(mode); });
    connect(panel, &StatusPanel::openHistoryRequested, this, [app](const QString& query, bool favorites) {
        app->showFilteredHistory(query, favorites, std::nullopt);
    });
    connect(panel, &StatusPanel::previewRequested, this,
            [app](const QUuid& id) { app->showFilteredHistory(QString(), false, id); });
    connect(panel, &StatusPanel::removeRequested, this,
            [app](const QUuid& id) { app->confirmRemovalFromStatusPanel(id); });
    connect(panel, &StatusPanel::utilityRequested, this, [this](StatusUtility utility) { perform(utility); });
    return panel;
}

void StatusFlow::showAbout()
{
    closeStatusPanel();
    if (about_) {
        about_->show();
        about_->raise();
        about_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("关于霁图"),
                                QStringLiteral("<p style='font-size:15pt; font-weight:600'>霁图</p>"
                                               "<p>版本 %1</p>"
                                               "<p>截图、标注与录屏，都在本机完成。</p>")
                                    .arg(QStringLiteral(KELVARO_VERSION)),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("好"));
    if (const auto icon = BrandArtwork::applicationIcon())
        box->setIconPixmap(icon->pixmap(64, 64));
    about_ = box;
    // Never a nested event loop: the panel closes by itself.
    box->open();
    box->raise();
    box->activateWindow();
}

void StatusFlow::pinFromStatusPanel(const QImage& image)
{
    closeStatusPanel();
    app_.showPin(image);
}

} // namespace kelvaro
