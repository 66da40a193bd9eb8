/*
 * Keeps the parts of the history window in step with the capture library and the shared
 * HistoryState. Signals from either lead to refresh, which works out the matching records and the
 * shown one, hands them to the sidebar, detail and status bar, and lets the state ask for the
 * picture through load. Pictures are read on a pool and come back through the answer callback.
 * Closing only hides the window, so closeEvent drops the large data and the next showEvent
 * refreshes again to bring it back.
 */
#include "panels/historywindow.h"

#include "documents/capturelibrary.h"
#include "documents/poolwork.h"
#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "kit/toolbartooltip.h"
#include "panels/capturerecordlist.h"
#include "panels/capturesearchfield.h"
#include "panels/historychrome.h"
#include "panels/historyremovalsheet.h"
#include "panels/historysidebar.h"
#include "panels/historystatusbar.h"
#include "panels/historytextstrip.h"
#include "panels/playbackviews.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kelvaro {

HistoryWindow::HistoryWindow(CaptureLibrary& library, HistoryState& state, Actions actions,
                             std::shared_ptr<Pasteboard> pasteboard, QWidget* parent)
    : QWidget(parent), library_(library), state_(state), actions_(std::move(actions))
{
    using namespace historychrome;
    setWindowTitle(QStringLiteral("霁图 · 截图历史"));
    setMinimumSize(minimumContentSize);
    setImmediateToolbarTooltips(this, true);
    auto* root = flush<QVBoxLayout>(this);

    header_ = new HistoryHeader(actions_, this);
    root->addWidget(header_);
    root->addWidget(line(true, this));

    // Pages are switched by number in refresh, so the order they are added in matters: 0 is the
    // empty library, 1 the sidebar with the detail.
    content_ = new QStackedWidget(this);
    content_->addWidget(unavailable(QStringLiteral("还没有截图"), "photo.on.rectangle",
                                    QStringLiteral("点右上角的「截图」开始。"), content_));
    auto* main = new QWidget(content_);
    auto* mainRow = flush<QHBoxLayout>(main);
    sidebar_ = new HistorySidebar(library_, state_, main);
    mainRow->addWidget(sidebar_);
    mainRow->addWidget(line(false, main));
    // The same holds here: page 0 is the detail, page 1 the message that nothing matches.
    detailArea_ = new QStackedWidget(main);
    detail_ = new HistoryDetail(library_, state_, actions_, std::move(pasteboard), detailArea_);
    detailArea_->addWidget(detail_);
    detailArea_->addWidget(unavailable(QStringLiteral("没有匹配的截图"), "magnifyingglass",
                                       QStringLiteral("试试图片里的短词、应用名称或标注文字。"),
                                       detailArea_));
    mainRow->addWidget(detailArea_, 1);
    content_->addWidget(main);
    root->addWidget(content_, 1);

    statusBar_ = new HistoryStatusBar(library_, state_, this);
    root->addWidget(statusBar_);

    // These come after the parts are built, because refresh uses the sidebar, detail and status
    // bar without checking them for null.
    connect(&state_, &HistoryState::changed, this, [this] { refresh(); });
    connect(&state_, &HistoryState::outputFinished, this, &HistoryWindow::outputFinished);
    connect(&library_, &CaptureLibrary::recordsChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::writingChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::saveErrorsChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::archiveNoticeChanged, this, [this] { refresh(); });
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { applyColors(); });
    // Typing into the opened window searches.
    searchField()->lineEdit()->setFocus();
    applyColors();
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    // The state is only referenced and outlives the window, so it has to be told here that nothing
    // is on screen any more.
    state_.hidden();
}

const CaptureRecord* HistoryWindow::shownRecord() const
{
    // This reads the list left by the last refresh and does not search again.
    return HistoryState::selected(matching_, state_.selectedID);
}

const std::vector<const CaptureRecord*>& HistoryWindow::listedRecords() const
{
    return recordList()->rows();
}

CaptureSearchField* HistoryWindow::searchField() const
{
    return sidebar_->searchField();
}

CaptureRecordList* HistoryWindow::recordList() const
{
    return sidebar_->recordList();
}

ToolbarMenu* HistoryWindow::typeMenu() const
{
    return sidebar_->typeMenu();
}

ToolbarIcon* HistoryWindow::favoritesButton() const
{
    return sidebar_->favoritesButton();
}

IconCommandGroups HistoryWindow::typeCommands()
{
    return sidebar_->typeCommands();
}

ToolbarIcon* HistoryWindow::ocrToggle() const
{
    return detail_->textStrip()->toggle();
}

ToolbarIcon* HistoryWindow::ocrTrailingButton() const
{
    return detail_->textStrip()->trailingButton();
}

ReadOnlyText* HistoryWindow::ocrText() const
{
    return detail_->textStrip()->text();
}

QWidget* HistoryWindow::ocrStrip() const
{
    return detail_->textStrip();
}

QString HistoryWindow::ocrStateText() const
{
    return detail_->textStrip()->stateText();
}

bool HistoryWindow::isStripAnimating() const
{
    return detail_->textStrip()->isAnimating();
}

QLabel* HistoryWindow::statusLabel() const
{
    return statusBar_->label();
}

QWidget* HistoryWindow::statusBar() const
{
    return statusBar_;
}

QDialog* HistoryWindow::removalSheet() const
{
    // The pointer is guarded and reads null once the sheet has been destroyed.
    return sheet_;
}

void HistoryWindow::load(const QUuid& id, bool withGIF, HistoryState::Answer answer)
{
    // The media handle is taken from the library before the job is handed over, so the worker
    // holds its own handle and never touches the library. The GIF is read only when it was asked
    // for and the still image could be read; without an image, both parts of the answer are empty.
    poolwork::runAndApply(
        library_.userInitiatedPool(),
        [media = library_.media(id), withGIF] {
            std::optional<QImage> image = media.image();
            std::optional<QByteArray> gif = image && withGIF ? media.gif() : std::nullopt;
            return std::pair(std::move(image), std::move(gif));
        },
        this,
        [answer = std::move(answer)](std::pair<std::optional<QImage>, std::optional<QByteArray>> loaded) {
            answer(std::move(loaded.first), std::move(loaded.second));
        });
}

void HistoryWindow::refresh()
{
    const auto& records = library_.records();
    // The list has to be rebuilt before shownRecord is called, since that picks from it. A library
    // with records but no match for the search gives content page 1 with detail page 1; an empty
    // library gives content page 0.
    matching_ = state_.matching(records);
    content_->setCurrentIndex(records.empty() ? 0 : 1);
    const CaptureRecord* record = shownRecord();
    sidebar_->refresh(matching_, record);
    // A hidden window must not start loading pictures. The closing flag is needed as well, because
    // the window still counts as visible while closeEvent runs.
    if (isVisible() && !closing_)
        state_.show(record, [this](const QUuid& id, bool withGIF, HistoryState::Answer answer) {
            load(id, withGIF, std::move(answer));
        });
    detailArea_->setCurrentIndex(record ? 0 : 1);
    if (record)
        detail_->refresh(*record);
    statusBar_->refresh(record);
    refreshSheet();
}

void HistoryWindow::refreshSheet()
{
    // The sheet follows the state: it goes up while a removal waits for confirmation in a visible
    // window, and comes down otherwise.
    if (!state_.confirmingRemoval() || !isVisible() || closing_) {
        if (sheet_)
            sheet_->close();
        return;
    }
    // Refreshes keep arriving while the question is open; without this check each would stack
    // another sheet on top.
    if (sheet_)
        return;
    sheet_ = new HistoryRemovalSheet(library_, state_, this);
    // Under the shown record's header, over its picture: the question names no record, the
    // header beside it does.
    sheet_->present(detail_->previewArea());
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Refreshes made while the window was hidden asked for no picture and put up no sheet, so this
    // one catches up. Qt already counts the window as visible at this point.
    refresh();
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    // The state changes below must not start a load for a window on its way out.
    closing_ = true;
    // A sheet left up would come back with the next opening.
    state_.dismissRemoval();
    // The sheet may already be gone if dismissing the removal led to a refresh.
    if (sheet_)
        sheet_->close();
    state_.hidden();
    // Nothing large stays behind a closed window.
    detail_->letGo();
    // The rows scrolled past filled the library's thumbnail cache; the next opening reads them
    // again off the GUI thread.
    library_.forgetThumbnails();
    QWidget::closeEvent(event);
    // The same window is opened again later; with the flag left up, its next refresh would load no
    // picture.
    closing_ = false;
    if (event->isAccepted())
        emit closed();
}

void HistoryWindow::applyColors()
{
    const Appearance a = Palette::appearance();
    setTextColor(*this, Palette::text(a));
    // The search goes through the whole widget tree, so labels built inside the parts are
    // recoloured too, as long as they carry one of the two object names.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->objectName() == QStringLiteral("secondary"))
            setTextColor(*label, Palette::secondary(a));
        else if (label->objectName() == QStringLiteral("problem"))
            setTextColor(*label, Palette::problem(a));
    }
    // The status bar picks its label's colour in its own refresh, so an appearance change reaches
    // it only through this call.
    refresh();
    update();
}

void HistoryWindow::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::background());
}

} // namespace kelvaro
