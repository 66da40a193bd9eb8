/*
 * Checks that encoded PNG files are well formed and decode to the pixels they were made from.
 * Generated pictures go through the encoder; checkStructure then walks the file's chunks and
 * unpacks the rows with zlib, while decode reads the same file through Qt and expectSamePixels
 * compares the result with the source. The two paths complement each other: the first sees chunk
 * order, checksums and filter choice, the second sees colours. The pictures are computed from
 * their coordinates, so each run tests the same data.
 */
#include "documents/imageerror.h"
#include "documents/pngencoder.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QPainter>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using namespace kelvaro;

namespace {

std::uint32_t readU32(const char* p)
{
    // PNG stores numbers with the highest byte first: 00 00 01 02 reads as 258. The bytes are
    // taken as unsigned because a plain char of 0x80 or more may be negative and would spoil the
    // result.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// Walks the chunks, checking every CRC, and inflates the joined IDAT data with zlib, which
// checks the stream's Adler-32. Returns the chunk types in order; the filtered rows go to
// `inflated`. Any fault is reported through gtest.
std::vector<std::string> checkStructure(const QByteArray& png, std::vector<unsigned char>* inflated)
{
    std::vector<std::string> types;
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QByteArray idat;
    qsizetype pos = 8;
    // A chunk takes at least 12 bytes: four each for the length, the type and the CRC. The loop
    // needs that many before it may read a header.
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = readU32(png.constData() + pos);
        if (pos + 12 + qsizetype(length) > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            break;
        }
        const char* type = png.constData() + pos + 4;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from the type. The stored value follows the data directly.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), length + 4);
        EXPECT_EQ(crc, readU32(type + 4 + length)) << std::string(type, 4);
        types.emplace_back(type, 4);
        if (types.back() == "IDAT")
            idat.append(type + 4, length);
        pos += 12 + length;
    }
    // The chunks must fill the file exactly; a cut-off chunk or stray bytes at the end leave pos
    // short of the size.
    EXPECT_EQ(pos, png.size());

    z_stream z{};
    inflateInit(&z);
    std::vector<unsigned char> out(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(idat.data());
    z.avail_in = uInt(idat.size());
    int rc = Z_OK;
    inflated->clear();
    // Each round fills the 64 KiB buffer at most once and keeps just the part that was written.
    // The loop ends at the end of the stream or on an error; data that stops too early gives an
    // error code, so it cannot run forever.
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        inflated->insert(inflated->end(), out.data(), out.data() + (out.size() - z.avail_out));
    }
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "data after the end of the zlib stream";
    inflateEnd(&z);
    return types;
}

QImage decode(const QByteArray& png)
{
    return QImage::fromData(png, "png");
}

// Decoded pixels compared with the original's premultiplied pixels; the colour space tag the
// file carries does not count.
void expectSamePixels(const QImage& decoded, const QImage& original)
{
    ASSERT_FALSE(decoded.isNull());
    // Both sides are brought to one format, so the bytes can be compared whatever format the
    // decoder chose.
    QImage a = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage b = original.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    a.setColorSpace(QColorSpace());
    b.setColorSpace(QColorSpace());
    ASSERT_EQ(a.size(), b.size());
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4), 0)
            << "row " << y;
}

// Scrambles a number into one that looks random but depends on its input alone. Unsigned
// arithmetic wraps on overflow, so the result is well defined.
std::uint32_t mix(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    return v ^ (v >> 16);
}

// Flat bands, fine noise and a gradient, the mix a long screenshot has.
QImage opaqueScreenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgb;
            // Bands are 40 rows high and repeat every 120: rows 0 to 39 are flat, 40 to 79 noise,
            // 80 to 119 a gradient. The gradient divides by at least 1, so a picture one pixel
            // wide does not divide by zero.
            if ((y / 40) % 3 == 0)
                rgb = 0xf2f2f7;
            else if ((y / 40) % 3 == 1)
                rgb = mix(std::uint32_t(y * width + x)) & 0xffffff;
            else
                rgb = std::uint32_t(x * 255 / std::max(1, width - 1)) << 16 | std::uint32_t(y % 256) << 8 |
                      0x40;
            line[x] = 0xff000000u | rgb;
        }
    }
    return image;
}

// Every alpha from 0 to 255 with colours up to it, premultiplied as a capture holds them.
QImage translucent(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t h = mix(std::uint32_t(y * 7919 + x));
            // Alpha goes up by one from pixel to pixel and on across rows, so 256 pixels in a row
            // show every value. The 1x1 picture has just alpha 0.
            const std::uint32_t a = (x + y * width) % 256;
            // The remainder by a + 1 keeps a channel from exceeding its alpha, as premultiplied
            // pixels require: with alpha 3 it is 0 to 3.
            const auto channel = [&](int shift) { return a == 0 ? 0u : ((h >> shift) & 0xff) % (a + 1); };
            line[x] = a << 24 | channel(0) << 16 | channel(8) << 8 | channel(16);
        }
    }
    return image;
}

// Bands of eight rows, each made for one filter to win: columns repeated down (Up), rows of one
// colour (Sub), a gentle slope with grain (Average), an exact two-way ramp (Paeth). Straight
// alpha follows the same pattern when asked for.
QImage filterBands(int width, bool alpha)
{
    QImage image(width, 32, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        // The 32 rows make four bands of eight; row 19, for example, is row 3 of band 2.
        const int band = y / 8;
        const int row = y % 8;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c) {
                // Band 0 leaves y out of its hash, so its rows are equal; band 1 leaves x out, so
                // each row has one colour. The grain in band 2 runs from -12 to 12.
                int v = 0;
                if (band == 0)
                    v = int(mix(std::uint32_t(x * 4 + c)) & 0xff);
                else if (band == 1)
                    v = int(mix(std::uint32_t(1000 + y * 4 + c)) & 0xff);
                else if (band == 2)
                    v = 40 + 2 * x + 3 * row + 20 * c + int(mix(std::uint32_t((y * width + x) * 4 + c)) % 25) - 12;
                else
                    v = 3 * x + 2 * row + 10 * c;
                if (c == 3 && !alpha)
                    v = 255;
                // Channels 0, 1 and 2 go to shifts 16, 8 and 0 (red, green, blue), and channel 3
                // to 24 (alpha). Alpha is kept at 1 or more, because a fully transparent pixel
                // loses its colour when it is premultiplied for the comparison.
                pixel |= std::uint32_t(std::clamp(v, c == 3 ? 1 : 0, 255)) << (c == 3 ? 24 : 16 - 8 * c);
            }
            line[x] = pixel;
        }
    }
    return image;
}

} // namespace

TEST(PngEncoder, EveryFilterDecodesBack)
{
    // Narrow pictures are mostly a row's first pixels, whose left neighbour counts as zero.
    for (const int width : {1, 2, 5, 37}) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(width) + (alpha ? " with alpha" : " opaque"));
            const QImage image = filterBands(width, alpha);
            const QByteArray png = encodePng(image);
            std::vector<unsigned char> rows;
            checkStructure(png, &rows);
            // One filter byte and then the samples: a row 37 pixels wide takes 112 bytes when
            // opaque and 149 with alpha.
            const std::size_t stride = 1 + std::size_t(width) * (alpha ? 4 : 3);
            ASSERT_EQ(rows.size(), stride * 32);
            bool used[5] = {};
            for (std::size_t y = 0; y < 32; ++y) {
                // The inflated rows are still filtered, so each begins with its filter number. PNG
                // defines 0 to 4, and the value is used as an index on the next line, so a larger
                // one has to stop the test first.
                ASSERT_LE(rows[y * stride], 4);
                used[rows[y * stride]] = true;
            }
            // Wide enough for the grain to make Average the cheapest in its band.
            if (width >= 37) {
                // Filter 0, which stores a row unchanged, is allowed but not required.
                for (const int filter : {1, 2, 3, 4})
                    EXPECT_TRUE(used[filter]) << "filter " << filter << " never chosen";
            }
            expectSamePixels(decode(png), image);
        }
    }
}

TEST(PngEncoder, RoundTripsLosslessly)
{
    // The alpha flag follows the pixels and not the format: the opaque pictures are also in a
    // format with alpha, yet three samples per pixel are expected.
    struct Case {
        const char* name;
        QImage image;
        bool alpha;
    } cases[] = {
        {"1x1 opaque", opaqueScreenshot(1, 1), false},
        {"1x1 transparent", translucent(1, 1), true},
        {"odd size with alpha", translucent(37, 23), true},
        {"one column", translucent(1, 517), true},
        {"one row", opaqueScreenshot(4099, 1), false},
        // Tall enough for many strips on several threads.
        {"long screenshot", opaqueScreenshot(1171, 9001), false},
        {"long with alpha", translucent(641, 4003), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = encodePng(c.image);
        std::vector<unsigned char> inflated;
        const auto types = checkStructure(png, &inflated);
        // The least is IHDR, sRGB, one IDAT and IEND. Stopping here on fewer keeps types[1] below
        // within bounds.
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types[1], "sRGB");
        EXPECT_EQ(types.back(), "IEND");
        // One filter byte per row, then 3 or 4 samples per pixel.
        EXPECT_EQ(inflated.size(),
                  size_t(c.image.height()) * (1 + size_t(c.image.width()) * (c.alpha ? 4 : 3)));

        const QImage decoded = decode(png);
        EXPECT_EQ(decoded.hasAlphaChannel(), c.alpha);
        // Checked on its own because expectSamePixels removes the colour space before it compares.
        EXPECT_EQ(decoded.colorSpace(), QColorSpace(QColorSpace::SRgb));
        expectSamePixels(decoded, c.image);
    }
}

TEST(PngEncoder, EverySettingGivesTheSamePixels)
{
    const QImage image = opaqueScreenshot(700, 900);
    const QImage alpha = translucent(600, 500);
    for (int threads : {1, 2, 3, 8}) {
        for (int level : {1, 6, 9}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + " level " + std::to_string(level));
            // Thread count and level may change the file's bytes, so the decoded pixels are
            // compared and not the files.
            const PngEncoder encoder({threads, level});
            expectSamePixels(decode(encoder.encode(image)), image);
            expectSamePixels(decode(encoder.encode(alpha)), alpha);
        }
    }
}

TEST(PngEncoder, OtherFormatsAreWrittenAsTheirColours)
{
    // Thirteen pixels of three bytes make 39, and QImage pads each row to 40, so an encoder that
    // took rows as packed would shift the colours.
    QImage rgb888(13, 7, QImage::Format_RGB888);
    rgb888.fill(QColor(10, 200, 30));
    QImage straight(9, 9, QImage::Format_ARGB32);
    straight.fill(QColor(255, 0, 0, 64));
    QImage gray(8, 3, QImage::Format_Grayscale8);
    gray.fill(100);
    // The indexed picture is itself the reference, so colours lost in reducing it to a palette do
    // not count.
    QImage indexed = translucent(11, 5).convertToFormat(QImage::Format_Indexed8);
    for (const QImage& image : {rgb888, straight, gray, indexed})
        expectSamePixels(decode(encodePng(image)), image);
    // Straight alpha keeps its colour even where premultiplying would round it.
    EXPECT_EQ(decode(encodePng(straight)).convertToFormat(QImage::Format_ARGB32).pixel(4, 4),
              qRgba(255, 0, 0, 64));
}

TEST(PngEncoder, ConvertsOtherColourSpacesToSRGB)
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 40, 40));
    // This changes the tag and not the pixel values, so the same numbers now mean a different
    // colour. The expected picture therefore has to be converted to sRGB before comparing.
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage decoded = decode(encodePng(image));
    EXPECT_EQ(decoded.colorSpace(), QColorSpace(QColorSpace::SRgb));
    expectSamePixels(decoded, image.convertedToColorSpace(QColorSpace::SRgb));
}

TEST(PngEncoder, AnImageWithoutPixelsCannotBeEncoded)
{
    // A null image and one of zero width must end in the same error and not in an empty file.
    for (const QImage& image : {QImage(), QImage(0, 5, QImage::Format_ARGB32_Premultiplied)}) {
        try {
            encodePng(image);
            FAIL() << "no error";
        } catch (const ImageError& error) {
            EXPECT_EQ(error.kind(), ImageError::Kind::encode);
            EXPECT_EQ(error.description(), QStringLiteral("无法生成 PNG。"));
        }
    }
}
