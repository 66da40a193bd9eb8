/*
 * Opens the history window and steers it through the history_ state it is built on. The window is
 * created on the first showHistory and reused afterwards, and its actions call back into the
 * application to capture, edit, pin or open the folder. Filter and selection are written to
 * history_ before the window is shown.
 */
#include "shell/application.h"

#include "kit/windowpresentation.h"
#include "panels/historywindow.h"
#include "shell/statusflow.h"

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
        // Each action checks this weak pointer, which turns null once the application object is
        // destroyed, so a late call does nothing.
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
                self->openHistoryFolder(true);
        };
        // Closing only hides it: the window comes back as it was left.
        historyWindow_ = new HistoryWindow(*library_, *history_, std::move(actions), services_.pasteboard);
        // Connecting and centring belong to creation alone: repeated on each show, they would call
        // windowClosed several times for one close and move the window away from where the user
        // left it.
        connect(historyWindow_, &HistoryWindow::closed, this, &KelvaroApplication::windowClosed);
        placeCentred(*historyWindow_, services_.screens ? services_.screens->currentScreen() : nullptr,
                     HistoryWindow::windowSize);
    }
    present(*historyWindow_);
}

void KelvaroApplication::showFilteredHistory(const QString& query, bool favorites,
                                             std::optional<QUuid> recordID)
{
    // Search, favourites, mode and selection are all replaced, so nothing of an earlier filter
    // remains. The single notify comes after the last of them, so its listeners find the new
    // values complete.
    history_->search = query;
    history_->favoritesOnly = favorites;
    history_->mode.reset();
    history_->selectedID = recordID;
    history_->notify();
    showHistory();
}

void KelvaroApplication::confirmRemovalFromStatusPanel(const QUuid& id)
{
    // An empty query and no favourites filter keep the record from being hidden; it is selected
    // and the window brought up before the removal is requested.
    showFilteredHistory(QString(), false, id);
    history_->requestRemoval(id);
}

void KelvaroApplication::openHistoryFolder(bool fromHistoryWindow)
{
    const QString folder = library_->root();
    if (services_.showFolder(folder))
        return;
    // The failure is reported where the user is looking: inside the history window, or in an alert
    // that also names the folder.
    if (fromHistoryWindow)
        history_->post(QStringLiteral("无法打开历史文件夹：没有找到文件管理器。"), true);
    else
        services_.alerts->show(QStringLiteral("无法打开历史文件夹"),
                               QStringLiteral("没有找到文件管理器。历史文件夹位于 %1。").arg(folder));
}

} // namespace kelvaro
