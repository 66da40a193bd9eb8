/*
 * Checks how records are stored on disk by running CaptureDisk against real folders under a
 * temporary directory. The tests either write a record through writeNew or plant a folder by hand
 * with plantRecord, damage or lock something in it, then scan, load or update and compare what
 * comes back and what is left on disk. Tests about memory start this same program again as a
 * child, which lowers its own address space limit and prints a line that the parent looks for.
 * Some tests change state of the whole process (the umask, the rename function behind fsutil) and
 * put it back before they end.
 */
#include "documents/capturedisk.h"
#include "platform/fsutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <iostream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaro;

namespace {

// One flat colour is enough, since the tests compare picture sizes and not pixels. The default
// size equals the width and height that makeRecord stores.
QImage sampleImage(int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 120, 200));
    return image;
}

// A new id on each call gives each record its own folder name, so a test can plant several under
// one root without a clash.
CaptureRecord makeRecord(double createdAt = 1000, CaptureMode mode = CaptureMode::region)
{
    CaptureRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = Timestamp{createdAt};
    r.mode = mode;
    r.width = 40;
    r.height = 30;
    // One mark with points and a style, so that comparing a whole record after a round trip also
    // covers nested values.
    r.marks.push_back(Markup{MarkupTool::rectangle,
                             InkColor::red,
                             3,
                             {{1, 2}, {10, 12}},
                             {},
                             {},
                             MarkupStyle::shape(MarkupShape::oval, false)});
    return r;
}

// Hidden entries are listed so that a staging folder left behind shows up, and system entries so
// that links with no target do too. A missing root gives an empty list, just as an empty one does.
QStringList rootEntries(const QString& root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// The assertion ends only this helper: a failed open is recorded as a failure of the test, but the
// caller carries on. An existing file is truncated first, so planted files can be overwritten this
// way.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// A record folder as the program writes it, optionally broken by `breakIt`.
QString plantRecord(const QString& root, const CaptureRecord& record, const QString& folderName = {})
{
    // An explicit name lets a test plant a sound record under a name that does not fit its id,
    // such as a lower-case or staging name.
    const QString dir =
        root + u'/' + (folderName.isEmpty() ? CaptureDisk::folderName(record.id) : folderName);
    QDir().mkpath(dir);
    writeFile(dir + "/record.json", encodeRecord(record));
    // These three bytes are no picture, yet tests expect such a record to scan as readable: a scan
    // does not decode the original. Tests that load the picture put a real one in its place.
    writeFile(dir + "/original.png", "png");
    return dir;
}

// Uses lstat, so a link reports its own mode and not its target's. A failed call gives 0, which
// differs from each mode the tests expect and so fails the comparison.
mode_t permissions(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Answers as NFS, CIFS and some FUSE file systems do (EINVAL), or an old kernel (ENOSYS),
// while it is in scope.
class WithoutNoReplaceRename {
public:
    // The error is stored before the function is exchanged, so a rename can never meet the
    // replacement with an old code. The function that was in place is kept for the destructor.
    explicit WithoutNoReplaceRename(int error)
    {
        error_ = error;
        // Fails the way a system call does, with -1 and the reason in errno, so the caller can
        // tell an unsupported rename from other errors.
        previous_ = fsutil::exchangeRenameAt2([](int, const char*, int, const char*, unsigned int) {
            errno = error_;
            return -1;
        });
    }
    // Puts the earlier function back even when a failed assertion leaves the test early; otherwise
    // later tests would run with the failing rename.
    ~WithoutNoReplaceRename() { fsutil::exchangeRenameAt2(previous_); }
    // A copy would restore the real function at the end of its own life, while the first object is
    // still meant to be in force.
    WithoutNoReplaceRename(const WithoutNoReplaceRename&) = delete;
    WithoutNoReplaceRename& operator=(const WithoutNoReplaceRename&) = delete;

private:
    // Static because the replacement lambda captures nothing and can only reach its error code
    // this way. Two objects alive at once would therefore share one code.
    static inline int error_ = 0;
    fsutil::RenameAt2 previous_;
};

class CaptureDiskTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so each starts with its own directory,
    // which is removed with the fixture.
    QTemporaryDir temp;
    // Two levels below the temporary directory, and neither exists at first: the first write or
    // scan has to create both.
    QString root() const { return temp.path() + "/Kelvaro/Captures"; }
};

TEST_F(CaptureDiskTest, WriteNewCreatesACompleteFolderAndNoStaging)
{
    // The record says 40 × 30 while the picture is 800 × 200. The final comparison with the
    // decoded JSON shows that the record is stored as given, not corrected from the picture.
    CaptureRecord record = makeRecord(5, CaptureMode::gif);
    const QImage image = sampleImage(800, 200);
    CaptureDisk::writeNew(image, QByteArray("GIF89a-data"), record, root());

    EXPECT_EQ(rootEntries(root()), QStringList{CaptureDisk::folderName(record.id)});
    const QString dir = root() + u'/' + CaptureDisk::folderName(record.id);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
              (QStringList{"original.png", "record.json", "recording.gif", "thumbnail.png"}));
    EXPECT_EQ(QImage(dir + "/original.png").size(), QSize(800, 200));
    // The longer side is scaled down to 360 and the other follows: 800 × 0.45 = 360 and 200 × 0.45
    // = 90.
    EXPECT_EQ(QImage(dir + "/thumbnail.png").size(), QSize(360, 90));
    QFile gif(dir + "/recording.gif");
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    EXPECT_EQ(gif.readAll(), QByteArray("GIF89a-data"));
    QFile json(dir + "/record.json");
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(decodeRecord(json.readAll()), record);

    // Other modes ignore GIF data.
    CaptureRecord still = makeRecord(6);
    CaptureDisk::writeNew(sampleImage(), QByteArray("ignored"), still, root());
    EXPECT_FALSE(QFile::exists(root() + u'/' + CaptureDisk::folderName(still.id) + "/recording.gif"));
}

TEST_F(CaptureDiskTest, FailedWriteLeavesNeitherStagingNorRecordFolder)
{
    struct Case {
        const char* name;
        CaptureMode mode;
        CaptureEncoders encoders;
    };
    const CaptureEncoders& real = CaptureEncoders::standard();
    // Builds an encoder that throws whatever its arguments are. The return type is spelled out
    // because a body that only throws would otherwise be deduced as void.
    const auto failing = [](const char* what) {
        return [what](auto&&...) -> QByteArray { throw std::runtime_error(what); };
    };
    const std::vector<Case> cases = {
        {"gif without data", CaptureMode::gif, real},
        {"png fails", CaptureMode::region, {failing("png"), real.thumbnail}},
        {"thumbnail fails",
         CaptureMode::region,
         {real.png, [](const QImage&, int) -> QImage { throw std::runtime_error("thumbnail"); }}},
        {"thumbnail png fails",
         CaptureMode::region,
         {[n = std::make_shared<int>(0)](const QImage& i) {
              // The first call finds 0 and encodes the original; the second finds 1 and throws,
              // which is the encoding of the thumbnail. The counter sits behind a shared pointer
              // so that copies of the encoder go on counting together.
              if ((*n)++ == 1)
                  throw std::runtime_error("second png");
              return CaptureEncoders::standard().png(i);
          },
          real.thumbnail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a root, so whatever is listed after the failure was left by
        // that one write.
        QDir(root()).removeRecursively();
        const CaptureRecord record = makeRecord(1, c.mode);
        // The cases fail with different exception types, so any will do here. The type for a GIF
        // capture without its data is checked separately below.
        EXPECT_ANY_THROW(CaptureDisk::writeNew(sampleImage(), std::nullopt, record, root(), c.encoders));
        EXPECT_TRUE(rootEntries(root()).isEmpty()) << rootEntries(root()).join(", ").toStdString();
    }
    QDir(root()).removeRecursively();
    EXPECT_THROW(CaptureDisk::writeNew(sampleImage(), std::nullopt, makeRecord(1, CaptureMode::gif), root()),
                 RecordingError);
}

TEST_F(CaptureDiskTest, RenameNeverReplacesAnExistingFolderEvenAnEmptyOne)
{
    const CaptureRecord record = makeRecord();
    const QString target = root() + u'/' + CaptureDisk::folderName(record.id);
    // A plain POSIX rename silently replaces an empty directory, so an empty target is the case
    // where only a rename that refuses to replace, or a check of its own, protects the folder.
    ASSERT_TRUE(QDir().mkpath(target));
    EXPECT_THROW(CaptureDisk::writeNew(sampleImage(), std::nullopt, record, root()), std::system_error);
    EXPECT_EQ(rootEntries(root()), QStringList{CaptureDisk::folderName(record.id)});
    EXPECT_TRUE(QDir(target).isEmpty());

    // A staging folder left behind for the same id makes the write fail without touching it.
    const CaptureRecord other = makeRecord();
    // The staging name is fixed by the id: a dot, the folder name, then ".staging". That is why a
    // leftover for the same id collides with a new write.
    const QString staging = root() + "/." + CaptureDisk::folderName(other.id) + ".staging";
    ASSERT_TRUE(QDir().mkpath(staging));
    writeFile(staging + "/keep", "x");
    EXPECT_THROW(CaptureDisk::writeNew(sampleImage(), std::nullopt, other, root()), std::system_error);
    EXPECT_TRUE(QFile::exists(staging + "/keep"));
}

TEST_F(CaptureDiskTest, WritesWhereTheFileSystemCannotRenameWithoutReplacing)
{
    for (const int error : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(error);
        QDir(root()).removeRecursively();
        // Lives for one pass of the loop, so the real rename is back before the next error is
        // installed.
        const WithoutNoReplaceRename fileSystem(error);
        const CaptureRecord record = makeRecord();
        CaptureDisk::writeNew(sampleImage(), std::nullopt, record, root());
        EXPECT_EQ(rootEntries(root()), QStringList{CaptureDisk::folderName(record.id)});
        const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
        ASSERT_EQ(result.records.size(), 1u);
        EXPECT_EQ(result.records[0], record);

        // Still never replaces a folder of the id, even an empty one.
        const CaptureRecord other = makeRecord();
        const QString target = root() + u'/' + CaptureDisk::folderName(other.id);
        ASSERT_TRUE(QDir().mkpath(target));
        try {
            CaptureDisk::writeNew(sampleImage(), std::nullopt, other, root());
            ADD_FAILURE() << "replaced an existing folder";
        } catch (const std::system_error& e) {
            // The code must be EEXIST and not the simulated EINVAL or ENOSYS: the caller has to
            // learn that the folder exists, not that the file system lacks a feature.
            EXPECT_EQ(e.code().value(), EEXIST);
        }
        EXPECT_TRUE(QDir(target).isEmpty());
        // The record written first and the empty folder planted for the second id. A third entry
        // would be the staging folder of the refused write.
        EXPECT_EQ(rootEntries(root()).size(), 2);
    }
}

TEST_F(CaptureDiskTest, TheHistoryIsPrivateToItsUser)
{
    // With this mask, folders and files made with the usual default modes would end up as 0755 and
    // 0644, so the private modes below have to come from the program. The old mask is put back at
    // the end because it belongs to the whole process.
    const mode_t umask = ::umask(022);
    const CaptureRecord record = makeRecord(1, CaptureMode::gif);
    CaptureDisk::writeNew(sampleImage(), QByteArray("GIF89a"), record, root());
    const QString dir = root() + u'/' + CaptureDisk::folderName(record.id);
    EXPECT_EQ(permissions(temp.path() + "/Kelvaro"), 0700u);
    EXPECT_EQ(permissions(root()), 0700u);
    EXPECT_EQ(permissions(dir), 0700u);
    for (const char* file : {"original.png", "thumbnail.png", "recording.gif", "record.json"})
        EXPECT_EQ(permissions(dir + u'/' + QLatin1String(file)), 0600u) << file;

    // A rewrite stays private, even over a file left open to others.
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "/record.json").constData(), 0644), 0);
    // The record is unchanged; only the rewrite matters. The mode ends as 0600 although the file
    // it replaces was 0644.
    CaptureDisk::update(record, root());
    EXPECT_EQ(permissions(dir + "/record.json"), 0600u);

    // A history folder left open to others is closed when the history is read.
    ASSERT_EQ(::chmod(QFile::encodeName(root()).constData(), 0755), 0);
    CaptureDisk::scan(root());
    EXPECT_EQ(permissions(root()), 0700u);
    ::umask(umask);
}

// Doubles as the switch: in an ordinary run it is unset and the limited test skips itself.
const char* const limitedRootVariable = "KELVARO_LIMITED_SCAN_ROOT";
// Chooses what the child does: with a folder name it loads that picture, and when empty it scans
// the root.
const char* const limitedFolderVariable = "KELVARO_LIMITED_IMAGE_FOLDER";

// The process's address space now, in bytes.
rlim_t addressSpace()
{
    // The kernel gives this figure in kB on a line such as "VmSize:   12345 kB". Dropping the
    // seven characters of the label, trimming and taking the first word leaves 12345, which times
    // 1024 is 12641280 bytes. If the file or line is missing the result is 0, which the caller
    // treats as a failure.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
    }
    return 0;
}

// Runs only inside the child that runWithLittleMemory starts: scans the root, or loads the
// picture of one folder, with 256 MB of address space to spare.
TEST(CaptureDiskLimitedScan, ScansWithLittleMemory)
{
    const QString root = qEnvironmentVariable(limitedRootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as a child of runWithLittleMemory";
    // The limit is counted from what the process already has mapped, since its libraries and test
    // framework alone take an amount that differs between machines.
    const rlim_t now = addressSpace();
    ASSERT_GT(now, 0u);
    rlimit limit;
    // Reading the limit first keeps the hard limit as it is; only the soft one is lowered. The
    // change lasts as long as the process, which is why this runs in a child.
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    limit.rlim_cur = now + (rlim_t(256) << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    if (const QString folder = qEnvironmentVariable(limitedFolderVariable); !folder.isEmpty()) {
        const std::optional<QImage> image = CaptureDisk::loadImage(root, folder, CaptureMode::longshot);
        if (image)
            std::cout << "loaded " << image->width() << "x" << image->height() << std::endl;
        else
            std::cout << "refused" << std::endl;
        return;
    }
    const CaptureDisk::ScanResult result = CaptureDisk::scan(root);
    // The parent searches for this exact wording, so a change here has to be made in the tests
    // that call runWithLittleMemory as well.
    std::cout << "scanned " << result.records.size() << " records, " << result.unreadableCount
              << " unreadable" << std::endl;
}

// What the child above prints, or an empty string with a failure.
std::string runWithLittleMemory(const QString& root, const QString& folder = {})
{
    // Starts this same executable with a filter that picks the single test above; the filter text
    // must follow any renaming of that test. The child inherits the environment, with the two
    // variables added.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(limitedRootVariable, root);
    env.insert(limitedFolderVariable, folder);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CaptureDiskLimitedScan.ScansWithLittleMemory")});
    // Waits without a time limit, so false means that the child could not be started or waited
    // for, not that it was slow.
    if (!child.waitForFinished(-1)) {
        ADD_FAILURE() << "the child did not run";
        return {};
    }
    // Both streams are joined so that a child that dies for lack of memory shows its last messages
    // in the failing expectation.
    return (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
}

TEST_F(CaptureDiskTest, ARecordThatExhaustsMemoryIsOnlyUnreadable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    ASSERT_TRUE(QDir().mkpath(root()));
    plantRecord(root(), makeRecord());
    // 8 MB of nested arrays take gigabytes once parsed.
    writeFile(plantRecord(root(), makeRecord()) + "/record.json", QByteArray(8 << 20, '['));
    // The sound record has to be counted too: running out of memory on one record must cost that
    // record alone, not end the scan or the process.
    const std::string output = runWithLittleMemory(root());
    EXPECT_NE(output.find("scanned 1 records, 1 unreadable"), std::string::npos) << output;
}

// The record's JSON with `extra` as the value of a key the record does not know.
QByteArray withUnknownKey(const CaptureRecord& record, const QByteArray& extra)
{
    QByteArray json = encodeRecord(record);
    // Position 1 is just after the opening brace, so {"id":… becomes {"cache":…,"id":…. The
    // trailing comma is valid only because encodeRecord writes further keys after it.
    json.insert(1, "\"cache\":" + extra + ",");
    return json;
}

TEST_F(CaptureDiskTest, AnUnknownKeyHoldingMillionsOfObjectsCostsNoTree)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // 15 MB, under the size limit: five million small objects, well over 256 MB as a tree.
    const QByteArray objects = '[' + QByteArray("{},").repeated(5'000'000) + "{}]";
    ASSERT_TRUE(QDir().mkpath(root()));
    const CaptureRecord record = makeRecord();
    writeFile(plantRecord(root(), record) + "/record.json", withUnknownKey(record, objects));
    const std::string output = runWithLittleMemory(root());
    // The record must come out readable, not merely be survived: a key the program does not know
    // is passed over without making the record invalid.
    EXPECT_NE(output.find("scanned 1 records, 0 unreadable"), std::string::npos) << output;
}

// Resident memory of this process, in bytes.
std::int64_t residentBytes()
{
    // Read like the address space above, but from the VmRSS line, which counts memory actually
    // held. The result is signed because the use may also fall between two readings.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

TEST_F(CaptureDiskTest, WhatAParseTookIsGivenBackAfterTheScan)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#endif
    // Two million marks parse into a tree of some 150 MB before the record turns out to be
    // broken: the scan must not keep that memory for the rest of the run.
    const CaptureRecord record = makeRecord();
    QByteArray json = encodeRecord(record);
    // The text searched for is nine characters long, so this is the position just after the
    // opening bracket. The mark that makeRecord adds follows the inserted ones, which makes their
    // last comma valid.
    const qsizetype marks = json.indexOf("\"marks\":[") + 9;
    json.insert(marks, QByteArray("{},").repeated(2'000'000));
    json.chop(1); // no closing brace
    ASSERT_TRUE(QDir().mkpath(root()));
    writeFile(plantRecord(root(), record) + "/record.json", json);
    // Taken after the large JSON text has been built, so that text is part of the starting figure
    // and does not count as growth.
    const std::int64_t before = residentBytes();
    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    EXPECT_EQ(result.unreadableCount, 1);
    // Allows 48 MB of growth, well above ordinary noise but far below the tree, so memory kept
    // after the scan fails the test.
    EXPECT_LT(residentBytes() - before, std::int64_t(48) << 20);
}

TEST_F(CaptureDiskTest, RecordsLargerThanTheProgramWritesAreUnreadable)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    struct Case {
        const char* name;
        // Takes the record by reference because a case may change it; the readable case is later
        // compared with the changed record.
        std::function<QByteArray(CaptureRecord&)> json;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"text at the limit",
         [](CaptureRecord& r) {
             // This character takes three bytes in UTF-8, so the text is at its length limit while
             // its part of the file is three times as long. Both limits must leave room for it.
             r.ocrText = QString(maxOcrTextLength, u'字');
             return encodeRecord(r);
         },
         true},
        {"text over the limit",
         [](CaptureRecord& r) {
             r.ocrText = QString(maxOcrTextLength + 1, u'a');
             return encodeRecord(r);
         },
         false},
        {"text over the limit, read the general way",
         [](CaptureRecord& r) {
             r.ocrText = QString(maxOcrTextLength + 1, u'a');
             // The extra space keeps the JSON valid but departs from the layout encodeRecord
             // writes, so the text limit is also checked on a file laid out differently.
             return encodeRecord(r).replace("{\"id\"", "{ \"id\"");
         },
         false},
        {"a file over the size limit, of valid JSON",
         [](CaptureRecord& r) {
             QByteArray json = encodeRecord(r);
             // Spaces after the closing brace are valid JSON. Their number brings the file to
             // exactly one byte over the limit, so its size is the only thing wrong with it.
             return json + QByteArray(CaptureDisk::maxRecordBytes + 1 - json.size(), ' ');
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        CaptureRecord record = makeRecord();
        // The two arguments may be evaluated in either order. That does no harm: the folder name
        // depends on the id, which no case changes, and the JSON planted first is overwritten.
        writeFile(plantRecord(root(), record) + "/record.json", c.json(record));
        const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
        EXPECT_EQ(result.records.size(), c.readable ? 1u : 0u);
        EXPECT_EQ(result.unreadableCount, c.readable ? 0 : 1);
        if (c.readable && !result.records.empty()) {
            EXPECT_EQ(result.records[0], record);
        }
    }

    // What the scan would refuse is never written.
    QDir(root()).removeRecursively();
    CaptureRecord huge = makeRecord();
    // The text of this one mark is as long as the whole file may be, so with the rest of the JSON
    // around it the record is bound to exceed the limit.
    huge.marks = {Markup{MarkupTool::text, InkColor::red, 20, {{1, 2}}, QString(CaptureDisk::maxRecordBytes, u'a'),
                         {}, MarkupStyle::text(false)}};
    EXPECT_THROW(CaptureDisk::writeNew(sampleImage(), std::nullopt, huge, root()), std::system_error);
    EXPECT_TRUE(rootEntries(root()).isEmpty());
    CaptureRecord stored = makeRecord();
    CaptureDisk::writeNew(sampleImage(), std::nullopt, stored, root());
    stored.marks = huge.marks;
    EXPECT_THROW(CaptureDisk::update(stored, root()), std::system_error);
    // The refused update must leave the earlier record.json in place and readable.
    EXPECT_EQ(CaptureDisk::scan(root()).records.size(), 1u);
}

// A PNG of one bit per pixel, every pixel black: a picture of any size in a small file.
QByteArray blackPng(int width, int height)
{
    // One bit per pixel also keeps the making of the picture cheap: 23000 × 23000 pixels take
    // about 66 MB here, against four bytes each in a 32-bit format.
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return png;
}

TEST_F(CaptureDiskTest, PicturesLargerThanTheProgramTakesAreNotDecoded)
{
    struct Case {
        QSize size;
        CaptureMode mode;
        std::int64_t screenPixels;
        bool plausible;
    };
    // These come to 2073600 and 33177600 pixels. With the small screen, 7680 × 4320 still passes
    // and one more row does not, so the bound for ordinary captures does not drop below the larger
    // figure.
    constexpr std::int64_t small = 1920 * 1080, eightK = 7680 * 4320;
    // Cases sit on either side of a bound. 1200 × 30000 is 36 million pixels: allowed for a long
    // screenshot, too many for a region. 600 × 30001 has only half as many but is one row too
    // tall. The last case claims a screen of 2^40 pixels, so its refusal cannot come from the
    // screen's area.
    const Case cases[] = {
        {{1440, 900}, CaptureMode::region, small, true},
        {{16384, 64}, CaptureMode::window, small, true},   // a row of monitors
        {{7680, 4320}, CaptureMode::display, small, true}, // taken on a larger screen before
        {{7680, 4321}, CaptureMode::display, small, false},
        {{11520, 4320}, CaptureMode::display, 11520 * 4320, true}, // three 4K screens side by side
        {{16384, 16384}, CaptureMode::region, eightK, false},
        {{16384, 16384}, CaptureMode::longshot, eightK, false},
        {{1200, 30000}, CaptureMode::longshot, small, true}, // a long screenshot at its limits
        {{1200, 30000}, CaptureMode::region, small, false},
        {{1100, 65454}, CaptureMode::longshot, small, false},
        {{600, 30001}, CaptureMode::longshot, small, false},
        {{70000, 1}, CaptureMode::longshot, small, false},
        {{16385, 16385}, CaptureMode::region, std::int64_t(1) << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(rawValue(c.mode))
                         .toStdString());
        EXPECT_EQ(CaptureDisk::isPlausiblePicture(c.size, c.mode, c.screenPixels), c.plausible);
    }
    // The stored picture is read by that rule, with the record's mode.
    for (const Case& c : {cases[0], cases[5], cases[9]}) {
        SCOPED_TRACE(c.size.height());
        const CaptureRecord record = makeRecord();
        const QString dir = plantRecord(root(), record);
        writeFile(dir + "/original.png", blackPng(c.size.width(), c.size.height()));
        // The mode comes from the caller: the planted record says region each time, while the last
        // of these cases asks as a long screenshot.
        const std::optional<QImage> image =
            CaptureDisk::loadImage(root(), CaptureDisk::folderName(record.id), c.mode, c.screenPixels);
        EXPECT_EQ(image.has_value(), c.plausible);
        if (image) {
            EXPECT_EQ(image->size(), c.size);
        }
    }
}

TEST_F(CaptureDiskTest, ASmallFileOfAHugePictureIsRefusedBeforeDecoding)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // 23000 × 23000 pixels in a few hundred kilobytes: 2 GB once decoded.
    const CaptureRecord record = makeRecord();
    writeFile(plantRecord(root(), record) + "/original.png", blackPng(23000, 23000));
    // Naming the folder makes the child load its picture instead of scanning. The PNG is made here
    // in the parent, which runs without the limit.
    const std::string output = runWithLittleMemory(root(), CaptureDisk::folderName(record.id));
    EXPECT_NE(output.find("refused"), std::string::npos) << output;
}

TEST_F(CaptureDiskTest, AGifOfAHugeScreenIsNotRead)
{
    const CaptureRecord record = makeRecord(1, CaptureMode::gif);
    const QString dir = plantRecord(root(), record);
    const QString folder = CaptureDisk::folderName(record.id);
    // The logical screen follows the signature, each side two little-endian bytes.
    const auto gif = [](quint16 width, quint16 height) {
        // For 960 × 540 the four size bytes are C0 03 1C 02, low byte first. The zeros after them
        // hold no frame, so the file that reads shows that loading a GIF does not depend on
        // decoding it.
        QByteArray data("GIF89a");
        for (const quint16 side : {width, height})
            data += char(side & 0xff), data += char(side >> 8);
        return data + QByteArray(16, '\0');
    };
    struct Case {
        quint16 width, height;
        bool reads;
    };
    // 200 × 30000 is only six million pixels, so a side can be too long by itself. A screen
    // without any area is refused as well.
    for (const Case& c : {Case{960, 540, true}, Case{65535, 65535, false}, Case{200, 30000, false},
                          Case{0, 0, false}}) {
        SCOPED_TRACE(c.height);
        QFile::remove(dir + "/recording.gif");
        writeFile(dir + "/recording.gif", gif(c.width, c.height));
        EXPECT_EQ(CaptureDisk::loadGif(root(), folder).has_value(), c.reads);
    }
}

TEST_F(CaptureDiskTest, ScanCountsUnreadableFoldersAndIgnoresForeignEntries)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    const CaptureRecord good = makeRecord(10);
    plantRecord(root(), good);

    int expectedUnreadable = 0;
    // Plants a sound record, lets the case break it, and counts one more unreadable folder. The
    // case gets the folder and the record, so it can write a changed version.
    const auto broken = [&](const std::function<void(const QString& dir, CaptureRecord&)>& breakIt) {
        CaptureRecord r = makeRecord(20);
        const QString dir = plantRecord(root(), r);
        breakIt(dir, r);
        ++expectedUnreadable;
    };
    broken([](const QString& dir, CaptureRecord&) { QFile::remove(dir + "/record.json"); });
    broken([](const QString& dir, CaptureRecord&) { writeFile(dir + "/record.json", "{not json"); });
    // Misspelling one key leaves valid JSON that lacks ocrState, so a missing known key makes a
    // record unreadable, unlike an additional unknown one.
    broken([](const QString& dir, CaptureRecord& r) {
        QByteArray json = encodeRecord(r);
        json.replace("\"ocrState\":\"pending\"", "\"ocrStat\":\"pending\"");
        writeFile(dir + "/record.json", json);
    });
    // The JSON is valid, but its id no longer matches the folder it lies in.
    broken([](const QString& dir, CaptureRecord& r) {
        r.id = QUuid::createUuid();
        writeFile(dir + "/record.json", encodeRecord(r));
    });
    broken([](const QString& dir, CaptureRecord&) { QFile::remove(dir + "/original.png"); });
    broken([](const QString& dir, CaptureRecord&) {
        // A link is never followed, even to a sound file.
        QFile::remove(dir + "/original.png");
        QFile::link(QDir(dir).absoluteFilePath("record.json"), dir + "/original.png");
    });
    // Opening a FIFO for reading normally waits until someone writes to it. A scan that opened it
    // like a plain file would hang here, not fail.
    broken([](const QString& dir, CaptureRecord&) {
        QFile::remove(dir + "/record.json");
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/record.json").constData(), 0600), 0);
    });
    broken([](const QString& dir, CaptureRecord&) {
        QFile f(dir + "/record.json");
        // Growing the file by resizing fills it with zeros without writing them, and takes it one
        // byte over the limit.
        ASSERT_TRUE(f.resize(CaptureDisk::maxRecordBytes + 1));
    });
    // A plain file named like a record.
    writeFile(root() + u'/' + CaptureDisk::folderName(QUuid::createUuid()), "x");
    ++expectedUnreadable;
    // A link to a sound record folder outside the root.
    const CaptureRecord outside = makeRecord(30);
    // The folder is complete and its name fits its id, so the link in the root is the only reason
    // to refuse it.
    const QString outsideDir = plantRecord(temp.path(), outside);
    QFile::link(outsideDir, root() + u'/' + CaptureDisk::folderName(outside.id));
    ++expectedUnreadable;

    // Ignored: other names, hidden entries, staging folders.
    QDir().mkpath(root() + "/notes");
    writeFile(root() + "/notes.txt", "x");
    plantRecord(root(), makeRecord(40), "." + CaptureDisk::folderName(QUuid::createUuid()) + ".staging");
    plantRecord(root(), makeRecord(40), "." + CaptureDisk::folderName(QUuid::createUuid()));
    // QUuid accepts an id in braces, so parsing the name is not enough to turn this folder away;
    // it has to have the exact form the program writes.
    plantRecord(root(), makeRecord(40), "{" + CaptureDisk::folderName(QUuid::createUuid()) + "}");

    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0], good);
    EXPECT_EQ(result.unreadableCount, expectedUnreadable);
}

TEST_F(CaptureDiskTest, TheScanRemovesStagingFoldersNoWriteHolds)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    const auto staging = [&] { return "." + CaptureDisk::folderName(QUuid::createUuid()) + ".staging"; };
    // Abandoned writes at three stages, then two that must stay. Even the complete one is removed
    // and not taken in as a record, since it never received its final name.
    const QString empty = staging(), pictureOnly = staging(), complete = staging(), held = staging(),
                  linked = staging();
    QDir(root()).mkdir(empty);
    QDir(root()).mkdir(pictureOnly);
    writeFile(root() + u'/' + pictureOnly + "/original.png", "png");
    plantRecord(root(), makeRecord(), complete);
    // A write in progress, in another instance, holds its staging folder locked.
    plantRecord(root(), makeRecord(), held);
    // A flock belongs to the open file, not to the process, so the scan's own opening of the
    // folder conflicts with this one just as another instance's would. The holder must stay open
    // until the scan is over.
    const fsutil::Fd holder = fsutil::openFolder(root() + u'/' + held, false);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    // Names the program never writes, and a link out of the root, stay.
    const QString outside = plantRecord(temp.path(), makeRecord(), "outside");
    QFile::link(outside, root() + u'/' + linked);
    const QStringList foreign = {".notes.staging", "." + CaptureDisk::folderName(QUuid::createUuid()) + ".old",
                                 ".staging"};
    for (const QString& name : foreign)
        QDir(root()).mkdir(name);

    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    EXPECT_TRUE(result.records.empty());
    EXPECT_EQ(result.unreadableCount, 0);
    // The listing is sorted by name, so the expected names are sorted as well before the two are
    // compared.
    QStringList expected = foreign + QStringList{held, linked};
    expected.sort();
    EXPECT_EQ(rootEntries(root()), expected);
    EXPECT_TRUE(QFile::exists(outside + "/record.json"));
}

TEST_F(CaptureDiskTest, TheScanRemovesRecordRewritesNoWriteHolds)
{
    const CaptureRecord record = makeRecord();
    const QString dir = plantRecord(root(), record);
    // A rewrite of record.json killed half way, and one in progress in another instance.
    const QString abandoned = ".record.json.0a1b2c3d4e5f.part", held = ".record.json.9f8e7d6c5b4a.part";
    writeFile(dir + u'/' + abandoned, "{\"id\":");
    writeFile(dir + u'/' + held, "{\"id\":");
    QFile holderFile(dir + u'/' + held);
    ASSERT_TRUE(holderFile.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(holderFile.handle(), LOCK_EX | LOCK_NB), 0);
    // Names the program's rewrites never have stay.
    const QStringList foreign = {".record.json.part", ".record.json.0a1b2c3d4e5.part",
                                 ".original.png.0a1b2c3d4e5f.part", "record.json.0a1b2c3d4e5f.part",
                                 ".record.json.0a1b2c3d4e5g.part"};
    for (const QString& name : foreign)
        writeFile(dir + u'/' + name, "x");

    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records.front(), record);
    QStringList expected = foreign + QStringList{held, "original.png", "record.json"};
    expected.sort();
    EXPECT_EQ(rootEntries(dir), expected);

    // A rewrite holds its staged file until it has its name: a scan meanwhile leaves it.
    CaptureRecord changed = record;
    changed.favorite = true;
    // Starts at -1, so the expected 0 also proves that the function below ran and the removal was
    // really tried.
    int removedDuringWrite = -1;
    // The function runs while the new content is still in its staged file, which is the moment
    // when another instance's scan could take it for an abandoned one.
    fsutil::replaceFile(dir + "/record.json", [&](int fd) {
        const fsutil::Fd folder = fsutil::openFolder(dir, false);
        removedDuringWrite = fsutil::removeAbandonedParts(folder.get(), "record.json");
        fsutil::writeAll(fd, encodeRecord(changed), "record.json");
    });
    EXPECT_EQ(removedDuringWrite, 0);
    EXPECT_EQ(CaptureDisk::scan(root()).records.front(), changed);
}

TEST_F(CaptureDiskTest, ALinkedHistoryFolderKeepsTheModeOfItsTarget)
{
    const QString target = temp.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    // Only the parent is created, because the root itself has to be the link.
    ASSERT_TRUE(QDir().mkpath(temp.path() + "/Kelvaro"));
    ASSERT_TRUE(QFile::link(target, root()));

    const CaptureRecord record = makeRecord();
    CaptureDisk::writeNew(sampleImage(), std::nullopt, record, root());
    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0], record);
    EXPECT_TRUE(QFileInfo(target + u'/' + CaptureDisk::folderName(record.id)).isDir());
    EXPECT_EQ(permissions(target), 0755u);

    // A real folder is still made private.
    const QString own = temp.path() + "/own";
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    CaptureDisk::scan(own);
    EXPECT_EQ(permissions(own), 0700u);
}

TEST_F(CaptureDiskTest, ScanCreatesAMissingRootAndFailsWhenItCannot)
{
    // Neither the root nor its parent exists yet. That is an empty history and not an error, as on
    // a first start.
    const CaptureDisk::ScanResult empty = CaptureDisk::scan(root());
    EXPECT_TRUE(empty.records.empty());
    EXPECT_EQ(empty.unreadableCount, 0);
    EXPECT_TRUE(QFileInfo(root()).isDir());

    writeFile(temp.path() + "/file", "x");
    // First a root whose parent is a plain file, then a root that is one itself. Both must throw,
    // so that a history that cannot be reached is not mistaken for an empty one.
    EXPECT_THROW(CaptureDisk::scan(temp.path() + "/file/Captures"), std::system_error);
    EXPECT_THROW(CaptureDisk::scan(temp.path() + "/file"), std::system_error);
}

TEST_F(CaptureDiskTest, ScanSortsNewestFirstAndEqualInstantsByName)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    std::vector<CaptureRecord> sameInstant;
    // Ids are random, so six records planted in this order are very unlikely to be in name order
    // already.
    for (int i = 0; i < 6; ++i) {
        sameInstant.push_back(makeRecord(50));
        plantRecord(root(), sameInstant.back());
    }
    const CaptureRecord newest = makeRecord(90);
    // A negative time has to sort as a number, below the others.
    const CaptureRecord oldest = makeRecord(-5);
    plantRecord(root(), newest);
    plantRecord(root(), oldest);
    std::sort(sameInstant.begin(), sameInstant.end(), [](const CaptureRecord& a, const CaptureRecord& b) {
        return CaptureDisk::folderName(a.id) < CaptureDisk::folderName(b.id);
    });

    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 8u);
    EXPECT_EQ(result.records.front().id, newest.id);
    EXPECT_EQ(result.records.back().id, oldest.id);
    // Offset by one because the newest record comes first.
    for (std::size_t i = 0; i < sameInstant.size(); ++i)
        EXPECT_EQ(result.records[i + 1].id, sameInstant[i].id);
}

TEST_F(CaptureDiskTest, LowerCaseFolderIsReadAndUpdatedInPlace)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    CaptureRecord record = makeRecord();
    const QString lower = CaptureDisk::folderName(record.id).toLower();
    plantRecord(root(), record, lower);
    CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.folderNames.value(record.id), lower);

    record.favorite = true;
    // The name found by the scan is passed on, since the default name would be the upper-case one
    // and no such folder exists on a case-sensitive file system.
    CaptureDisk::update(record, root(), result.folderNames.value(record.id));
    // Its earlier time places it after the updated record, which therefore stays at index 0.
    plantRecord(root(), makeRecord(0));
    result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.records[0].favorite, std::optional<bool>(true));

    // The same id again under its upper-case name would duplicate the record.
    plantRecord(root(), record);
    result = CaptureDisk::scan(root());
    // One of the two folders still gives the record; the other is counted as unreadable, so an id
    // appears once in the result.
    EXPECT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.unreadableCount, 1);
}

TEST_F(CaptureDiskTest, UpdateReplacesRecordJsonAndCreatesNothing)
{
    CaptureRecord record = makeRecord();
    CaptureDisk::writeNew(sampleImage(), std::nullopt, record, root());
    record.marks.clear();
    record.ocrText = QStringLiteral("新的文字");
    CaptureDisk::update(record, root());
    const CaptureDisk::ScanResult result = CaptureDisk::scan(root());
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0], record);
    // The original, the thumbnail and record.json. Hidden files are counted too, so a staged
    // rewrite left behind would make four.
    EXPECT_EQ(
        QDir(root() + u'/' + CaptureDisk::folderName(record.id)).entryList(QDir::Files | QDir::Hidden).size(),
        3);

    // Deleted from outside: the update fails and creates nothing.
    QDir(root() + u'/' + CaptureDisk::folderName(record.id)).removeRecursively();
    EXPECT_THROW(CaptureDisk::update(record, root()), std::system_error);
    EXPECT_TRUE(rootEntries(root()).isEmpty());

    // A folder replaced by a link is not written through.
    const QString elsewhere = temp.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    QFile::link(elsewhere, root() + u'/' + CaptureDisk::folderName(record.id));
    EXPECT_THROW(CaptureDisk::update(record, root()), std::system_error);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(CaptureDiskTest, StoredFilesLoadWithoutFollowingLinks)
{
    CaptureRecord record = makeRecord(1, CaptureMode::gif);
    // A height of 20 scales to 7.2 at a width of 360 and is stored as 7.
    CaptureDisk::writeNew(sampleImage(1000, 20), QByteArray("GIF"), record, root());
    const QString folder = CaptureDisk::folderName(record.id);
    EXPECT_EQ(CaptureDisk::loadImage(root(), folder, CaptureMode::region).value().size(), QSize(1000, 20));
    EXPECT_EQ(CaptureDisk::loadThumbnail(root(), folder).value().size(), QSize(360, 7));
    // These three bytes are too short to hold a screen size, and they are still returned as they
    // are.
    EXPECT_EQ(CaptureDisk::loadGif(root(), folder), std::optional<QByteArray>("GIF"));

    const QString dir = root() + u'/' + folder;
    QFile::remove(dir + "/thumbnail.png");
    EXPECT_TRUE(sampleImage(5000, 10).save(dir + "/thumbnail.png"));
    EXPECT_FALSE(CaptureDisk::loadThumbnail(root(), folder)) << "an oversized thumbnail is not decoded";
    QFile::remove(dir + "/original.png");
    // The link is made before its target, which the next line supplies. By the time of the load it
    // leads to a valid picture, so the refusal is due to the link.
    QFile::link(temp.path() + "/elsewhere.png", dir + "/original.png");
    EXPECT_TRUE(sampleImage().save(temp.path() + "/elsewhere.png"));
    EXPECT_FALSE(CaptureDisk::loadImage(root(), folder, CaptureMode::region));
    // A folder that does not exist gives an empty result and not an exception.
    EXPECT_FALSE(CaptureDisk::loadGif(root(), "missing"));
}

} // namespace
