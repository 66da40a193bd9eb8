/*
 * Keeps the capture history in memory and brings the folders on disk into line with it. A new
 * capture enters records_ and unsavedImages_ first, then write() hands a snapshot to the utility
 * pool, and finishWrite() drops the in-memory copies or records an error, rewrites the record if
 * it changed meanwhile, and starts text recognition. Later edits go through changeRecord(), which
 * rewrites record.json at once for a stored record and otherwise leaves the change for the folder
 * write to pick up. Whether an id is still in unsavedImages_ decides where pictures are read from,
 * whether an edit can be written and whether removal involves the Trash. Pool jobs get copies of
 * what they need, and their results are applied through whenFinished().
 */
#include "documents/capturelibrary.h"

#include "documents/poolwork.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <sys/stat.h>

namespace kelvaro {

using poolwork::whenFinished;

const QString CaptureLibrary::writeFailedMessage = QStringLiteral("截图暂未写入历史，可以重试或导出为文件。");
const QString CaptureLibrary::metadataFailedMessage = QStringLiteral("最新更改暂未写入历史，可以重试。");
const QString CaptureLibrary::unreachableMessage = QStringLiteral("无法访问本地截图历史。");

QString CaptureLibrary::unreadableMessage(int count)
{
    return QStringLiteral("有 %1 条历史记录无法打开。").arg(count);
}

// Rethrows the stored exception to learn its type. An ENOSPC in the generic category gives 磁盘空间不足,
// while an exception that is no std::system_error ends in the catch-all and gives none.
std::optional<QString> CaptureLibrary::saveFailureReason(const std::exception_ptr& failure)
{
    try {
        // std::rethrow_exception must not be given a null pointer, so an empty failure skips it
        // and ends as none.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // The errno values below have their meaning only in these two categories; the same number
        // in another category could stand for something else.
        if (error.code().category() != std::generic_category() &&
            error.code().category() != std::system_category())
            return std::nullopt;
        switch (error.code().value()) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("磁盘空间不足");
        case EROFS:
            return QStringLiteral("磁盘为只读");
        case EACCES:
        case EPERM:
            return QStringLiteral("没有写入权限");
        default:
            return std::nullopt;
        }
    } catch (...) {
    }
    return std::nullopt;
}

namespace {

// Stands in when the program gave the library no Trash: removing is refused.
class NoTrash : public Trash {
public:
    void moveToTrash(const QString&) override { throw TrashError("no Trash is available"); }
};

} // namespace

// State of one resumePendingOCR() run: `next` is the index of the first id not yet started, and
// the promise finishes once it equals the number of ids. The callbacks share ownership, so it
// lives from one step to the next.
struct CaptureLibrary::PendingPass {
    std::vector<QUuid> ids;
    std::size_t next = 0;
    QPromise<void> promise;
};

CaptureLibrary::Disk CaptureLibrary::Disk::standard()
{
    // These wrappers leave CaptureDisk::writeNew its default encoders, which do not appear in the
    // Disk signature.
    return Disk{
        [](const QImage& image, const std::optional<QByteArray>& gif, const CaptureRecord& record,
           const QString& root) { CaptureDisk::writeNew(image, gif, record, root); },
        [](const CaptureRecord& record, const QString& root, const QString& folder) {
            CaptureDisk::update(record, root, folder);
        },
        [](const QString& root) { return CaptureDisk::scan(root); },
    };
}

CaptureLibrary::CaptureLibrary(std::optional<QString> root, Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), root_(root ? *root : CaptureDisk::defaultRoot())
{
    if (!services_.trash)
        services_.trash = std::make_shared<NoTrash>();
    utilityPool_.setObjectName(QStringLiteral("kelvaro.utility"));
    utilityPool_.setThreadPriority(QThread::LowPriority);
    userInitiatedPool_.setObjectName(QStringLiteral("kelvaro.user-initiated"));
    userInitiatedPool_.setThreadPriority(QThread::NormalPriority);

    // A failed scan does not fail construction: the list stays empty and the notice says why.
    // Unreadable records, by contrast, only add a count to a history that is otherwise usable.
    try {
        CaptureDisk::ScanResult scanned = services_.disk.scan(root_);
        records_ = std::move(scanned.records);
        folderNames_ = std::move(scanned.folderNames);
        if (scanned.unreadableCount > 0)
            archiveNotice_ = unreadableMessage(scanned.unreadableCount);
    } catch (const std::exception&) {
        archiveNotice_ = unreachableMessage;
    }
}

CaptureLibrary::~CaptureLibrary()
{
    // Queued writes are waited for as well as running ones, so the futures in runningWrites_ have
    // their final state when the loop below reads them.
    utilityPool_.waitForDone();
    const auto rewrite = [this](const CaptureRecord& current) {
        try {
            services_.disk.update(current, root_, folderOf(current.id));
        } catch (...) {
            // Nothing is left to show the message to.
        }
    };
    // The ends of these writes were never applied on the GUI thread: a record changed while
    // its folder was written gets its one rewrite now.
    for (auto it = runningWrites_.cbegin(); it != runningWrites_.cend(); ++it) {
        const auto& [written, done] = *it;
        // A failed write left no folder to rewrite. The result count is checked first because
        // result() needs a stored result.
        if (!done.isFinished() || done.resultCount() == 0 || done.result().failed)
            continue;
        if (const CaptureRecord* current = record(it.key()); current && *current != written)
            rewrite(*current);
    }
    // Stored records whose last change could not be written get a last try.
    for (auto it = saveErrors_.cbegin(); it != saveErrors_.cend(); ++it) {
        // Only failed rewrites qualify. A record with writeFailedMessage has no folder, and
        // update() does not create one.
        const CaptureRecord* current = record(it.key());
        if (current && *it == metadataFailedMessage && isPersisted(current->id) &&
            !runningWrites_.contains(current->id))
            rewrite(*current);
    }
    userInitiatedPool_.waitForDone();
    // The watchers of unfinished work go first, while every recognition's promise is still
    // held: a promise that goes unfinished reports itself cancelled to the watchers still on
    // its future, which posts them an event, and at quit this may run under the lock a post
    // takes. The promises go after them, with the members, releasing whoever waits outside.
    qDeleteAll(findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly));
}

// Linear search. The pointer leads into records_, so an insertion or removal there, including one
// made by a slot of an emitted signal, can leave it dangling.
CaptureRecord* CaptureLibrary::findRecord(const QUuid& id)
{
    const auto it =
        std::find_if(records_.begin(), records_.end(), [&](const CaptureRecord& r) { return r.id == id; });
    return it == records_.end() ? nullptr : &*it;
}

const CaptureRecord* CaptureLibrary::record(const QUuid& id) const
{
    // The cast only shares the search; findRecord() changes nothing and the result is const again.
    return const_cast<CaptureLibrary*>(this)->findRecord(id);
}

bool CaptureLibrary::isPersisted(const QUuid& id) const
{
    return !unsavedImages_.contains(id) && record(id);
}

QString CaptureLibrary::folderOf(const QUuid& id) const
{
    // folderNames_ holds just the exceptions found by the scan, so a record added since then falls
    // back to its canonical name.
    return folderNames_.value(id, CaptureDisk::folderName(id));
}

CaptureRecord CaptureLibrary::addCapture(const QImage& image, CaptureMode mode, std::optional<QString> source,
                                         std::vector<Markup> marks, std::optional<QByteArray> gif,
                                         std::optional<double> gifDuration)
{
    CaptureRecord record;
    record.id = QUuid::createUuid();
    record.createdAt = Timestamp::now();
    record.mode = mode;
    record.source = std::move(source);
    record.width = image.width();
    record.height = image.height();
    record.marks = std::move(marks);
    record.ocrState = OCRState::pending;
    record.gifDuration = gifDuration;

    // The front position keeps records_ newest first, the order resumePendingOCR() relies on. The
    // image and GIF data are stored before the signal, so a slot that asks for the new record's
    // media finds them in memory.
    records_.insert(records_.begin(), record);
    unsavedImages_.insert(record.id, image);
    if (gif)
        unsavedGIFs_.insert(record.id, *gif);
    emit recordsChanged();
    write(record, image);
    return record;
}

void CaptureLibrary::write(const CaptureRecord& record, const QImage& image)
{
    const QUuid id = record.id;
    std::optional<QByteArray> gifData;
    if (const auto it = unsavedGIFs_.constFind(id); it != unsavedGIFs_.constEnd())
        gifData = *it;
    // The id is marked as writing before the job starts. Until finishWrite() clears the mark,
    // retrySave() and remove() do nothing for this record and changeRecord() writes nothing
    // itself.
    writing_.insert(id);
    emit writingChanged();
    clearSaveError(id);

    // The job captures copies, not `this`, so it touches no library state from the pool thread.
    // Exceptions are turned into a SaveOutcome here because the reason must be worked out while
    // the exception is at hand.
    QFuture<SaveOutcome> done = poolwork::run(
        utilityPool_, [writeNew = services_.disk.writeNew, image, gifData, record, root = root_]() {
            try {
                writeNew(image, gifData, record, root);
                return SaveOutcome{};
            } catch (...) {
                // The user sees the library's own message, with the cause when they can mend it.
                return SaveOutcome{true, saveFailureReason(std::current_exception())};
            }
        });
    // The snapshot is kept beside the future so that the destructor can tell whether the record
    // changed, should finishWrite() never get to run.
    runningWrites_.insert(id, {record, done});
    whenFinished(done, this,
                 [this, record, image](const SaveOutcome& outcome) { finishWrite(record, image, outcome); });
}

void CaptureLibrary::finishWrite(const CaptureRecord& written, const QImage& image, const SaveOutcome& outcome)
{
    const QUuid id = written.id;
    runningWrites_.remove(id);
    const bool succeeded = !outcome.failed;
    // From here isPersisted() is true for a listed record, and reads go to the folder instead of
    // memory. After a failure the copies stay, since retrySave() needs them.
    if (succeeded) {
        unsavedImages_.remove(id);
        unsavedGIFs_.remove(id);
        // Changes made while the folder was written reach the disk now, in one rewrite.
        if (const CaptureRecord* current = findRecord(id); current && *current != written)
            persistMetadata(CaptureRecord(*current));
    } else {
        // The record may have been edited during the failed write; nothing is rewritten for that,
        // because a retry writes the current record anyway.
        setSaveError(id, writeFailedMessage, outcome.reason);
    }
    writing_.remove(id);
    emit writingChanged();
    if (!succeeded && findRecord(id))
        emit writeFailed(id);

    // Recognition follows failed writes too, using the image at hand rather than the disk. The
    // record is looked up again because slots of the signals above may have changed the list.
    if (const CaptureRecord* current = findRecord(id); current && current->ocrState == OCRState::pending)
        recognize(id, image);
}

// Runs on the calling thread. Failure does not reach the caller: it becomes a save error and the
// record in memory keeps the change, so retrySave() or the destructor can write it later. Success
// clears an earlier error.
void CaptureLibrary::persistMetadata(const CaptureRecord& record)
{
    try {
        services_.disk.update(record, root_, folderOf(record.id));
    } catch (...) {
        setSaveError(record.id, metadataFailedMessage, saveFailureReason(std::current_exception()));
        return;
    }
    clearSaveError(record.id);
}

void CaptureLibrary::setSaveError(const QUuid& id, const QString& message, const std::optional<QString>& reason)
{
    const auto it = saveErrors_.constFind(id);
    // The same failure again emits nothing; a different reason under the same message does count
    // as a change.
    if (it != saveErrors_.constEnd() && *it == message && saveErrorReason(id) == reason)
        return;
    saveErrors_.insert(id, message);
    if (reason)
        saveErrorReasons_.insert(id, *reason);
    else
        saveErrorReasons_.remove(id);
    emit saveErrorsChanged();
}

void CaptureLibrary::clearSaveError(const QUuid& id)
{
    // The reason goes first, so that slots of the signal never see a reason without its error.
    saveErrorReasons_.remove(id);
    if (saveErrors_.remove(id) > 0)
        emit saveErrorsChanged();
}

std::optional<QString> CaptureLibrary::saveErrorReason(const QUuid& id) const
{
    if (const auto it = saveErrorReasons_.constFind(id); it != saveErrorReasons_.constEnd())
        return *it;
    return std::nullopt;
}

QString CaptureLibrary::describedSaveError(const QUuid& id) const
{
    const QString message = saveErrors_.value(id);
    const std::optional<QString> reason = saveErrorReason(id);
    // For example, a full disk during a folder write gives "磁盘空间不足：截图暂未写入历史，可以重试或导出为文件。".
    return reason && !message.isEmpty() ? *reason + u'：' + message : message;
}

// The single path for editing a record. An unknown id is ignored, which is how recognition results
// for a removed record are dropped.
void CaptureLibrary::changeRecord(const QUuid& id, const std::function<void(CaptureRecord&)>& update)
{
    CaptureRecord* found = findRecord(id);
    if (!found)
        return;
    // The update works on a copy, so the listed record is untouched if it throws. The copy also
    // serves the rewrite below, whose signals could invalidate `found`.
    CaptureRecord changed = *found;
    update(changed);
    *found = changed;
    // An edit during a folder write is written by finishWrite(), which compares the record with
    // its snapshot. After a failed write the edit waits in memory for retrySave().
    if (isPersisted(id) && !writing_.contains(id))
        persistMetadata(changed);
    // Emitted after the rewrite, so slots see the save error state that belongs to this change.
    emit recordsChanged();
}

void CaptureLibrary::setMarks(std::vector<Markup> marks, const QUuid& id)
{
    changeRecord(id, [&](CaptureRecord& r) { r.marks = std::move(marks); });
}

void CaptureLibrary::toggleFavorite(const QUuid& id)
{
    changeRecord(id, [](CaptureRecord& r) {
        // Switching off clears the value instead of storing false: none becomes true, then none
        // again. A stored false counts as off and becomes true.
        if (r.favorite == true)
            r.favorite.reset();
        else
            r.favorite = true;
    });
}

void CaptureLibrary::retrySave(const QUuid& id)
{
    if (writing_.contains(id))
        return;
    const CaptureRecord* current = findRecord(id);
    if (!current)
        return;
    // An image still in memory means there is no folder yet, so the whole folder is written;
    // otherwise only record.json is. Both calls get copies because their signals may change the
    // containers the originals sit in.
    if (const auto it = unsavedImages_.constFind(id); it != unsavedImages_.constEnd())
        write(CaptureRecord(*current), QImage(*it));
    else if (isPersisted(id))
        persistMetadata(CaptureRecord(*current));
}

void CaptureLibrary::remove(const QUuid& id)
{
    if (writing_.contains(id))
        return;
    // The Trash comes before any change in memory, so an exception leaves the record fully listed.
    // A record whose image was never stored has no folder and is just forgotten.
    if (isPersisted(id)) {
        const QString folder = root_ + u'/' + folderOf(id);
        try {
            services_.trash->moveToTrash(folder);
        } catch (const TrashError&) {
            // Deleted from outside: nothing is left to move, and the row must still go.
            struct stat st;
            // lstat looks at the entry itself, so a link with a missing target still counts as
            // present. Only ENOENT proves the folder gone; with any other error, such as EACCES,
            // the Trash's refusal stands.
            if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 || errno != ENOENT)
                throw;
        }
    }

    const auto kept =
        std::remove_if(records_.begin(), records_.end(), [&](const CaptureRecord& r) { return r.id == id; });
    const bool listed = kept != records_.end();
    records_.erase(kept, records_.end());
    folderNames_.remove(id);
    unsavedImages_.remove(id);
    unsavedGIFs_.remove(id);
    thumbnails_.remove(id);
    if (listed)
        emit recordsChanged();
    clearSaveError(id);
}

std::optional<QImage> CaptureLibrary::Media::image() const
{
    return image_ ? image_ : CaptureDisk::loadImage(root_, folder_, mode_, screenPixels_);
}

std::optional<QByteArray> CaptureLibrary::Media::gif() const
{
    return gif_ ? gif_ : CaptureDisk::loadGif(root_, folder_);
}

// Looks up everything that depends on library state now, so the job that reads the Media later
// needs no access to the library. For an unknown id the mode stays at its default.
CaptureLibrary::Media CaptureLibrary::media(const QUuid& id) const
{
    Media m;
    m.root_ = root_;
    m.folder_ = folderOf(id);
    const auto record =
        std::find_if(records_.begin(), records_.end(), [&](const CaptureRecord& r) { return r.id == id; });
    if (record != records_.end())
        m.mode_ = record->mode;
    // Reads the screens, which ties this method to the GUI thread.
    m.screenPixels_ = CaptureDisk::largestCapturePixels();
    if (const auto it = unsavedImages_.constFind(id); it != unsavedImages_.constEnd())
        m.image_ = *it;
    if (const auto it = unsavedGIFs_.constFind(id); it != unsavedGIFs_.constEnd())
        m.gif_ = *it;
    return m;
}

QFuture<std::optional<QImage>> CaptureLibrary::image(const QUuid& id)
{
    Media m = media(id);
    if (m.image_)
        return QtFuture::makeReadyFuture(m.image_);
    // The Media moves into the job, so the read does not depend on the record staying listed.
    return poolwork::run(userInitiatedPool_, [m = std::move(m)]() { return m.image(); });
}

QFuture<std::optional<QByteArray>> CaptureLibrary::gif(const QUuid& id)
{
    Media m = media(id);
    if (m.gif_)
        return QtFuture::makeReadyFuture(m.gif_);
    return poolwork::run(userInitiatedPool_, [m = std::move(m)]() { return m.gif(); });
}

namespace {

// A thumbnail file larger than the ones the library writes is scaled down as it is read, so
// that every thumbnail fits the cache and costs what a stored one does.
std::optional<QImage> readThumbnail(const QString& root, const QString& folder)
{
    std::optional<QImage> image = CaptureDisk::loadThumbnail(root, folder);
    constexpr int side = CaptureDisk::thumbnailMaxSide;
    // The longer side becomes 360 and the other follows: 720 × 180 becomes 360 × 90. Smaller
    // thumbnails are not enlarged.
    if (image && (image->width() > side || image->height() > side))
        image = image->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The cost of a cache entry. A 360 × 360 image at 4 bytes a pixel takes 518,400 bytes and costs
// 506, so 32 of them fit in 16,384. The minimum of 1 keeps tiny images from being free.
qsizetype kilobytes(const QImage& image)
{
    return std::max<qsizetype>(1, image.sizeInBytes() / 1024);
}

} // namespace

std::optional<QImage> CaptureLibrary::thumbnail(const QUuid& id)
{
    if (const QImage* cached = thumbnails_.object(id))
        return *cached;
    if (!isPersisted(id))
        return std::nullopt;
    std::optional<QImage> loaded = readThumbnail(root_, folderOf(id));
    // QCache owns the inserted pointer and may delete it at any insertion, so the cache gets its
    // own QImage and callers get values. A failed read is not remembered here; the next call tries
    // again.
    if (loaded)
        thumbnails_.insert(id, new QImage(*loaded), kilobytes(*loaded));
    return loaded;
}

void CaptureLibrary::forgetThumbnails()
{
    thumbnails_.clear();
}

std::optional<QImage> CaptureLibrary::cachedThumbnail(const QUuid& id)
{
    if (const QImage* cached = thumbnails_.object(id))
        return *cached;
    // Views may ask at every repaint, so a read already running is not started twice and a failed
    // one is not repeated.
    if (!isPersisted(id) || thumbnailReads_.contains(id) || unreadableThumbnails_.contains(id))
        return std::nullopt;
    thumbnailReads_.insert(id);
    auto read = poolwork::run(
        userInitiatedPool_, [root = root_, folder = folderOf(id)]() { return readThumbnail(root, folder); });
    poolwork::whenFinished(read, this, [this, id](std::optional<QImage> loaded) {
        thumbnailReads_.remove(id);
        if (!loaded) {
            unreadableThumbnails_.insert(id);
            return;
        }
        // The cost is taken before the move, which leaves `loaded` without its pixels.
        const qsizetype cost = kilobytes(*loaded);
        thumbnails_.insert(id, new QImage(std::move(*loaded)), cost);
        emit thumbnailLoaded(id);
    });
    return std::nullopt;
}

QFuture<void> CaptureLibrary::recognize(const QUuid& id, std::optional<QImage> suppliedImage)
{
    if (!findRecord(id))
        return QtFuture::makeReadyFuture();
    // A second caller gets the future of the running recognition, and the image it supplied is not
    // used.
    if (const auto it = recognitionTasks_.constFind(id); it != recognitionTasks_.constEnd())
        return (*it)->future();
    // Held here alone, not by the steps that end it: see ~CaptureLibrary.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Registered before recognizeText(), which can call the end step before it returns, for
    // instance with a supplied image and no recognizer. The entry would otherwise be added after
    // its own end and stay there.
    recognitionTasks_.insert(id, promise);
    recognizeText(id, std::move(suppliedImage), [this, id]() {
        // take() removes the entry before the promise finishes, so whoever reacts to the end can
        // start a new recognition of the same record.
        if (const std::shared_ptr<QPromise<void>> done = recognitionTasks_.take(id))
            done->finish();
    });
    return promise->future();
}

void CaptureLibrary::recognizeText(const QUuid& id, std::optional<QImage> suppliedImage,
                                   std::function<void()> done)
{
    // A repeated recognition sets the state back to pending first. For a stored record that
    // reaches the disk, so if the program ends midway the record is pending again at the next
    // scan.
    if (const CaptureRecord* current = findRecord(id); current && current->ocrState != OCRState::pending)
        changeRecord(id, [](CaptureRecord& r) { r.ocrState = OCRState::pending; });

    // Captures by value, because it can run after this function has returned. Each path through it
    // must call `done` once, or recognize() would keep joining callers to a recognition that never
    // ends.
    auto recognizeImage = [this, id, done](const std::optional<QImage>& image) {
        if (!image) {
            changeRecord(id, [](CaptureRecord& r) { r.ocrState = OCRState::failed; });
            done();
            return;
        }
        if (!services_.recognizer) {
            // No recognizer: the record stays pending rather than failing for good.
            done();
            return;
        }
        whenFinished(
            services_.recognizer(*image), this,
            [this, id, done](const std::optional<QString>& recognized) {
                changeRecord(id, [&](CaptureRecord& r) {
                    if (recognized) {
                        r.ocrText = boundedOcrText(*recognized);
                        r.ocrState = OCRState::ready;
                    } else {
                        // Only the state changes; text from an earlier recognition stays.
                        r.ocrState = OCRState::failed;
                    }
                });
                done();
            },
            // A recognizer shutting down cancels its queue: the record stays pending, to be
            // recognised at the next launch.
            done);
    };
    if (suppliedImage)
        recognizeImage(suppliedImage);
    else
        whenFinished(image(id), this, recognizeImage);
}

QFuture<void> CaptureLibrary::resumePendingOCR()
{
    // The ids are fixed here, so captures added later are not part of the pass; finishWrite()
    // starts their recognition.
    auto pass = std::make_shared<PendingPass>();
    for (const CaptureRecord& r : records_) {
        if (r.ocrState == OCRState::pending)
            pass->ids.push_back(r.id);
    }
    pass->promise.start();
    QFuture<void> future = pass->promise.future();
    continuePass(pass);
    return future;
}

void CaptureLibrary::continuePass(const std::shared_ptr<PendingPass>& pass)
{
    // With two ids, `next` goes 0, 1, 2 and the third call finishes the promise; with none, the
    // first call does.
    if (pass->next == pass->ids.size()) {
        pass->promise.finish();
        return;
    }
    const QUuid id = pass->ids[pass->next++];
    // The next id starts only after this one ends, which keeps the pass to one recognition at a
    // time. A record removed meanwhile yields a finished future, so the pass moves on.
    whenFinished(recognize(id), this, [this, pass]() { continuePass(pass); });
}

} // namespace kelvaro
