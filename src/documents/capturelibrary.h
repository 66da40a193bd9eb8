#pragma once

#include "documents/capturedisk.h"
#include "documents/capturerecord.h"
#include "platform/trash.h"

#include <QByteArray>
#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

// The one store of the capture history, on the GUI thread. New captures show up at once and
// are written to their folder on a background "utility" pool; until the write succeeds their
// image and GIF data serve every read from memory. Stored pictures load on a separate
// "user-initiated" pool, which also runs the work users ask for on a record (copies, pins,
// exports). Every result is applied on the GUI thread, and a result that comes back after
// its record (or the library) is gone does nothing.
class CaptureLibrary : public QObject {
    Q_OBJECT

public:
    // A record's picture and GIF data as a job on a pool reads them: copies of what is still
    // in memory, else where its folder is. Taken on the GUI thread, read on any thread.
    class Media {
    public:
        // None when it cannot be read: ImageError(ImageError::Kind::read).
        std::optional<QImage> image() const;
        // None when it cannot be read: RecordingError(missingGIF).
        std::optional<QByteArray> gif() const;

    private:
        friend class CaptureLibrary;
        QString root_;
        QString folder_;
        // What the stored picture may be: a picture larger than the program takes is not decoded.
        CaptureMode mode_ = CaptureMode::region;
        std::int64_t screenPixels_ = CaptureDisk::minScreenPixels;
        std::optional<QImage> image_;
        std::optional<QByteArray> gif_;
    };

    // The folder operations the library calls; tests wrap them to hold a write open or make
    // one fail. writeNew runs on a pool thread, update and scan on the GUI thread.
    struct Disk {
        std::function<void(const QImage&, const std::optional<QByteArray>&, const CaptureRecord&,
                           const QString&)>
            writeNew;
        std::function<void(const CaptureRecord&, const QString& root, const QString& folder)> update;
        std::function<CaptureDisk::ScanResult(const QString& root)> scan;

        static Disk standard();
    };
    // Recognises the text of an image away from the GUI thread; the future holds the text,
    // or none when recognition failed. A cancelled future, or no recognizer at all, leaves
    // the record pending.
    using Recognizer = std::function<QFuture<std::optional<QString>>(const QImage&)>;

    // The program assembles the real services (the desktop Trash, PP-OCR); without a
    // trash every removal is refused.
    struct Services {
        Disk disk = Disk::standard();
        std::shared_ptr<Trash> trash;
        Recognizer recognizer;
    };

    static const QString writeFailedMessage; // 截图暂未写入历史，可以重试或导出为文件。
    static const QString metadataFailedMessage;  // 最新更改暂未写入历史，可以重试。
    static const QString unreachableMessage;     // 无法访问本地截图历史。
    static QString unreadableMessage(int count); // 有 N 条历史记录无法打开。
    // Why a write failed, in words for the user, for the failures a user can mend: 磁盘空间不足
    // (disk or quota full), 磁盘为只读 (read-only file system), 没有写入权限 (permission).
    // None for any other failure.
    static std::optional<QString> saveFailureReason(const std::exception_ptr& failure);

    // Opens the history at `root` (the default folder when none) and scans it before returning.
    CaptureLibrary(std::optional<QString> root, Services services, QObject* parent = nullptr);
    // Waits for running folder writes (they hold the only copy of their capture), then writes
    // the changes made to their records meanwhile: what the library holds of a stored record
    // is on disk when it is gone.
    ~CaptureLibrary() override;

    // Published state; each has its <name>Changed signal, emitted after a change.
    const std::vector<CaptureRecord>& records() const { return records_; }
    const QSet<QUuid>& writing() const { return writing_; }
    const QHash<QUuid, QString>& saveErrors() const { return saveErrors_; }
    // The reason of a record's save error when it is known (saveFailureReason); changes with
    // saveErrors.
    std::optional<QString> saveErrorReason(const QUuid& id) const;
    // The save error as a window shows it: "<reason>：<message>", or the message alone when
    // the reason is unknown; empty without a save error.
    QString describedSaveError(const QUuid& id) const;
    const std::optional<QString>& archiveNotice() const { return archiveNotice_; }

    const QString& root() const { return root_; }

    // Adds a capture at the front of the list and starts writing its folder.
    CaptureRecord addCapture(const QImage& image, CaptureMode mode, std::optional<QString> source,
                             std::vector<Markup> marks, std::optional<QByteArray> gif = std::nullopt,
                             std::optional<double> gifDuration = std::nullopt);
    // The record with this id; the pointer is valid until the records change.
    const CaptureRecord* record(const QUuid& id) const;

    void setMarks(std::vector<Markup> marks, const QUuid& id);
    void toggleFavorite(const QUuid& id);
    void retrySave(const QUuid& id);
    // Moves a stored record's folder to the Trash and forgets the record. Throws TrashError
    // when the Trash refuses; nothing changes then. A folder already gone from the disk is
    // simply forgotten. Does nothing while the record is written.
    void remove(const QUuid& id);

    // What a job needs to read the record's picture and GIF data (see Media).
    Media media(const QUuid& id) const;
    // The pool of work a user waits for; the library waits for it when it goes.
    QThreadPool& userInitiatedPool() { return userInitiatedPool_; }

    // The unmarked picture: from memory while it is unsaved, else original.png read on the
    // user-initiated pool. None means it cannot be read: ImageError(ImageError::Kind::read).
    QFuture<std::optional<QImage>> image(const QUuid& id);
    // The GIF data, the same way. None means RecordingError(missingGIF).
    QFuture<std::optional<QByteArray>> gif(const QUuid& id);
    // The stored thumbnail (longer side at most 360 pixels), read once and cached; none for a
    // record not stored yet or an unreadable file.
    std::optional<QImage> thumbnail(const QUuid& id);
    // The same without reading on the GUI thread, for lists that paint many rows: the cached
    // thumbnail, else none while it is read on the user-initiated pool; thumbnailLoaded(id)
    // follows once it is in the cache.
    std::optional<QImage> cachedThumbnail(const QUuid& id);
    // Lets go of every cached thumbnail (the lists that showed them have closed); the next
    // request reads again.
    void forgetThumbnails();

    // Recognises the text of a record (from `suppliedImage`, else its picture); joins a
    // recognition already running for it. Finishes when that recognition has ended.
    QFuture<void> recognize(const QUuid& id, std::optional<QImage> suppliedImage = std::nullopt);
    // Recognises, newest first and one at a time, every record pending when it starts.
    QFuture<void> resumePendingOCR();

signals:
    void recordsChanged();
    void writingChanged();
    void saveErrorsChanged();
    void archiveNoticeChanged();
    // A capture's folder write failed: it is not kept in the history (saveErrors has why).
    // Once per failed write, after saveErrorsChanged.
    void writeFailed(const QUuid& id);
    void thumbnailLoaded(const QUuid& id);

private:
    struct PendingPass;

    CaptureRecord* findRecord(const QUuid& id);
    // Whether the record's folder is on disk: a listed record whose image is not waiting to
    // be written (records being written are among those).
    bool isPersisted(const QUuid& id) const;
    QString folderOf(const QUuid& id) const;
    void write(const CaptureRecord& record, const QImage& image);
    // How a folder write or rewrite ended: `failed` with the reason when one is known.
    struct SaveOutcome {
        bool failed = false;
        std::optional<QString> reason;
    };
    void finishWrite(const CaptureRecord& written, const QImage& image, const SaveOutcome& outcome);
    void persistMetadata(const CaptureRecord& record);
    void changeRecord(const QUuid& id, const std::function<void(CaptureRecord&)>& update);
    void setSaveError(const QUuid& id, const QString& message, const std::optional<QString>& reason);
    void clearSaveError(const QUuid& id);
    void recognizeText(const QUuid& id, std::optional<QImage> suppliedImage, std::function<void()> done);
    void continuePass(const std::shared_ptr<PendingPass>& pass);

    Services services_;
    QString root_;
    std::vector<CaptureRecord> records_;
    QSet<QUuid> writing_;
    QHash<QUuid, QString> saveErrors_;
    QHash<QUuid, QString> saveErrorReasons_;
    std::optional<QString> archiveNotice_;

    QHash<QUuid, QString> folderNames_;
    QHash<QUuid, QImage> unsavedImages_;
    QHash<QUuid, QByteArray> unsavedGIFs_;
    // The record each running folder write was given, and whether that write succeeded.
    QHash<QUuid, std::pair<CaptureRecord, QFuture<SaveOutcome>>> runningWrites_;
    QHash<QUuid, std::shared_ptr<QPromise<void>>> recognitionTasks_;
    // Counted in kilobytes: a long history scrolled through would otherwise stay in memory
    // for the program's life, a few hundred kilobytes a thumbnail. Several pages of rows fit.
    static constexpr qsizetype thumbnailCacheKilobytes = 16 * 1024;
    QCache<QUuid, QImage> thumbnails_{thumbnailCacheKilobytes};
    QSet<QUuid> thumbnailReads_;       // running
    QSet<QUuid> unreadableThumbnails_; // not asked for again

    // Declared last: destroyed first, so no job outlives what it reports to.
    QThreadPool utilityPool_;
    QThreadPool userInitiatedPool_;
};

} // namespace kelvaro
