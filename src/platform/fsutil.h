#pragma once

// Small POSIX file helpers for folders that must never be followed outside of themselves and
// writes that must survive a power loss. Every failure throws std::system_error with errno and
// a short description naming the path.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

namespace kelvaro::fsutil {

// $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share.
QString xdgDataHome();

[[noreturn]] void throwErrno(int error, const QString& what);

// An owned file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// Creates the folder and any missing parents (like mkdir -p) with `mode` (less the umask).
// Throws when it cannot.
void makePath(const QString& path, mode_t mode = 0777);

// Opens a folder for the *at() calls. `followLink` false refuses a symbolic link.
Fd openFolder(const QString& path, bool followLink);
// Opens `name` inside `dir` as a folder, never following a symbolic link; none with errno set
// when that is impossible.
std::optional<Fd> tryOpenFolderAt(int dir, const char* name);

// Reads a regular file inside `dir` without following a symbolic link and without blocking on
// a FIFO. None (errno set) when it is missing, not a regular file or larger than `maxBytes`.
std::optional<QByteArray> tryReadFileAt(int dir, const char* name, std::int64_t maxBytes);
// Opens a regular file inside `dir` for reading, never following a symbolic link.
std::optional<Fd> tryOpenRegularFileAt(int dir, const char* name);
// True when `name` inside `dir` is a regular file (a symbolic link does not count).
bool isRegularFileAt(int dir, const char* name);

// Creates `name` inside `dir` (it must not exist), writes all of `data` and flushes it to the
// disk before returning. A file created before a failure is left in place.
void writeNewFileAt(int dir, const char* name, const QByteArray& data, const QString& what,
                    mode_t mode = 0666);

// Writes all of `data` to `fd`.
void writeAll(int fd, const QByteArray& data, const QString& what);

// Flushes a file or folder to the disk.
void syncFd(int fd, const QString& what);

// Replaces the file at `destination` atomically: `write` fills a new hidden file beside it
// (given its descriptor), which is flushed to the disk and renamed over the destination, so a
// reader sees the old file or the complete new one. An existing file keeps its permissions.
// The hidden file is removed when anything fails, and locked (flock) until it has its new name.
void replaceFile(const QString& destination, const std::function<void(int fd)>& write);

// Removes the hidden files that replaceFile staged for `destination` (a name inside `dir`) and
// that no write holds: those a process killed during the write left, up to eight at a time.
// Returns how many went. Where the file system cannot lock, nothing tells them from files
// being written: they stay. Reads `dir` from its offset on, and leaves it at the end.
int removeAbandonedParts(int dir, const char* destination) noexcept;

// Renames inside or across folders of one file system, failing with EEXIST instead of
// replacing an existing entry (even an empty folder). Where the file system does not offer
// renameat2's RENAME_NOREPLACE (NFS, CIFS and some FUSE file systems answer EINVAL, old kernels
// ENOSYS), the target is checked to be absent and a plain rename follows: callers name their
// targets uniquely, so nothing else races for the name.
void renameNoReplace(int fromDir, const char* from, int toDir, const char* to, const QString& what);

// The renameat2 call renameNoReplace makes first. Tests swap in one that answers as a file
// system without RENAME_NOREPLACE does; returns the call it replaces.
using RenameAt2 = int (*)(int fromDir, const char* from, int toDir, const char* to, unsigned int flags);
RenameAt2 exchangeRenameAt2(RenameAt2 call);

// True when `path` lies on a file system of the kernel's own (proc, sysfs, devtmpfs, debugfs,
// cgroup and their kind) rather than one that stores files: its entries are views of the
// system, and reading some of them (/proc/kmsg, a terminal under /dev) blocks until the
// kernel has something to say. False when the type cannot be read.
bool isPseudoFileSystem(const QString& path);

// Removes `name` inside `dir` and, when it is a folder, everything in it. Symbolic links are
// removed, never followed. Errors are ignored: this is cleanup.
void removeTreeAt(int dir, const char* name) noexcept;

} // namespace kelvaro::fsutil
