#include "shell/application.h"

#include "kit/windowpresentation.h"
#include "panels/historywindow.h"
#include "shell/statusflow.h"

#include <QDesktopServices>
#include <QUrl>

namespace kelvaro {

HistoryWindow* KelvaroApplication::historyWindow() const
{
    return historyWindow_.data();
}

void KelvaroApplication::showHistory()
{
    status_->closeStatusPanel();
    StatusFlow::closePopups();
    if (!historyWindow_) {
        QPointer<KelvaroApplication> self(this);
        HistoryWindow::Actions actions;
        actions.capture = [self](CaptureMode mode) {
            if (self)
                self->beginCapture(mode);
        };
        actions.captureForMarkup = [self](MarkupTool tool) {
            if (self)
                self->beginCapture(CaptureMode::region, tool);
        };
        actions.captureText = [self] {
            if (self)
                self->beginCapture(CaptureMode::region, std::nullopt, true);
        };
        actions.pickColor = [self] {
            if (self)
                self->pickColor();
        };
        actions.edit = [self](const CaptureRecord& record, const QImage& image) {
            if (self)
                self->showEditor(record, image, false);
        };
        actions.pin = [self](const QImage& image) {
            if (self)
                self->showPin(image);
        };
        actions.openFolder = [self] {
            if (self)
                self->openHistoryFolder();
        };
        // Closing only hides it: the window comes back as it was left.
        historyWindow_ = new HistoryWindow(*library_, *history_, std::move(actions), services_.pasteboard);
        connect(historyWindow_, &HistoryWindow::closed, this, &KelvaroApplication::windowClosed);
        placeCentred(*historyWindow_, services_.screens ? services_.screens->currentScreen() : nullptr,
                     HistoryWindow::windowSize);
    }
    present(*historyWindow_);
}

void KelvaroApplication::showFilteredHistory(const QString& query, bool favorites,
                                             std::optional<QUuid> recordID)
{
    history_->search = query;
    history_->favoritesOnly = favorites;
    history_->mode.reset();
    history_->selectedID = recordID;
    history_->notify();
    showHistory();
}

void KelvaroApplication::confirmRemovalFromStatusPanel(const QUuid& id)
{
    showFilteredHistory(QString(), false, id);
    history_->requestRemoval(id);
}

void KelvaroApplication::openHistoryFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(library_->root()));
}

} // namespace kelvaro
