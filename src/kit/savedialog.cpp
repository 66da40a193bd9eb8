#include "kit/savedialog.h"

#include <QFileDialog>

namespace kelvaro {

QFileDialog* openSaveDialog(QWidget* parent, const QString& title, const QString& suggestedName,
                            const QString& filter, const QString& suffix,
                            std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(suggestedName + QLatin1Char('.') + suffix);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty())
            done(files.front());
        else
            done(std::nullopt);
    });
    dialog->open();
    return dialog;
}

QFileDialog* openPngSaveDialog(QWidget* parent, const QString& title, const QString& suggestedName,
                               std::function<void(std::optional<QString>)> done)
{
    return openSaveDialog(parent, title, suggestedName, QStringLiteral("PNG (*.png)"), QStringLiteral("png"),
                          std::move(done));
}

} // namespace kelvaro
