#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace kelvaro {

// The folder a save dialog opens in: the one last saved to in this run while it exists, else
// the user's Pictures folder when there is one, else home.
QString saveDialogFolder();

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
