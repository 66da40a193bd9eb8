/*
 * Configures a window-modal save dialog for PNG files and turns its finished() signal into one
 * call of the callback. open() does not wait for the user, so the answer arrives later from the
 * event loop.
 */
#include "kit/pngsavedialog.h"

#include <QFileDialog>

namespace kelvaro {

QFileDialog* openPngSaveDialog(QWidget* parent, const QString& title, const QString& suggestedName,
                               std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG (*.png)"));
    // Added when the user types a name without a suffix: `shot` becomes `shot.png`.
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(suggestedName + QStringLiteral(".png"));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // An accepted dialog without a path is reported like a cancelled one.
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty())
            done(files.front());
        else
            done(std::nullopt);
    });
    dialog->open();
    return dialog;
}

} // namespace kelvaro
