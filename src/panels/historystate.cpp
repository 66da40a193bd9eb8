/*
 * Holds what the history window shows and runs the work behind it: picture loads, copies, pins and
 * GIF saves. Two flags keep that work in single file: loading_ for pictures and working for
 * outputs. A load superseded by another selection is followed by the record shown last, while GIF
 * saves queue in waitingSaves_ and start one after another. Each visible change ends in changed(),
 * after which the views read the state again.
 */
#include "panels/historystate.h"

#include "kit/savedialog.h"

#include <QPointer>

namespace kelvaro {

HistoryState::HistoryState(Schedule schedule, QObject* parent)
    : QObject(parent), schedule_(std::move(schedule))
{
}

std::vector<const CaptureRecord*> HistoryState::matching(const std::vector<CaptureRecord>& records) const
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

const CaptureRecord* HistoryState::selected(const std::vector<const CaptureRecord*>& matching,
                                            const std::optional<QUuid>& selectedID)
{
    // A picked record hidden by a filter is not an error: with X picked and only Y and Z matching,
    // Y is returned.
    if (selectedID)
        for (const CaptureRecord* record : matching)
            if (record->id == *selectedID)
                return record;
    return matching.empty() ? nullptr : matching.front();
}

void HistoryState::show(const CaptureRecord* record, const LoadPicture& load)
{
    if (!record) {
        shown_.reset();
        if (loaded_) {
            loaded_.reset();
            emit changed();
        }
        return;
    }
    if (shown_ == record->id)
        return;
    shown_ = record->id;
    shownGIF_ = record->mode == CaptureMode::gif;
    shownLoad_ = load;
    // Reached when the user comes back before another load has ended: with A loaded, showing B and
    // then A needs no new load. Until a new picture arrives loaded_ keeps the previous record's,
    // so readers must compare its id with the record they show.
    if (loaded_ && loaded_->id == record->id)
        return;
    // A long screenshot decodes to more than 100 MB: never several at once. The running load
    // picks up the latest shown record when it ends.
    if (!loading_)
        startLoad(record->id, shownGIF_, load);
}

void HistoryState::hidden()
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

void HistoryState::startLoad(const QUuid& id, bool withGIF, const LoadPicture& load)
{
    loading_ = true;
    QPointer<HistoryState> self(this);
    load(id, withGIF, [self, id](std::optional<QImage> image, std::optional<QByteArray> gif) {
        if (self)
            self->finishLoad(id, std::move(image), std::move(gif));
    });
}

void HistoryState::finishLoad(const QUuid& id, std::optional<QImage> image, std::optional<QByteArray> gif)
{
    // Cleared before changed() goes out, so a slot that calls show() for another record can start
    // its load.
    loading_ = false;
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

void HistoryState::post(const QString& message, bool error)
{
    status_ = message;
    statusIsError_ = error;
    const QUuid token = QUuid::createUuid();
    statusToken_ = token;
    emit changed();
    QPointer<HistoryState> self(this);
    // A line posted at 0 s and another at 2 s: the timer at 3 s finds a newer token and returns,
    // and the one at 5 s clears the second line.
    schedule_(statusDuration, this, [self, token] {
        if (!self || self->statusToken_ != token)
            return;
        self->status_.reset();
        self->statusIsError_ = false;
        emit self->changed();
    });
}

// The returned function must be called when the output ends, failed or not: until then working
// stays true, output() refuses and saves only queue.
CaptureRecordOutput::Finish HistoryState::beginOutput(const QString& success)
{
    working = true;
    emit changed();
    QPointer<HistoryState> self(this);
    return [self, success](std::optional<QString> error) {
        if (!self)
            return;
        // Cleared before the signals, so the views redraw with their commands available and a slot
        // may start the next output.
        self->working = false;
        self->post(error.value_or(success), error.has_value());
        emit self->outputFinished();
        // A slot of outputFinished() may have deleted this object or started another output; in
        // the latter case the queue waits for that one's end. Otherwise the oldest save starts,
        // and its own finish starts the one after it.
        if (self && !self->working && !self->waitingSaves_.empty()) {
            WaitingSave next = std::move(self->waitingSaves_.front());
            self->waitingSaves_.erase(self->waitingSaves_.begin());
            if (next.pool)
                self->saveGIF(next.path, std::move(next.data), *next.pool);
        }
    };
}

bool HistoryState::output(const CaptureRecord& record, bool asPin, QThreadPool& pool,
                          std::shared_ptr<Pasteboard> pasteboard, std::function<void(const QImage&)> pin)
{
    // The id check matters while a new record is loading: loaded_ may still hold the previous one,
    // which would be copied in its place.
    if (working || !loaded_ || loaded_->id != record.id)
        return false;
    const QString success = asPin                             ? QStringLiteral("已将图片贴在屏幕上")
                            : record.mode == CaptureMode::gif ? QStringLiteral("已复制 GIF")
                                                              : QStringLiteral("已复制图片，可直接粘贴");
    // The image and GIF data are captured by value, so hidden() can reset loaded_ during the
    // output. Both types share their data implicitly, so this copies no pixels. beginOutput() is
    // evaluated as an argument, which sets working before run() is entered.
    CaptureRecordOutput::run(
        pool, this, record,
        [image = loaded_->image, gif = loaded_->gif] {
            return CaptureRecordOutput::Source{image, gif};
        },
        asPin, std::move(pasteboard), std::move(pin), beginOutput(success));
    return true;
}

void HistoryState::saveGIF(const QString& path, QByteArray data, QThreadPool& pool)
{
    // A save confirmed while another output runs waits for it: they would overlap.
    if (working) {
        waitingSaves_.push_back({path, std::move(data), QPointer<QThreadPool>(&pool)});
        return;
    }
    CaptureRecordOutput::saveGIF(
        pool, this, path, std::move(data),
        [path, finish = beginOutput(QStringLiteral("GIF 已保存"))](std::optional<QString> error) {
            // The path is remembered only after a successful write, and before finish(), which may
            // already start the next waiting save.
            if (!error)
                rememberSavedFile(path);
            finish(std::move(error));
        });
}

void HistoryState::pick(const QUuid& id)
{
    selectedID = id;
    status_.reset();
    emit changed();
}

void HistoryState::requestRemoval(const QUuid& id)
{
    removalID_ = id;
    confirmingRemoval_ = true;
    emit changed();
}

void HistoryState::dismissRemoval()
{
    // A confirmed removal clears the request before the sheet reports that it finished; that
    // second call stops here.
    if (!confirmingRemoval_ && !removalID_)
        return;
    confirmingRemoval_ = false;
    removalID_.reset();
    emit changed();
}

void HistoryState::confirmRemoval(const std::function<void(const QUuid&)>& remove)
{
    if (!removalID_)
        return;
    try {
        remove(*removalID_);
    } catch (const std::exception&) {
        // Posted before the request is cleared, so views first redraw with the error line while
        // the sheet is still pending, then once more without it.
        post(QStringLiteral("无法移到废纸篓。"), true);
    }
    dismissRemoval();
}

} // namespace kelvaro
