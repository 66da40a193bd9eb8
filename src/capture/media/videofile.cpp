#include "capture/media/videofile.h"

#include "platform/fsutil.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvaro {

using fsutil::Fd;
using fsutil::throwErrno;

std::shared_ptr<VideoFile> VideoFile::create()
{
    const QString parent = QDir::tempPath();
    const QString name =
        QLatin1String(folderPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray finalName = QFile::encodeName(name);
    // Made and locked under a hidden name, then given its own: a folder of this kind always has
    // a lock that tells whether its holder still runs.
    const QByteArray staging = "." + finalName + ".new";
    const Fd dir = fsutil::openFolder(parent, true);
    // Created exclusively and private, as mkdtemp does; the mode is set again in case the umask
    // took away some of the owner's bits.
    if (::mkdirat(dir.get(), staging.constData(), 0700) != 0)
        throwErrno(errno, QStringLiteral("cannot create a folder in %1").arg(parent));
    try {
        const std::optional<Fd> folder = fsutil::tryOpenFolderAt(dir.get(), staging.constData());
        if (!folder || ::fchmod(folder->get(), 0700) != 0)
            throwErrno(errno, QStringLiteral("cannot protect a folder in %1").arg(parent));
        Fd lock(
            ::openat(folder->get(), lockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            throwErrno(errno, QStringLiteral("cannot lock a folder in %1").arg(parent));
        fsutil::renameNoReplace(dir.get(), staging.constData(), dir.get(), finalName.constData(),
                                QStringLiteral("cannot create folder %1/%2").arg(parent, name));
        return std::shared_ptr<VideoFile>(new VideoFile(parent, name, lock.release()));
    } catch (...) {
        fsutil::removeTreeAt(dir.get(), staging.constData());
        throw;
    }
}

int VideoFile::removeAbandoned(const QString& parent)
{
    DIR* listing = ::opendir(QFile::encodeName(parent).constData());
    if (!listing)
        return 0;
    const int dir = ::dirfd(listing);
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(folderPrefix))
            candidates.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : candidates) {
        // A link is never opened; a folder is ours only when this user owns it.
        const std::optional<Fd> folder = fsutil::tryOpenFolderAt(dir, name.c_str());
        struct stat status {};
        if (!folder || ::fstat(folder->get(), &status) != 0 || status.st_uid != ::geteuid())
            continue;
        // A lock file that cannot be held (missing, or not a file) belongs to no running process.
        Fd lock(::openat(folder->get(), lockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its holder still runs
        fsutil::removeTreeAt(dir, name.c_str());
        ++removed;
    }
    ::closedir(listing);
    return removed;
}

VideoFile::VideoFile(QString parent, QString name, int lock)
    : parent_(std::move(parent)), name_(std::move(name)), lock_(lock)
{
}

VideoFile::~VideoFile()
{
    try {
        const Fd parent = fsutil::openFolder(parent_, true);
        fsutil::removeTreeAt(parent.get(), QFile::encodeName(name_).constData());
    } catch (...) {
        // Cleanup: a folder that cannot be removed stays.
    }
    // Only once the folder is gone: a sweep that finds the lock free removes the folder.
    ::close(lock_);
}

QString VideoFile::directory() const
{
    return parent_ + QLatin1Char('/') + name_;
}

QString VideoFile::path() const
{
    return directory() + QLatin1Char('/') + QLatin1String(fileName);
}

void VideoFile::save(const QString& destination) const
{
    const Fd source(::open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC));
    if (!source.valid())
        throwErrno(errno, QStringLiteral("cannot read %1").arg(path()));
    fsutil::replaceFile(destination, [&](int out) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throwErrno(errno, QStringLiteral("cannot read %1").arg(path()));
            if (got == 0)
                break;
            fsutil::writeAll(out, QByteArray::fromRawData(buffer, got), destination);
        }
    });
}

} // namespace kelvaro
