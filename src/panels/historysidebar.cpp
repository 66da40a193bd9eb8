/*
 * Lets the user search, filter and pick records, and mirrors the resulting state in its widgets.
 * Input is written to the shared HistoryState, which signals a change; refresh() then brings the
 * field, list, menu and button in line with it. The widgets are never the source of truth, so
 * state changed elsewhere shows up the same way. Both the state and the library are held by
 * reference and must outlive the sidebar.
 */
#include "panels/historysidebar.h"

#include "documents/capturelibrary.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/capturerecordlist.h"
#include "panels/capturesearchfield.h"
#include "panels/historychrome.h"
#include "panels/historystate.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvaro {

namespace {

// The type menu's entries in order, after the one for all types. A record of a mode not listed
// here can still appear while no type is chosen.
constexpr CaptureMode filterModes[] = {CaptureMode::region, CaptureMode::window, CaptureMode::display,
                                       CaptureMode::longshot, CaptureMode::gif};

} // namespace

HistorySidebar::HistorySidebar(CaptureLibrary& library, HistoryState& state, QWidget* parent)
    : QWidget(parent), state_(state)
{
    setFixedWidth(width);
    auto* column = historychrome::flush<QVBoxLayout>(this);
    search_ = new CaptureSearchField(this);
    auto* searchBox = new QVBoxLayout();
    searchBox->setContentsMargins(12, 12, 12, 7);
    searchBox->addWidget(search_);
    column->addLayout(searchBox);
    auto* filterRow = new QHBoxLayout();
    filterRow->setContentsMargins(12, 0, 12, 7);
    filterRow->setSpacing(6);
    typeMenu_ = historychrome::menu(QStringLiteral("全部类型"), "line.3.horizontal.decrease", 28, this);
    filterRow->addWidget(typeMenu_);
    filterRow->addStretch(1);
    favoritesButton_ = historychrome::icon(QStringLiteral("只看收藏"), "star", 32, this);
    favoritesButton_->setAction([this] {
        // The state's public fields send no signal when written, so notify() has to follow the
        // change.
        state_.favoritesOnly = !state_.favoritesOnly;
        state_.notify();
    });
    filterRow->addWidget(favoritesButton_);
    column->addLayout(filterRow);
    list_ = new CaptureRecordList(this);
    list_->setAccessibleName(QStringLiteral("截图记录"));
    list_->setRowLook(72, 5);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->showThumbnailsOf(library);
    list_->setWriting([&library](const QUuid& id) { return library.writing().contains(id); });
    list_->setEmptyText(QString());
    auto* listBox = new QVBoxLayout();
    listBox->setContentsMargins(8, 0, 8, 10);
    listBox->addWidget(list_);
    column->addLayout(listBox, 1);

    // The comparison ends the round trip: if refresh() sets the field from the state and the field
    // signals, the texts are equal and no second notification goes out.
    connect(search_, &CaptureSearchField::queryChanged, this, [this](const QString& query) {
        if (state_.search == query)
            return;
        state_.search = query;
        state_.notify();
    });
    connect(list_, &CaptureRecordList::recordClicked, this, [this](const QUuid& id) { state_.pick(id); });
    connect(list_, &CaptureRecordList::stepRequested, this, [this](const QUuid& id) { state_.pick(id); });
}

void HistorySidebar::refresh(const std::vector<const CaptureRecord*>& matching, const CaptureRecord* shown)
{
    // Written only when different, so a refresh caused by typing leaves the field being typed in
    // alone.
    if (search_->query() != state_.search)
        search_->setQuery(state_.search);
    list_->setRecordRows(matching, state_.search);
    const std::optional<QUuid> shownID = shown ? std::optional<QUuid>(shown->id) : std::nullopt;
    list_->setActive(shownID);
    // Ids are kept for the next comparison rather than the record pointers, which go stale when
    // the library's records change.
    std::vector<QUuid> ids;
    ids.reserve(matching.size());
    for (const CaptureRecord* record : matching)
        ids.push_back(record->id);
    // A redraw alone (a status line expiring, a write ending) leaves the scrolling to the user.
    if (ids != listedIDs_ || shownID != shownID_)
        list_->revealActive();
    // Stored after the comparison above, which is sensitive to order: with B shown, going from A,
    // B, C to A, B or to B, A, C scrolls to B again, while the same three in the same order do
    // not.
    listedIDs_ = std::move(ids);
    shownID_ = shownID;

    typeMenu_->setTitle(state_.mode ? capturemode::title(*state_.mode) : QStringLiteral("全部类型"));
    typeMenu_->setIconName(state_.mode ? QString::fromLatin1(capturemode::symbol(*state_.mode))
                                       : QStringLiteral("line.3.horizontal.decrease"));
    // Rebuilt on each refresh because the chosen mark is computed when a command is made.
    typeMenu_->setGroups(typeCommands());
    favoritesButton_->setActive(state_.favoritesOnly);
}

// The third field marks the current choice: with mode set to gif, the first entry gets false and
// the gif entry true; with no mode set, only the first gets true. The closures hold a QPointer, so
// one run after the sidebar is gone does nothing.
IconCommandGroups HistorySidebar::typeCommands()
{
    QPointer<HistorySidebar> self(this);
    auto setMode = [self](std::optional<CaptureMode> mode) {
        return [self, mode] {
            if (!self)
                return;
            self->state_.mode = mode;
            self->state_.notify();
        };
    };
    QList<IconCommand> commands;
    commands.append({QStringLiteral("全部类型"), QStringLiteral("line.3.horizontal.decrease"), !state_.mode,
                     true, false, std::nullopt, setMode(std::nullopt)});
    for (CaptureMode mode : filterModes)
        commands.append({capturemode::title(mode), QString::fromLatin1(capturemode::symbol(mode)),
                         state_.mode == mode, true, false, std::nullopt, setMode(mode)});
    return {commands};
}

void HistorySidebar::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::sidebar());
}

} // namespace kelvaro
