/*
 * Vets the user's settings files before QSettings relies on them. userFiles() names the
 * candidates, and check() sorts each by type and size first, then by content: what is no regular
 * file or too large is renamed out of the way, or else Qt is pointed at another folder, while a
 * file with bad content stays in place with a warning. QSettings::setPath() does not affect
 * QSettings objects that exist already, so the check belongs before the program opens its
 * settings.
 */
#include "platform/settingsfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUtf8StringView>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro::settingsfile {

namespace {

// Reads at most maxBytes of a regular file; none when it cannot be read.
std::optional<QByteArray> readSmallFile(const QByteArray& native)
{
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since check() looked at
    // it.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    data.resize(qsizetype(maxBytes) + 1);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, std::size_t(data.size() - done));
        // A read interrupted by a signal is repeated; end of file or another error ends the loop
        // with the bytes read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    data.truncate(done);
    return data;
}

} // namespace

QStringList userFiles()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QStringList files;
    if (folder.isEmpty() || organisation.isEmpty())
        return files;
    // These are the places where QSettings looks by default on Unix for the user's native format:
    // the application's own file first, then the one shared by the organisation.
    if (!application.isEmpty())
        files << folder + u'/' + organisation + u'/' + application + QStringLiteral(".conf");
    files << folder + u'/' + organisation + QStringLiteral(".conf");
    return files;
}

Outcome check(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return Outcome::absent;
    const bool plain = S_ISREG(st.st_mode);
    // Type and size come from stat(), so a device or a huge file is turned away without being
    // opened.
    if (!plain || st.st_size > maxBytes) {
        const QString aside = path + QStringLiteral(".refused");
        const QString why = plain
                                ? QStringLiteral("%1 bytes, far more than the program writes").arg(st.st_size)
                                : QStringLiteral("not a plain file");
        // rename() replaces an earlier .refused file, so just the latest is kept.
        if (::rename(native.constData(), QFile::encodeName(aside).constData()) == 0) {
            qWarning("settings: %s is not read (%s); it is kept as %s and the default settings apply",
                     qUtf8Printable(path), qUtf8Printable(why), qUtf8Printable(aside));
            return Outcome::movedAside;
        }
        // Saved at once, as the Qt calls below may change errno.
        const int error = errno;
        // Where it cannot be moved, its folder cannot be written either: Qt is sent to an
        // empty place for this run, and changes of the settings are not kept.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QFileInfo(path).absolutePath() + QStringLiteral("/.unread"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QFileInfo(path).absolutePath() + QStringLiteral("/.unread"));
        qWarning("settings: %s is not read (%s) and cannot be moved aside (%s); the default settings "
                 "apply and changes are not kept in this run",
                 qUtf8Printable(path), qUtf8Printable(why), std::strerror(error));
        return Outcome::leftUnread;
    }
    const std::optional<QByteArray> data = readSmallFile(native);
    // The first problem found is the one reported. A NUL byte is valid UTF-8, so it needs its own
    // test, and QSettings parses the file only when both text tests pass.
    QString problem;
    if (!data)
        problem = QStringLiteral("it cannot be read");
    else if (data->contains('\0') || !QUtf8StringView(*data).isValidUtf8())
        problem = QStringLiteral("it is not text");
    else if (QSettings(path, QSettings::IniFormat).status() == QSettings::FormatError)
        problem = QStringLiteral("it is not in the settings format");
    if (problem.isEmpty())
        return Outcome::read;
    qWarning("settings: %s was not written by the program (%s); the default settings apply to what "
             "cannot be read from it, and changing a setting rewrites it",
             qUtf8Printable(path), qUtf8Printable(problem));
    return Outcome::unparsable;
}

void checkUserFiles()
{
    for (const QString& file : userFiles())
        check(file);
}

} // namespace kelvaro::settingsfile
