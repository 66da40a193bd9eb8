#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace kelvaro {

// The folder a save dialog opens in: the one a file chosen in a save dialog was last written to
// in this run while it exists, else the user's Pictures folder when there is one, else home.
// Never a folder of the kernel's pseudo file systems (/proc, /sys, /dev): the dialog reads
// files to tell their types, and one there that never ends would freeze the program.
QString saveDialogFolder();

// A file chosen in a save dialog has been written: the next dialog opens in its folder. Only a
// write that worked counts, so a folder that refused the file is not offered again.
void rememberSavedFile(const QString& path);

// Opens a save dialog for one kind of file (`filter` such as "GIF (*.gif)", `suffix` without
// the dot), suggesting `suggestedName` plus the suffix, and calls `done` once with the chosen
// path, or none when the user cancels. The dialog deletes itself when it closes; it is returned
// open so that the caller may raise it.
QFileDialog* openSaveDialog(QWidget* parent, const QString& title, const QString& suggestedName,
                            const QString& filter, const QString& suffix,
                            std::function<void(std::optional<QString>)> done);

// The same for a PNG file.
QFileDialog* openPngSaveDialog(QWidget* parent, const QString& title, const QString& suggestedName,
                               std::function<void(std::optional<QString>)> done);

} // namespace kelvaro
