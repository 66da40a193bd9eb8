#include "shell/standardservices.h"

#include "documents/capturedisk.h"
#include "kit/toolbaricon.h"
#include "panels/historywindow.h"
#include "platform/freedesktoptrash.h"
#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;

TEST(StandardServices, RecognisesANewCaptureWithTheInstalledEngine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(640, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 28));
        painter.drawText(QRect(20, 20, 600, 80), Qt::AlignVCenter, QStringLiteral("Hello 截图历史"));
    }
    CaptureLibrary lib(dir.path(), standardLibraryServices());
    const CaptureRecord added = lib.addCapture(image, CaptureMode::region, std::nullopt, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return lib.record(added.id)->ocrState != OCRState::pending; }, 30000));
    EXPECT_EQ(lib.record(added.id)->ocrState, OCRState::ready);
    EXPECT_TRUE(lib.record(added.id)->ocrText.contains(QStringLiteral("Hello")))
        << lib.record(added.id)->ocrText.toStdString();
    EXPECT_TRUE(lib.record(added.id)->ocrText.contains(QStringLiteral("截图历史")))
        << lib.record(added.id)->ocrText.toStdString();
}

// With the PP-OCR models installed but one of them damaged, the capture's recognition fails
// (the record is kept, its text marked failed) and the program goes on.
TEST(StandardServices, ADamagedModelFailsTheRecognition)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString models = dir.filePath(QStringLiteral("models"));
    ASSERT_TRUE(QDir().mkpath(models));
    for (const char* name : {"detection.onnx", "recognition.onnx", "keys.txt"}) {
        QFile file(models + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a model");
    }
    const QByteArray saved = qgetenv("KELVARO_OCR_MODELS");
    qputenv("KELVARO_OCR_MODELS", models.toUtf8());
    {
        CaptureLibrary lib(dir.filePath(QStringLiteral("Captures")), standardLibraryServices());
        QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        const CaptureRecord added = lib.addCapture(image, CaptureMode::region, std::nullopt, {});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return lib.record(added.id)->ocrState != OCRState::pending; }, 30000));
        EXPECT_EQ(lib.record(added.id)->ocrState, OCRState::failed);
    }
    if (saved.isNull())
        qunsetenv("KELVARO_OCR_MODELS");
    else
        qputenv("KELVARO_OCR_MODELS", saved);
}

namespace {

// One 40 × 30 capture written to the history folder.
CaptureRecord storedRecord(const QString& root)
{
    CaptureRecord stored;
    stored.id = QUuid::createUuid();
    stored.width = 40;
    stored.height = 30;
    stored.ocrState = OCRState::ready;
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    CaptureDisk::writeNew(image, std::nullopt, stored, root);
    return stored;
}

// The program's services with the desktop Trash in a folder of the test's own.
CaptureLibrary::Services servicesWithTrash(const QString& trashFolder)
{
    CaptureLibrary::Services services = standardLibraryServices();
    services.trash = std::make_shared<FreedesktopTrash>(trashFolder);
    return services;
}

} // namespace

TEST(StandardServices, RemovedRecordGoesToTheDesktopTrash)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path() + "/Captures";
    const QString trashFolder = temp.path() + "/data/Trash";
    const CaptureRecord stored = storedRecord(root);
    CaptureLibrary library(root, servicesWithTrash(trashFolder));
    ASSERT_TRUE(library.record(stored.id));
    library.remove(stored.id);
    const QString name = CaptureDisk::folderName(stored.id);
    EXPECT_TRUE(QFileInfo(trashFolder + "/files/" + name + "/original.png").isFile());
    EXPECT_TRUE(QFileInfo(trashFolder + "/info/" + name + ".trashinfo").isFile());
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + name));
    EXPECT_FALSE(library.record(stored.id));
    EXPECT_TRUE(CaptureDisk::scan(root).records.empty());
}

TEST(StandardServices, ARecordWhoseFolderWasDeletedFromOutsideLeavesTheHistory)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path() + "/Captures";
    const QString trashFolder = temp.path() + "/data/Trash";
    const CaptureRecord stored = storedRecord(root);
    CaptureLibrary library(root, servicesWithTrash(trashFolder));
    ASSERT_TRUE(QDir(root + u'/' + CaptureDisk::folderName(stored.id)).removeRecursively());
    EXPECT_NO_THROW(library.remove(stored.id));
    EXPECT_FALSE(library.record(stored.id));
    EXPECT_FALSE(
        QFileInfo::exists(trashFolder + "/info/" + CaptureDisk::folderName(stored.id) + ".trashinfo"));
}

TEST(WidgetHistoryTrash, TheSheetMovesTheRecordToTheDesktopTrashOrKeepsItWhenRefused)
{
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case& c : {Case{"moved", false}, Case{"refused", true}}) {
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString root = temp.path() + "/Captures";
        const QString trashFolder = temp.path() + "/data/Trash";
        if (c.refused) {
            // A file where the Trash folder should be: the move cannot happen.
            ASSERT_TRUE(QDir().mkpath(temp.path() + "/data"));
            QFile blocker(trashFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const CaptureRecord stored = storedRecord(root);
        CaptureLibrary library(root, servicesWithTrash(trashFolder));
        HistoryInteraction state;
        HistoryWindow window(library, state, {}, std::make_shared<FakePasteboard>());
        window.show();
        state.requestRemoval(stored.id);
        ASSERT_NE(window.removalSheet(), nullptr) << c.name;
        window.removalSheet()->findChild<ToolbarIcon*>(QStringLiteral("remove"))->click();
        const QString name = CaptureDisk::folderName(stored.id);
        if (c.refused) {
            EXPECT_EQ(window.listedRecords().size(), 1u);
            EXPECT_EQ(state.status(), QStringLiteral("无法移到废纸篓。"));
            EXPECT_EQ(window.statusLabel()->text(), QStringLiteral("无法移到废纸篓。"));
            EXPECT_TRUE(QFileInfo(root + u'/' + name).isDir());
        } else {
            EXPECT_TRUE(window.listedRecords().empty());
            EXPECT_TRUE(QFileInfo(trashFolder + "/files/" + name + "/original.png").isFile());
            EXPECT_TRUE(QFileInfo(trashFolder + "/info/" + name + ".trashinfo").isFile());
            EXPECT_FALSE(QFileInfo::exists(root + u'/' + name));
        }
        EXPECT_FALSE(state.confirmingRemoval()) << c.name;
    }
}
