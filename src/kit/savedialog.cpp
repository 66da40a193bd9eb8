#include "kit/savedialog.h"

#include "platform/fsutil.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace kelvaro {

namespace {

// The folder of the last file written through a save dialog in this run.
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

// The file list's type column from the name alone. Qt's own provider reads the start of every
// file it lists, on the GUI thread; in /proc or /dev one of them (/proc/kmsg) never answers.
class TypesByName : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType mime = types_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase types_;
};

} // namespace

QString saveDialogFolder()
{
    const auto usable = [](const QString& folder) {
        return !folder.isEmpty() && QFileInfo(folder).isDir() && !fsutil::isPseudoFileSystem(folder);
    };
    for (const QString& folder :
         {lastSaveFolder(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
          QDir::homePath()}) {
        if (usable(folder))
            return folder;
    }
    // A home in /proc is no place either; the root folder always lists at once.
    return QDir::rootPath();
}

void rememberSavedFile(const QString& path)
{
    lastSaveFolder() = QFileInfo(path).absolutePath();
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
    // A dialog does not own its provider, and its file list may still ask while it goes: one
    // provider serves every dialog for the run.
    static auto* const types = new TypesByName;
    dialog->setIconProvider(types);
    // Never the process's working directory, which a user did not choose.
    const QString folder = saveDialogFolder();
    dialog->setDirectory(folder);
    dialog->selectFile(QDir(folder).filePath(suggestedName + QLatin1Char('.') + suffix));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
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
