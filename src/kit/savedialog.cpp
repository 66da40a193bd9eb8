#include "kit/savedialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStandardPaths>

namespace kelvaro {

namespace {

// The folder of the last accepted save in this run.
QString& lastSaveFolder()
{
    static QString folder;
    return folder;
}

// Qt's file list writes sizes and dates in the process's locale (English under LANG=C); the
// program speaks Chinese whatever the session's locale.
class ChineseFileDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        switch (index.column()) {
        case 1:
            return files->isDir(source) ? QString() : chinese.formattedDataSize(files->size(source));
        case 3:
            return chinese.toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }
};

} // namespace

QString saveDialogFolder()
{
    if (const QString& last = lastSaveFolder(); !last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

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
    dialog->setProxyModel(new ChineseFileDetails(dialog));
    // Never the process's working directory, which a user did not choose.
    const QString folder = saveDialogFolder();
    dialog->setDirectory(folder);
    dialog->selectFile(QDir(folder).filePath(suggestedName + QLatin1Char('.') + suffix));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
            lastSaveFolder() = QFileInfo(files.front()).absolutePath();
            done(files.front());
        } else {
            done(std::nullopt);
        }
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
