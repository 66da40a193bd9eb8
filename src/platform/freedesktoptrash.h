#pragma once

#include "platform/trash.h"

#include <QString>

namespace kelvaro {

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
