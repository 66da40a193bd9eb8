/*
 * Runs the standard library services against real files, the real recognition engine and a Trash
 * folder in a temporary directory. The recognition tests add a capture, then run the event loop
 * until its state leaves pending, and read the text or the logged warning. The removal tests write
 * a record to disk first, open a library over it, and remove it directly or through the history
 * window. They then compare the Trash, the history folder and the library, which must agree.
 */
#include "shell/standardservices.h"

#include "documents/capturedisk.h"
#include "kit/toolbaricon.h"
#include "panels/historywindow.h"
#include "platform/freedesktoptrash.h"
#include "platform/pasteboard.h"
#include "support/scopedenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace kelvaro;
using kelvaro::test::ScopedEnv;

// Needs the recognition models and a font with these Chinese glyphs on the machine; nothing here
// skips the test when they are absent.
TEST(StandardServices, RecognisesANewCaptureWithTheInstalledEngine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(640, 120, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled before drawing.
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the image is handed
        // to the library.
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 28));
        painter.drawText(QRect(20, 20, 600, 80), Qt::AlignVCenter, QStringLiteral("Hello 截图历史"));
    }
    CaptureLibrary lib(dir.path(), standardLibraryServices());
    const CaptureRecord added = lib.addCapture(image, CaptureMode::region, std::nullopt, {});
    // The capture is added before its text is known. The wait keeps events running, returns as
    // soon as the state changes and gives up after 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lib.record(added.id)->ocrState != OCRState::pending; }, 30000));
    EXPECT_EQ(lib.record(added.id)->ocrState, OCRState::ready);
    // Only the two parts are looked for, so differences in spacing between them do not matter. The
    // recognised text is printed on failure.
    EXPECT_TRUE(lib.record(added.id)->ocrText.contains(QStringLiteral("Hello")))
        << lib.record(added.id)->ocrText.toStdString();
    EXPECT_TRUE(lib.record(added.id)->ocrText.contains(QStringLiteral("截图历史")))
        << lib.record(added.id)->ocrText.toStdString();
}

namespace {

// The warnings logged while it lives, from any thread.
class LoggedWarnings {
public:
    LoggedWarnings()
    {
        // Set before the handler is installed, so that the first message already finds its
        // collector.
        current_ = this;
        previous_ = qInstallMessageHandler(&LoggedWarnings::handle);
    }
    ~LoggedWarnings()
    {
        // The former handler is back before the pointer is cleared; a call that reads the pointer
        // afterwards finds null and returns.
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }

    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still log.
    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Read once, so that the check and the use see the same object. Messages are not passed on
        // to the former handler, so nothing is printed while a collector lives.
        LoggedWarnings* current = current_;
        if (type != QtWarningMsg || !current)
            return;
        std::lock_guard lock(current->mutex_);
        current->lines_ << message;
    }

    // Static because Qt's message handler is a plain function without a context argument, which
    // limits collecting to one instance at a time. Atomic because the handler runs on whichever
    // thread logs.
    static inline std::atomic<LoggedWarnings*> current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    // Mutable so that the const lines() can lock it.
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace

// Without the PP-OCR models, or with one of them damaged, a capture's recognition fails: the
// record is kept with its text marked failed, one line in the log says why, and the library
// goes on.
TEST(StandardServices, NoModelsOrADamagedModelFailTheRecognitionWithOneLogLine)
{
    struct Case {
        const char* what;
        bool installed;
        const char* cause; // in the logged line
    } cases[] = {
        {"no models folder", false, "no text-recognition models are installed"},
        {"a damaged model", true, ""},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure inside the loop, including those of the fatal checks.
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString models = dir.filePath(QStringLiteral("models"));
        // In the first case the folder is never made, so the variable set below names a path that
        // does not exist.
        if (c.installed) {
            ASSERT_TRUE(QDir().mkpath(models));
            // All three files are there and hold the same plain text: nothing is missing, only the
            // content is wrong.
            for (const char* name : {"detection.onnx", "recognition.onnx", "keys.txt"}) {
                QFile file(models + u'/' + QLatin1String(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not a model");
            }
        }
        // Nowhere else to find models either.
        const ScopedEnv named("KELVARO_OCR_MODELS", models.toUtf8());
        // The standard data folders must be redirected too, or models installed on the machine
        // could be found and the case would not fail as intended. All of this is set before the
        // library is built.
        const ScopedEnv dataHome("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        const ScopedEnv dataDirs("XDG_DATA_DIRS", dir.filePath(QStringLiteral("system")).toUtf8());
        // Declared before the library: it catches warnings from the start and, as locals are
        // destroyed in reverse order, is still there while the library is torn down.
        const LoggedWarnings warnings;
        CaptureLibrary lib(dir.filePath(QStringLiteral("Captures")), standardLibraryServices());
        QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        const CaptureRecord added = lib.addCapture(image, CaptureMode::region, std::nullopt, {});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return lib.record(added.id)->ocrState != OCRState::pending; }, 30000));
        EXPECT_EQ(lib.record(added.id)->ocrState, OCRState::failed);
        const QStringList failed = warnings.lines().filter(QStringLiteral("text recognition failed: "));
        // Fatal, because front() below needs an entry. Exactly one line also shows that the
        // failure is not logged twice.
        ASSERT_EQ(failed.size(), 1) << warnings.lines().join(u'\n').toStdString();
        EXPECT_TRUE(failed.front().contains(QLatin1String(c.cause))) << failed.front().toStdString();
        // Failed recognition must cost only the text; the picture can still be loaded.
        EXPECT_TRUE(lib.image(added.id).result().has_value()) << "the capture itself is kept";
    }
}

namespace {

// One 40 × 30 capture written to the history folder.
CaptureRecord storedRecord(const QString& root)
{
    // Written straight to disk, past any library, so call this before building the CaptureLibrary
    // that should list the record. Width and height must agree with the image made below.
    CaptureRecord stored;
    stored.id = QUuid::createUuid();
    stored.width = 40;
    stored.height = 30;
    // Not pending, as these tests are about removal and do not wait for text.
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
    // Replaced before the services reach a library, so that a test run leaves the user's own Trash
    // alone.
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
    // Proves that the library read the record from disk; without this the checks for its absence
    // below would pass for nothing.
    ASSERT_TRUE(library.record(stored.id));
    library.remove(stored.id);
    const QString name = CaptureDisk::folderName(stored.id);
    // A Trash entry has two halves under one name: the moved folder in files and its description
    // in info.
    EXPECT_TRUE(QFileInfo(trashFolder + "/files/" + name + "/original.png").isFile());
    EXPECT_TRUE(QFileInfo(trashFolder + "/info/" + name + ".trashinfo").isFile());
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + name));
    EXPECT_FALSE(library.record(stored.id));
    // Reads the folder afresh, so the record would not come back with a new library either.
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
    // Deleted after the library has loaded it, so the record is still listed while its folder is
    // gone.
    ASSERT_TRUE(QDir(root + u'/' + CaptureDisk::folderName(stored.id)).removeRecursively());
    EXPECT_NO_THROW(library.remove(stored.id));
    EXPECT_FALSE(library.record(stored.id));
    // Nothing was moved, so no description may be left in the Trash that points to a missing
    // folder.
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
            // Opening for writing creates the file. With a plain file at that path, no folders can
            // be made below it.
            QFile blocker(trashFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const CaptureRecord stored = storedRecord(root);
        CaptureLibrary library(root, servicesWithTrash(trashFolder));
        HistoryState state;
        HistoryWindow window(library, state, {}, std::make_shared<FakePasteboard>());
        window.show();
        // This only asks: the sheet opens, and the record stays until its button is clicked.
        state.requestRemoval(stored.id);
        ASSERT_NE(window.removalSheet(), nullptr) << c.name;
        // The button is found by its object name, and click() runs its handlers before returning,
        // so the outcome is checked without waiting.
        window.removalSheet()->findChild<ToolbarIcon*>(QStringLiteral("remove"))->click();
        const QString name = CaptureDisk::folderName(stored.id);
        if (c.refused) {
            // A refused move must leave both the list and the folder as they were, and the reason
            // must reach the state as well as the label that shows it.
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
        // The question is closed in both cases, also when the move failed.
        EXPECT_FALSE(state.confirmingRemoval()) << c.name;
    }
}
