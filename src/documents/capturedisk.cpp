#include "documents/capturedisk.h"

#include "documents/pngencoder.h"
#include "documents/thumbnail.h"
#include "platform/fsutil.h"
#include "platform/memorypages.h"
#include "platform/parallel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvaro {

namespace {

const char* const originalFile = "original.png";
const char* const thumbnailFile = "thumbnail.png";
const char* const gifFile = "recording.gif";
const char* const recordFile = "record.json";

QByteArray stagingName(const QUuid& id)
{
    return QFile::encodeName(QStringLiteral(".%1.staging").arg(canonicalUuidString(id)));
}

// Screenshots and their recognised text are often private: the history is the user's alone.
constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

// Records the program writes are kilobytes.
constexpr std::int64_t largeRecordBytes = 256 * 1024;

// The root, created with any missing parents when it is missing, and made private when an
// earlier version or another program left it open to others.
fsutil::Fd openPrivateRoot(const QString& root)
{
    fsutil::makePath(root, privateFolderMode);
    const QByteArray native = QFile::encodeName(QDir::cleanPath(root));
    fsutil::Fd rootFd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd.valid()) {
        const int error = errno;
        struct stat link;
        if (::lstat(native.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            fsutil::throwErrno(error, QStringLiteral("cannot open folder %1").arg(root));
        // The user keeps the history elsewhere through a link: the folder it leads to is
        // used, and its mode is the user's business.
        static std::atomic_flag said = ATOMIC_FLAG_INIT;
        if (!said.test_and_set())
            qWarning().noquote() << "the history folder" << root
                                 << "is a symbolic link: the permissions of the folder it leads to are left as "
                                    "they are";
        return fsutil::openFolder(root, true);
    }
    struct stat st;
    if (::fstat(rootFd.get(), &st) != 0)
        fsutil::throwErrno(errno, QStringLiteral("cannot open folder %1").arg(root));
    // A root the user does not own (a shared folder) is left as it is.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::fchmod(rootFd.get(), st.st_mode & 0700);
    return rootFd;
}

// A hidden ".<id>.staging" entry of the root.
bool isStagingName(const char* name)
{
    const std::string_view n(name);
    constexpr std::string_view suffix = ".staging";
    return n.size() == 1 + 36 + suffix.size() && n.front() == '.' && n.ends_with(suffix) &&
           parseCanonicalUuid(QString::fromLatin1(n.substr(1, 36)));
}

// Removes a staging folder unless a write holds its lock, in this or another instance. Where
// the file system cannot lock, nothing tells an abandoned folder from one being written: it stays.
void removeAbandonedStaging(int root, const char* name)
{
    const std::optional<fsutil::Fd> dir = fsutil::tryOpenFolderAt(root, name);
    if (!dir || ::flock(dir->get(), LOCK_EX | LOCK_NB) != 0)
        return;
    fsutil::removeTreeAt(root, name);
}

// Removes the staging folder on every way out unless the rename took it away.
class StagingGuard {
public:
    StagingGuard(int root, QByteArray name) : root_(root), name_(std::move(name)) {}
    ~StagingGuard() { fsutil::removeTreeAt(root_, name_.constData()); }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

private:
    int root_;
    QByteArray name_;
};

// A record folder of the root, never reached through a link; none when it cannot be opened.
std::optional<fsutil::Fd> openRecordFolder(const QString& root, const QString& folder)
{
    const fsutil::Fd rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid())
        return std::nullopt;
    return fsutil::tryOpenFolderAt(rootFd.get(), QFile::encodeName(folder).constData());
}

// Qt refuses images above 256 MB by default; the largest picture the program takes may be
// larger. The sizes themselves are checked before the read.
constexpr int imageReadLimitMB =
    int(std::int64_t(CaptureDisk::maxScreenSide) * CaptureDisk::maxScreenSide * 4 / (1024 * 1024));

void raiseImageReadLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < imageReadLimitMB)
            QImageReader::setAllocationLimit(imageReadLimitMB);
    });
}

// Whether a picture of its size may be decoded.
using SizeCheck = std::function<bool(QSize)>;

std::optional<QImage> readImage(const QString& root, const QString& folder, const char* file,
                                const SizeCheck& plausible)
{
    const std::optional<fsutil::Fd> dir = openRecordFolder(root, folder);
    std::optional<fsutil::Fd> fd = dir ? fsutil::tryOpenRegularFileAt(dir->get(), file) : std::nullopt;
    QFile device;
    if (!fd || !device.open(fd->get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return std::nullopt;
    fd->release();
    raiseImageReadLimit();
    QImageReader reader(&device, "png");
    // Refused before anything is decoded: a small file may claim a picture of gigabytes.
    if (!plausible(reader.size()))
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// An entry of the root named by a record id.
struct RecordEntry {
    std::string name;
    QString folder; // the name decoded
    QUuid id;
};

// The record of an entry, or none when the entry is not a readable record folder of that id.
// `bytes` is the size of the record.json parsed.
std::optional<CaptureRecord> readRecordFolder(int root, const RecordEntry& entry, std::int64_t& bytes)
{
    // A link, even one to a record folder elsewhere, is never followed.
    const std::optional<fsutil::Fd> dir = fsutil::tryOpenFolderAt(root, entry.name.c_str());
    if (!dir)
        return std::nullopt;
    // A rewrite of record.json that a killed process left half done.
    fsutil::removeAbandonedParts(dir->get(), recordFile);
    const std::optional<QByteArray> json =
        fsutil::tryReadFileAt(dir->get(), recordFile, CaptureDisk::maxRecordBytes);
    if (!json)
        return std::nullopt;
    bytes = json->size();
    try {
        CaptureRecord record = decodeRecord(*json);
        if (record.id != entry.id || !fsutil::isRegularFileAt(dir->get(), originalFile))
            return std::nullopt;
        return record;
    } catch (const CodingError&) {
        return std::nullopt;
    }
}

} // namespace

const CaptureEncoders& CaptureEncoders::standard()
{
    static const CaptureEncoders encoders{encodePng, makeThumbnail};
    return encoders;
}

QString CaptureDisk::defaultRoot()
{
    return fsutil::xdgDataHome() + QStringLiteral("/Kelvaro/Captures");
}

QString CaptureDisk::folderName(const QUuid& id)
{
    return canonicalUuidString(id);
}

std::int64_t CaptureDisk::largestCapturePixels()
{
    std::int64_t largest = minScreenPixels;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return largest;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return largest;
    double ratio = 1;
    for (const QScreen* screen : screens)
        ratio = std::max(ratio, screen->devicePixelRatio());
    // A window may span the screens: the desktop's bounding box, at the finest scale.
    const QRect desktop = screens.front()->virtualGeometry();
    const double pixels = std::ceil(desktop.width() * ratio) * std::ceil(desktop.height() * ratio);
    if (pixels > double(largest) && pixels < double(maxScreenSide) * maxScreenSide)
        largest = std::int64_t(pixels);
    else if (pixels >= double(maxScreenSide) * maxScreenSide)
        largest = std::int64_t(maxScreenSide) * maxScreenSide;
    return largest;
}

bool CaptureDisk::isPlausiblePicture(QSize size, CaptureMode mode, std::int64_t screenPixels)
{
    if (size.width() <= 0 || size.height() <= 0 || size.width() > maxScreenSide)
        return false;
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    if (size.height() <= maxScreenSide && pixels <= std::max(screenPixels, minScreenPixels))
        return true;
    // A long screenshot is as wide as the region scrolled and grows downward only.
    return mode == CaptureMode::longshot && size.height() <= maxLongRows && pixels <= maxLongPixels;
}

namespace {

// The record's JSON, refused when it is larger than the scan reads.
QByteArray encodeStoredRecord(const CaptureRecord& record)
{
    QByteArray data = encodeRecord(record);
    if (data.size() > CaptureDisk::maxRecordBytes)
        fsutil::throwErrno(EFBIG, QStringLiteral("the record of %1").arg(CaptureDisk::folderName(record.id)));
    return data;
}

} // namespace

void CaptureDisk::writeNew(const QImage& image, const std::optional<QByteArray>& gif,
                           const CaptureRecord& record, const QString& root, const CaptureEncoders& encoders)
{
    const fsutil::Fd rootFd = openPrivateRoot(root);
    const QByteArray staging = stagingName(record.id);
    if (::mkdirat(rootFd.get(), staging.constData(), privateFolderMode) != 0)
        fsutil::throwErrno(errno, QStringLiteral("cannot create the staging folder in %1").arg(root));
    StagingGuard guard(rootFd.get(), staging);
    // Held until the folder has its name: a scan at the start of another instance removes
    // only staging folders that nobody holds.
    // A file system without locks (some network ones) only loses that protection.
    std::optional<fsutil::Fd> stagingFd = fsutil::tryOpenFolderAt(rootFd.get(), staging.constData());
    if (!stagingFd || (::flock(stagingFd->get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK))
        fsutil::throwErrno(errno, QStringLiteral("cannot open the staging folder in %1").arg(root));
    const int dir = stagingFd->get();

    fsutil::writeNewFileAt(dir, originalFile, encoders.png(image), QString::fromLatin1(originalFile),
                           privateFileMode);
    fsutil::writeNewFileAt(dir, thumbnailFile, encoders.png(encoders.thumbnail(image, thumbnailMaxSide)),
                           QString::fromLatin1(thumbnailFile), privateFileMode);
    if (record.mode == CaptureMode::gif) {
        if (!gif)
            throw RecordingError(RecordingError::Code::missingGIF);
        fsutil::writeNewFileAt(dir, gifFile, *gif, QString::fromLatin1(gifFile), privateFileMode);
    }
    fsutil::writeNewFileAt(dir, recordFile, encodeStoredRecord(record), QString::fromLatin1(recordFile),
                           privateFileMode);
    // The folder's entries must be on the disk before its new name is.
    fsutil::syncFd(dir, QStringLiteral("the staging folder"));

    const QByteArray target = QFile::encodeName(folderName(record.id));
    fsutil::renameNoReplace(rootFd.get(), staging.constData(), rootFd.get(), target.constData(),
                            QStringLiteral("the new record folder into %1").arg(root));
    stagingFd.reset();
    // The record exists now; a failed flush of the root must not report it as unwritten.
    ::fsync(rootFd.get());
}

void CaptureDisk::update(const CaptureRecord& record, const QString& root, const QString& folder)
{
    const QByteArray data = encodeStoredRecord(record);
    const QString dir = root + u'/' + (folder.isEmpty() ? folderName(record.id) : folder);
    // The record's folder and file must be real, not links that lead out of the history.
    struct stat st;
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        fsutil::throwErrno(errno, QStringLiteral("cannot find %1").arg(dir));
    if (!S_ISDIR(st.st_mode))
        fsutil::throwErrno(ENOTDIR, dir);
    const QString path = dir + u'/' + QString::fromLatin1(recordFile);
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        fsutil::throwErrno(EINVAL, QStringLiteral("%1 is not a plain file").arg(path));

    // The failure keeps its system error: the user is told when the disk is full or read-only.
    fsutil::replaceFile(path, [&](int fd) {
        if (::fchmod(fd, privateFileMode) != 0)
            fsutil::throwErrno(errno, QStringLiteral("cannot make %1 private").arg(path));
        fsutil::writeAll(fd, data, path);
    });
}

CaptureDisk::ScanResult CaptureDisk::scan(const QString& root)
{
    const fsutil::Fd rootFd = openPrivateRoot(root);

    // Names that are not record ids are skipped without a count.
    std::vector<RecordEntry> entries;
    std::vector<std::string> staging;
    {
        const int listingFd = ::dup(rootFd.get());
        if (listingFd < 0)
            fsutil::throwErrno(errno, QStringLiteral("cannot list %1").arg(root));
        DIR* listing = ::fdopendir(listingFd);
        if (!listing) {
            const int error = errno;
            ::close(listingFd);
            fsutil::throwErrno(error, QStringLiteral("cannot list %1").arg(root));
        }
        errno = 0;
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') {
                const QString folder = QFile::decodeName(entry->d_name);
                if (const std::optional<QUuid> id = parseCanonicalUuid(folder))
                    entries.push_back({entry->d_name, folder, *id});
            } else if (isStagingName(entry->d_name)) {
                staging.push_back(entry->d_name);
            }
            errno = 0;
        }
        const int error = errno;
        ::closedir(listing);
        if (error != 0)
            fsutil::throwErrno(error, QStringLiteral("cannot list %1").arg(root));
    }
    for (const std::string& name : staging)
        removeAbandonedStaging(rootFd.get(), name.c_str());
    // Listing order is by name, so equal creation instants always sort the same way.
    std::sort(entries.begin(), entries.end(),
              [](const RecordEntry& a, const RecordEntry& b) { return a.name < b.name; });

    // Reading and decoding the folders is most of the start-up time and each folder stands
    // alone, so the work is shared among a few threads; the merge below keeps listing order.
    std::vector<std::optional<CaptureRecord>> read(entries.size());
    std::atomic<std::int64_t> largest{0};
    const unsigned threads = std::min<unsigned>(
        {std::max(1u, std::thread::hardware_concurrency()), 8u, unsigned(entries.size() / 64 + 1)});
    parallel::forEachIndex(entries.size(), threads, [&](std::size_t i) {
        // Whatever goes wrong with one folder, a hostile record.json exhausting memory
        // included, makes that folder unreadable, never the whole history.
        std::int64_t bytes = 0;
        try {
            read[i] = readRecordFolder(rootFd.get(), entries[i], bytes);
        } catch (...) {
            read[i].reset();
        }
        for (std::int64_t seen = largest; bytes > seen && !largest.compare_exchange_weak(seen, bytes);) {
        }
    });
    // A record of megabytes is not one the program wrote, and parsing it may have taken
    // hundreds of megabytes of small blocks, which malloc keeps for the whole run unless
    // told to give them back.
    if (largest > largeRecordBytes)
        releaseFreeHeap();

    ScanResult result;
    QSet<QUuid> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QUuid id = entries[i].id;
        // A second folder of one id (another letter case) would duplicate the record.
        if (!read[i] || seen.contains(id)) {
            ++result.unreadableCount;
            continue;
        }
        seen.insert(id);
        if (entries[i].folder != folderName(id))
            result.folderNames.insert(id, entries[i].folder);
        result.records.push_back(std::move(*read[i]));
    }
    std::stable_sort(result.records.begin(), result.records.end(),
                     [](const CaptureRecord& a, const CaptureRecord& b) {
                         return a.createdAt.secondsSinceReference > b.createdAt.secondsSinceReference;
                     });
    return result;
}

std::optional<QImage> CaptureDisk::loadImage(const QString& root, const QString& folder, CaptureMode mode,
                                             std::int64_t screenPixels)
{
    return readImage(root, folder, originalFile,
                     [=](QSize size) { return isPlausiblePicture(size, mode, screenPixels); });
}

std::optional<QImage> CaptureDisk::loadThumbnail(const QString& root, const QString& folder)
{
    return readImage(root, folder, thumbnailFile, [](QSize size) {
        return size.isValid() && size.width() <= maxThumbnailSide && size.height() <= maxThumbnailSide;
    });
}

std::optional<QByteArray> CaptureDisk::loadGif(const QString& root, const QString& folder)
{
    const std::optional<fsutil::Fd> dir = openRecordFolder(root, folder);
    if (!dir)
        return std::nullopt;
    // A GIF of a 12-second recording is far below this; a larger file is not ours.
    std::optional<QByteArray> data = fsutil::tryReadFileAt(dir->get(), gifFile, std::int64_t(1) << 30);
    // Its player decodes every frame at the size the header gives (the logical screen,
    // little-endian after the 6-byte signature): refused here when it is not ours.
    if (data && data->size() >= 10) {
        const auto side = [&](int at) { return quint8(data->at(at)) | quint8(data->at(at + 1)) << 8; };
        if (side(6) == 0 || side(8) == 0 || side(6) > maxGifSide || side(8) > maxGifSide)
            return std::nullopt;
    }
    return data;
}

} // namespace kelvaro
