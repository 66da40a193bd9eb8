#pragma once

#include <QString>

#include <stdexcept>

namespace kelvaro {

// A move to the Trash that was refused. `what()` is the system's description of the cause.
class TrashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where deleted files go. A refused move throws TrashError and leaves everything as it was.
class Trash {
public:
    virtual ~Trash() = default;
    // Moves the file or folder at the absolute `path` into the Trash.
    virtual void moveToTrash(const QString& path) = 0;
};

// The freedesktop.org home Trash: files/ and info/ under `$XDG_DATA_HOME/Trash`, created when
// missing, with a .trashinfo per item holding its original path and deletion date so that the
// desktop's file manager can restore it. Only items on the Trash's own file system are taken.
class FreedesktopTrash : public Trash {
public:
    // `trashFolder` empty means the user's home Trash.
    explicit FreedesktopTrash(QString trashFolder = {});

    void moveToTrash(const QString& path) override;
    const QString& folder() const { return folder_; }

    static QString homeTrashFolder();

private:
    QString folder_;
};

} // namespace kelvaro
