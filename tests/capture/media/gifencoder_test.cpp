/*
 * Checks GIFEncoder on small generated images: the delay arithmetic, the errors it throws, the
 * bytes it produces and how it stops. Where the contents of a GIF matter, readFacts parses it with
 * giflib through the memory callback readGif, which yields the frame count, delays, loop count and
 * size. Two tests also decode the picture with Qt, since giflib's facts say nothing about the
 * colours shown. The cancellation test instead compares whole outputs byte for byte.
 */
#include "capture/media/gifencoder.h"

#include "documents/recordingerror.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cstring>

using namespace kelvaro;

namespace {

// The read position giflib carries between calls through UserData. It only borrows the bytes, so
// the array has to outlive the open GIF handle.
struct Reader {
    const QByteArray* data;
    int offset = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int count)
{
    auto* reader = static_cast<Reader*>(gif->UserData);
    // Near the end this is fewer bytes than asked for, and 0 once all are consumed; giflib takes a
    // short count as a failed read, so a truncated GIF makes readFacts report a failure.
    const int n = std::min(count, int(reader->data->size()) - reader->offset);
    std::memcpy(out, reader->data->constData() + reader->offset, std::size_t(std::max(n, 0)));
    reader->offset += std::max(n, 0);
    return n;
}

// What giflib reads from the bytes: frame count, each delay and the loop count (-1 without one).
struct GifFacts {
    int frames = 0;
    std::vector<int> delays;
    int loops = -1;
    QSize size;
};

GifFacts readFacts(const QByteArray& data)
{
    Reader reader{&data};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readGif, &error);
    // DGifOpen reads only the header and screen description. DGifSlurp then loads all the records,
    // and ImageCount and SavedImages are complete only after it.
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        // Without a handle the reason is in the open call's error; with one, the slurp left it in
        // the handle.
        ADD_FAILURE() << "giflib cannot read the GIF: " << GifErrorString(gif ? gif->Error : error);
        if (gif)
            DGifCloseFile(gif, &error);
        return {};
    }
    GifFacts facts;
    facts.frames = gif->ImageCount;
    facts.size = QSize(gif->SWidth, gif->SHeight);
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock control;
        // Delays are in hundredths of a second. A frame without a control block gives -1, so it
        // cannot pass for a frame with delay 0.
        facts.delays.push_back(DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK ? control.DelayTime : -1);
    }
    // The NETSCAPE2.0 application block, then a sub-block of 1 and the loop count.
    auto findLoop = [&](const ExtensionBlock* blocks, int count) {
        // The loop count sits in the block after the name, so the last block is never tried as a
        // name.
        for (int i = 0; i + 1 < count; ++i) {
            if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount >= 3 &&
                blocks[i + 1].Bytes[0] == 1)
                facts.loops = blocks[i + 1].Bytes[1] | blocks[i + 1].Bytes[2] << 8;
        }
    };
    // giflib attaches extension blocks to the image that follows them and keeps only trailing ones
    // on the file itself, so a loop block written before the first frame is found in the first
    // saved image.
    findLoop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    if (gif->ImageCount > 0)
        findLoop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
    // Closing frees the saved images and their blocks, so everything needed has been copied into
    // facts by now.
    DGifCloseFile(gif, &error);
    return facts;
}

} // namespace

// The first case shows that times are rounded, not differences: frame starts 12.5, 25, 37.5 and 50
// become 13, 25, 38 and 50 hundredths, so the delays 13, 12, 13, 12 and 10 add up to exactly 60
// and rounding errors do not pile up.
TEST(GIFEncoder, DelayTable)
{
    struct Case {
        std::vector<double> times;
        double elapsed;
        std::vector<int> delays;
    } cases[] = {
        {{0, 0.125, 0.25, 0.375, 0.5}, 0.6, {13, 12, 13, 12, 10}},
        {{0, 0.01, 0.02}, 0.03, {2, 2, 2}},
        {{0}, 15, {1200}},                 // never longer than 12 s
        {{0}, 0, {2}},                     // stopped at once: the shortest delay
        {{0, 0.5, 1.0}, 0.2, {50, 48, 2}}, // a stop before the last frame counts as its time
        {{0, 0.5, 1.0}, std::nan(""), {50, 48, 2}},
        {{0, 11.99}, 30, {1198, 2}}, // the last frame still gets its 2 hundredths
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GIFEncoder::delays(c.times, c.elapsed), c.delays)
            << c.times.size() << " frames, stop " << c.elapsed;
    }
}

TEST(GIFEncoder, NoFrames)
{
    try {
        GIFEncoder::encode({}, 1);
        ADD_FAILURE() << "no error";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), RecordingError::Code::noFrames);
        EXPECT_STREQ(error.what(), "没有采集到画面，请重新选择范围。");
    }
}

TEST(GIFEncoder, RoundTrip)
{
    // A window whose colour changes, with a text-like strip that stays.
    const QColor colours[] = {QColor(220, 40, 40), QColor(40, 180, 60), QColor(40, 80, 220),
                              QColor(240, 200, 30)};
    std::vector<TimedImage> frames;
    for (int i = 0; i < 4; ++i) {
        QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillRect(10, 10, 100, 40, colours[i]);
        painter.fillRect(10, 60, 60, 8, Qt::black);
        painter.end();
        frames.push_back({image, i * 0.125});
    }
    const CapturedGIF gif = GIFEncoder::encode(frames, 0.6);
    EXPECT_DOUBLE_EQ(gif.duration, 0.6);
    // Equal cache keys mean the poster shares the first frame's pixels rather than being a copy or
    // a decoded GIF frame.
    EXPECT_EQ(gif.poster.cacheKey(), frames.front().image.cacheKey());

    const GifFacts facts = readFacts(gif.data);
    EXPECT_EQ(facts.frames, 4);
    // The last frame lasts until the stop: it starts at 37.5, rounded to 38, and 60 - 38 = 22.
    EXPECT_EQ(facts.delays, (std::vector<int>{13, 12, 13, 22}));
    EXPECT_EQ(facts.loops, 0) << "loops forever";
    EXPECT_EQ(facts.size, QSize(120, 80));

    // Composed frame by frame (changed areas over the previous frame) the colours come back.
    QBuffer buffer;
    buffer.setData(gif.data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    // Each read moves on to the next frame, so the frames have to be taken in order.
    for (int i = 0; i < 4; ++i) {
        const QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull()) << i;
        // One point in the middle of the coloured area and one near its corner. The colours may
        // shift by up to 12 per channel, while the black strip and white margin must come back
        // exactly.
        for (const QPoint at : {QPoint(60, 30), QPoint(12, 12)}) {
            const QColor got = frame.pixelColor(at);
            EXPECT_NEAR(got.red(), colours[i].red(), 12) << i;
            EXPECT_NEAR(got.green(), colours[i].green(), 12) << i;
            EXPECT_NEAR(got.blue(), colours[i].blue(), 12) << i;
        }
        EXPECT_EQ(frame.pixelColor(20, 64), QColor(Qt::black)) << i;
        EXPECT_EQ(frame.pixelColor(5, 75), QColor(Qt::white)) << i;
    }
}

TEST(GIFEncoder, FramesOfAnotherSizeFail)
{
    QImage a(40, 30, QImage::Format_RGB32);
    a.fill(Qt::red);
    QImage b(41, 30, QImage::Format_RGB32);
    b.fill(Qt::blue);
    try {
        GIFEncoder::encode({{a, 0}, {b, 0.1}}, 0.2);
        ADD_FAILURE() << "no error";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), RecordingError::Code::encodeGIF);
    }
}

TEST(GIFEncoder, UnchangedFramesKeepTheirTime)
{
    QImage a(64, 40, QImage::Format_RGB32);
    a.fill(QColor(30, 60, 90));
    QImage b = a.copy();
    b.fill(QColor(200, 200, 30));
    const CapturedGIF gif = GIFEncoder::encode({{a, 0}, {a.copy(), 0.25}, {a.copy(), 0.5}, {b, 0.75}}, 1.0);
    const GifFacts facts = readFacts(gif.data);
    int shown = 0;
    // Only the sum is checked, so the encoder may merge the three equal frames or write them
    // separately, as long as the full second is shown.
    for (const int delay : facts.delays)
        shown += delay;
    EXPECT_EQ(shown, 100) << facts.frames << " frames";
    EXPECT_DOUBLE_EQ(gif.duration, 1.0);
}

TEST(GIFEncoder, OneFlatFrame)
{
    // An odd size and a single colour, which has to survive exactly.
    QImage flat(17, 9, QImage::Format_RGB32);
    flat.fill(QColor(12, 200, 90));
    const CapturedGIF gif = GIFEncoder::encode({{flat, 0}}, 0.5);
    const GifFacts facts = readFacts(gif.data);
    EXPECT_EQ(facts.frames, 1);
    EXPECT_EQ(facts.delays, std::vector<int>{50});
    EXPECT_EQ(facts.size, QSize(17, 9));
    const QImage shown = QImage::fromData(gif.data, "gif");
    EXPECT_EQ(shown.pixelColor(8, 4), QColor(12, 200, 90));
}

TEST(GIFEncoder, CancellationStopsBetweenFramesAndOtherwiseChangesNothing)
{
    std::vector<TimedImage> frames;
    for (int i = 0; i < 12; ++i) {
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 30, 200, 220));
        frames.push_back({image, i * 0.125});
    }
    // The uncancelled result is the reference, so this also relies on equal input giving equal
    // bytes.
    const QByteArray plain = GIFEncoder::encode(frames, 1.5).data;

    // Stopped before it starts, after the first frame written, or never.
    for (const int stopAfter : {0, 1, -1}) {
        SCOPED_TRACE(stopAfter);
        std::stop_source source;
        if (stopAfter == 0)
            source.request_stop();
        int written = 0;
        Cancellation cancellation{source.get_token(), [&] {
                                      // The count never equals 0 or -1, so only the case of 1
                                      // stops from inside the callback; the throw must then come
                                      // before a second frame is counted.
                                      if (++written == stopAfter)
                                          source.request_stop();
                                  }};
        if (stopAfter < 0) {
            EXPECT_EQ(GIFEncoder::encode(frames, 1.5, cancellation).data, plain);
            EXPECT_EQ(written, 12);
        } else {
            EXPECT_THROW(GIFEncoder::encode(frames, 1.5, cancellation), Cancelled);
            EXPECT_EQ(written, stopAfter);
        }
    }
}
