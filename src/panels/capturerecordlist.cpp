/*
 * Shows records as rows of one fixed height in a scroll area and turns mouse and keys into signals
 * that carry record ids. The rows are pointers, either into the list's own copy of the records or
 * into the caller's. Painting, hit-testing and scrolling all derive a row's place from its index,
 * the spacing and the scroll bar's value, so whatever changes the rows, the spacing or the
 * viewport's size must also update the scroll range. Clicks and keys do not change the active
 * record themselves: that happens in setActive, which the receiver of a signal may call.
 */
#include "panels/capturerecordlist.h"

#include "documents/capturelibrary.h"
#include "kit/chromeshapes.h"
#include "kit/iconcommand.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/capturerecordrow.h"
#include "panels/recordlistaccessible.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace kelvaro {

CaptureRecordList::CaptureRecordList(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves arrive only while a button is down, and rows would not light up
    // under the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(int(CaptureRecordRow::height / 2));
    // A default clock, as painting calls `now_` without testing it.
    now_ = [] { return QDateTime::currentDateTime(); };
    installRecordListAccessibility();
    spinner_.setInterval(40);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        // A twentieth of a turn every 40 ms makes a full turn in 800 ms; fmod keeps the value
        // below 1.
        spinnerTurn_ = std::fmod(spinnerTurn_ + 0.05, 1.0);
        viewport()->update();
    });
}

// The pointers are taken only after the move, from the vector in its final place. `records_` must
// not grow or shrink without `rows_` being built again.
void CaptureRecordList::setRecords(std::vector<CaptureRecord> records, QString query)
{
    records_ = std::move(records);
    rows_.clear();
    rows_.reserve(records_.size());
    for (const CaptureRecord& record : records_)
        rows_.push_back(&record);
    showRows(std::move(query));
}

// Nothing is copied, and records() is empty afterwards. The rows must not point into this list's
// own `records_`, which is cleared first.
void CaptureRecordList::setRecordRows(std::vector<const CaptureRecord*> rows, QString query)
{
    records_.clear();
    rows_ = std::move(rows);
    showRows(std::move(query));
}

// The hovered row is an index and means nothing among new rows, so it is dropped. The active and
// pressed records are kept by id and may be found again. The generation goes up before the
// accessibility event, so that a reader answering it already sees the change.
void CaptureRecordList::showRows(QString query)
{
    query_ = std::move(query);
    hovered_.reset();
    ++rowsGeneration_;
    updateRange();
    viewport()->update();
    // Events cost a look-up and a row's interface each: sent only while a reader listens.
    if (!QAccessible::isActive())
        return;
    // What a list view sends on a reset: one signal, not one per row.
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

// A linear search; the result is none both for no id and for an id that is not listed.
std::optional<int> CaptureRecordList::indexOf(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&](const CaptureRecord* record) { return record->id == *id; });
    return it == rows_.end() ? std::nullopt : std::optional<int>(int(it - rows_.begin()));
}

// Does not scroll; revealActive does that. The id need not be among the rows: no row is then
// marked, and the events for it are left out.
void CaptureRecordList::setActive(std::optional<QUuid> id)
{
    if (active_ == id)
        return;
    const std::optional<QUuid> old = std::exchange(active_, id);
    viewport()->update();
    if (!QAccessible::isActive())
        return;
    auto notify = [this](QAccessible::Event type, std::optional<int> row) {
        if (!row)
            return;
        QAccessibleEvent event(this, type);
        event.setChild(*row);
        QAccessible::updateAccessibility(&event);
    };
    notify(QAccessible::SelectionRemove, indexOf(old));
    const std::optional<int> row = activeRow();
    notify(QAccessible::Selection, row);
    // Focus is reported only while the list has it, or a reader would be drawn here from another
    // control.
    if (hasFocus())
        notify(QAccessible::Focus, row);
}

void CaptureRecordList::showThumbnailsOf(CaptureLibrary& library)
{
    // Drops the connection to the former library; calling again with the same one would otherwise
    // connect it twice.
    if (library_)
        disconnect(library_, &CaptureLibrary::thumbnailLoaded, this, nullptr);
    library_ = &library;
    connect(&library, &CaptureLibrary::thumbnailLoaded, this, &CaptureRecordList::thumbnailLoaded);
    viewport()->update();
}

void CaptureRecordList::thumbnailLoaded(const QUuid& id)
{
    // Only rows in view ask for thumbnails; one scrolled away since reads it from the cache
    // when it comes back.
    const auto [first, end] = rowsInView();
    for (int i = first; i < end; ++i)
        if (rows_[size_t(i)]->id == id)
            viewport()->update(rowRect(i));
}

// The spacing is part of the distance between rows, so the scroll range is worked out again.
void CaptureRecordList::setRowLook(double thumbnailWidth, double spacing)
{
    thumbnailWidth_ = thumbnailWidth;
    spacing_ = spacing;
    updateRange();
    viewport()->update();
}

void CaptureRecordList::setEmptyText(const QString& text)
{
    emptyText_ = text;
    viewport()->update();
}

// Multiplies from the index rather than adding row to row, so rounding does not build up. With a
// height of 50 and a spacing of 3, row 4 starts at 212; scrolled by 100 it is drawn at 112.
QRect CaptureRecordList::rowRect(int index) const
{
    const double top = index * (CaptureRecordRow::height + spacing_) - verticalScrollBar()->value();
    return QRect(0, int(std::round(top)), viewport()->width(), int(CaptureRecordRow::height));
}

CaptureRecordRow CaptureRecordList::describedRow(int index) const
{
    CaptureRecordRow row;
    row.record = rows_[size_t(index)];
    // Without a `writing_` callback no row counts as being written.
    row.writing = writing_ && writing_(row.record->id);
    row.query = query_;
    row.active = active_ == row.record->id;
    row.thumbnailWidth = thumbnailWidth_;
    return row;
}

// Works in content coordinates, with the scrolled distance added. With a height of 50 and a
// spacing of 3, y = 104 gives index 1, but 104 - 53 = 51 lies past the row's 50, in the gap, so
// the result is none.
std::optional<int> CaptureRecordList::rowAt(QPoint point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width())
        return std::nullopt;
    const double y = point.y() + verticalScrollBar()->value();
    if (y < 0)
        return std::nullopt;
    const double pitch = CaptureRecordRow::height + spacing_;
    const int index = int(y / pitch);
    if (index >= int(rows_.size()) || y - index * pitch >= CaptureRecordRow::height)
        return std::nullopt;
    return index;
}

// With a height of 50, a spacing of 3, a scroll of 100 and a viewport 120 high, first is 100 / 53
// = 1 and end is 220 / 53 rounded up, 5: rows 1 to 4.
std::pair<int, int> CaptureRecordList::rowsInView() const
{
    const double pitch = CaptureRecordRow::height + spacing_;
    const int scrolled = verticalScrollBar()->value();
    const int first = std::max(0, int(scrolled / pitch));
    const int end = std::min(int(rows_.size()), int(std::ceil((scrolled + viewport()->height()) / pitch)));
    // Keeps the range empty rather than reversed when the scroll value lies past the last row.
    return {std::min(first, end), end};
}

// There is one gap fewer than rows: ten rows of 50 with gaps of 3 take 527, which a viewport 200
// high scrolls by up to 327. Content that fits gives a range of 0. Setting the range also pulls
// the current value back inside it.
void CaptureRecordList::updateRange()
{
    const int n = int(rows_.size());
    const double content = n == 0 ? 0 : n * CaptureRecordRow::height + (n - 1) * spacing_;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
}

void CaptureRecordList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The range comes first: the scroll bar clamps values to it, so revealing against the old
    // range could stop short.
    updateRange();
    if (revealPending_)
        revealActive();
}

// Scrolls by the least that shows the whole row and leaves a row already in view where it is. A
// viewport lower than one row defers the work to resizeEvent.
void CaptureRecordList::revealActive()
{
    const std::optional<int> row = activeRow();
    if (!row)
        return;
    // Before the first layout there is no view to scroll into.
    revealPending_ = viewport()->height() < int(CaptureRecordRow::height);
    if (revealPending_)
        return;
    QScrollBar* bar = verticalScrollBar();
    const QRect r = rowRect(*row);
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top());
    else if (r.bottom() >= viewport()->height())
        bar->setValue(bar->value() + r.bottom() - viewport()->height() + 1);
}

// Steps are counted from the active row; without one the base class handles the key. A page is the
// number of whole rows with their gaps that fit, at least one.
void CaptureRecordList::keyPressEvent(QKeyEvent* event)
{
    const int count = int(rows_.size());
    const std::optional<int> row = activeRow();
    if (count == 0 || !row) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const double pitch = CaptureRecordRow::height + spacing_;
    const int page = std::max(1, int(viewport()->height() / pitch));
    int target = *row;
    switch (event->key()) {
    case Qt::Key_Up:
        target = *row - 1;
        break;
    case Qt::Key_Down:
        target = *row + 1;
        break;
    case Qt::Key_PageUp:
        target = *row - page;
        break;
    case Qt::Key_PageDown:
        target = *row + page;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = count - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    // At either end the target stays on the active row: the key is still consumed, but no step is
    // requested.
    target = std::clamp(target, 0, count - 1);
    if (target != *row)
        emit stepRequested(rows_[size_t(target)]->id);
    // Looks the active row up again, so a receiver that called setActive during the signal has its
    // new row scrolled to; otherwise the old one is.
    revealActive();
}

// Runs for whole and partial repaints alike, and also decides whether the spinner's timer runs.
void CaptureRecordList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const Appearance a = Palette::appearance();
    if (rows_.empty()) {
        spinner_.stop();
        painter.setFont(pixelFont(font(), 12, QFont::Normal));
        painter.setPen(Palette::secondary(a));
        painter.drawText(viewport()->rect(), Qt::AlignCenter, emptyText_);
        return;
    }
    // Read once, so that all rows date themselves from the same moment.
    const QDateTime now = now_();
    const auto [first, end] = rowsInView();
    bool anyWriting = false;
    for (int i = first; i < end; ++i) {
        CaptureRecordRow row = describedRow(i);
        // Noted before rows outside the repainted region are skipped; otherwise repainting one row
        // for its thumbnail could stop the spinner of another.
        anyWriting = anyWriting || row.writing;
        // A loaded thumbnail repaints its row alone: the others are neither drawn nor asked for.
        const QRect r = rowRect(i);
        if (!event->region().intersects(r))
            continue;
        row.thumbnail = library_ ? library_->cachedThumbnail(row.record->id) : std::nullopt;
        row.hovered = hovered_ == i;
        row.focused = row.active && hasFocus();
        row.spinnerTurn = spinnerTurn_;
        row.paint(painter, r, a, now);
    }
    // The writing indicator turns only while one is in view.
    if (anyWriting && !spinner_.isActive())
        spinner_.start();
    else if (!anyWriting)
        spinner_.stop();
}

// Returns early on the same row, so moving the pointer within a row does not repaint the viewport
// each time.
void CaptureRecordList::setHovered(std::optional<int> row)
{
    if (row == hovered_)
        return;
    hovered_ = row;
    viewport()->update();
}

void CaptureRecordList::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(rowAt(event->position().toPoint()));
}

void CaptureRecordList::leaveEvent(QEvent*)
{
    setHovered(std::nullopt);
}

void CaptureRecordList::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Takes the focus ring off the active row.
    viewport()->update();
}

void CaptureRecordList::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The active row wears the focus ring.
    viewport()->update();
    // The list itself was announced; the row a reader should land on is the active one.
    if (const std::optional<int> row = QAccessible::isActive() ? activeRow() : std::nullopt) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(*row);
        QAccessible::updateAccessibility(&focus);
    }
}

// A press only remembers the record; the click is decided on release. A context click forgets it,
// so its release cannot count as a click too.
void CaptureRecordList::mousePressEvent(QMouseEvent* event)
{
    const auto row = rowAt(event->position().toPoint());
    if (row && IconContextMenuArea::isContextClick(event->button(), event->modifiers())) {
        pressed_.reset();
        emit contextRequested(rows_[size_t(*row)]->id, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    pressed_ = event->button() == Qt::LeftButton && row ? std::optional<QUuid>(rows_[size_t(*row)]->id)
                                                        : std::nullopt;
}

void CaptureRecordList::mouseReleaseEvent(QMouseEvent* event)
{
    const auto row = rowAt(event->position().toPoint());
    // A copy, so the id sent stays valid even if the receiver lists other rows.
    const auto pressed = pressed_;
    pressed_.reset();
    // Both ends must be on the same record: releasing on another row or in a gap cancels the
    // click. With nothing pressed the comparison fails for every id.
    if (event->button() == Qt::LeftButton && row && rows_[size_t(*row)]->id == pressed)
        emit recordClicked(*pressed);
}

bool CaptureRecordList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto row = rowAt(help->pos())) {
            // The row's rectangle ties the tip to that row: Qt hides it once the pointer leaves
            // the area.
            QToolTip::showText(help->globalPos(), describedRow(*row).dateTooltip(), viewport(),
                               rowRect(*row));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace kelvaro
