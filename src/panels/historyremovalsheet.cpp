/*
 * Builds the question shown before a record goes to the Trash and connects its two buttons to the
 * state. Cancel rejects the dialog, whose finished signal clears the pending request. The remove
 * button hands the library's remove() to confirmRemoval(), which supplies the record's id and
 * handles a refusal.
 */
#include "panels/historyremovalsheet.h"

#include "documents/capturelibrary.h"
#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/historychrome.h"
#include "panels/historystate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvaro {

HistoryRemovalSheet::HistoryRemovalSheet(CaptureLibrary& library, HistoryState& state, QWidget* window)
    : WindowSheet(window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("移到废纸篓"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("将这张截图移到废纸篓？"), this);
    heading->setFont(pixelFont(font(), 13, QFont::DemiBold));
    column->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("截图、标注和识别文字会从历史中移除。"), this);
    text->setObjectName(QStringLiteral("secondary")); // the window recolours it with the appearance
    setTextColor(*text, Palette::secondary());
    column->addWidget(text);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = historychrome::icon(QStringLiteral("取消"), "xmark", 32, this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAction([this] { reject(); });
    auto* remove = historychrome::icon(QStringLiteral("移到废纸篓"), "trash", 32, this);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setDestructive(true);
    QPointer<HistoryState> guardedState(&state);
    QPointer<CaptureLibrary> guardedLibrary(&library);
    // The id is read from the state at the click, so a request retargeted while the sheet is up
    // removes the newer record. A second click finds no request and does nothing.
    remove->setAction([guardedState, guardedLibrary] {
        if (guardedState && guardedLibrary)
            guardedState->confirmRemoval([guardedLibrary](const QUuid& id) { guardedLibrary->remove(id); });
    });
    row->addWidget(cancel);
    row->addWidget(remove);
    column->addLayout(row);
    // Runs for a rejected and an accepted dialog alike. After a confirmed removal the request is
    // already cleared, and dismissRemoval() returns without a signal.
    connect(this, &QDialog::finished, this, [guardedState] {
        if (guardedState)
            guardedState->dismissRemoval();
    });
}

} // namespace kelvaro
