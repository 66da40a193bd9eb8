/*
 * Shows one line of text and hides itself when there is none. The constructor builds the row once;
 * refresh then chooses the line from the state, the library's save errors and its notice, and sets
 * the colour and the retry button to match. Nothing here listens for changes, so the bar is only
 * as current as the last refresh call.
 */
#include "panels/historystatusbar.h"

#include "documents/capturelibrary.h"
#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/historychrome.h"
#include "panels/historystate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvaro {

HistoryStatusBar::HistoryStatusBar(CaptureLibrary& library, HistoryState& state, QWidget* parent)
    : QWidget(parent), library_(library), state_(state)
{
    using namespace historychrome;
    auto* column = flush<QVBoxLayout>(this);
    column->addWidget(line(true, this));
    auto* rowWidget = new Fill(&Palette::chrome, this);
    rowWidget->setFixedHeight(31);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(7);
    label_ = new QLabel(rowWidget);
    label_->setFont(pixelFont(font(), 11));
    row->addWidget(label_);
    retry_ = icon(QStringLiteral("重试写入历史"), "arrow.clockwise", 24, rowWidget);
    retry_->setAction([this] {
        if (shownID_)
            library_.retrySave(*shownID_);
    });
    row->addWidget(retry_);
    row->addStretch(1);
    column->addWidget(rowWidget);
}

void HistoryStatusBar::refresh(const CaptureRecord* shown)
{
    // Only the id is kept, so a later click on retry does not depend on the record pointer still
    // being good.
    shownID_ = shown ? std::optional<QUuid>(shown->id) : std::nullopt;
    std::optional<QString> saveError;
    if (shown)
        if (library_.saveErrors().contains(shown->id))
            saveError = library_.describedSaveError(shown->id);
    const auto& notice = library_.archiveNotice();
    const std::optional<QString> message = state_.status()         ? state_.status()
                                           : saveError.has_value() ? saveError
                                                                   : notice;
    setVisible(message.has_value());
    if (!message)
        return;
    label_->setText(*message);
    // The colour follows the conditions, not the line shown.
    const bool problem = state_.statusIsError() || saveError || notice;
    setTextColor(*label_, problem ? Palette::problem() : Palette::secondary());
    // Retry follows the save error, not the text: a plain status posted while the shown record has
    // a save error gives the status text, in the problem colour, with retry beside it.
    retry_->setVisible(saveError.has_value());
}

} // namespace kelvaro
