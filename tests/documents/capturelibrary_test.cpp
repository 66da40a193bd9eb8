/*
 * Exercises CaptureLibrary against the real folder operations in a temporary directory, with the
 * trash and the text recognizer replaced by fakes. DiskControl wraps the folder operations so that
 * a test can park a write, make it fail or count it; CaptureLibraryTest owns that control, the
 * fakes and the library built on them. A typical test stores records straight to disk, opens the
 * library, changes something, then compares the library's memory, its signals and record.json as
 * it reads back. The end of a new capture's write is applied through events, so tests wait for it
 * with waitFor, while metadata rewrites are checked right after the call that causes them. Records
 * stored by hand must be in place before open().
 */
#include "documents/capturelibrary.h"
#include "support/fakelibraryservices.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPromise>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace kelvaro;
using kelvaro::test::FakeRecognizer;
using kelvaro::test::FakeTrash;

namespace {

// One flat colour, so two calls with the same arguments give equal images. Tests rely on this to
// compare a picture the library returns with a freshly made one instead of keeping the first.
QImage sampleImage(int width = 40, int height = 30, QColor color = QColor(200, 40, 40))
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Arrows that differ in their starting x: marks(2) starts at (0,1) and (1,1), and both end at
// (20,20). Lists of different counts compare unequal, so a test can tell from the marks alone
// which of several changes reached the disk.
std::vector<Markup> marks(int count)
{
    std::vector<Markup> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Markup{MarkupTool::arrow,
                             InkColor::blue,
                             4,
                             {{double(i), 1}, {20, 20}},
                             {},
                             {},
                             MarkupStyle::arrow(ArrowHead::solid)});
    return out;
}

// Waits for the condition, handling events; the bound only keeps a broken test from hanging.
bool waitFor(const std::function<bool()>& condition)
{
    // The bound is two minutes in milliseconds. A condition that holds returns at once, so the
    // long bound costs a passing test nothing; a condition that never holds gives false, which
    // callers turn into a failure.
    return QTest::qWaitFor(condition, 120000);
}

// The real folder operations, with a gate that holds writes open and switches that make
// writes or rewrites fail as a full disk would.
struct DiskControl {
    // Starts with no permits, so each write that begins while hold is set blocks until a test
    // releases one permit for it.
    QSemaphore gate;
    // The switches and counters are atomic because the library runs writes on another thread while
    // the test sets and reads them.
    std::atomic<bool> hold{false};
    std::atomic<bool> failWrites{false};
    std::atomic<bool> failUpdates{false};
    std::atomic<bool> failScan{false};
    // The errno that failing writes and rewrites carry. A failing scan does not use it and reports
    // EACCES.
    std::atomic<int> failWith{ENOSPC};
    // Counts attempts, not successes: it goes up before the gate and before the failure switch.
    // The same holds for updates, so a count of 0 proves that the library did not even try.
    std::atomic<int> writes{0};
    std::atomic<int> updates{0};

    // The three functions capture this, so the DiskControl must outlive any library they are given
    // to.
    CaptureLibrary::Disk disk()
    {
        return {
            [this](const QImage& image, const std::optional<QByteArray>& gif, const CaptureRecord& record,
                   const QString& root) {
                ++writes;
                // Read once, as the write begins. Clearing hold later does not free a write that
                // is already waiting; that takes a release of the gate.
                if (hold)
                    gate.acquire();
                // Checked before the real write, so a failed write leaves no folder or partial
                // file behind.
                if (failWrites)
                    throw std::system_error(failWith, std::generic_category(), "full");
                CaptureDisk::writeNew(image, gif, record, root);
            },
            [this](const CaptureRecord& record, const QString& root, const QString& folder) {
                ++updates;
                if (failUpdates)
                    throw std::system_error(failWith, std::generic_category(), "full");
                CaptureDisk::update(record, root, folder);
            },
            [this](const QString& root) {
                // Stands in for a history folder that cannot be entered. The exception leaves the
                // scan without any result, which is different from a scan that finds unreadable
                // folders.
                if (failScan)
                    throw std::system_error(EACCES, std::generic_category(), "denied");
                return CaptureDisk::scan(root);
            },
        };
    }
};

// The library is declared last and so destroyed first, while the disk control, trash and
// recognizer that it uses still exist.
class CaptureLibraryTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    DiskControl control;
    // Shared with the library, so a test can change refuse and read moved while the library is
    // using it.
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    FakeRecognizer recognizer;
    std::unique_ptr<CaptureLibrary> library;

    // A subfolder that the fixture does not create. A test that stores nothing therefore starts
    // with no history folder at all, as on a first run.
    QString root() const { return temp.path() + "/Captures"; }

    // Builds a library over whatever the root holds now. On a second call the new library is
    // constructed before the assignment destroys the old one, and references from the earlier call
    // then dangle. A test that needs the old library's last writes on disk first must reset it
    // before calling this.
    CaptureLibrary& open()
    {
        library = std::make_unique<CaptureLibrary>(
            root(), CaptureLibrary::Services{control.disk(), trash, recognizer.recognizer()});
        return *library;
    }

    void TearDown() override
    {
        // A failed expectation must not leave a write parked at the gate.
        control.hold = false;
        // More permits than any test has writes waiting. The surplus does no harm, because the
        // next test gets a fixture, and so a gate, of its own. The release has to come before the
        // library is destroyed, or its end could wait on a write that cannot finish.
        control.gate.release(100);
        library.reset();
    }

    // Writes a record with CaptureDisk directly, past DiskControl, so neither the counters nor the
    // gate and failure switches see it. The createdAt value decides its place in the list, which
    // is newest first. The state is ready, so a pass over pending recognitions leaves it alone.
    CaptureRecord storedRecord(double createdAt, std::optional<bool> favorite = std::nullopt,
                               QSize size = QSize(40, 30))
    {
        CaptureRecord r;
        r.id = QUuid::createUuid();
        r.createdAt = Timestamp{createdAt};
        r.width = size.width();
        r.height = size.height();
        r.ocrState = OCRState::ready;
        // No value and false are different stored states, and toggling treats them differently;
        // hence the optional.
        r.favorite = favorite;
        CaptureDisk::writeNew(sampleImage(size.width(), size.height()), std::nullopt, r, root());
        return r;
    }

    // Decodes record.json afresh at each call, so it shows what a later start would find and not
    // what the library holds in memory.
    CaptureRecord onDisk(const QUuid& id)
    {
        QFile f(root() + u'/' + CaptureDisk::folderName(id) + "/record.json");
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return decodeRecord(f.readAll());
    }

    // Handles events until the future finishes, since result() on an unfinished one would block
    // this thread.
    std::optional<QImage> imageNow(const QUuid& id)
    {
        QFuture<std::optional<QImage>> future = library->image(id);
        EXPECT_TRUE(waitFor([&] { return future.isFinished(); }));
        return future.result();
    }
};

// Follows one capture through its whole write: listed and readable from memory while the write is
// parked, then served from its folder once the write has ended.
TEST_F(CaptureLibraryTest, NewCaptureIsListedAtOnceAndWrittenInTheBackground)
{
    recognizer.answerAtOnce = false; // no recognition rewrite in the counts
    const CaptureRecord older = storedRecord(10);
    CaptureLibrary& lib = open();
    QSignalSpy recordsSpy(&lib, &CaptureLibrary::recordsChanged);
    QSignalSpy writingSpy(&lib, &CaptureLibrary::writingChanged);
    // Set before the capture is added, so the write cannot end before the checks on the state in
    // between.
    control.hold = true;

    const QImage image = sampleImage(500, 100);
    const CaptureRecord added = lib.addCapture(image, CaptureMode::window, QStringLiteral("终端"), marks(2));
    ASSERT_EQ(lib.records().size(), 2u);
    EXPECT_EQ(lib.records()[0], added);
    // The older record has createdAt 10, so the new capture goes in front of it.
    EXPECT_EQ(lib.records()[1].id, older.id);
    EXPECT_EQ(added.width, 500);
    EXPECT_EQ(added.ocrState, OCRState::pending);
    EXPECT_TRUE(lib.writing().contains(added.id));
    EXPECT_EQ(recordsSpy.count(), 1);
    EXPECT_EQ(writingSpy.count(), 1);
    // The write is still parked at the gate and original.png does not exist yet, so this picture
    // can come only from memory.
    EXPECT_EQ(imageNow(added.id), std::optional<QImage>(image));
    // A new capture has no thumbnail until its write has made one, while the older record already
    // has its file.
    EXPECT_FALSE(lib.thumbnail(added.id));
    EXPECT_TRUE(lib.thumbnail(older.id));

    control.gate.release();
    // The set empties when the end of the write is handled on this thread, so waiting without
    // events would never see it.
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    EXPECT_TRUE(lib.saveErrors().isEmpty());
    EXPECT_EQ(onDisk(added.id), added);
    // The longer side is brought down to 360 and the ratio is kept: 500 × 100 becomes 360 × (100 ·
    // 360 / 500) = 360 × 72.
    EXPECT_EQ(lib.thumbnail(added.id).value().size(), QSize(360, 72));
    // After the write the picture comes from the folder.
    EXPECT_EQ(imageNow(added.id).value().size(), QSize(500, 100));
    // Nothing changed while the write ran, so no rewrite has to follow it.
    EXPECT_EQ(control.updates, 0);
}

// The parked write carries the record as it was when added, with one mark. The three later changes
// are gathered in memory and go out as a single rewrite when the write ends.
TEST_F(CaptureLibraryTest, ChangesDuringAWriteReachTheDiskOnceWithTheLatestMarks)
{
    recognizer.answerAtOnce = false; // no recognition rewrite in the counts
    CaptureLibrary& lib = open();
    control.hold = true;
    const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, marks(1));
    lib.setMarks(marks(3), added.id);
    lib.toggleFavorite(added.id);
    lib.setMarks(marks(5), added.id);
    // A rewrite now would look for a folder that the parked write has not created yet.
    EXPECT_EQ(control.updates, 0);
    EXPECT_EQ(lib.record(added.id)->marks, marks(5));

    control.gate.release();
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    // One rewrite for three changes; it carries the last marks and the favorite together.
    EXPECT_EQ(control.updates, 1);
    EXPECT_EQ(onDisk(added.id).marks, marks(5));
    EXPECT_EQ(onDisk(added.id).favorite, std::optional<bool>(true));
}

// Covers both cases in which the library's destructor has to write: a change made during a write
// whose end was never handled, and a change whose rewrite failed earlier.
TEST_F(CaptureLibraryTest, ChangesDuringAWriteReachTheDiskWhenTheLibraryEndsFirst)
{
    recognizer.answerAtOnce = false; // no recognition rewrite in the counts
    CaptureLibrary& lib = open();
    control.hold = true;
    const CaptureRecord changed = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, marks(1));
    const CaptureRecord unchanged =
        lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, marks(2));
    lib.setMarks(marks(3), changed.id);
    lib.toggleFavorite(changed.id);

    // The writes end while no event is handled, so their ends are never applied on the GUI
    // thread: the library's end must still leave its records on disk as it holds them.
    control.gate.release(2);
    // Destroying the library has to bring both writes to their end and then rewrite what changed
    // since they began.
    library.reset();
    EXPECT_EQ(onDisk(changed.id).marks, marks(3));
    EXPECT_EQ(onDisk(changed.id).favorite, std::optional<bool>(true));
    EXPECT_EQ(onDisk(unchanged.id), unchanged);
    // Two captures were written but only one had changed, so the unchanged one must not be
    // rewritten.
    EXPECT_EQ(control.updates, 1);

    // A change whose rewrite failed gets a last try.
    control.hold = false;
    CaptureLibrary& reopened = open();
    control.failUpdates = true;
    reopened.setMarks(marks(4), changed.id);
    // Checked without waiting: setMarks does the rewrite before it returns, so a failure is
    // already known here.
    ASSERT_EQ(reopened.saveErrors().value(changed.id), CaptureLibrary::metadataFailedMessage);
    // Cleared before the reset, so that the destructor's last try can succeed.
    control.failUpdates = false;
    library.reset();
    EXPECT_EQ(onDisk(changed.id).marks, marks(4));
}

// A capture whose write failed lives on in memory. Its changes are not sent as rewrites, since
// there is no folder to rewrite, and a retry does the full write with the record as it then
// stands.
TEST_F(CaptureLibraryTest, FailedWriteKeepsTheCaptureAndRetryWritesTheCurrentRecord)
{
    recognizer.answerAtOnce = false; // no recognition rewrite in the counts
    CaptureLibrary& lib = open();
    control.failWrites = true;
    // Only the bytes matter here: they must come back unchanged from memory, and nothing decodes
    // them.
    const QByteArray gif("GIF89a");
    const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::gif, std::nullopt, {}, gif, 2.5);
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    EXPECT_EQ(lib.saveErrors().value(added.id), CaptureLibrary::writeFailedMessage);
    EXPECT_TRUE(QDir(root()).isEmpty() || !QDir(root()).exists());

    // Still usable from memory; changes stay in memory and keep the message.
    EXPECT_EQ(imageNow(added.id), std::optional<QImage>(sampleImage()));
    QFuture<std::optional<QByteArray>> gifFuture = lib.gif(added.id);
    ASSERT_TRUE(waitFor([&] { return gifFuture.isFinished(); }));
    EXPECT_EQ(gifFuture.result(), std::optional<QByteArray>(gif));
    EXPECT_FALSE(lib.thumbnail(added.id));
    lib.setMarks(marks(4), added.id);
    // The change is not even tried on disk, and the message stays, because the capture itself is
    // still unsaved.
    EXPECT_EQ(control.updates, 0);
    EXPECT_EQ(lib.saveErrors().value(added.id), CaptureLibrary::writeFailedMessage);

    control.failWrites = false;
    // Created after the failure, so the count of 1 below is the message being cleared as the retry
    // starts.
    QSignalSpy errorsSpy(&lib, &CaptureLibrary::saveErrorsChanged);
    lib.retrySave(added.id);
    EXPECT_TRUE(lib.saveErrors().isEmpty()) << "a write clears the message when it starts";
    EXPECT_EQ(errorsSpy.count(), 1);
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    EXPECT_TRUE(lib.saveErrors().isEmpty());
    EXPECT_EQ(onDisk(added.id), *lib.record(added.id));
    EXPECT_EQ(onDisk(added.id).marks, marks(4));
    // The retry wrote the marks set after the failure as part of the record itself, so no rewrite
    // was needed afterwards.
    EXPECT_EQ(control.updates, 0);
}

// Goes through errno values for both kinds of save: a new capture whose write fails and a stored
// record whose rewrite fails. Where the cause has a known reason, it takes the place of the
// general message's opening; EIO has none and keeps the general message.
TEST_F(CaptureLibraryTest, AFailedSaveSaysWhyWhenTheUserCanMendIt)
{
    recognizer.answerAtOnce = false; // no recognition rewrite in the counts
    struct Case {
        int error;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {ENOSPC, QStringLiteral("磁盘空间不足")}, {EDQUOT, QStringLiteral("磁盘空间不足")},
        {EROFS, QStringLiteral("磁盘为只读")},    {EACCES, QStringLiteral("没有写入权限")},
        {EPERM, QStringLiteral("没有写入权限")}, {EIO, std::nullopt},
    };
    // Already on disk, so a change to it is a rewrite and its failure gives the metadata message
    // instead of the write message.
    const CaptureRecord stored = storedRecord(1);
    CaptureLibrary& lib = open();
    QSignalSpy failed(&lib, &CaptureLibrary::writeFailed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // One library serves all the cases, so the signals of the previous round must not be
        // counted in this one.
        failed.clear();
        control.failWith = c.error;
        control.failWrites = true;
        const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, {});
        ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
        EXPECT_EQ(lib.saveErrors().value(added.id), CaptureLibrary::writeFailedMessage);
        EXPECT_EQ(lib.saveErrorReason(added.id), c.reason);
        EXPECT_EQ(lib.describedSaveError(added.id),
                  c.reason ? *c.reason + QStringLiteral("：截图暂未写入历史，可以重试或导出为文件。")
                           : CaptureLibrary::writeFailedMessage);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).value<QUuid>(), added.id);

        control.failUpdates = true;
        lib.toggleFavorite(stored.id);
        EXPECT_EQ(lib.saveErrors().value(stored.id), CaptureLibrary::metadataFailedMessage);
        EXPECT_EQ(lib.saveErrorReason(stored.id), c.reason);
        control.failUpdates = false;
        control.failWrites = false;

        // A save that succeeds takes the reason with the message.
        lib.retrySave(stored.id);
        // The two retries take different ways: the stored record is rewritten within the call,
        // while the new capture is written in the background and has to be waited for.
        lib.retrySave(added.id);
        ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
        EXPECT_TRUE(lib.saveErrors().isEmpty());
        EXPECT_FALSE(lib.saveErrorReason(added.id));
        EXPECT_TRUE(lib.describedSaveError(added.id).isEmpty());
        // Still 1 after a failed rewrite and two successful retries, so the signal reports the
        // failure of a new capture's write and nothing else here.
        EXPECT_EQ(failed.count(), 1);
    }
}

// While a write is running, remove and retry return quietly: no exception, no signal, no call to
// the trash.
TEST_F(CaptureLibraryTest, RemoveAndRetryDoNothingDuringAWrite)
{
    CaptureLibrary& lib = open();
    control.hold = true;
    const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, {});
    // The spies start after the capture was added, so the signals of adding it are not counted.
    QSignalSpy recordsSpy(&lib, &CaptureLibrary::recordsChanged);
    QSignalSpy writingSpy(&lib, &CaptureLibrary::writingChanged);
    EXPECT_NO_THROW(lib.remove(added.id));
    lib.retrySave(added.id);
    EXPECT_EQ(lib.records().size(), 1u);
    EXPECT_EQ(recordsSpy.count(), 0);
    EXPECT_EQ(writingSpy.count(), 0);
    EXPECT_TRUE(trash->moved.isEmpty());
    control.gate.release();
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    // Checked after the write has ended: a second write started or queued by the retry would make
    // this 2.
    EXPECT_EQ(control.writes, 1);
}

// The trash is asked before anything is forgotten, so a refusal leaves the record, its thumbnail
// and its ability to be saved as they were.
TEST_F(CaptureLibraryTest, RefusedTrashChangesNothingAndAcceptedTrashForgetsTheRecord)
{
    const CaptureRecord stored = storedRecord(10);
    CaptureLibrary& lib = open();
    // Loads the thumbnail into the cache. With its file deleted below, a later answer can come
    // only from there, which shows that a refused removal keeps the cache and an accepted one
    // drops it.
    ASSERT_TRUE(lib.thumbnail(stored.id));
    const QString folder = root() + u'/' + CaptureDisk::folderName(stored.id);
    QFile::remove(folder + "/thumbnail.png"); // the cached copy must still answer

    trash->refuse = true;
    QSignalSpy recordsSpy(&lib, &CaptureLibrary::recordsChanged);
    EXPECT_THROW(lib.remove(stored.id), TrashError);
    EXPECT_EQ(recordsSpy.count(), 0);
    EXPECT_TRUE(lib.record(stored.id));
    EXPECT_TRUE(lib.thumbnail(stored.id));
    lib.toggleFavorite(stored.id);
    EXPECT_EQ(control.updates, 1) << "still stored: changes are written";

    trash->refuse = false;
    lib.remove(stored.id);
    EXPECT_EQ(trash->moved, QStringList{folder});
    EXPECT_FALSE(lib.record(stored.id));
    EXPECT_FALSE(lib.thumbnail(stored.id));
    // One signal for the favorite and one for the accepted removal; the refused one added none.
    EXPECT_EQ(recordsSpy.count(), 2);
}

// The trash refuses in both halves of this test. What decides is whether the folder still exists:
// if it is gone the record is dropped, and if it is there the error reaches the caller.
TEST_F(CaptureLibraryTest, ARecordWhoseFolderWasDeletedFromOutsideCanBeRemoved)
{
    const CaptureRecord gone = storedRecord(10);
    const CaptureRecord kept = storedRecord(11);
    CaptureLibrary& lib = open();
    // The Trash refuses a folder that is gone, as the desktop Trash does.
    trash->refuse = true;
    ASSERT_TRUE(QDir(root() + u'/' + CaptureDisk::folderName(gone.id)).removeRecursively());
    QSignalSpy recordsSpy(&lib, &CaptureLibrary::recordsChanged);
    EXPECT_NO_THROW(lib.remove(gone.id));
    EXPECT_FALSE(lib.record(gone.id));
    EXPECT_EQ(recordsSpy.count(), 1);
    EXPECT_TRUE(lib.record(kept.id));
    // A refusal while the folder is still there keeps the row.
    EXPECT_THROW(lib.remove(kept.id), TrashError);
    EXPECT_TRUE(lib.record(kept.id));
}

// After a failed write there is no folder to move, so removal clears the record, its message and
// the picture held in memory without asking the trash.
TEST_F(CaptureLibraryTest, RemovingAnUnsavedRecordForgetsItWithoutTheTrash)
{
    CaptureLibrary& lib = open();
    control.failWrites = true;
    const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, {});
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    lib.remove(added.id);
    EXPECT_TRUE(trash->moved.isEmpty());
    EXPECT_TRUE(lib.records().empty());
    EXPECT_TRUE(lib.saveErrors().isEmpty());
    EXPECT_FALSE(imageNow(added.id));
}

// Tells two kinds of trouble apart: some folders that cannot be read, which are counted, and a
// history that cannot be read at all.
TEST_F(CaptureLibraryTest, OpeningReportsUnreadableFoldersOrAnUnreachableHistory)
{
    storedRecord(1);
    storedRecord(2);
    for (int i = 0; i < 3; ++i)
        QDir().mkpath(root() + u'/' + CaptureDisk::folderName(QUuid::createUuid()));
    // Not named like a capture folder, so it is left out of the count: the notice says 3 and not
    // 4.
    QDir().mkpath(root() + "/notes");
    {
        CaptureLibrary& lib = open();
        EXPECT_EQ(lib.records().size(), 2u);
        EXPECT_EQ(lib.archiveNotice(), std::optional<QString>(QStringLiteral("有 3 条历史记录无法打开。")));
    }
    for (const QString& name : QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Removes the three empty capture folders, and notes with them, so that nothing is left to
        // report.
        if (!QFile::exists(root() + u'/' + name + "/record.json"))
            QDir(root() + u'/' + name).removeRecursively();
    }
    EXPECT_FALSE(open().archiveNotice());

    // Unreachable: empty history, yet new captures are still written.
    control.failScan = true;
    CaptureLibrary& lib = open();
    EXPECT_TRUE(lib.records().empty());
    EXPECT_EQ(lib.archiveNotice(), std::optional<QString>(QStringLiteral("无法访问本地截图历史。")));
    const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, {});
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    EXPECT_TRUE(lib.saveErrors().isEmpty());
    EXPECT_EQ(onDisk(added.id), added);
}

// Covers the rewrites of stored records: toggling, a failure with its retry, and a history folder
// that vanishes while the library is open.
TEST_F(CaptureLibraryTest, MetadataRewritesAndTheirFailures)
{
    const CaptureRecord plain = storedRecord(1);
    const CaptureRecord notFavorite = storedRecord(2, false);
    CaptureLibrary& lib = open();

    lib.toggleFavorite(plain.id);
    lib.toggleFavorite(plain.id);
    // Toggling twice goes from no value to true and back to no value, not to false, so the record
    // ends as it began.
    EXPECT_EQ(onDisk(plain.id).favorite, std::nullopt);
    lib.toggleFavorite(notFavorite.id);
    EXPECT_EQ(onDisk(notFavorite.id).favorite, std::optional<bool>(true));

    control.failUpdates = true;
    lib.setMarks(marks(2), plain.id);
    EXPECT_EQ(lib.saveErrors().value(plain.id), CaptureLibrary::metadataFailedMessage);
    EXPECT_EQ(lib.record(plain.id)->marks, marks(2));
    // A failed rewrite leaves memory ahead of the disk: the library has two marks and the file
    // still has none, until the retry brings them together.
    EXPECT_TRUE(onDisk(plain.id).marks.empty());

    control.failUpdates = false;
    lib.retrySave(plain.id);
    EXPECT_TRUE(lib.saveErrors().isEmpty());
    EXPECT_EQ(onDisk(plain.id).marks, marks(2));

    // A root that vanishes: the rewrite fails, a new capture creates the folder again.
    QDir(root()).removeRecursively();
    lib.setMarks({}, plain.id);
    EXPECT_EQ(lib.saveErrors().value(plain.id), CaptureLibrary::metadataFailedMessage);
    const CaptureRecord added = lib.addCapture(sampleImage(), CaptureMode::region, std::nullopt, {});
    ASSERT_TRUE(waitFor([&] { return lib.writing().isEmpty(); }));
    // Asks only about the new capture, because the other record's folder went with the root.
    EXPECT_FALSE(lib.saveErrors().contains(added.id));
    // Only the id is compared: recognition is left running here and may change the record after
    // its write.
    EXPECT_EQ(onDisk(added.id).id, added.id);
}

TEST_F(CaptureLibraryTest, ANewCaptureIsRecognisedFromMemoryAfterItsWrite)
{
    CaptureLibrary& lib = open();
    control.hold = true;
    const QImage image = sampleImage(64, 48, Qt::green);
    const CaptureRecord added = lib.addCapture(image, CaptureMode::region, std::nullopt, {});
    // Gives a recognition that started too early the chance to show itself before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recognizer.images.empty()) << "recognition waits for the write";
    control.gate.release();
    // Waiting for the state covers the whole chain: the end of the write, the request to the
    // recognizer and its answer.
    ASSERT_TRUE(waitFor([&] { return lib.record(added.id)->ocrState == OCRState::ready; }));
    ASSERT_EQ(recognizer.images.size(), 1u);
    EXPECT_EQ(recognizer.images[0], image);
    EXPECT_EQ(lib.record(added.id)->ocrText, QStringLiteral("识别的文字"));
    EXPECT_EQ(onDisk(added.id).ocrState, OCRState::ready);
}

// Checks where long text is cut, and that the stored text reads back the same as the text in
// memory.
TEST_F(CaptureLibraryTest, RecognisedTextIsKeptWithinWhatARecordCarries)
{
    const QString line = QStringLiteral("第一行 text\n");
    // Each line has 9 characters, and two more lines than the limit holds make sure that the text
    // passes it.
    const QString lines = line.repeated(maxOcrTextLength / line.size() + 2);
    struct Case {
        const char* name;
        QString recognized;
        QString kept;
    };
    // For the lines case, newlines lie at 8, 17, 26 and so on; a limit of 20 would cut at 17,
    // keeping two lines without the last newline. In the surrogate case the leading a puts the
    // first half of every pair at an odd index, so an even limit falls inside a pair. With a limit
    // of 10 the kept text is one a and 4 pairs, 9 characters.
    const std::vector<Case> cases = {
        {"short", QStringLiteral("一行"), QStringLiteral("一行")},
        {"at the limit", QString(maxOcrTextLength, u'a'), QString(maxOcrTextLength, u'a')},
        {"lines: cut after the last whole line", lines,
         lines.left(lines.lastIndexOf(u'\n', maxOcrTextLength))},
        {"one line: cut at the limit", QString(maxOcrTextLength + 5, u'a'), QString(maxOcrTextLength, u'a')},
        {"a surrogate pair is never split", QString(u'a') + QString::fromUcs4(U"😀").repeated(maxOcrTextLength),
         QString(u'a') + QString::fromUcs4(U"😀").repeated(maxOcrTextLength / 2 - 1)},
    };
    const CaptureRecord stored = storedRecord(5);
    CaptureLibrary& lib = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recognizer.answer = c.recognized;
        QFuture<void> done = lib.recognize(stored.id);
        ASSERT_TRUE(waitFor([&] { return done.isFinished(); }));
        EXPECT_EQ(lib.record(stored.id)->ocrText, c.kept);
        // What was stored reads back.
        EXPECT_EQ(onDisk(stored.id).ocrText, c.kept);
    }
}

// Follows several requests on one library. Requests keep their place in recognizer.open after they
// are finished, so the indexes 0 to 4 below follow the order in which they were made, and a step
// added in between shifts the later ones.
TEST_F(CaptureLibraryTest, RecognitionJoinsRetriesAndDropsLateResults)
{
    const CaptureRecord stored = storedRecord(5);
    const CaptureRecord other = storedRecord(4);
    CaptureLibrary& lib = open();
    recognizer.answerAtOnce = false;

    // An unknown id gives a future that is already finished, so a caller waiting for it is not
    // left hanging.
    EXPECT_TRUE(lib.recognize(QUuid::createUuid()).isFinished());
    QFuture<void> first = lib.recognize(stored.id);
    QFuture<void> second = lib.recognize(stored.id, sampleImage());
    EXPECT_EQ(lib.record(stored.id)->ocrState, OCRState::pending);
    // Without a picture from the caller the library reads the stored one first, so the request
    // reaches the recognizer only after a while. Requests that bring their picture, as below, are
    // open at once.
    ASSERT_TRUE(waitFor([&] { return recognizer.open.size() == 1; }));
    EXPECT_EQ(recognizer.images[0].size(), QSize(40, 30)) << "the stored picture, not the second caller's";
    recognizer.finishOpen(0, QStringLiteral("新文字"));
    ASSERT_TRUE(waitFor([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(lib.record(stored.id)->ocrText, QStringLiteral("新文字"));

    // A failure keeps the previous text.
    lib.recognize(stored.id, sampleImage());
    recognizer.finishOpen(1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return lib.record(stored.id)->ocrState == OCRState::failed; }));
    EXPECT_EQ(lib.record(stored.id)->ocrText, QStringLiteral("新文字"));
    EXPECT_EQ(onDisk(stored.id).ocrState, OCRState::failed);

    // Removed meanwhile: the result leaves no trace.
    QFuture<void> late = lib.recognize(other.id, sampleImage());
    lib.remove(other.id);
    recognizer.finishOpen(2, QStringLiteral("晚到"));
    ASSERT_TRUE(waitFor([&] { return late.isFinished(); }));
    EXPECT_FALSE(lib.record(other.id));

    // A picture that cannot be read fails the recognition.
    QFile::remove(root() + u'/' + CaptureDisk::folderName(stored.id) + "/original.png");
    QFuture<void> unreadable = lib.recognize(stored.id);
    ASSERT_TRUE(waitFor([&] { return unreadable.isFinished(); }));
    EXPECT_EQ(lib.record(stored.id)->ocrState, OCRState::failed);
    // The unreadable picture failed before the recognizer was asked, so the count stays at 3 and
    // the next request has index 3.
    EXPECT_EQ(recognizer.images.size(), 3u);

    // A recognizer that shuts down cancels the request: the record stays pending.
    QFuture<void> cancelled = lib.recognize(stored.id, sampleImage());
    // Cancelled and then finished without a result. This must not count as a failure: a pending
    // record can be taken up again by resumePendingOCR.
    recognizer.open[3]->future().cancel();
    recognizer.open[3]->finish();
    ASSERT_TRUE(waitFor([&] { return cancelled.isFinished(); }));
    EXPECT_EQ(lib.record(stored.id)->ocrState, OCRState::pending);

    // The library going away first: the answer is dropped, nothing is written, and whoever
    // waits for the recognition is released.
    QFuture<void> orphan = lib.recognize(stored.id, sampleImage());
    // Read after the request was made, so the comparison at the end covers just what happens from
    // the library's end onwards.
    const CaptureRecord before = onDisk(stored.id);
    library.reset();
    EXPECT_TRUE(orphan.isFinished());
    // The answer arrives after the library has gone. Handling events afterwards gives anything
    // still tied to it the chance to run and be noticed.
    recognizer.finishOpen(4, QStringLiteral("x"));
    QCoreApplication::processEvents();
    EXPECT_EQ(onDisk(stored.id), before);
}

// The event dispatcher of a thread that runs no event loop: it counts the events posted to the
// thread's objects (every post wakes the dispatcher up).
class PostCounter : public QAbstractEventDispatcher {
public:
    // Atomic because a post, and so a wake-up, can come from another thread than the one this
    // dispatcher belongs to.
    std::atomic<int> posts{0};
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return true; }
    bool unregisterTimers(QObject*) override { return true; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override { ++posts; }
    void interrupt() override {}
};

TEST_F(CaptureLibraryTest, GoingAwayWithRecognitionsRunningPostsNoEvent)
{
    // At quit, whatever is still queued is destroyed under the lock a post takes: a library
    // destroyed there must post nothing, however much recognition is still running.
    const CaptureRecord stored = storedRecord(5);
    const CaptureRecord other = storedRecord(4);
    recognizer.answerAtOnce = false;
    // The thread takes ownership through setEventDispatcher and deletes the counter when it
    // finishes, so the count is copied to posted inside the thread and not read from here
    // afterwards.
    auto* counter = new PostCounter;
    // Differs from the expected 0, so the test cannot pass if the thread's function did not get as
    // far as the count.
    int posted = -1;
    bool released = false;
    QThread* thread = QThread::create([&] {
        // Built inside the thread and not with open(), so that the library belongs to this thread
        // and events posted to it wake the counter.
        auto lib = std::make_unique<CaptureLibrary>(
            root(), CaptureLibrary::Services{control.disk(), trash, recognizer.recognizer()});
        QFuture<void> running = lib->recognize(stored.id, sampleImage());
        lib->recognize(other.id, sampleImage());
        lib->resumePendingOCR(); // waits for both recognitions
        // Starts the count afresh, so that posts made while setting up are left out and only the
        // library's destruction is measured.
        counter->posts = 0;
        lib.reset();
        posted = counter->posts;
        released = running.isFinished();
    });
    // Has to come before start(), because a running thread already has a dispatcher.
    thread->setEventDispatcher(counter);
    thread->start();
    ASSERT_TRUE(thread->wait());
    delete thread;
    // Shows that both recognitions had really reached the recognizer, without which the zero below
    // would prove little.
    EXPECT_EQ(recognizer.open.size(), 2u);
    EXPECT_EQ(posted, 0);
    EXPECT_TRUE(released) << "whoever waits for a recognition is released";
}

// The pass takes the records pending when it starts, one after another and newest first. Its
// future finishes after the last of them.
TEST_F(CaptureLibraryTest, ResumePendingRecognisesNewestFirstOnlyThoseAtTheStart)
{
    std::vector<CaptureRecord> pending;
    for (int i = 0; i < 3; ++i) {
        CaptureRecord r;
        r.id = QUuid::createUuid();
        r.createdAt = Timestamp{double(i)};
        // Records 0 and 2 are pending and 1 is ready. Their pictures are 10 + i wide, so the width
        // tells which one the recognizer got: first 12, then 10, and 11 not at all.
        r.ocrState = i == 1 ? OCRState::ready : OCRState::pending;
        CaptureDisk::writeNew(sampleImage(10 + i, 10), std::nullopt, r, root());
        pending.push_back(r);
    }
    CaptureLibrary& lib = open();
    recognizer.answerAtOnce = false;
    QFuture<void> pass = lib.resumePendingOCR();
    // Keeps the new capture's write open, so its own recognition cannot start and mix with those
    // of the pass.
    control.hold = true;
    lib.addCapture(sampleImage(99, 9), CaptureMode::region, std::nullopt, {});

    ASSERT_TRUE(waitFor([&] { return recognizer.open.size() == 1; }));
    EXPECT_EQ(recognizer.images[0].width(), 12);
    recognizer.finishOpen(0, QStringLiteral("a"));
    // The second request opens only after the first is answered, so the pass has one recognition
    // running at a time.
    ASSERT_TRUE(waitFor([&] { return recognizer.open.size() == 2; }));
    EXPECT_EQ(recognizer.images[1].width(), 10);
    EXPECT_FALSE(pass.isFinished());
    recognizer.finishOpen(1, QStringLiteral("b"));
    ASSERT_TRUE(waitFor([&] { return pass.isFinished(); }));
    EXPECT_EQ(recognizer.open.size(), 2u) << "the capture added later waits for its own write";
}

// The size in the file's header is enough to refuse such a picture: the record becomes failed and
// the recognizer is never called. ocrState is left at its default, which the pass takes as
// pending.
TEST_F(CaptureLibraryTest, APendingPictureLargerThanAnyCaptureFailsUnread)
{
    // 16384 × 16384 pixels in a small file: a gigabyte once decoded, far past what a screen of
    // this machine (or an 8K monitor) gives, and a long screenshot of 65454 rows.
    struct Case {
        CaptureMode mode;
        QSize size;
    };
    for (const Case& c :
         {Case{CaptureMode::region, {16384, 16384}}, Case{CaptureMode::longshot, {1100, 65454}}}) {
        SCOPED_TRACE(rawValue(c.mode));
        CaptureRecord r;
        r.id = QUuid::createUuid();
        r.mode = c.mode;
        // The record states the same size as the file, so the failure cannot come from the two
        // disagreeing.
        r.width = c.size.width();
        r.height = c.size.height();
        // Writes the folder with a small picture first; the original is then replaced by the huge
        // one, so no huge thumbnail source has to pass through writeNew.
        CaptureDisk::writeNew(sampleImage(), std::nullopt, r, root());
        const QString original = root() + u'/' + CaptureDisk::folderName(r.id) + "/original.png";
        QFile::remove(original);
        // One bit per pixel keeps the test itself small: 16384 × 16384 takes 32 MiB here, against
        // 1 GiB at four bytes per pixel.
        QImage huge(c.size, QImage::Format_Mono);
        huge.fill(0);
        ASSERT_TRUE(huge.save(original, "png"));
        CaptureLibrary& lib = open();
        QFuture<void> pass = lib.resumePendingOCR();
        ASSERT_TRUE(waitFor([&] { return pass.isFinished(); }));
        EXPECT_EQ(lib.record(r.id)->ocrState, OCRState::failed);
        EXPECT_TRUE(recognizer.images.empty());
        QFile::remove(original);
    }
}

// The counterpart of the test before it: the limit on size must still let through the largest
// picture that is legitimately stored.
TEST_F(CaptureLibraryTest, AStoredLongScreenshotOpens)
{
    // The longest the program stitches, 1200 × 30000 pixels, decodes to 144 MB, above Qt's
    // default read limit.
    CaptureRecord r;
    r.id = QUuid::createUuid();
    r.mode = CaptureMode::longshot;
    r.width = 1200;
    r.height = 30000;
    CaptureDisk::writeNew(sampleImage(), std::nullopt, r, root());
    const QString original = root() + u'/' + CaptureDisk::folderName(r.id) + "/original.png";
    QFile::remove(original);
    QImageWriter writer(original, "png");
    writer.setQuality(90); // light compression: the test is about reading
    ASSERT_TRUE(writer.write(sampleImage(1200, 30000)));
    open();
    EXPECT_EQ(imageNow(r.id).value().size(), QSize(1200, 30000));
}

} // namespace

// cachedThumbnail answers from memory and never makes the caller wait: a miss starts a read
// elsewhere, and thumbnailLoaded tells when asking again will give the picture.
TEST_F(CaptureLibraryTest, CachedThumbnailsAreReadOffTheCallerOnceAndAnnounced)
{
    const CaptureRecord stored = storedRecord(10);
    const CaptureRecord broken = storedRecord(20);
    // Without its file the read of this thumbnail fails, which must give no signal.
    QFile::remove(root() + u'/' + CaptureDisk::folderName(broken.id) + "/thumbnail.png");
    CaptureLibrary& lib = open();
    QSignalSpy loaded(&lib, &CaptureLibrary::thumbnailLoaded);
    EXPECT_FALSE(lib.cachedThumbnail(stored.id)); // asked for, not read here
    EXPECT_FALSE(lib.cachedThumbnail(stored.id)); // one read, not two
    EXPECT_FALSE(lib.cachedThumbnail(broken.id));
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    // Three calls, one signal: the two for the stored record shared a read, and the broken one
    // announced nothing.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0).value<QUuid>(), stored.id);
    ASSERT_TRUE(lib.cachedThumbnail(stored.id));
    EXPECT_EQ(lib.cachedThumbnail(stored.id)->size(), lib.thumbnail(stored.id)->size());
    EXPECT_FALSE(lib.cachedThumbnail(broken.id)); // an unreadable one is not read again and again
}

// Loads more thumbnails than the cache may hold and checks that the earliest are dropped and the
// latest stays.
TEST_F(CaptureLibraryTest, CachedThumbnailsStayWithinTheirBudget)
{
    // 40 thumbnails of 360 × 360 pixels decode to half a megabyte each, 20 MB in all.
    std::vector<QUuid> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(storedRecord(i, std::nullopt, QSize(360, 360)).id);
    // A thumbnail file far larger than the library writes is read at the stored size.
    const CaptureRecord large = storedRecord(40);
    ASSERT_TRUE(
        sampleImage(3000, 3000).save(root() + u'/' + CaptureDisk::folderName(large.id) + "/thumbnail.png"));
    ids.push_back(large.id);

    CaptureLibrary& lib = open();
    QSignalSpy loaded(&lib, &CaptureLibrary::thumbnailLoaded);
    // One at a time, each waited for, so the order of loading is the order of ids and the
    // oversized one is the last in.
    for (const QUuid& id : ids) {
        const int before = loaded.count();
        EXPECT_FALSE(lib.cachedThumbnail(id));
        ASSERT_TRUE(waitFor([&] { return loaded.count() > before; }));
    }
    ASSERT_TRUE(lib.cachedThumbnail(large.id)); // the latest is kept
    // The file has 3000 × 3000 pixels, which would take 36 MB decoded and burst the budget alone;
    // it is brought down to 360 × 360 as it is read.
    EXPECT_EQ(lib.cachedThumbnail(large.id)->size(), QSize(360, 360));
    qsizetype held = 0;
    for (const QUuid& id : ids) {
        if (const std::optional<QImage> thumbnail = lib.cachedThumbnail(id))
            held += thumbnail->sizeInBytes();
    }
    // At 360 · 360 · 4 = 518,400 bytes each, 32 thumbnails fit into 16 MiB and a 33rd does not, so
    // at least 9 of the 41 must have gone.
    EXPECT_LE(held, qsizetype(16) * 1024 * 1024);
    EXPECT_FALSE(lib.cachedThumbnail(ids.front())); // the oldest went first

    lib.forgetThumbnails();
    // Even the thumbnail that was just kept has to be asked for again after the cache is emptied.
    EXPECT_FALSE(lib.cachedThumbnail(large.id));
}
