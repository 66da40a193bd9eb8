/*
 * Turns failed file calls into errors whose message can be shown to the user. The replacing itself
 * is left to fsutil; its std::system_error is caught here, the system's text is logged, and only
 * the numeric code travels on to choose the message.
 */
#include "documents/filewrite.h"

#include "platform/fsutil.h"

#include <QDebug>

#include <cerrno>

namespace kelvaro {

FileWriteError::FileWriteError(int error)
    : std::runtime_error(description(error).toStdString()), error_(error)
{
}

QString FileWriteError::description(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("无法写入文件：没有写入这个位置的权限。");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("无法写入文件：磁盘空间不足。");
    case EROFS:
        return QStringLiteral("无法写入文件：这个位置是只读的。");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("无法写入文件：文件夹不存在。");
    default:
        return QStringLiteral("无法写入文件，请换个位置再试。");
    }
}

FileWriteError FileWriteError::from(const std::system_error& failure)
{
    qWarning().noquote() << "file write failed:" << QString::fromLocal8Bit(failure.what());
    // The code's category is not looked at, so the message fits only if the value is an errno.
    return FileWriteError(failure.code().value());
}

void writeFileAtomically(const QString& path, const QByteArray& data)
{
    try {
        fsutil::replaceFile(path, [&](int fd) { fsutil::writeAll(fd, data, path); });
    } catch (const std::system_error& e) {
        throw FileWriteError::from(e);
    }
}

} // namespace kelvaro
