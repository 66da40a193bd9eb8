/*
 * Checks the way a capture reaches the clipboard, a pin callback or a file. prepare does the work
 * that depends on the picture, the marks or a record, and deliver then takes the result with a
 * destination kind and returns an empty optional on success or an error message. run joins the two
 * across threads, and describe turns a thrown exception into such a message. Expected pictures are
 * rendered through ImagePipeline from the same picture and marks, so the tests compare what
 * arrives rather than how a mark is drawn.
 */
#include "documents/capturerecordoutput.h"
#include "documents/filewrite.h"
#include "documents/imageerror.h"
#include "documents/imagepipeline.h"
#include "documents/pasteboardwriter.h"
#include "documents/recordingerror.h"
#include "testmarks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <new>
#include <stdexcept>

using namespace kelvaro;
using namespace kelvaro::CaptureRecordOutput;
using kelvaro::testing::mark;

namespace {

QImage picture()
{
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(240, 240, 240));
    return image;
}

// Both corners lie inside the 40 by 30 picture, so the left edge runs along x = 2 from y = 2 to y
// = 20. The GIF test probes a pixel on that edge and depends on these numbers.
const std::vector<Markup> marks{mark(MarkupTool::rectangle, InkColor::red, 4, {{2, 2}, {30, 20}})};

QImage marked()
{
    return ImagePipeline::render(picture(), marks);
}

// QImage equality also compares the pixel format, so the decoded PNG is brought to the format
// picture() uses. Data that is not a PNG decodes to a null image, which then fails the comparison
// with marked().
QImage pngAt(const QByteArray& data)
{
    return QImage::fromData(data, "png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

CaptureRecord record(CaptureMode mode)
{
    CaptureRecord r;
    r.mode = mode;
    r.marks = marks;
    return r;
}

} // namespace

// Each destination gets the marked picture, and only that destination.
TEST(CaptureRecordOutput, EveryDestinationGetsTheMarkedPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.png");
    for (const Destination& destination :
         {Destination::clipboard(), Destination::pin(), Destination::file(path)}) {
        SCOPED_TRACE(static_cast<int>(destination.kind));
        // A fresh pasteboard and an empty pinned on each turn make a write count of 0 speak for
        // this destination alone.
        FakePasteboard pasteboard;
        std::optional<QImage> pinned;
        const Prepared prepared = prepare(picture(), marks, destination);
        EXPECT_EQ(deliver(prepared, destination.kind, &pasteboard, [&](const QImage& p) { pinned = p; }),
                  std::nullopt);
        switch (destination.kind) {
        case Destination::Kind::clipboard:
            ASSERT_NE(pasteboard.contents(), nullptr);
            // Comparing the whole list also fails if a second format is offered beside the PNG.
            EXPECT_EQ(pasteboard.contents()->formats(), QStringList{"image/png"});
            EXPECT_EQ(pngAt(pasteboard.contents()->data("image/png")), marked());
            EXPECT_FALSE(pinned);
            break;
        case Destination::Kind::pin:
            ASSERT_TRUE(pinned);
            EXPECT_EQ(*pinned, marked());
            EXPECT_EQ(pasteboard.writeCount(), 0);
            break;
        case Destination::Kind::file: {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(pngAt(file.readAll()), marked());
            EXPECT_EQ(pasteboard.writeCount(), 0);
            EXPECT_FALSE(pinned);
            break;
        }
        }
    }
}

// A failure at any step comes back as its message, and nothing is handed out.
TEST(CaptureRecordOutput, FailuresComeBackAsTheirMessageAndHandNothingOut)
{
    const CaptureRecord still = record(CaptureMode::region);
    const CaptureRecord gif = record(CaptureMode::gif);
    // Every prepare call runs while this table is built, before the first case is delivered. A
    // failure in preparing therefore has to travel inside Prepared and surface from deliver; if it
    // were thrown here, no case would run.
    const struct {
        const char* name;
        Prepared prepared;
        Destination::Kind destination;
        bool withPasteboard;
        bool refusing;
        QString error;
    } cases[] = {
        {"no picture to render", prepare(QImage(), marks, Destination::clipboard()),
         Destination::Kind::clipboard, true, false, ImageError::description(ImageError::Kind::render)},
        {"a folder that is not there", prepare(picture(), marks, Destination::file("/nonexistent/dir/a.png")),
         Destination::Kind::file, true, false, FileWriteError::description(ENOENT)},
        {"a record whose picture cannot be read", prepare(still, std::nullopt, std::nullopt, true),
         Destination::Kind::pin, true, false, ImageError::description(ImageError::Kind::read)},
        {"a GIF copy without its data", prepare(gif, picture(), std::nullopt, false),
         Destination::Kind::clipboard, true, false,
         RecordingError::description(RecordingError::Code::missingGIF)},
        {"no clipboard", prepare(picture(), marks, Destination::clipboard()), Destination::Kind::clipboard,
         false, false, PasteboardError().description()},
        {"a clipboard that refuses", prepare(picture(), marks, Destination::clipboard()),
         Destination::Kind::clipboard, true, true, PasteboardError().description()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard pasteboard;
        // The text goes in before refusing is switched on, so that it is there as a witness: a
        // failed delivery must leave it in place.
        PasteboardWriter::text(pasteboard, QStringLiteral("kept"));
        pasteboard.setRefusing(c.refusing);
        bool pinned = false;
        EXPECT_EQ(deliver(c.prepared, c.destination, c.withPasteboard ? &pasteboard : nullptr,
                          [&](const QImage&) { pinned = true; }),
                  c.error);
        EXPECT_FALSE(pinned);
        // With a refusing clipboard only the message and the unpinned picture are checked, not
        // what the clipboard holds afterwards.
        if (!c.refusing) {
            EXPECT_EQ(pasteboard.contents()->text(), QStringLiteral("kept"));
        }
    }
}

// A GIF recording is copied as its data with the unmarked poster; pinned, it is a still.
TEST(CaptureRecordOutput, GifRecordCopiesItsDataAndPinsItsMarkedPicture)
{
    // The length is explicit because the data contains zero bytes: without it the array would end
    // before the first one, at 7 bytes instead of 10.
    const QByteArray data("GIF89a\x01\x00\x01\x00", 10);
    FakePasteboard pasteboard;
    EXPECT_EQ(deliver(prepare(record(CaptureMode::gif), picture(), data, false), Destination::Kind::clipboard,
                      &pasteboard, nullptr),
              std::nullopt);
    ASSERT_NE(pasteboard.contents(), nullptr);
    EXPECT_EQ(pasteboard.contents()->data("image/gif"), data);
    // The poster carries no marks: where the rectangle's edge is drawn, it shows the picture.
    const QImage poster = pngAt(pasteboard.contents()->data("image/png"));
    EXPECT_EQ(poster.size(), picture().size());
    // Pixel (2, 10) sits on the rectangle's left edge. This check proves that the marks change it;
    // otherwise the poster check below would pass even for a marked poster.
    EXPECT_NE(marked().pixel(2, 10), picture().pixel(2, 10));
    EXPECT_EQ(poster.pixel(2, 10), picture().pixel(2, 10));

    std::optional<QImage> pinned;
    EXPECT_EQ(deliver(prepare(record(CaptureMode::gif), picture(), data, true), Destination::Kind::pin,
                      &pasteboard, [&](const QImage& p) { pinned = p; }),
              std::nullopt);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(*pinned, marked());
}

TEST(CaptureRecordOutput, DescribesWhatAStepThrows)
{
    const auto of = [](auto error) { return describe(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(ImageError(ImageError::Kind::encode)), ImageError::description(ImageError::Kind::encode));
    EXPECT_EQ(of(FileWriteError(EACCES)), FileWriteError::description(EACCES));
    EXPECT_EQ(of(PasteboardError()), PasteboardError().description());
    // bad_alloc is itself a std::exception, yet the render message is expected instead of its
    // what() text, so it has to be told apart before the general case.
    EXPECT_EQ(of(std::bad_alloc()), ImageError::description(ImageError::Kind::render));
    // The non-ASCII text comes through only if what() is decoded as UTF-8.
    EXPECT_EQ(of(std::runtime_error("磁盘已满")), QStringLiteral("磁盘已满"));
    // A thrown int has no what() to read and falls back to the render message.
    EXPECT_EQ(of(42), ImageError::description(ImageError::Kind::render));
}

// The whole output: prepared on the pool, handed out on the GUI thread, then finished there;
// whatever the pool step throws finishes as an error.
TEST(CaptureRecordOutput, RunPreparesOnThePoolAndFinishesOnTheGuiThread)
{
    QThreadPool pool;
    QObject context;
    auto pasteboard = std::make_shared<FakePasteboard>();
    // The outer optional tells whether the callback has run, the inner one carries the error.
    // Success stores an empty inner value, which still makes has_value() true.
    std::optional<std::optional<QString>> finished;
    QThread* finishedOn = nullptr;
    run(
        pool, &context, [] { return prepare(picture(), marks, Destination::clipboard()); },
        Destination::Kind::clipboard, pasteboard, nullptr,
        [&](std::optional<QString> error) {
            finished = error;
            finishedOn = QThread::currentThread();
        });
    // The wait keeps processing events on this thread, which a plain blocking wait would not do,
    // so work queued to the GUI thread can run.
    QTRY_VERIFY(finished.has_value());
    EXPECT_EQ(*finished, std::nullopt);
    EXPECT_EQ(finishedOn, QCoreApplication::instance()->thread());
    ASSERT_NE(pasteboard->contents(), nullptr);
    EXPECT_EQ(pngAt(pasteboard->contents()->data("image/png")), marked());

    // Without the reset, the second wait would end at once on the first run's result.
    finished.reset();
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    run(
        pool, &context, []() -> Prepared { throw ImageError(ImageError::Kind::encode); },
        Destination::Kind::clipboard, pasteboard, nullptr,
        [&](std::optional<QString> error) { finished = error; });
    QTRY_VERIFY(finished.has_value());
    EXPECT_EQ(*finished, ImageError::description(ImageError::Kind::encode));
}
