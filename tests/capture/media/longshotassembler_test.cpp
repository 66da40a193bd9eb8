#include "capture/media/longshotassembler.h"

#include "documents/imageerror.h"
#include "documents/recordingerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace kelvaro;

namespace {

// A page of text-like content: lines of 14 rows, each row its own random dark marks inside
// word spans, and blank rows between lines; row r is the same in every frame that shows it.
void drawPageRow(QRgb* out, int width, std::int64_t r, std::uint32_t seed)
{
    std::minstd_rand line(seed + std::uint32_t(r / 20) * 7919u);
    std::minstd_rand row(seed * 31u + std::uint32_t(r) * 104729u + 1);
    std::fill(out, out + width, qRgb(250, 250, 248));
    if (r % 20 >= 14)
        return;
    int x = int(line() % 40);
    while (x < width) {
        const int end = std::min(width, x + 20 + int(line() % 90));
        // Strokes of 1 to 6 pixels with gaps between them, different in every row.
        for (int i = x + int(row() % 4); i < end; i += 2 + int(row() % 6)) {
            const int v = int(row() % 90);
            std::fill(out + i, out + std::min(end, i + 1 + int(row() % 6)), qRgb(v, v + 10, v + 30));
        }
        x = end + 8 + int(line() % 20);
    }
}

QImage page(int width, int fromRow, int rows, std::uint32_t seed = 1)
{
    QImage image(width, rows, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < rows; ++y)
        drawPageRow(reinterpret_cast<QRgb*>(image.scanLine(y)), width, fromRow + y, seed);
    return image;
}

// A frame of the page scrolled to `offset`, with a fixed footer of `footer` rows at its bottom.
QImage frameWithFooter(int width, int height, int offset, int footer)
{
    QImage image = page(width, offset, height);
    const QImage bar = page(width, 1'000'000, footer, 99);
    for (int y = 0; y < footer; ++y)
        std::memcpy(image.scanLine(height - footer + y), bar.constScanLine(y), std::size_t(width) * 4);
    return image;
}

// The whole page down to the last frame at `offset`, with the footer once at its bottom.
QImage stitchedWithFooter(int width, int height, int offset, int footer)
{
    QImage expected = page(width, 0, offset + height);
    const QImage bar = frameWithFooter(width, height, 0, footer).copy(0, height - footer, width, footer);
    for (int y = 0; y < footer; ++y)
        std::memcpy(expected.scanLine(offset + height - footer + y), bar.constScanLine(y),
                    std::size_t(width) * 4);
    return expected;
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < x.height(); ++row) {
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), std::size_t(x.width()) * 4) != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(LongshotAssembler, StitchesScrolledFramesBackIntoThePage)
{
    constexpr int W = 420, H = 540;
    const QImage whole = page(W, 0, 2200);
    // Shifts from the smallest one found (4) to close to two thirds of the frame.
    const int offsets[] = {0, 120, 124, 360, 711, 900, 1003, 1350, 1660};
    LongshotAssembler assembler;
    QImage early;
    std::int64_t segments = 0;
    for (const int offset : offsets) {
        const LongshotProgress progress = assembler.append(whole.copy(0, offset, W, H));
        ++segments;
        EXPECT_EQ(progress, (LongshotProgress{segments, offset + H, false, false})) << "offset " << offset;
        if (offset == 360)
            early = assembler.image();
    }
    EXPECT_EQ(assembler.footerHeight(), 0);
    const QImage result = assembler.image();
    EXPECT_TRUE(samePixels(result, whole.copy(0, 0, W, 1660 + H)));
    // An image taken earlier is not touched by the frames stitched after it.
    EXPECT_TRUE(samePixels(early, whole.copy(0, 0, W, 360 + H)));
}

TEST(LongshotAssembler, UnmovedAndUnmatchableFrames)
{
    constexpr int W = 400, H = 480;
    const QImage whole = page(W, 0, 1400);
    LongshotAssembler assembler;
    assembler.append(whole.copy(0, 0, W, H));
    const LongshotProgress first{1, H, false, false};

    // A page of blank lines only.
    QImage blank(W, H, QImage::Format_ARGB32_Premultiplied);
    blank.fill(qRgb(250, 250, 248));
    struct Case {
        const char* what;
        QImage frame;
        bool unmatched;
    } cases[] = {
        {"shift below 4 rows", whole.copy(0, 2, W, H), true},
        {"the same frame again clears unmatched", whole.copy(0, 0, W, H), false},
        {"shift beyond two thirds of the frame", whole.copy(0, 2 * H / 3 + 20, W, H), true},
        {"a blank page", blank, true},
        {"back to the last stitched frame", whole.copy(0, 0, W, H), false},
    };
    for (const Case& c : cases) {
        LongshotProgress expected = first;
        expected.unmatched = c.unmatched;
        EXPECT_EQ(assembler.append(c.frame), expected) << c.what;
    }
}

TEST(LongshotAssembler, OneFrameComesBackAsCaptured)
{
    const QImage frame = page(300, 0, 200).convertToFormat(QImage::Format_RGB32);
    LongshotAssembler assembler;
    assembler.append(frame);
    EXPECT_EQ(assembler.image().cacheKey(), frame.cacheKey());
    EXPECT_EQ(assembler.image().format(), QImage::Format_RGB32);
}

TEST(LongshotAssembler, RepeatingContentIsAmbiguous)
{
    // The same 24 rows over and over: a scroll of 12 rows matches 36 and 60 just as well.
    constexpr int W = 360, H = 480;
    const QImage tile = page(W, 0, 24);
    QImage stripes(W, 1200, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < stripes.height(); ++y)
        std::memcpy(stripes.scanLine(y), tile.constScanLine(y % 24), std::size_t(W) * 4);
    LongshotAssembler assembler;
    assembler.append(stripes.copy(0, 0, W, H));
    EXPECT_EQ(assembler.append(stripes.copy(0, 12, W, H)), (LongshotProgress{1, H, true, false}));
}

TEST(LongshotAssembler, FixedFooterAppearsOnceAtTheBottom)
{
    constexpr int W = 400, H = 540, footer = 28;
    LongshotAssembler assembler;
    const int offsets[] = {0, 150, 400, 520};
    for (const int offset : offsets)
        assembler.append(frameWithFooter(W, H, offset, footer));
    EXPECT_EQ(assembler.footerHeight(), footer);
    EXPECT_EQ(assembler.progress(), (LongshotProgress{4, 520 + H, false, false}));

    EXPECT_TRUE(samePixels(assembler.image(), stitchedWithFooter(W, H, 520, footer)));
}

TEST(LongshotAssembler, FooterTallerThanTheBottomMargin)
{
    // 60 fixed rows at the bottom of 540: taller than the 30 rows the shift search leaves out at
    // the bottom, so long scrolls would compare content with the footer.
    constexpr int W = 400, H = 540, footer = 60;
    LongshotAssembler assembler;
    const int offsets[] = {0, 110, 413, 707, 1001};
    for (const int offset : offsets)
        EXPECT_FALSE(assembler.append(frameWithFooter(W, H, offset, footer)).unmatched) << offset;
    EXPECT_EQ(assembler.footerHeight(), footer);
    EXPECT_EQ(assembler.progress().height, 1001 + H);
    EXPECT_TRUE(samePixels(assembler.image(), stitchedWithFooter(W, H, 1001, footer)));
}

TEST(LongshotAssembler, FooterShowingUpLaterIsStitchedAsContent)
{
    constexpr int W = 400, H = 540, footer = 28;
    LongshotAssembler assembler;
    assembler.append(page(W, 0, H));
    assembler.append(page(W, 150, H));
    assembler.append(frameWithFooter(W, H, 400, footer));
    assembler.append(frameWithFooter(W, H, 520, footer));
    EXPECT_EQ(assembler.footerHeight(), 0);
}

TEST(LongshotAssembler, SizeChangeThrows)
{
    LongshotAssembler assembler;
    assembler.append(page(400, 0, 300));
    for (const QSize size : {QSize(401, 300), QSize(400, 299)}) {
        try {
            assembler.append(page(size.width(), 40, size.height()));
            ADD_FAILURE() << "no error";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.code(), RecordingError::Code::imageChanged);
            EXPECT_EQ(error.description(), QStringLiteral("采集范围的尺寸变了，请重新开始。"));
        }
    }
    EXPECT_THROW(assembler.append(QImage()), ImageError);
    EXPECT_THROW(LongshotAssembler().image(), RecordingError);
}

TEST(LongshotAssembler, StopsAtTheHeightLimit)
{
    // 36,000,000 pixels at 2000 pixels a row: 18,000 rows.
    constexpr int W = 2000, H = 700, step = 450;
    LongshotAssembler assembler;
    LongshotProgress progress;
    int offset = 0;
    for (; !progress.reachedLimit; offset += step) {
        progress = assembler.append(page(W, offset, H));
        ASSERT_FALSE(progress.unmatched) << offset;
        ASSERT_LT(offset, 20'000);
    }
    EXPECT_LE(progress.height, 18'000);
    EXPECT_GT(progress.height + step, 18'000);
    EXPECT_EQ(assembler.append(page(W, offset, H)), progress);
    EXPECT_EQ(assembler.append(page(W + 1, 0, H)), progress) << "nothing is looked at after the limit";
    const QImage result = assembler.image();
    EXPECT_EQ(result.height(), progress.height);
    EXPECT_TRUE(
        samePixels(result.copy(0, progress.height - 300, W, 300), page(W, int(progress.height) - 300, 300)));
}
