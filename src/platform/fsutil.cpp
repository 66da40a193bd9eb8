#include "platform/fsutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::fsutil {

QString xdgDataHome()
{
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is invalid and must be ignored.
    if (!env.isEmpty() && QDir::isAbsolutePath(env))
        return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

void throwErrno(int error, const QString& what)
{
    throw std::system_error(error, std::generic_category(), what.toStdString());
}

namespace {

// The type named in the mount table for the file system of device `device`; empty when it is
// not found.
std::string mountedType(dev_t device)
{
    // Each line: id, parent, major:minor, root, mount point, options, optional fields, "-",
    // type, source, super options.
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        unsigned int major = 0, minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2 || makedev(major, minor) != device)
            continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        return type;
    }
    return {};
}

} // namespace

bool isPseudoFileSystem(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct statfs system {};
    if (::statfs(name.constData(), &system) != 0)
        return false;
    // Kernel views whose magic numbers linux/magic.h does not name.
    constexpr unsigned long configfs = 0x62656570, fusectl = 0x65735543, mqueue = 0x19800202;
    switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
    case configfs:
    case fusectl:
    case mqueue:
        return true;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC: {
        // devtmpfs (/dev) answers as the tmpfs or ramfs it is built on: only the mount table
        // tells it from /tmp or /dev/shm.
        struct stat status {};
        return ::stat(name.constData(), &status) == 0 && mountedType(status.st_dev) == "devtmpfs";
    }
    default:
        return false;
    }
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void makePath(const QString& path, mode_t mode)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throwErrno(ENOTDIR, QStringLiteral("cannot create folder %1").arg(path));
    }
    // Walk down from the top, creating what is missing.
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i != native.size() && native[i] != '/')
            continue;
        const QByteArray part = native.left(i);
        if (::mkdir(part.constData(), mode) != 0 && errno != EEXIST)
            throwErrno(errno, QStringLiteral("cannot create folder %1").arg(QFile::decodeName(part)));
    }
    if (::stat(native.constData(), &st) != 0)
        throwErrno(errno, QStringLiteral("cannot create folder %1").arg(path));
    if (!S_ISDIR(st.st_mode))
        throwErrno(ENOTDIR, QStringLiteral("cannot create folder %1").arg(path));
}

Fd openFolder(const QString& path, bool followLink)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        throwErrno(errno, QStringLiteral("cannot open folder %1").arg(path));
    return Fd(fd);
}

std::optional<Fd> tryOpenFolderAt(int dir, const char* name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return Fd(fd);
}

namespace {

// Opens a regular file for reading and reports its status in `st`.
std::optional<Fd> openRegularFileAt(int dir, const char* name, struct stat& st)
{
    // O_NONBLOCK keeps a FIFO planted under this name from hanging the open.
    Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    return fd;
}

} // namespace

std::optional<Fd> tryOpenRegularFileAt(int dir, const char* name)
{
    struct stat st;
    return openRegularFileAt(dir, name, st);
}

std::optional<QByteArray> tryReadFileAt(int dir, const char* name, std::int64_t maxBytes)
{
    struct stat st;
    std::optional<Fd> fd = openRegularFileAt(dir, name, st);
    if (!fd)
        return std::nullopt;
    if (st.st_size > maxBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    QByteArray data;
    data.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd->get(), data.data() + done, std::size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    // A file that shrank while being read gives what was there.
    data.truncate(done);
    return data;
}

bool isRegularFileAt(int dir, const char* name)
{
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void writeNewFileAt(int dir, const char* name, const QByteArray& data, const QString& what, mode_t mode)
{
    Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid())
        throwErrno(errno, QStringLiteral("cannot create %1").arg(what));
    writeAll(fd.get(), data, what);
    syncFd(fd.get(), what);
    if (::close(fd.release()) != 0)
        throwErrno(errno, QStringLiteral("cannot write %1").arg(what));
}

void writeAll(int fd, const QByteArray& data, const QString& what)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, QStringLiteral("cannot write %1").arg(what));
        }
        done += n;
    }
}

void replaceFile(const QString& destination, const std::function<void(int fd)>& write)
{
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
    const QByteArray name = QFile::encodeName(target.fileName());
    if (name.isEmpty())
        throwErrno(EISDIR, QStringLiteral("cannot save to %1").arg(destination));
    const Fd dir = openFolder(folder, true);
    mode_t mode = 0666;
    struct stat existing;
    if (::fstatat(dir.get(), name.constData(), &existing, 0) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    // Staged beside the destination, so the final rename stays on one file system. The staged
    // file is locked until it has its final name: a process killed meanwhile leaves it behind,
    // and removeAbandonedPart tells such a file from one being written by that lock.
    QByteArray staged;
    Fd out;
    for (;;) {
        staged = "." + name + "." + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1() + ".part";
        out = Fd(::openat(dir.get(), staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode));
        if (!out.valid())
            throwErrno(errno, QStringLiteral("cannot create a file in %1").arg(folder));
        // A file system without locks only loses that protection.
        while (::flock(out.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        // Removed as abandoned between its creation and the lock: staged again under a new name.
        struct stat made;
        if (::fstat(out.get(), &made) != 0 || made.st_nlink > 0)
            break;
    }
    try {
        if (mode != 0666 && ::fchmod(out.get(), mode) != 0)
            throwErrno(errno, QStringLiteral("cannot keep the permissions of %1").arg(destination));
        write(out.get());
        syncFd(out.get(), destination);
        // The lock goes with the last descriptor of the file, so a second one keeps it over the rename.
        const Fd lock(::dup(out.get()));
        if (::close(out.release()) != 0)
            throwErrno(errno, QStringLiteral("cannot write %1").arg(destination));
        if (::renameat(dir.get(), staged.constData(), dir.get(), name.constData()) != 0)
            throwErrno(errno, QStringLiteral("cannot replace %1").arg(destination));
    } catch (...) {
        ::unlinkat(dir.get(), staged.constData(), 0);
        throw;
    }
    syncFd(dir.get(), folder);
}

namespace {

bool isStagedPartName(const char* name, const char* destination)
{
    const std::string_view n(name);
    const std::string_view d(destination);
    constexpr std::string_view suffix = ".part";
    // "." + destination + "." + 12 hexadecimal digits + ".part", as replaceFile names them.
    if (n.size() != 1 + d.size() + 1 + 12 + suffix.size() || n[0] != '.' || n.substr(1, d.size()) != d ||
        n[1 + d.size()] != '.' || !n.ends_with(suffix))
        return false;
    const std::string_view hex = n.substr(2 + d.size(), 12);
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool removeAbandonedPart(int dir, const char* name)
{
    const std::optional<Fd> file = tryOpenRegularFileAt(dir, name);
    if (!file || ::flock(file->get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    return ::unlinkat(dir, name, 0) == 0;
}

} // namespace

int removeAbandonedParts(int dir, const char* destination) noexcept
{
    // The scan calls this for every record folder: the entries are read straight into a
    // buffer on the stack, without a DIR of their own.
    alignas(8) char buffer[4096];
    std::string found[8];
    int count = 0;
    for (;;) {
        const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.' && count < int(std::size(found)) &&
                isStagedPartName(entry->d_name, destination)) {
                try {
                    found[count++] = entry->d_name;
                } catch (...) {
                    // Cleanup only: what could not be noted stays for the next start.
                }
            }
        }
    }
    int removed = 0;
    for (int i = 0; i < count; ++i)
        removed += removeAbandonedPart(dir, found[i].c_str()) ? 1 : 0;
    return removed;
}

void syncFd(int fd, const QString& what)
{
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        throwErrno(errno, QStringLiteral("cannot flush %1 to the disk").arg(what));
}

namespace {

int systemRenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    return ::renameat2(fromDir, from, toDir, to, flags);
}

std::atomic<RenameAt2> renameAt2{systemRenameAt2};

} // namespace

RenameAt2 exchangeRenameAt2(RenameAt2 call)
{
    return renameAt2.exchange(call ? call : systemRenameAt2);
}

void renameNoReplace(int fromDir, const char* from, int toDir, const char* to, const QString& what)
{
    if (renameAt2.load()(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        struct stat st;
        if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
            error = EEXIST;
        else if (errno != ENOENT)
            error = errno;
        else if (::renameat(fromDir, from, toDir, to) == 0)
            return;
        else
            error = errno;
    }
    throwErrno(error, QStringLiteral("cannot move %1").arg(what));
}

void removeTreeAt(int dir, const char* name) noexcept
{
    if (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return;
    DIR* listing = ::fdopendir(sub);
    if (!listing) {
        ::close(sub);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..")
            names.push_back(child);
    }
    for (const std::string& child : names)
        removeTreeAt(::dirfd(listing), child.c_str());
    ::closedir(listing);
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

} // namespace kelvaro::fsutil
