#pragma once

#include "documents/capturerecord.h"
#include "kit/iconcommand.h"

#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

namespace kelvaro {

class CaptureLibrary;
class CaptureRecordList;
class CaptureSearchField;
class HistoryState;
class ToolbarIcon;
class ToolbarMenu;

// The history window's sidebar: the search field, the type filter, the favourites toggle and
// the record list. It writes the search, the filters and the pick into the state.
class HistorySidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 248;

    HistorySidebar(CaptureLibrary& library, HistoryState& state, QWidget* parent);

    CaptureSearchField* searchField() const { return search_; }
    CaptureRecordList* recordList() const { return list_; }
    ToolbarMenu* typeMenu() const { return typeMenu_; }
    ToolbarIcon* favoritesButton() const { return favoritesButton_; }
    IconCommandGroups typeCommands();

    // Lists `matching` and marks `shown`; `matching` points into the library's records and is
    // listed again whenever they change. Whenever the rows or the shown record change, the
    // shown row is scrolled into view.
    void refresh(const std::vector<const CaptureRecord*>& matching, const CaptureRecord* shown);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    HistoryState& state_;
    CaptureSearchField* search_ = nullptr;
    ToolbarMenu* typeMenu_ = nullptr;
    ToolbarIcon* favoritesButton_ = nullptr;
    CaptureRecordList* list_ = nullptr;
    // What was listed and shown last, to tell a change from a redraw.
    std::vector<QUuid> listedIDs_;
    std::optional<QUuid> shownID_;
};

} // namespace kelvaro
