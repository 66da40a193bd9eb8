/*
 * Tests removal from the history window, which moves a record's folder into a freedesktop Trash
 * or, when the Trash refuses, leaves the record where it was. Each case writes one record to disk,
 * then builds the library and the window over that folder, asks for the removal through the shared
 * interaction state and clicks the button of the confirmation sheet. The window's list, the status
 * text and the folders on disk must then agree.
 */
#include "documents/capturedisk.h"
#include "documents/capturelibrary.h"
#include "kit/toolbaricon.h"
#include "panels/historywindow.h"
#include "platform/freedesktoptrash.h"
#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;

namespace {

// Writes through CaptureDisk without any library, so the library built afterwards has to find the
// record on disk. The stated size matches the picture, 40 by 30.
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

} // namespace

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
            // Opening it for writing creates the empty file, and the end of this block closes it.
            QFile blocker(trashFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const CaptureRecord stored = storedRecord(root);
        CaptureLibrary::Services services;
        services.trash = std::make_shared<FreedesktopTrash>(trashFolder);
        CaptureLibrary library(root, services);
        HistoryInteraction state;
        HistoryWindow window(library, state, {}, std::make_shared<FakePasteboard>());
        window.show();
        // The request only brings up the sheet; the move waits for the click on its button.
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
            // The layout of a freedesktop Trash: the item itself lies under files, and a trashinfo
            // file of the same name under info.
            EXPECT_TRUE(QFileInfo(trashFolder + "/files/" + name + "/original.png").isFile());
            EXPECT_TRUE(QFileInfo(trashFolder + "/info/" + name + ".trashinfo").isFile());
            EXPECT_FALSE(QFileInfo::exists(root + u'/' + name));
        }
        // The sheet goes away in both cases, so a refusal is told by the status line alone.
        EXPECT_FALSE(state.confirmingRemoval()) << c.name;
    }
}
