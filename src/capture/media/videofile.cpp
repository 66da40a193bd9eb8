#include "capture/media/videofile.h"

#include "platform/fsutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

using fsutil::Fd;
using fsutil::throwErrno;

std::shared_ptr<VideoFile> VideoFile::create()
{
    const QString parent = QDir::tempPath();
    const QString name =
        QStringLiteral("Kelvaro-Video-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = parent + QLatin1Char('/') + name;
    const QByteArray encoded = QFile::encodeName(path);
    // Created exclusively and private, as mkdtemp does; the mode is set again in case the umask
    // took away some of the owner's bits.
    if (::mkdir(encoded.constData(), 0700) != 0)
        throwErrno(errno, QStringLiteral("cannot create folder %1").arg(path));
    if (::chmod(encoded.constData(), 0700) != 0) {
        const int error = errno;
        ::rmdir(encoded.constData());
        throwErrno(error, QStringLiteral("cannot protect folder %1").arg(path));
    }
    return std::shared_ptr<VideoFile>(new VideoFile(parent, name));
}

VideoFile::VideoFile(QString parent, QString name) : parent_(std::move(parent)), name_(std::move(name)) {}

VideoFile::~VideoFile()
{
    try {
        const Fd parent = fsutil::openFolder(parent_, true);
        fsutil::removeTreeAt(parent.get(), QFile::encodeName(name_).constData());
    } catch (...) {
        // Cleanup: a folder that cannot be removed stays.
    }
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
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
    const QByteArray name = QFile::encodeName(target.fileName());
    if (name.isEmpty())
        throwErrno(EISDIR, QStringLiteral("cannot save to %1").arg(destination));

    const Fd source(::open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC));
    if (!source.valid())
        throwErrno(errno, QStringLiteral("cannot read %1").arg(path()));
    const Fd dir = fsutil::openFolder(folder, true);
    // Staged beside the destination, so the final rename stays on one file system.
    const QByteArray staged =
        "." + name + "." + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1() + ".part";
    Fd out(::openat(dir.get(), staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid())
        throwErrno(errno, QStringLiteral("cannot create a file in %1").arg(folder));
    try {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throwErrno(errno, QStringLiteral("cannot read %1").arg(path()));
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.get(), buffer + done, std::size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    throwErrno(errno, QStringLiteral("cannot write %1").arg(destination));
                done += put;
            }
        }
        fsutil::syncFd(out.get(), destination);
        if (::close(out.release()) != 0)
            throwErrno(errno, QStringLiteral("cannot write %1").arg(destination));
        if (::renameat(dir.get(), staged.constData(), dir.get(), name.constData()) != 0)
            throwErrno(errno, QStringLiteral("cannot replace %1").arg(destination));
    } catch (...) {
        ::unlinkat(dir.get(), staged.constData(), 0);
        throw;
    }
    fsutil::syncFd(dir.get(), folder);
}

} // namespace kelvaro
