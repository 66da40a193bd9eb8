/*
 * Turns a QImage into PNG bytes. The image is brought to sRGB in a 32-bit format and cut into
 * strips of rows, which threads claim from an atomic counter. Each strip is packed, filtered and
 * deflated from the source pixels alone, so strips can finish in any order. Afterwards they are
 * joined in image order into one zlib stream, with their checksums combined, and wrapped in PNG
 * chunks. The threads share one read-only layout, and each writes only to the strips it claimed.
 */
#include "documents/pngencoder.h"

#include "documents/imageerror.h"
#include "platform/parallel.h"

#include <QColorSpace>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace kelvaro {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// deflate's window: the most of the previous strip that can help the next one.
constexpr std::size_t kWindow = 32768;
// Below this much row data one strip on the calling thread is faster than starting a thread.
constexpr std::size_t kMinThreadedBytes = 1 << 20;
// Strips are claimed one by one, so several per thread keep the threads evenly busy.
constexpr std::size_t kStripBytes = 1 << 20;
// A chunk's length field is 31 bits.
constexpr std::size_t kMaxChunk = 0x7fffffff;

// These are PNG's filter type bytes, and filterRow also uses them as indexes into its cost and
// result arrays, so they must not be renumbered.
enum Filter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// straight = round(premultiplied * 255 / alpha), exact, so premultiplying again gives back the
// original pixel.
const std::array<std::uint8_t, 256 * 256>& unpremultiplyTable()
{
    // Built once on first use; other strip threads wait for that and then only read. The row for
    // alpha 0 stays zero, so a fully transparent pixel is written as black.
    static const auto table = [] {
        std::array<std::uint8_t, 256 * 256> t{};
        // Adding a / 2 rounds to nearest: a = 128 and c = 64 give (16320 + 64) / 128 = 128, and
        // premultiplying that gives 64.25, which rounds back to 64.
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c <= a; ++c)
                t[a * 256 + c] = static_cast<std::uint8_t>((c * 255 + a / 2) / a);
        return t;
    }();
    return table;
}

// What the strip threads know about the source. The image must hold 32-bit pixels with alpha in
// the top byte, since packRow reads whole words.
struct Layout {
    const QImage* image = nullptr;
    int width = 0;
    int height = 0;
    int channels = 3;
    bool premultiplied = false;
    std::size_t rowBytes = 0; // without the filter byte
};

// One row of the image as PNG samples: R G B or R G B A.
void packRow(const Layout& layout, int y, std::uint8_t* out)
{
    const auto* src = reinterpret_cast<const std::uint32_t*>(layout.image->constScanLine(y));
    const int w = layout.width;
    if (layout.channels == 3) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = src[x];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
            out += 3;
        }
        return;
    }
    if (!layout.premultiplied) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = src[x];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
            out[3] = static_cast<std::uint8_t>(p >> 24);
            out += 4;
        }
        return;
    }
    const std::uint8_t* table = unpremultiplyTable().data();
    for (int x = 0; x < w; ++x) {
        const std::uint32_t p = src[x];
        const std::uint32_t a = p >> 24;
        const std::uint8_t r = static_cast<std::uint8_t>(p >> 16);
        const std::uint8_t g = static_cast<std::uint8_t>(p >> 8);
        const std::uint8_t b = static_cast<std::uint8_t>(p);
        if (a == 255) {
            out[0] = r;
            out[1] = g;
            out[2] = b;
        } else {
            // Premultiplied channels never exceed alpha; clamp in case a producer broke that.
            const std::uint8_t* row = table + a * 256;
            out[0] = row[std::min<std::uint32_t>(r, a)];
            out[1] = row[std::min<std::uint32_t>(g, a)];
            out[2] = row[std::min<std::uint32_t>(b, a)];
        }
        out[3] = static_cast<std::uint8_t>(a);
        out += 4;
    }
}

// Residues wrap modulo 256, so a byte is weighed by its signed distance from zero: 255 means -1
// and costs 1, while 128 costs the most, 128.
inline std::uint32_t cost(std::uint8_t v)
{
    return static_cast<std::uint32_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
}

struct FilterCosts {
    std::uint32_t sub = 0;
    std::uint32_t up = 0;
    std::uint32_t average = 0;
    std::uint32_t paeth = 0;
};

struct FilterOutputs {
    std::uint8_t* sub;
    std::uint8_t* up;
    std::uint8_t* average;
    std::uint8_t* paeth;
};

// Sub, Up, Average and Paeth residues of bytes [bpp, n) of a row with their sums of absolute
// values. Every input is an unfiltered row, so nothing depends on an earlier result: written
// without branches and in fixed blocks, the loop vectorises (AVX2 where the processor has it).
__attribute__((target_clones("avx2", "default"))) FilterCosts
residues(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev, std::size_t n,
         std::size_t bpp, std::uint8_t* __restrict subOut, std::uint8_t* __restrict upOut,
         std::uint8_t* __restrict averageOut, std::uint8_t* __restrict paethOut)
{
    FilterCosts costs;
    const auto one = [&](std::size_t i) {
        const int x = cur[i];
        const int a = cur[i - bpp];
        const int b = prev[i];
        const int c = prev[i - bpp];
        // Paeth's estimate is a + b - c; these are its distances to a, b and c. For a = 100, b =
        // 110, c = 100 they are 10, 0 and 10, so b is predicted. Ties must go to a, then b,
        // because decoders resolve them that way.
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        const auto s = static_cast<std::uint8_t>(x - a);
        const auto u = static_cast<std::uint8_t>(x - b);
        const auto v = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        const auto p = static_cast<std::uint8_t>(x - predicted);
        subOut[i] = s;
        upOut[i] = u;
        averageOut[i] = v;
        paethOut[i] = p;
        costs.sub += cost(s);
        costs.up += cost(u);
        costs.average += cost(v);
        costs.paeth += cost(p);
    };
    constexpr std::size_t block = 32;
    std::size_t i = bpp;
    for (; i + block <= n; i += block)
        for (std::size_t k = 0; k < block; ++k)
            one(i + k);
    for (; i < n; ++i)
        one(i);
    return costs;
}

// Filters one row into out (filter byte first). Sub and Up win on flat interface areas and
// text, Average and Paeth on photos and gradients; the smallest sum of absolute residues wins.
// scratch holds 3 * n bytes.
void filterRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp, std::uint8_t* out,
               std::uint8_t* scratch)
{
    const FilterOutputs outs{scratch, out + 1, scratch + n, scratch + 2 * n};
    FilterCosts costs;
    for (int i = 0; i < bpp; ++i) {
        // Left of the first pixel counts as zero: Sub keeps the byte, Average halves the byte
        // above, Paeth predicts from above.
        outs.sub[i] = cur[i];
        outs.up[i] = outs.paeth[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
        outs.average[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
        costs.sub += cost(outs.sub[i]);
        costs.up += cost(outs.up[i]);
        costs.average += cost(outs.average[i]);
    }
    // Both filters predict the first pixel from above, so their costs are equal so far; this must
    // come before the rest is added.
    costs.paeth = costs.up;
    if (n > static_cast<std::size_t>(bpp)) {
        const FilterCosts rest = residues(cur, prev, n, static_cast<std::size_t>(bpp), outs.sub, outs.up,
                                          outs.average, outs.paeth);
        costs.sub += rest.sub;
        costs.up += rest.up;
        costs.average += rest.average;
        costs.paeth += rest.paeth;
    }
    // Up wins ties: its residues are already in place.
    const std::uint32_t candidates[] = {0, costs.sub, costs.up, costs.average, costs.paeth};
    std::uint8_t best = up;
    // The choice depends only on the two rows, so a row filtered again for a dictionary yields the
    // same bytes as in its own strip.
    for (const std::uint8_t f : {sub, average, paeth})
        if (candidates[f] < candidates[best])
            best = f;
    out[0] = best;
    const std::uint8_t* chosen[] = {nullptr, outs.sub, nullptr, outs.average, outs.paeth};
    if (best != up)
        std::memcpy(out + 1, chosen[best], n);
}

int zlibHeaderLevelBits(int level)
{
    if (level <= 1)
        return 0;
    if (level <= 5)
        return 1;
    if (level == 6)
        return 2;
    return 3;
}

struct Strip {
    int firstRow = 0;
    int endRow = 0;
    QByteArray deflated; // resized without zero-filling, unlike a vector

    // Starts at Adler-32's initial value so that adler32_combine can join the strips' sums;
    // inputBytes, the filtered length, is the other value that needs.
    std::uint32_t adler = 1;
    std::size_t inputBytes = 0;
};

// Deflates strips one after another, reusing its buffers but starting a new zlib state for each.
// An instance serves one thread, and the layout it refers to must outlive it.
class StripDeflater {
public:
    StripDeflater(const Layout& layout, int level) : m_layout(layout), m_level(level)
    {
        const std::size_t n = layout.rowBytes;
        m_rows[0].resize(n);
        m_rows[1].resize(n);
        m_scratch.resize(3 * n);
        // Holds at least 64 KiB of filtered rows plus one more row, so even a very wide row fits.
        // For 1920 RGB pixels a filtered row is 5761 bytes and the block 71297, which takes 12
        // rows.
        m_block.resize(std::max<std::size_t>(n + 1, 1 << 16) + n + 1);
    }

    void run(Strip& strip, bool last)
    {
        z_stream z{};
        // Negative window bits select raw deflate with a 32 KiB window and no header or checksum;
        // a header per strip would break the joined stream.
        if (deflateInit2(&z, m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        struct Guard {
            z_stream* z;
            ~Guard() { deflateEnd(z); }
        } guard{&z};

        const std::size_t filtered = m_layout.rowBytes + 1;
        // Rows just above the strip, filtered again, become its dictionary so the strip can refer
        // back into them as if it had been deflated in one piece with its predecessor.
        const int dictRows =
            strip.firstRow == 0
                ? 0
                : static_cast<int>(std::min<std::size_t>((kWindow + filtered - 1) / filtered,
                                                         static_cast<std::size_t>(strip.firstRow)));
        // For 5761-byte filtered rows, (32768 + 5760) / 5761 gives 6 dictionary rows, 34566 bytes,
        // enough to fill the window. Work starts that many rows early.
        int y = strip.firstRow - dictRows;
        std::uint8_t* prev = m_rows[0].data();
        std::uint8_t* cur = m_rows[1].data();
        // Filtering needs the unfiltered row above. The image's first row has none, and PNG counts
        // it as zeros.
        if (y > 0)
            packRow(m_layout, y - 1, prev);
        else
            std::memset(prev, 0, m_layout.rowBytes);

        if (dictRows > 0) {
            Bytes dict(static_cast<std::size_t>(dictRows) * filtered);
            for (int i = 0; i < dictRows; ++i, ++y) {
                packRow(m_layout, y, cur);
                filterRow(cur, prev, m_layout.rowBytes, m_layout.channels, dict.data() + i * filtered,
                          m_scratch.data());
                // The current row becomes the previous one without copying; after the loop y is
                // firstRow and prev holds the row above it.
                std::swap(prev, cur);
            }
            // Only the tail nearest the strip is kept, here the last 32768 of 34566 bytes. It
            // equals what a decoder has in its window at this point, so references into it
            // resolve.
            const std::size_t keep = std::min(dict.size(), kWindow);
            if (deflateSetDictionary(&z, dict.data() + dict.size() - keep, static_cast<uInt>(keep)) != Z_OK)
                throw std::bad_alloc();
        }

        strip.deflated.clear();
        strip.deflated.reserve(static_cast<qsizetype>(
            static_cast<std::size_t>(strip.endRow - strip.firstRow) * filtered / 4 + 65536));
        std::size_t used = 0;
        for (; y < strip.endRow; ++y) {
            packRow(m_layout, y, cur);
            filterRow(cur, prev, m_layout.rowBytes, m_layout.channels, m_block.data() + used,
                      m_scratch.data());
            std::swap(prev, cur);
            used += filtered;
            const bool end = y + 1 == strip.endRow;
            // The block is handed over when another row would not fit or the strip ends. The
            // checksum is taken over the filtered bytes before compression, as zlib defines it.
            if (used + filtered > m_block.size() || end) {
                strip.adler = adler32(strip.adler, m_block.data(), static_cast<uInt>(used));
                strip.inputBytes += used;
                // A sync flush ends the strip on a byte boundary without a final block, so the
                // next strip's bytes can follow directly. Z_FINISH in an earlier strip would make
                // decoders stop there.
                feed(z, strip.deflated, m_block.data(), used,
                     end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
                used = 0;
            }
        }
    }

private:
    // Pushes `size` bytes through deflate and appends the output to `out`, growing it as needed.
    // With Z_NO_FLUSH zlib may hold data back until a later call.
    static void feed(z_stream& z, QByteArray& out, std::uint8_t* data, std::size_t size, int flush)
    {
        z.next_in = data;
        z.avail_in = static_cast<uInt>(size);
        for (;;) {
            if (out.capacity() - out.size() < 4096)
                out.reserve(out.capacity() * 2 + 65536);
            const qsizetype before = out.size();
            const qsizetype room = out.capacity() - before;
            out.resize(out.capacity());
            z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            z.avail_out = static_cast<uInt>(std::min<qsizetype>(room, std::numeric_limits<uInt>::max()));
            const int rc = deflate(&z, flush);
            out.resize(before + (room - static_cast<qsizetype>(z.avail_out)));
            if (rc == Z_STREAM_ERROR)
                throw std::bad_alloc();
            // Finishing can take several rounds and is complete only at Z_STREAM_END. For the
            // other modes a full output buffer may mean that more is pending, so the loop runs
            // until some room is left over.
            if (flush == Z_FINISH) {
                if (rc == Z_STREAM_END)
                    return;
            } else if (z.avail_in == 0 && z.avail_out != 0) {
                return;
            }
        }
    }

    const Layout& m_layout;
    int m_level;
    Bytes m_rows[2];
    Bytes m_scratch;
    Bytes m_block;
};

void appendU32(QByteArray& out, std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

// Appends one chunk; `parts` are concatenated into its data.
void appendChunk(QByteArray& out, const char* type,
                 std::initializer_list<std::pair<const void*, std::size_t>> parts)
{
    std::size_t length = 0;
    for (const auto& part : parts)
        length += part.second;
    appendU32(out, static_cast<std::uint32_t>(length));
    out.append(type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    for (const auto& part : parts) {
        // For a null pointer crc32 returns its start value, which would discard the sum so far, so
        // empty parts are skipped.
        if (part.second == 0)
            continue;
        out.append(static_cast<const char*>(part.first), static_cast<qsizetype>(part.second));
        crc = crc32(crc, static_cast<const Bytef*>(part.first), static_cast<uInt>(part.second));
    }
    appendU32(out, static_cast<std::uint32_t>(crc));
}

// ANDs each row together and tests it once: the top byte stays 0xff only if every alpha is 255,
// and a single alpha of 0x80 pulls it lower. Stops at the first row that is not opaque.
bool everyPixelOpaque(const QImage& image)
{
    const std::size_t width = static_cast<std::size_t>(image.width());
    constexpr std::size_t block = 16; // a fixed trip count lets the compiler vectorise
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint32_t all = 0xff000000u;
        std::size_t x = 0;
        for (; x + block <= width; x += block)
            for (std::size_t k = 0; k < block; ++k)
                all &= row[x + k];
        for (; x < width; ++x)
            all &= row[x];
        if (all < 0xff000000u)
            return false;
    }
    return true;
}

// Returns an image packRow can read, or a null one when conversion fails. An image without a
// colour space is taken as sRGB. Colour conversion comes first because it may change the format
// that the switch checks.
QImage preparedSource(const QImage& image)
{
    QImage source = image;
    const QColorSpace space = source.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        source = source.convertedToColorSpace(QColorSpace::SRgb);
    switch (source.format()) {
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
        return source;
    default:
        return source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                               : QImage::Format_RGB32);
    }
}

QByteArray encodeOrThrow(const QImage& image, const PngEncoder::Settings& settings)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw ImageError(ImageError::Kind::encode);
    const QImage source = preparedSource(image);
    if (source.isNull())
        throw ImageError(ImageError::Kind::encode);

    Layout layout;
    layout.image = &source;
    layout.width = source.width();
    layout.height = source.height();
    const bool opaque = source.format() == QImage::Format_RGB32 || everyPixelOpaque(source);
    layout.channels = opaque ? 3 : 4;
    layout.premultiplied = source.format() == QImage::Format_ARGB32_Premultiplied;
    layout.rowBytes = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.channels);

    const int level = std::clamp(settings.level, 1, 9);
    const std::size_t filtered = layout.rowBytes + 1;
    const std::size_t total = filtered * static_cast<std::size_t>(layout.height);
    const int threads = total < kMinThreadedBytes ? 1 : std::clamp(settings.threads, 1, 16);
    // A strip's deflated bytes go into one IDAT chunk, so a strip must stay well below its limit.
    const std::size_t stripBytes = threads == 1 ? std::min(total, kMaxChunk / 2) : kStripBytes;
    // At least one row, even if it exceeds the strip size. For 1920 x 1080 RGB, 1048576 / 5761
    // gives 182 rows, so there are six strips, the last with 170 rows.
    const int rowsPerStrip = static_cast<int>(std::max<std::size_t>(1, stripBytes / filtered));

    std::vector<Strip> strips;
    for (int y = 0; y < layout.height; y += rowsPerStrip)
        strips.push_back({y, std::min(layout.height, y + rowsPerStrip), {}, 1, 0});

    // Each thread keeps one deflater's buffers for all the strips it claims.
    std::atomic<std::size_t> next{0};
    // The code below reads the strips without locking and the layout points at a local image, so
    // both rely on this call returning only when the work is done.
    parallel::runOnThreads(static_cast<unsigned>(std::min<std::size_t>(threads, strips.size())), [&] {
        try {
            StripDeflater deflater(layout, level);
            for (std::size_t i = next++; i < strips.size(); i = next++)
                deflater.run(strips[i], i + 1 == strips.size());
        } catch (...) {
            // Moves the counter past the end so that the other threads claim no further strips,
            // then passes the error on.
            next = strips.size();
            throw;
        }
    });

    std::size_t deflatedSize = 0;
    for (const Strip& s : strips)
        deflatedSize += static_cast<std::size_t>(s.deflated.size());

    QByteArray out;
    // The 12 bytes per strip are the length, type and CRC around its IDAT data.
    out.reserve(static_cast<qsizetype>(deflatedSize + 128 + strips.size() * 12));
    out.append(reinterpret_cast<const char*>(kSignature), 8);

    std::uint8_t header[13];
    const auto putU32 = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
    };
    putU32(header, static_cast<std::uint32_t>(layout.width));
    putU32(header + 4, static_cast<std::uint32_t>(layout.height));
    header[8] = 8;                            // bits per sample
    header[9] = opaque ? 2 : 6;               // truecolour, with alpha when needed
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filtering, no interlace
    appendChunk(out, "IHDR", {{header, sizeof header}});
    const std::uint8_t perceptual = 0;
    appendChunk(out, "sRGB", {{&perceptual, 1}});

    // zlib stream = header, the strips' raw deflate data, the Adler-32 of all filtered rows.
    const int flevel = zlibHeaderLevelBits(level);
    std::uint8_t zheader[2] = {0x78, static_cast<std::uint8_t>(flevel << 6)};
    // zlib requires the two header bytes, read as one big-endian number, to be a multiple of 31.
    // At level 4 they start as 30720 + 64 = 30784, remainder 1, so 30 is added and the second byte
    // becomes 94. The outer % 31 adds nothing when the remainder is already 0.
    zheader[1] = static_cast<std::uint8_t>(zheader[1] + (31 - ((zheader[0] * 256 + zheader[1]) % 31)) % 31);
    uLong adler = 1;
    // Must follow image order, since Adler-32 depends on the order of the bytes.
    for (const Strip& s : strips)
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.inputBytes));
    std::uint8_t trailer[4];
    putU32(trailer, static_cast<std::uint32_t>(adler));
    // Decoders join the data of consecutive IDAT chunks, so the zlib header goes before the first
    // strip and the checksum after the last; a single strip carries both.
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == strips.size();
        appendChunk(out, "IDAT",
                    {{zheader, first ? 2u : 0u},
                     {strips[i].deflated.constData(), static_cast<std::size_t>(strips[i].deflated.size())},
                     {trailer, last ? 4u : 0u}});
    }
    appendChunk(out, "IEND", {});
    return out;
}

} // namespace

// ImageError passes unchanged and other standard exceptions become one, including the bad_alloc
// that StripDeflater throws when zlib reports an error.
QByteArray PngEncoder::encode(const QImage& image) const
{
    try {
        return encodeOrThrow(image, m_settings);
    } catch (const ImageError&) {
        throw;
    } catch (const std::exception&) {
        // Out of memory for rows, strips or the output.
        throw ImageError(ImageError::Kind::encode);
    }
}

QByteArray encodePng(const QImage& image)
{
    return PngEncoder().encode(image);
}

} // namespace kelvaro
