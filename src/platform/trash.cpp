/*
 * Moves a file or folder into a Trash folder made of files/ and info/, with one .trashinfo record
 * for each item. moveToTrash() prepares the folders, then tries names in turn: it creates the
 * record exclusively to claim a name, and only then renames the item into files/. When the rename
 * fails the record is removed again, so no record is left without its item. System errors on the
 * way end in refuse(), which throws TrashError.
 */
#include "platform/freedesktoptrash.h"

#include "platform/fsutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace {

[[noreturn]] void refuse(int error, const QString& path)
{
    throw TrashError(QStringLiteral("%1: %2")
                         .arg(path, QString::fromStdString(std::generic_category().message(error)))
                         .toStdString());
}

// The Trash and its two folders are private to the user.
void ensurePrivateFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        refuse(errno, path);
    // An EEXIST from mkdir says only that something has this name, so its type is checked here.
    // stat follows links, so a link to a folder passes.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        refuse(errno, path);
    if (!S_ISDIR(st.st_mode))
        refuse(ENOTDIR, path);
}

QByteArray trashInfo(const QString& originalPath)
{
    QByteArray info("[Trash Info]\nPath=");
    // Slashes stay and other special bytes are escaped, so "/home/a b" becomes "/home/a%20b" and a
    // newline in a name cannot start a new line in the record.
    info += QUrl::toPercentEncoding(originalPath, "/");
    info += "\nDeletionDate=";
    info += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    info += '\n';
    return info;
}

} // namespace

FreedesktopTrash::FreedesktopTrash(QString trashFolder)
    : folder_(trashFolder.isEmpty() ? homeTrashFolder() : QDir::cleanPath(trashFolder))
{
}

QString FreedesktopTrash::homeTrashFolder()
{
    return fsutil::xdgDataHome() + QStringLiteral("/Trash");
}

void FreedesktopTrash::moveToTrash(const QString& rawPath)
{
    if (!QDir::isAbsolutePath(rawPath))
        refuse(EINVAL, rawPath);
    const QString path = QDir::cleanPath(rawPath);
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat st;
    // lstat looks at the link itself, so a symbolic link can be trashed even when its target is
    // gone.
    if (::lstat(nativePath.constData(), &st) != 0)
        refuse(errno, path);

    try {
        fsutil::makePath(QFileInfo(folder_).path());
    } catch (const std::system_error& e) {
        refuse(e.code().value(), folder_);
    }
    ensurePrivateFolder(folder_);
    ensurePrivateFolder(folder_ + QStringLiteral("/files"));
    ensurePrivateFolder(folder_ + QStringLiteral("/info"));

    fsutil::Fd files, info;
    try {
        files = fsutil::openFolder(folder_ + QStringLiteral("/files"), true);
        info = fsutil::openFolder(folder_ + QStringLiteral("/info"), true);
    } catch (const std::system_error& e) {
        refuse(e.code().value(), folder_);
    }

    const QString base = QFileInfo(path).fileName();
    const QByteArray infoText = trashInfo(path);
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        // For "a.txt" the names tried are "a.txt", "a.txt.2", "a.txt.3" and so on.
        const QString name = attempt == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(attempt);
        const QByteArray nativeName = QFile::encodeName(name);
        const QByteArray infoName = nativeName + ".trashinfo";
        // The info file is created first and exclusively: it reserves the name.
        try {
            fsutil::writeNewFileAt(info.get(), infoName.constData(), infoText, QFile::decodeName(infoName), 0600);
        } catch (const std::system_error& e) {
            const int error = e.code().value();
            // This record belongs to another item, so it must not be unlinked as after the other
            // errors.
            if (error == EEXIST)
                continue;
            ::unlinkat(info.get(), infoName.constData(), 0);
            refuse(error, path);
        }
        if (::renameat2(AT_FDCWD, nativePath.constData(), files.get(), nativeName.constData(),
                        RENAME_NOREPLACE) == 0) {
            ::fsync(files.get());
            return;
        }
        // Saved first, because unlinkat may overwrite errno.
        const int moveError = errno;
        ::unlinkat(info.get(), infoName.constData(), 0);
        // EEXIST means files/ holds an item of this name without a record; the next number is
        // tried.
        if (moveError != EEXIST)
            refuse(moveError, path);
    }
    refuse(EEXIST, path);
}

} // namespace kelvaro
