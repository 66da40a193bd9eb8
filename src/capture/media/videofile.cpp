#include "capture/media/videofile.h"

#include "platform/fsutil.h"

#include <QDir>
#include <QFile>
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
