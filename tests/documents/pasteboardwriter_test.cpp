/*
 * Checks what PasteboardWriter puts on a clipboard and what it leaves there when it fails. Most
 * tests write to a FakePasteboard, which holds the contents, counts the writes and can be told to
 * refuse them; the last one uses the system clipboard. Text is often put there first, so that a
 * test can tell whether a later write replaced it or left it alone.
 */
#include "documents/imageerror.h"
#include "documents/pasteboardwriter.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <functional>

using namespace kelvaro;

namespace {

// Width and height differ, so a swap would show. The colour is opaque, so a PNG round trip can
// give back the exact pixel.
QImage poster()
{
    QImage image(31, 17, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 120, 220));
    return image;
}

// The length is given because the data contains zero bytes; without it, the array would end after
// seven bytes.
const QByteArray kGif("GIF89a\x01\x00\x01\x00", 10);

// A clipboard that already holds a colour value.
void prefill(Pasteboard& pasteboard)
{
    PasteboardWriter::text(pasteboard, QStringLiteral("#FF5F57"));
}

// Sorts its own copy, so the comparisons do not depend on the order in which a clipboard lists its
// formats.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

TEST(PasteboardWriter, GifCopyIsOneItemWithTheGifAndItsPoster)
{
    // The empty array shows that the GIF bytes are passed on as they are: both types are still
    // offered, one of them with no data.
    for (const QByteArray& gif : {kGif, QByteArray()}) {
        FakePasteboard pasteboard;
        prefill(pasteboard);
        PasteboardWriter::gif(pasteboard, gif, poster());
        ASSERT_NE(pasteboard.contents(), nullptr);
        EXPECT_EQ(sorted(pasteboard.contents()->formats()), QStringList({"image/gif", "image/png"}));
        EXPECT_EQ(pasteboard.contents()->data("image/gif"), gif);
        // The poster is decoded and compared by size and one pixel, so the test does not depend on
        // the exact PNG bytes.
        const QImage decoded = QImage::fromData(pasteboard.contents()->data("image/png"), "png");
        EXPECT_EQ(decoded.size(), poster().size());
        EXPECT_EQ(decoded.pixel(5, 5), poster().pixel(5, 5));
    }
}

TEST(PasteboardWriter, PosterThatCannotBeEncodedLeavesTheClipboardAlone)
{
    FakePasteboard pasteboard;
    prefill(pasteboard);
    try {
        // A null image cannot become a PNG. FAIL returns from the test and does not throw, so the
        // catch below cannot swallow it.
        PasteboardWriter::gif(pasteboard, kGif, QImage());
        FAIL() << "no error";
    } catch (const ImageError& error) {
        EXPECT_EQ(error.kind(), ImageError::Kind::encode);
        EXPECT_EQ(error.description(), QStringLiteral("无法生成 PNG。"));
    }
    // The one write is the prefill. The PNG has to be made before the clipboard is touched, or the
    // old text would be lost to a failed copy.
    EXPECT_EQ(pasteboard.writeCount(), 1);
    ASSERT_NE(pasteboard.contents(), nullptr);
    EXPECT_EQ(pasteboard.contents()->text(), QStringLiteral("#FF5F57"));
}

TEST(PasteboardWriter, RefusedWritesThrowPasteboardError)
{
    // The three kinds of write go through the same check, each on a new pasteboard.
    const std::function<void(Pasteboard&)> writes[] = {
        [](Pasteboard& p) { PasteboardWriter::gif(p, kGif, poster()); },
        [](Pasteboard& p) { PasteboardWriter::png(p, QByteArray("\x89PNG")); },
        [](Pasteboard& p) { PasteboardWriter::text(p, QStringLiteral("识别的文字")); },
    };
    for (const auto& write : writes) {
        FakePasteboard pasteboard;
        pasteboard.setRefusing(true);
        try {
            write(pasteboard);
            FAIL() << "no error";
        } catch (const PasteboardWriter::PasteboardError& error) {
            EXPECT_EQ(error, PasteboardError(PasteboardError::Kind::write));
            EXPECT_EQ(error.description(), QStringLiteral("无法写入剪贴板。"));
        }
        // The refused attempt is counted too, so 1 means that the write was tried once and not
        // repeated.
        EXPECT_EQ(pasteboard.writeCount(), 1);
    }
}

TEST(PasteboardWriter, SimpleWritesHoldOneType)
{
    FakePasteboard pasteboard;
    PasteboardWriter::gif(pasteboard, kGif, poster());
    // These bytes are not a real PNG; they must arrive unchanged. The write also has to remove the
    // GIF left by the one before.
    PasteboardWriter::png(pasteboard, QByteArray("png bytes"));
    EXPECT_EQ(pasteboard.contents()->formats(), QStringList({"image/png"}));
    EXPECT_EQ(pasteboard.contents()->data("image/png"), QByteArray("png bytes"));
    PasteboardWriter::text(pasteboard, QStringLiteral("识别的文字"));
    EXPECT_EQ(pasteboard.contents()->formats(), QStringList({"text/plain"}));
    EXPECT_EQ(pasteboard.contents()->text(), QStringLiteral("识别的文字"));
}

// The same GIF copy on the real clipboard of the platform the test runs on.
TEST(PasteboardWriter, GifCopyOnTheSystemClipboard)
{
    SystemPasteboard pasteboard;
    prefill(pasteboard);
    PasteboardWriter::gif(pasteboard, kGif, poster());
    // Read through Qt and not through the pasteboard object, so the check sees what the clipboard
    // itself holds. This needs a running QGuiApplication.
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(sorted(held->formats()), QStringList({"image/gif", "image/png"}));
    EXPECT_EQ(held->data("image/gif"), kGif);
    EXPECT_FALSE(held->hasText());
}
