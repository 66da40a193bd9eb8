/*
 * Filters the records, tracks which one is shown, loads its picture, and holds the status line and
 * the pending removal. A picture goes from show() through startLoad() to finishLoad(), with
 * loading_ letting one load run at a time. Views learn of new state through changed() and then
 * read it back. Delayed callbacks hold a QPointer, so an answer or timer that arrives after this
 * object is gone does nothing.
 */
#include "panels/historyinteraction.h"

#include <QPointer>

namespace kelvaro {

HistoryInteraction::HistoryInteraction(Schedule schedule, QObject* parent)
    : QObject(parent), schedule_(std::move(schedule))
{
}

// The pointers lead into `records` and go stale once that vector is changed or reallocated, so the
// result is for immediate use. An unset mode lets every mode through.
std::vector<const CaptureRecord*>
HistoryInteraction::matching(const std::vector<CaptureRecord>& records) const
{
    const RecordQuery query(search);
    std::vector<const CaptureRecord*> kept;
    for (const CaptureRecord& record : records) {
        if (mode && record.mode != *mode)
            continue;
        if (favoritesOnly && !record.isFavorite())
            continue;
        if (!record.matches(query))
            continue;
        kept.push_back(&record);
    }
    return kept;
}

const CaptureRecord* HistoryInteraction::selected(const std::vector<const CaptureRecord*>& matching,
                                                  const std::optional<QUuid>& selectedID)
{
    if (selectedID)
        for (const CaptureRecord* record : matching)
            if (record->id == *selectedID)
                return record;
    return matching.empty() ? nullptr : matching.front();
}

void HistoryInteraction::show(const CaptureRecord* record, const LoadPicture& load)
{
    if (!record) {
        shown_.reset();
        if (loaded_) {
            loaded_.reset();
            emit changed();
        }
        return;
    }
    // Repeated calls for the same record stop here, so a refresh can call this freely. A picture
    // that failed is therefore not read again until another record is shown or hidden() has run.
    if (shown_ == record->id)
        return;
    shown_ = record->id;
    shownGIF_ = record->mode == CaptureMode::gif;
    shownLoad_ = load;
    if (loaded_ && loaded_->id == record->id)
        return;
    // A long screenshot decodes to more than 100 MB: never several at once. The running load
    // picks up the latest shown record when it ends.
    if (!loading_)
        startLoad(record->id, shownGIF_, load);
}

void HistoryInteraction::hidden()
{
    // A load still running keeps its place: its answer is dropped unless the record is shown
    // again by then. The picture goes too (a long screenshot is over 100 MB decoded); the
    // next opening reads it again.
    shown_.reset();
    if (loaded_) {
        loaded_.reset();
        emit changed();
    }
}

void HistoryInteraction::startLoad(const QUuid& id, bool withGIF, const LoadPicture& load)
{
    // Cleared only in finishLoad(), so `load` has to answer even when it fails; without an answer
    // no later picture would load.
    loading_ = true;
    QPointer<HistoryInteraction> self(this);
    load(id, withGIF, [self, id](std::optional<QImage> image, std::optional<QByteArray> gif) {
        if (self)
            self->finishLoad(id, std::move(image), std::move(gif));
    });
}

void HistoryInteraction::finishLoad(const QUuid& id, std::optional<QImage> image,
                                    std::optional<QByteArray> gif)
{
    loading_ = false;
    // Compared with the record shown now, not the one shown at the start: going from A to B and
    // back to A during the load still accepts A's answer.
    if (shown_ == id) {
        if (image) {
            loaded_ = Loaded{id, std::move(*image), std::move(gif)};
            failedID_.reset();
        } else {
            failedID_ = id;
        }
        emit changed();
        return;
    }
    // A late answer: the record shown now is loaded instead.
    if (shown_ && !(loaded_ && loaded_->id == *shown_))
        startLoad(*shown_, shownGIF_, shownLoad_);
}

void HistoryInteraction::post(const QString& message, bool error)
{
    status_ = message;
    statusIsError_ = error;
    const QUuid token = QUuid::createUuid();
    statusToken_ = token;
    emit changed();
    QPointer<HistoryInteraction> self(this);
    // Only the newest line's timer may clear the status; an older timer finds a different token
    // and leaves the newer line alone.
    schedule_(statusDuration, this, [self, token] {
        if (!self || self->statusToken_ != token)
            return;
        self->status_.reset();
        self->statusIsError_ = false;
        emit self->changed();
    });
}

void HistoryInteraction::pick(const QUuid& id)
{
    selectedID = id;
    status_.reset();
    emit changed();
}

void HistoryInteraction::requestRemoval(const QUuid& id)
{
    removalID_ = id;
    confirmingRemoval_ = true;
    emit changed();
}

void HistoryInteraction::dismissRemoval()
{
    // Without a pending request no signal goes out, so closing twice causes one redraw.
    if (!confirmingRemoval_ && !removalID_)
        return;
    confirmingRemoval_ = false;
    removalID_.reset();
    emit changed();
}

void HistoryInteraction::confirmRemoval(const std::function<void(const QUuid&)>& remove)
{
    if (!removalID_)
        return;
    // A failure becomes a status line instead of leaving through the caller, and the request is
    // cleared either way.
    try {
        remove(*removalID_);
    } catch (const std::exception&) {
        post(QStringLiteral("无法移到废纸篓。"), true);
    }
    dismissRemoval();
}

} // namespace kelvaro
