#include "kit/savedialog.h"

#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace kelvaro;

namespace {

// Points the user's Pictures folder (XDG user dirs) at a folder of a temporary home.
class WidgetSaveDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        QDir(root.path()).mkpath("config");
        pointPicturesAt(pictures());
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
        // Qt's test mode (other tests turn it on) reads no user folders.
        testMode = QStandardPaths::isTestModeEnabled();
        QStandardPaths::setTestModeEnabled(false);
    }
    void TearDown() override
    {
        QStandardPaths::setTestModeEnabled(testMode);
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", savedConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString pictures() const { return root.filePath("Pictures"); }
    void pointPicturesAt(const QString& folder)
    {
        QFile dirs(root.filePath("config/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_PICTURES_DIR=\"" + folder.toUtf8() + "\"\n");
    }

    // Opens the dialog and answers it with `path`, or cancels it; the folder it opened in.
    QString openAndAnswer(std::optional<QString> path)
    {
        std::optional<std::optional<QString>> answer;
        QFileDialog* dialog = openPngSaveDialog(nullptr, QStringLiteral("保存 PNG"), QStringLiteral("截图"),
                                                [&](std::optional<QString> chosen) { answer = chosen; });
        const QString opened = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->selectedFiles().value(0), QDir(opened).filePath(QStringLiteral("截图.png")));
        if (path) {
            dialog->selectFile(*path);
            static_cast<QDialog*>(dialog)->accept(); // as the user does: through the dialog's checks
        } else {
            dialog->reject();
        }
        EXPECT_TRUE(answer.has_value());
        return opened;
    }

    QTemporaryDir root;
    QByteArray savedConfig;
    bool hadConfig = false;
    bool testMode = false;
};

} // namespace

TEST_F(WidgetSaveDialog, OpensInTheFolderLastSavedToElsePicturesElseHome)
{
    // No Pictures folder yet: home, never the working directory.
    EXPECT_EQ(openAndAnswer(std::nullopt), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(pictures()));
    EXPECT_EQ(openAndAnswer(std::nullopt), pictures());

    // A save elsewhere is where the next dialog opens once the file is written there, as long
    // as that folder exists.
    const QString elsewhere = root.filePath("Desktop/shots");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    EXPECT_EQ(openAndAnswer(QDir(elsewhere).filePath("a.png")), pictures());
    EXPECT_EQ(openAndAnswer(std::nullopt), pictures()) << "chosen, but not written (yet)";
    rememberSavedFile(QDir(elsewhere).filePath("a.png"));
    EXPECT_EQ(openAndAnswer(std::nullopt), elsewhere) << "a cancelled dialog changes nothing";
    EXPECT_EQ(openAndAnswer(std::nullopt), elsewhere);
    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    EXPECT_EQ(openAndAnswer(std::nullopt), pictures());
}

// A save into /proc fails; a dialog opened there again froze the program for good, reading
// /proc/kmsg to tell its type. A chosen folder counts only once a write there worked, and a
// folder of the kernel's views never opens, whatever put it there.
TEST_F(WidgetSaveDialog, NeverOpensWhereAWriteFailedNorInTheKernelsViews)
{
    ASSERT_TRUE(QDir().mkpath(pictures()));
    const QString refused = root.filePath("refused");
    ASSERT_TRUE(QDir().mkpath(refused));
    EXPECT_EQ(openAndAnswer(QDir(refused).filePath("a.png")), pictures());
    EXPECT_EQ(openAndAnswer(std::nullopt), pictures()) << "the write failed: nothing was remembered";

    QStringList views{"/proc", "/sys"};
    // Where /dev is the kernel's devtmpfs (a container may mount a plain tmpfs there).
    QFile mounts("/proc/self/mountinfo");
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            if (line.split(' ').value(4) == "/dev" && line.contains(" - devtmpfs "))
                views << "/dev";
        }
    }
    for (const QString& view : views) {
        rememberSavedFile(view + "/x.png");
        EXPECT_EQ(saveDialogFolder(), pictures()) << view.toStdString();
        pointPicturesAt(view);
        EXPECT_EQ(saveDialogFolder(), QDir::homePath()) << view.toStdString();
        pointPicturesAt(pictures());
    }
    const QString written = root.filePath("written");
    ASSERT_TRUE(QDir().mkpath(written));
    rememberSavedFile(QDir(written).filePath("a.png"));
    EXPECT_EQ(saveDialogFolder(), written);
}

// Whatever folder the user walks into, the type column never reads a file: PNG bytes under a
// name without an extension (as /proc/kmsg has) are some file, not a PNG.
TEST_F(WidgetSaveDialog, TheFileListTellsTypesByNameWithoutReadingFiles)
{
    QDir().mkpath(pictures());
    QFile disguised(QDir(pictures()).filePath("kmsg"));
    ASSERT_TRUE(disguised.open(QIODevice::WriteOnly));
    disguised.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    disguised.close();
    QFileDialog* dialog = openPngSaveDialog(nullptr, QStringLiteral("保存 PNG"), QStringLiteral("截图"),
                                            [](std::optional<QString>) {});
    ASSERT_TRUE(dialog->iconProvider());
    const QMimeDatabase types;
    ASSERT_EQ(types.mimeTypeForFile(disguised.fileName()).name(), "image/png") << "what reading finds";
    EXPECT_EQ(dialog->iconProvider()->type(QFileInfo(disguised.fileName())),
              types.mimeTypeForName("application/octet-stream").comment());
    dialog->reject();
}

TEST_F(WidgetSaveDialog, TheFileListWritesDatesAndSizesInChinese)
{
    QDir().mkpath(pictures());
    const QString path = QDir(pictures()).filePath(QStringLiteral("旧截图.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.flush(); // else closing writes, and dates the file now
    const QDateTime modified(QDate(2026, 12, 17), QTime(10, 11));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    // An English session.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QFileDialog* dialog = openPngSaveDialog(nullptr, QStringLiteral("保存 PNG"), QStringLiteral("截图"),
                                            [](std::optional<QString>) {});
    QLocale::setDefault(before);
    QAbstractProxyModel* proxy = dialog->proxyModel();
    ASSERT_TRUE(proxy);
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_TRUE(files);
    auto shown = [&](int column) {
        return proxy->data(proxy->mapFromSource(files->index(path, column))).toString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(3).isEmpty(); }));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    EXPECT_EQ(shown(3), chinese.toString(modified, QLocale::ShortFormat));
    EXPECT_EQ(shown(1), chinese.formattedDataSize(2048));
    dialog->reject();
}
