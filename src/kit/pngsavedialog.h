#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace kelvaro {

// Opens a save dialog for a PNG file, suggesting `suggestedName` plus ".png", and calls `done`
// once with the chosen path, or none when the user cancels. The dialog deletes itself when it
// closes; it is returned open so that the caller may raise it.
QFileDialog* openPngSaveDialog(QWidget* parent, const QString& title, const QString& suggestedName,
                               std::function<void(std::optional<QString>)> done);

} // namespace kelvaro
