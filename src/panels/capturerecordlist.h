#pragma once

#include "documents/capturerecord.h"
#include "panels/capturerecordrow.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kelvaro {

class CaptureLibrary;

// The scrolling list of records of the status panel and the history window. Only the rows in view are
// painted, and only their thumbnails are asked for. It paints its rows itself, so it shows them to assistive
// technology through an accessible interface of its own (recordlistaccessible.h): a list of
// items named by their titles, the active one selected.
class CaptureRecordList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double rowSpacing = 3;

    explicit CaptureRecordList(QWidget* parent = nullptr);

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

    // Scrolls the active row fully into view, now or once the list has its size.
    void revealActive();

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
    // The keys moved from the active row to another (Up, Down, Page Up, Page Down, Home, End).
    void stepRequested(const QUuid& id);
    void contextRequested(const QUuid& id, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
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
    // The record pressed on, by id: the rows may be listed again before the release.
    std::optional<QUuid> pressed_;
    bool revealPending_ = false;
    std::optional<QUuid> active_;
    quint64 rowsGeneration_ = 0;
    double thumbnailWidth_ = 89;
    double spacing_ = rowSpacing;
    QTimer spinner_;
    double spinnerTurn_ = 0;
};

} // namespace kelvaro
