#include "platform/gifwriter.h"

#include "platform/mediaerror.h"
#include "platform/parallel.h"

#include <cgif.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace kelvaro::gifwriter {

namespace {

struct LiqDelete {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <class T> using Liq = std::unique_ptr<T, LiqDelete>;

// How often each colour occurs, counted from the first frame in full and from each later
// frame where it differs from the one before: an animation's unchanged areas need not be read
// again, and its first frame stands for them by showing in every frame.
class ColourCounts {
public:
    ColourCounts() : keys_(1 << 16, 0), counts_(1 << 16, 0) {}

    void add(QRgb colour, std::uint32_t count)
    {
        // Past a million colours (video-like content) close colours share one entry.
        std::uint32_t key = (colour & 0xFFFFFF) | 0x1000000;
        if (used_ >= maxColours)
            key &= 0x1FEFEFE;
        for (std::size_t i = slot(key);; i = (i + 1) & (keys_.size() - 1)) {
            if (keys_[i] == key) {
                counts_[i] =
                    std::uint32_t(std::min<std::uint64_t>(std::uint64_t(counts_[i]) + count, UINT32_MAX));
                return;
            }
            if (keys_[i] == 0) {
                keys_[i] = key;
                counts_[i] = count;
                if (++used_ * 2 > keys_.size())
                    grow();
                return;
            }
        }
    }

    void addAll(const ColourCounts& other)
    {
        for (std::size_t i = 0; i < other.keys_.size(); ++i) {
            if (other.keys_[i])
                add(other.keys_[i], other.counts_[i]);
        }
    }

    std::vector<liq_histogram_entry> entries() const
    {
        std::vector<liq_histogram_entry> out;
        out.reserve(used_);
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i])
                out.push_back({{uchar(qRed(keys_[i])), uchar(qGreen(keys_[i])), uchar(qBlue(keys_[i])), 255},
                               counts_[i]});
        }
        return out;
    }

private:
    static constexpr std::size_t maxColours = 1 << 20;

    std::size_t slot(std::uint32_t key) const { return (key * 2654435761u) >> (32 - bits_); }

    void grow()
    {
        std::vector<std::uint32_t> keys(keys_.size() * 2, 0);
        std::vector<std::uint32_t> counts(keys.size(), 0);
        keys.swap(keys_);
        counts.swap(counts_);
        ++bits_;
        used_ = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i])
                add(keys[i], counts[i]);
        }
    }

    std::vector<std::uint32_t> keys_;
    std::vector<std::uint32_t> counts_;
    std::size_t used_ = 0;
    int bits_ = 16;
};

// Counts the pixels of `image` (those that differ from `before`, when given) in runs of one colour.
void countColours(ColourCounts& counts, const QImage& image, const QImage* before, std::uint32_t weight)
{
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* old = before ? reinterpret_cast<const QRgb*>(before->constScanLine(y)) : nullptr;
        if (old && std::memcmp(row, old, std::size_t(width) * 4) == 0)
            continue;
        for (int x = 0; x < width;) {
            if (old && row[x] == old[x]) {
                ++x;
                continue;
            }
            const QRgb colour = row[x];
            int end = x + 1;
            while (end < width && row[end] == colour && !(old && old[end] == colour))
                ++end;
            counts.add(colour,
                       std::uint32_t(std::min<std::uint64_t>(std::uint64_t(end - x) * weight, UINT32_MAX)));
            x = end;
        }
    }
}

// Maps pixels to the nearest palette colour. Colours the palette holds closely, the flat areas
// and text of a screen, are mapped as they are; the others, gradients and photos, get a light
// ordered (Bayer) dither against banding. The dither depends on the position only, so a pixel
// that does not change between frames keeps its index and cgif can leave it out. Nearest
// colours are cached per cell of 4×4×4 levels.
class PaletteMapper {
public:
    explicit PaletteMapper(const std::vector<std::array<int, 3>>& palette)
        : palette_(palette), cache_(std::size_t(1) << 18, unknown)
    {
    }

    void map(const QImage& image, std::uint8_t* out)
    {
        static constexpr int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                            {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                            {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                            {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
        const int width = image.width();
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            std::uint8_t* indices = out + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x) {
                const QRgb p = row[x];
                const std::uint16_t plain = lookup(qRed(p), qGreen(p), qBlue(p));
                if (plain & close) {
                    indices[x] = std::uint8_t(plain);
                    continue;
                }
                // Offsets of a few levels: enough to break up bands, too little to be seen.
                const int offset = ((bayer[y & 7][x & 7] * 2 - 63) * amplitude) / 64;
                indices[x] = std::uint8_t(lookup(std::clamp(qRed(p) + offset, 0, 255),
                                                 std::clamp(qGreen(p) + offset, 0, 255),
                                                 std::clamp(qBlue(p) + offset, 0, 255)));
            }
        }
    }

private:
    static constexpr std::uint16_t unknown = 0xFFFF;
    static constexpr std::uint16_t close = 0x100;
    // About 6 levels per channel. Measured on a screen recording against FFmpeg's palette
    // filters: dithering only beyond this keeps text and flat areas crisp and the file small.
    static constexpr int closeLimit = 3 * 6 * 6;
    static constexpr int amplitude = 5;

    std::uint16_t lookup(int r, int g, int b)
    {
        std::uint16_t& entry =
            cache_[std::size_t(r >> 2) << 12 | std::size_t(g >> 2) << 6 | std::size_t(b >> 2)];
        if (entry == unknown)
            entry = nearest((r & ~3) + 2, (g & ~3) + 2, (b & ~3) + 2);
        return entry;
    }

    // The nearest colour's index, marked `close` when it is within `closeLimit` of the cell's
    // centre.
    std::uint16_t nearest(int r, int g, int b) const
    {
        int best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const int dr = palette_[i][0] - r, dg = palette_[i][1] - g, db = palette_[i][2] - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = int(i);
            }
        }
        return std::uint16_t(best | (bestDistance <= closeLimit ? close : 0));
    }

    const std::vector<std::array<int, 3>>& palette_;
    std::vector<std::uint16_t> cache_;
};

int appendBytes(void* context, const uint8_t* data, const size_t count)
{
    static_cast<QByteArray*>(context)->append(reinterpret_cast<const char*>(data), qsizetype(count));
    return 0;
}

} // namespace

QByteArray encode(const std::vector<Frame>& frames, unsigned threads, const Cancellation& cancellation)
{
    if (frames.empty())
        throw MediaError("no frames");
    const int width = frames.front().image.width();
    const int height = frames.front().image.height();
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        throw MediaError("GIF frames must be 1 to 65535 pixels a side");
    // Opaque or premultiplied 32-bit pixels are read as they are (over black); others are
    // converted once.
    std::vector<QImage> images;
    images.reserve(frames.size());
    for (const Frame& frame : frames) {
        if (frame.image.size() != QSize(width, height))
            throw MediaError("GIF frames differ in size");
        const QImage::Format format = frame.image.format();
        images.push_back(format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32
                             ? frame.image
                             : frame.image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    threads = std::max(1u, threads);
    const auto count = images.size();

    // Colours, counted by up to `threads` threads over runs of frames, then merged.
    std::vector<ColourCounts> partial(std::min<std::size_t>(threads, count));
    std::atomic<std::size_t> nextPart{0};
    parallel::runOnThreads(unsigned(partial.size()), [&] {
        const std::size_t part = nextPart++;
        if (part >= partial.size())
            return;
        const std::size_t from = count * part / partial.size();
        const std::size_t to = count * (part + 1) / partial.size();
        for (std::size_t i = from; i < to; ++i) {
            cancellation.check();
            countColours(partial[part], images[i], i ? &images[i - 1] : nullptr,
                         i ? 1 : std::uint32_t(count));
        }
    });
    for (std::size_t part = 1; part < partial.size(); ++part)
        partial.front().addAll(partial[part]);
    const std::vector<liq_histogram_entry> entries = partial.front().entries();
    partial.clear();

    Liq<liq_attr> attr(liq_attr_create());
    if (!attr)
        throw MediaError("libimagequant is not available");
    // One index is left free for cgif's "same as before" transparency.
    liq_set_max_colors(attr.get(), 255);
    // Asked now and then while the palette is made: 0 ends it early.
    liq_attr_set_progress_callback(
        attr.get(),
        [](float, void* context) { return static_cast<const Cancellation*>(context)->requested() ? 0 : 1; },
        const_cast<Cancellation*>(&cancellation));
    Liq<liq_histogram> histogram(liq_histogram_create(attr.get()));
    if (!histogram || liq_histogram_add_colors(histogram.get(), attr.get(), entries.data(),
                                               int(entries.size()), 0) != LIQ_OK)
        throw MediaError("libimagequant cannot take the colours");
    liq_result* quantized = nullptr;
    const liq_error quantization = liq_histogram_quantize(histogram.get(), attr.get(), &quantized);
    cancellation.check();
    if (quantization != LIQ_OK)
        throw MediaError("libimagequant cannot make a palette");
    Liq<liq_result> result(quantized);
    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<std::array<int, 3>> colours;
    std::vector<uint8_t> table;
    for (unsigned i = 0; i < palette->count && i < 255; ++i) {
        colours.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
        table.insert(table.end(), {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    }

    QByteArray out;
    CGIF_Config config{};
    config.pGlobalPalette = table.data();
    config.attrFlags = CGIF_ATTR_IS_ANIMATED;
    config.width = uint16_t(width);
    config.height = uint16_t(height);
    config.numGlobalPaletteEntries = uint16_t(colours.size());
    config.numLoops = CGIF_INFINITE_LOOP;
    config.pWriteFn = appendBytes;
    config.pContext = &out;
    std::unique_ptr<CGIF, int (*)(CGIF*)> gif(cgif_newgif(&config), cgif_close);
    if (!gif)
        throw MediaError("cgif cannot start a GIF");

    // Frames are mapped by every thread; one of them also hands the mapped frames to cgif in
    // order as they become ready, mapping more itself while it waits. The index buffers stay
    // until the GIF is closed: cgif compares each frame with the ones before.
    std::vector<std::vector<uint8_t>> indices(count);
    std::vector<bool> ready(count, false);
    bool mappingFailed = false;
    std::mutex mutex;
    std::condition_variable mapped;
    std::atomic<std::size_t> nextFrame{0};
    std::atomic<bool> writerTaken{false};
    parallel::runOnThreads(unsigned(std::min<std::size_t>(threads, count)), [&] {
        PaletteMapper mapper(colours);
        const auto mapFrame = [&](std::size_t i) {
            try {
                // Inside the try: a claimed frame that is never mapped must still wake the writer.
                cancellation.check();
                indices[i].resize(std::size_t(width) * std::size_t(height));
                mapper.map(images[i], indices[i].data());
            } catch (...) {
                const std::lock_guard lock(mutex);
                mappingFailed = true;
                mapped.notify_all();
                throw;
            }
            const std::lock_guard lock(mutex);
            ready[i] = true;
            mapped.notify_all();
        };
        if (writerTaken.exchange(true)) {
            for (std::size_t i = nextFrame++; i < count; i = nextFrame++)
                mapFrame(i);
            return;
        }
        for (std::size_t write = 0; write < count; ++write) {
            cancellation.check();
            for (;;) {
                {
                    const std::lock_guard lock(mutex);
                    if (mappingFailed)
                        return; // the mapping thread's exception is rethrown
                    if (ready[write])
                        break;
                }
                if (const std::size_t i = nextFrame++; i < count) {
                    mapFrame(i);
                    continue;
                }
                std::unique_lock lock(mutex);
                mapped.wait(lock, [&] { return mappingFailed || ready[write]; });
            }
            CGIF_FrameConfig frame{};
            frame.pImageData = indices[write].data();
            frame.genFlags = CGIF_FRAME_GEN_USE_TRANSPARENCY | CGIF_FRAME_GEN_USE_DIFF_WINDOW;
            frame.delay = uint16_t(std::clamp(frames[write].delay, 0, 65535));
            if (cgif_addframe(gif.get(), &frame) != CGIF_OK)
                throw MediaError("cgif cannot add a frame");
            cancellation.step();
        }
    });
    if (cgif_close(gif.release()) != CGIF_OK)
        throw MediaError("cgif cannot finish the GIF");
    return out;
}

} // namespace kelvaro::gifwriter
