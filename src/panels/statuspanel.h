#pragma once

#include "documents/capturerecord.h"
#include "kit/iconcommand.h"
#include "panels/capturerecordrow.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;

namespace kelvaro {

class CaptureLibrary;
class CaptureSearchField;
class Pasteboard;
class ToolbarIcon;

// The utility commands of the status panel's header menu, in menu order.
enum class StatusUtility {
    display,
    systemScreenshot,
    folder,
    closePins,
    recordingSettings,
    shortcutSettings,
    about,
    quit
};

namespace statusutility {
QString title(StatusUtility utility);
const char* symbol(StatusUtility utility);
// The menu's groups. X11 has no screen-recording permission: recordingSettings is not offered.
QList<QList<StatusUtility>> menuGroups();
} // namespace statusutility

// The scrolling list of records of the status panel. Only the rows in view are painted, and
// only their thumbnails are asked for. It paints its rows itself, so it shows them to assistive
// technology through an accessible interface of its own (recordlistaccessible.h): a list of
// items named by their titles, the active one selected.
class StatusRecordList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double rowSpacing = 3;

    explicit StatusRecordList(QWidget* parent = nullptr);

    void setRecords(std::vector<CaptureRecord> records, QString query);
    const std::vector<CaptureRecord>& records() const { return records_; }
    // Rows that point into records the caller keeps, unchanged until the next call: the history
    // window lists the library's own records without copying them on every keystroke.
    void setRecordRows(std::vector<const CaptureRecord*> rows, QString query);
    const std::vector<const CaptureRecord*>& rows() const { return rows_; }
    // The text shown when there is no record.
    void setEmptyText(const QString& text);
    QString emptyText() const { return emptyText_; }
    // Shows the library's thumbnails without reading one on the GUI thread: a row shows its
    // mode's symbol until the library reports its thumbnail loaded, then that row alone is
    // painted again. A list gone before the answer leaves it in the library's cache.
    void showThumbnailsOf(CaptureLibrary& library);
    void setWriting(std::function<bool(const QUuid&)> writing) { writing_ = std::move(writing); }
    // The clock of the relative dates.
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }
    // The history window's list marks its shown record and has narrower, wider-spaced rows.
    void setActive(std::optional<QUuid> id);
    void setRowLook(double thumbnailWidth, double spacing);

    std::optional<QUuid> active() const { return active_; }
    std::optional<int> activeRow() const { return indexOf(active_); }
    // Counts the changes of the rows, so a reader holding an index can tell it went stale.
    quint64 rowsGeneration() const { return rowsGeneration_; }

    // The row at a point of the viewport; none between rows and below the last.
    std::optional<int> rowAt(QPoint viewportPoint) const;
    QRect rowRect(int index) const; // in viewport coordinates
    // How the row at `index` is drawn, less the thumbnail (asking for it starts a read) and the
    // pointer's hover.
    CaptureRecordRow describedRow(int index) const;
    QDateTime now() const { return now_(); }

signals:
    void recordClicked(const QUuid& id);
    void contextRequested(const QUuid& id, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateRange();
    // The rows at least partly in view: [first, end).
    std::pair<int, int> rowsInView() const;
    void thumbnailLoaded(const QUuid& id);
    std::optional<int> indexOf(const std::optional<QUuid>& id) const;
    void showRows(QString query);
    void setHovered(std::optional<int> row);

    std::vector<CaptureRecord> records_;
    std::vector<const CaptureRecord*> rows_;
    QString query_;
    QString emptyText_;
    QPointer<CaptureLibrary> library_;
    std::function<bool(const QUuid&)> writing_;
    std::function<QDateTime()> now_;
    std::optional<int> hovered_;
    std::optional<int> pressed_;
    std::optional<QUuid> active_;
    quint64 rowsGeneration_ = 0;
    double thumbnailWidth_ = 89;
    double spacing_ = rowSpacing;
    QTimer spinner_;
    double spinnerTurn_ = 0;
};

// The content of the status popover: brand header with the utility menu, the capture strip,
// search with the recent / favourites switch, the recent records and a feedback line. Built
// anew for every opening. What it cannot do itself goes out through its signals; it copies
// and pins records itself and toggles favourites in the library.
class StatusPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize{340, 420};

    // Opens a pin of a picture. It outlives the panel: a pin asked for just before the
    // popover closed still opens.
    using Pin = std::function<void(const QImage&)>;

    // `keyboardHints`: the label ("⇧⌘A") of the hot key bound now for each capture mode
    // that has one.
    StatusPanel(CaptureLibrary& library, std::map<CaptureMode, QString> keyboardHints,
                std::shared_ptr<Pasteboard> pasteboard, Pin pin, QWidget* parent = nullptr);
    ~StatusPanel() override;

    QString query() const;
    void setQuery(const QString& query);
    bool favoritesOnly() const { return favoritesOnly_; }
    void setFavoritesOnly(bool on);
    bool isWorking() const { return working_; }
    std::optional<QString> feedback() const { return feedback_; }
    bool feedbackIsError() const { return feedbackIsError_; }

    // The records listed now, newest first.
    const std::vector<CaptureRecord>& shownRecords() const;
    QString emptyText() const;
    StatusRecordList* recordList() const { return list_; }
    CaptureSearchField* searchField() const { return search_; }
    // The capture button of a mode of the strip; null for display.
    ToolbarIcon* captureButton(CaptureMode mode) const;
    // The text its tooltip shows: the title, with the hot key when one is bound.
    QString captureTooltip(CaptureMode mode) const;
    IconCommandGroups utilityGroups();
    // The context commands of one record.
    QList<IconCommand> recordCommands(const CaptureRecord& record);
    // Copies the record, or makes its pin picture and hands it to the pin; ignored while busy.
    // Either finishes when the panel is deleted meanwhile.
    void output(const CaptureRecord& record, bool asPin);

signals:
    void captureRequested(kelvaro::CaptureMode mode);
    void openHistoryRequested(const QString& query, bool favoritesOnly);
    void previewRequested(const QUuid& id);
    void removeRequested(const QUuid& id);
    void utilityRequested(kelvaro::StatusUtility utility);
    // An output has ended (for tests and benchmarks).
    void outputFinished();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void setFeedback(std::optional<QString> text, bool isError);
    void finishOutput(std::optional<QString> error, bool showSuccess, const QString& success);
    void applyColors();

    CaptureLibrary& library_;
    std::map<CaptureMode, QString> hints_;
    std::shared_ptr<Pasteboard> pasteboard_;
    Pin pin_;
    bool favoritesOnly_ = false;
    bool working_ = false;
    std::optional<QString> feedback_;
    bool feedbackIsError_ = false;

    CaptureSearchField* search_ = nullptr;
    StatusRecordList* list_ = nullptr;
    ToolbarIcon* recentButton_ = nullptr;
    ToolbarIcon* favoritesButton_ = nullptr;
    QLabel* brandTitle_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* feedbackLabel_ = nullptr;
    std::map<CaptureMode, ToolbarIcon*> captureButtons_;
    QPointer<QMenu> contextMenu_;
};

} // namespace kelvaro
