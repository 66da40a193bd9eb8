// The tray item, the status menu, the status panel's commands and the About panel.
#include "shell/application.h"

#include "kit/brandartwork.h"
#include "kit/keyglyphs.h"
#include "kit/windowpresentation.h"
#include "panels/shortcutsettingswindow.h"
#include "panels/statuspanel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace kelvaro {

// Builds the tray item once; a second call returns early, so the existing icon and popover stay.
// The hooks are how StatusItem calls back into the program, and each checks `self` first because a
// callback can arrive after the application object has gone.
void KelvaroApplication::installStatusPanel()
{
    if (statusItem_)
        return;
    QPointer<KelvaroApplication> self(this);
    StatusItem::Hooks hooks;
    hooks.fillMenu = [self](QMenu* menu) {
        if (!self)
            return;
        // The menu is a window of ours: a recording ends before it shows, and the menu keeps
        // or drops what was recorded.
        if (self->recorder_)
            self->recorder_->stop();
        // The entries are built after the stop above, so makeStatusMenu() sees recorder_ as stop()
        // left it. The inner lambda tests `self` again: fillStatusMenu queues the chosen action,
        // which therefore runs later than this hook.
        fillStatusMenu(menu, self->makeStatusMenu(), [self](const StatusMenuAction& action) {
            if (self)
                self->runStatusMenuAction(action);
        });
    };
    hooks.makePanel = [self]() -> QWidget* { return self ? self->makeStatusPanel() : nullptr; };
    // While a recording runs the icon is its done button; the popover would be recorded.
    hooks.takeClick = [self] {
        // False lets StatusItem::handleClick go on to toggle the popover; true ends the click
        // there.
        if (!self || !self->recorder_)
            return false;
        self->recorder_->stop();
        return true;
    };
    statusItem_ = std::make_unique<StatusItem>(std::move(hooks));
}

void KelvaroApplication::toggleStatusPanel()
{
    // Without installStatusPanel() there is no item, and the request is dropped.
    if (statusItem_)
        statusItem_->togglePanel();
}

void KelvaroApplication::closeStatusPanel()
{
    if (statusItem_)
        statusItem_->closePanel();
}

// Closes popups until none is active. With a submenu open, the first pass closes the submenu, the
// second its parent menu, and the third finds nothing. The result tells whether a popup was found,
// even if that popup refused to close.
bool KelvaroApplication::closePopups()
{
    bool closed = false;
    // The innermost first: closing a submenu leaves the menu it came from open.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        closed = true;
        // The same popup still being active means close() had no effect; without this break the
        // loop would never end.
        if (QApplication::activePopupWidget() == popup)
            break; // it refused to close
    }
    return closed;
}

std::vector<StatusMenuEntry> KelvaroApplication::makeStatusMenu()
{
    // The lookup captures `this` and is only called while statusMenuEntries() runs, so the
    // returned entries hold plain values and keep no link to the application.
    std::vector<StatusMenuEntry> entries =
        statusMenuEntries([this](Shortcut shortcut) { return shortcuts().binding(shortcut); });
    if (!recorder_)
        return entries;
    // Stays empty when no bound shortcut starts the running mode. The done entry is listed even
    // then, because a QString passed as the optional argument always counts as given; it just
    // shows no key.
    QString finishKey;
    for (Shortcut shortcut : allShortcuts())
        if (captureMode(shortcut) == recorder_->mode())
            if (const auto bound = shortcuts().binding(shortcut))
                finishKey = displayKeyText(bound->label());
    const QString cancelKey = shortcuts().hasCaptureEscape() ? QStringLiteral("Esc") : QString();
    std::vector<StatusMenuEntry> recording = recordingMenuEntries(finishKey, cancelKey);
    // The recording entries go in front, and their trailing separator divides them from the usual
    // menu.
    entries.insert(entries.begin(), recording.begin(), recording.end());
    return entries;
}

void KelvaroApplication::runStatusMenuAction(const StatusMenuAction& action)
{
    // About and the hot-key settings close the panel inside their own functions; the folder and
    // the system screenshot do not, so their cases close it here.
    switch (action.kind) {
    case StatusMenuAction::Kind::about:
        showAbout();
        break;
    case StatusMenuAction::Kind::shortcut:
        perform(action.shortcut);
        break;
    case StatusMenuAction::Kind::markupCapture:
        beginCapture(CaptureMode::region, action.tool, false);
        break;
    case StatusMenuAction::Kind::historyFolder:
        closeStatusPanel();
        openHistoryFolder();
        break;
    case StatusMenuAction::Kind::systemScreenshot:
        closeStatusPanel();
        beginSystemScreenshot();
        break;
    case StatusMenuAction::Kind::shortcutSettings:
        showShortcutSettings();
        break;
    case StatusMenuAction::Kind::quit:
        requestQuit();
        break;
    case StatusMenuAction::Kind::finishRecording:
        // Opening the menu has already stopped the recording, so recorder_ may be gone when this
        // action runs.
        if (recorder_)
            recorder_->stop();
        break;
    case StatusMenuAction::Kind::cancelRecording:
        // The menu stopped the recording as it opened: its review may be up by now.
        if (recorder_ || recordingReview_)
            closeCapture(true);
        break;
    }
}

// Runs a command sent by the status panel. Closing the popover only schedules the panel for
// deletion, so the panel that emitted the signal lives on until control is back in the event loop.
// A second close, as in showAbout(), does nothing because StatusItem::closePanel() hides only a
// visible popover.
void KelvaroApplication::perform(StatusUtility utility)
{
    // A capture takes the panel down itself, once it has noted what the panel covers.
    if (utility != StatusUtility::display)
        closeStatusPanel();
    switch (utility) {
    case StatusUtility::display:
        beginCapture(CaptureMode::display);
        break;
    case StatusUtility::systemScreenshot:
        beginSystemScreenshot();
        break;
    case StatusUtility::recordingSettings:
        // X11 has no screen-recording permission; the panel does not offer it.
        break;
    case StatusUtility::folder:
        openHistoryFolder();
        break;
    case StatusUtility::closePins:
        closePins();
        break;
    case StatusUtility::shortcutSettings:
        showShortcutSettings();
        break;
    case StatusUtility::about:
        showAbout();
        break;
    case StatusUtility::quit:
        requestQuit();
        break;
    }
}

// Maps each capture mode to the label of its hot key. The map is read once when a panel is built,
// so a changed binding shows at the next opening.
std::map<CaptureMode, QString> KelvaroApplication::keyboardHints()
{
    std::map<CaptureMode, QString> hints;
    const HotKeys::Keys& keys = shortcuts().keys();
    for (Shortcut shortcut : allShortcuts()) {
        const auto mode = captureMode(shortcut);
        // Text recognition starts a region capture too, but the region button names its own key.
        if (!mode || shortcut == Shortcut::ocr)
            continue;
        // A shortcut absent from `keys` adds no entry, so a mode without a key is missing from the
        // map rather than present with an empty text.
        if (const auto key = keys.find(shortcut); key != keys.end())
            hints[*mode] = key->second.binding.label();
    }
    return hints;
}

StatusPanel* KelvaroApplication::makeStatusPanel()
{
    QPointer<KelvaroApplication> self(this);
    // The panel is created without a parent; StatusPopover::present() adopts it and the popover
    // drops it on hiding. Each opening therefore needs a new panel with its own connections.
    auto* panel =
        new StatusPanel(*library_, keyboardHints(), services_.pasteboard, [self](const QImage& image) {
            if (self)
                self->pinFromStatusPanel(image);
        });
    connect(panel, &StatusPanel::captureRequested, this, [self](CaptureMode mode) {
        if (self)
            self->beginCapture(mode);
    });
    connect(panel, &StatusPanel::openHistoryRequested, this, [self](const QString& query, bool favorites) {
        if (self)
            self->showFilteredHistory(query, favorites, std::nullopt);
    });
    connect(panel, &StatusPanel::previewRequested, this, [self](const QUuid& id) {
        if (self)
            self->showFilteredHistory(QString(), false, id);
    });
    connect(panel, &StatusPanel::removeRequested, this, [self](const QUuid& id) {
        if (self)
            self->confirmRemovalFromStatusPanel(id);
    });
    connect(panel, &StatusPanel::utilityRequested, this, [self](StatusUtility utility) {
        if (self)
            self->perform(utility);
    });
    return panel;
}

void KelvaroApplication::showAbout()
{
    closeStatusPanel();
    // An open About panel is brought forward instead of opening a second one. The box deletes
    // itself on closing, so about_ must read as null afterwards for the next call to build a new
    // one.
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

ShortcutSettingsWindow* KelvaroApplication::shortcutSettingsWindow() const
{
    // Null while no settings window is open.
    return shortcutSettings_.data();
}

void KelvaroApplication::showShortcutSettings()
{
    closeStatusPanel();
    // The window is created and placed only when none exists, so one that is already open keeps
    // its position and is merely presented again.
    if (!shortcutSettings_) {
        auto* window = new ShortcutSettingsWindow(&shortcuts());
        window->setAttribute(Qt::WA_DeleteOnClose);
        placeCentred(*window, services_.screens ? services_.screens->currentScreen() : nullptr,
                     ShortcutSettingsWindow::contentSize);
        shortcutSettings_ = window;
    }
    present(*shortcutSettings_);
}

void KelvaroApplication::openHistoryFolder()
{
    // fromLocalFile() gives the path its file scheme, which a QUrl made from the bare path would
    // lack.
    QDesktopServices::openUrl(QUrl::fromLocalFile(library_->root()));
}

void KelvaroApplication::pinFromStatusPanel(const QImage& image)
{
    // The panel goes first so that it does not stay open over the new pin. Its deletion is
    // deferred, so `image`, handed in by the panel's callback, can still be read on the next line.
    closeStatusPanel();
    showPin(image);
}

} // namespace kelvaro
