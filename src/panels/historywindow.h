#pragma once

#include "documents/capturerecord.h"
#include "kit/iconcommand.h"
#include "panels/historydetail.h"
#include "panels/historyheader.h"
#include "panels/historystate.h"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QStackedWidget;

namespace kelvaro {

class AnimatedGIFView;
class CaptureLibrary;
class CaptureRecordList;
class CaptureSearchField;
class HistoryRemovalSheet;
class HistorySidebar;
class HistoryStatusBar;
class Pasteboard;
class ReadOnlyText;
class ToolbarIcon;
class ToolbarMenu;

// The history window: the header (historyheader.h) above the sidebar (historysidebar.h) and
// the shown record's detail (historydetail.h), the status bar (historystatusbar.h) at the
// bottom, and the sheet that confirms a move to the Trash (historyremovalsheet.h). It works
// out which records match and which one is shown, and tells its parts. Everything it shows
// comes from the library and the program's HistoryState.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize{880, 598};
    static constexpr QSize minimumContentSize{670, 415};

    using Actions = HistoryActions;

    HistoryWindow(CaptureLibrary& library, HistoryState& state, Actions actions,
                  std::shared_ptr<Pasteboard> pasteboard, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // The record the detail pane shows; null when none matches.
    const CaptureRecord* shownRecord() const;
    const std::vector<const CaptureRecord*>& listedRecords() const;

    CaptureSearchField* searchField() const;
    CaptureRecordList* recordList() const;
    ToolbarMenu* typeMenu() const;
    ToolbarIcon* favoritesButton() const;
    ToolbarMenu* captureMenu() const { return header_->captureMenu(); }
    ToolbarIcon* markupButton() const { return detail_->markupButton(); }
    ToolbarIcon* copyButton() const { return detail_->copyButton(); }
    ToolbarIcon* favoriteButton() const { return detail_->favoriteButton(); }
    ToolbarMenu* recordMenu() const { return detail_->recordMenu(); }
    ToolbarIcon* ocrToggle() const;
    ToolbarIcon* ocrTrailingButton() const;
    HistoryPictureView* pictureView() const { return detail_->pictureView(); }
    AnimatedGIFView* gifView() const { return detail_->gifView(); }
    QLabel* statusLabel() const;
    QWidget* statusBar() const;
    QDialog* removalSheet() const;
    QString detailTitle() const { return detail_->title(); }
    QString detailSize() const { return detail_->size(); }
    QString ocrStateText() const;
    ReadOnlyText* ocrText() const;
    QWidget* ocrStrip() const;
    // Whether the recognised-text strip is expanding or collapsing now.
    bool isStripAnimating() const;

    IconCommandGroups captureCommands() { return header_->captureCommands(); }
    IconCommandGroups typeCommands();
    IconCommandGroups recordCommands(const CaptureRecord& record) { return detail_->recordCommands(record); }

    // Copies the shown record or pins it; one output at a time.
    void output(bool asPin) { detail_->output(asPin); }
    // Asks where the shown GIF recording goes; one dialog at a time.
    void saveGIF() { detail_->saveGIF(); }
    QFileDialog* gifDialog() const { return detail_->gifDialog(); }

signals:
    // An output or a GIF save has ended (for tests).
    void outputFinished();
    // The window was closed (it is only hidden).
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void refreshSheet();
    void load(const QUuid& id, bool withGIF, HistoryState::Answer answer);
    void applyColors();

    CaptureLibrary& library_;
    HistoryState& state_;
    Actions actions_;
    std::vector<const CaptureRecord*> matching_;

    HistoryHeader* header_ = nullptr;
    QStackedWidget* content_ = nullptr;
    HistorySidebar* sidebar_ = nullptr;
    QStackedWidget* detailArea_ = nullptr;
    HistoryDetail* detail_ = nullptr;
    HistoryStatusBar* statusBar_ = nullptr;
    QPointer<HistoryRemovalSheet> sheet_;
    bool closing_ = false;
};

} // namespace kelvaro
