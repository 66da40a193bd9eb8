#pragma once

#include "documents/capturerecord.h"
#include "documents/capturerecordoutput.h"
#include "platform/schedule.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

class Pasteboard;

// What the history window shows: the search, the filters, the picked record, the loaded
// picture, the status line and the removal sheet. The program keeps one for its whole run, so
// closing and reopening the window finds everything as it was left. GUI thread only.
class HistoryState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds statusDuration{3000};

    struct Loaded {
        QUuid id;
        QImage image;
        std::optional<QByteArray> gif;
    };

    // Reads a record's unmarked picture (and GIF data when asked) and answers once, from the
    // event loop: none for an unreadable picture.
    using Answer = std::function<void(std::optional<QImage>, std::optional<QByteArray>)>;
    using LoadPicture = std::function<void(const QUuid& id, bool withGIF, Answer answer)>;

    explicit HistoryState(Schedule schedule = timerSchedule(), QObject* parent = nullptr);

    std::optional<QUuid> selectedID;
    QString search;
    std::optional<CaptureMode> mode;
    bool favoritesOnly = false;
    bool showsOCR = false;
    bool working = false;

    const std::optional<Loaded>& loaded() const { return loaded_; }
    const std::optional<QUuid>& failedID() const { return failedID_; }
    bool confirmingRemoval() const { return confirmingRemoval_; }
    const std::optional<QUuid>& removalID() const { return removalID_; }
    const std::optional<QString>& status() const { return status_; }
    bool statusIsError() const { return statusIsError_; }
    const QUuid& statusToken() const { return statusToken_; }

    // The records passing the type filter, the favourites filter and the search, in library order.
    std::vector<const CaptureRecord*> matching(const std::vector<CaptureRecord>& records) const;
    // The picked record when it matches, else the first match; none when nothing matches.
    // The picked id stays, so the record comes back when the filter lifts.
    static const CaptureRecord* selected(const std::vector<const CaptureRecord*>& matching,
                                         const std::optional<QUuid>& selectedID);

    // The window now shows `record` (none: nothing). Loads its picture unless it is loaded
    // already; one load runs at a time, and when it ends only the record shown by then is
    // loaded. An answer for a record no longer shown changes nothing.
    void show(const CaptureRecord* record, const LoadPicture& load);
    // The window closed: the loaded picture is let go, and a load still running changes
    // nothing when it answers.
    void hidden();

    // Shows a status line for three seconds; a newer line replaces it and lives its own three.
    void post(const QString& message, bool error);
    // A row was picked: the status line goes at once.
    void pick(const QUuid& id);

    // Asks to confirm moving a record to the Trash; while the sheet is up a new request
    // retargets it.
    void requestRemoval(const QUuid& id);
    // Closes the sheet, whatever closed it.
    void dismissRemoval();
    // Moves the sheet's record to the Trash with `remove` (which throws when the Trash refuses:
    // the status line says so and the record stays), then closes the sheet.
    void confirmRemoval(const std::function<void(const QUuid&)>& remove);

    // Copies `record` or pins it from its loaded picture on `pool`, then posts the line; one
    // output at a time: ignored (false) while another runs or before the picture is loaded.
    // It carries on when the window closes meanwhile.
    bool output(const CaptureRecord& record, bool asPin, QThreadPool& pool,
                std::shared_ptr<Pasteboard> pasteboard, std::function<void(const QImage&)> pin);
    // Writes GIF data to `path` on `pool`, then posts the line: at once, or once the running
    // output has ended (a save the user confirmed is never dropped).
    void saveGIF(const QString& path, QByteArray data, QThreadPool& pool);

    // Tells the views; the window calls it after writing the public fields itself.
    void notify() { emit changed(); }

signals:
    void changed();
    // An output or a GIF save has ended.
    void outputFinished();

private:
    void startLoad(const QUuid& id, bool withGIF, const LoadPicture& load);
    void finishLoad(const QUuid& id, std::optional<QImage> image, std::optional<QByteArray> gif);
    // Marks an output running; the returned function ends it with its error, or `success`,
    // and starts the next waiting save.
    CaptureRecordOutput::Finish beginOutput(const QString& success);

    struct WaitingSave {
        QString path;
        QByteArray data;
        QPointer<QThreadPool> pool;
    };
    std::vector<WaitingSave> waitingSaves_;

    Schedule schedule_;
    std::optional<Loaded> loaded_;
    std::optional<QUuid> failedID_;
    bool confirmingRemoval_ = false;
    std::optional<QUuid> removalID_;
    std::optional<QString> status_;
    bool statusIsError_ = false;
    QUuid statusToken_ = QUuid::createUuid();

    // The record shown now and whether it is a GIF recording; the load in flight.
    std::optional<QUuid> shown_;
    bool shownGIF_ = false;
    LoadPicture shownLoad_;
    bool loading_ = false;
};

} // namespace kelvaro
