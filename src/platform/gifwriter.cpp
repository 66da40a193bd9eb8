#include "platform/gifwriter.h"

#include "platform/mediaerror.h"
#include "platform/parallel.h"

#include <cgif.h>
#include <libimagequant.h>

#include <QElapsedTimer>

#include <cstring>
#include <memory>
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

// Frames stay in their own format; libimagequant reads them a row at a time as straight RGBA.
void readRow(liq_color out[], int row, int width, void* info)
{
    const QImage& image = *static_cast<const QImage*>(info);
    const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    for (int x = 0; x < width; ++x) {
        const QRgb pixel = in[x];
        const int alpha = qAlpha(pixel);
        if (alpha == 255) {
            out[x] = {uchar(qRed(pixel)), uchar(qGreen(pixel)), uchar(qBlue(pixel)), 255};
        } else {
            const QRgb plain = qUnpremultiply(pixel);
            out[x] = {uchar(qRed(plain)), uchar(qGreen(plain)), uchar(qBlue(plain)), uchar(alpha)};
        }
    }
}

Liq<liq_image> liqImage(liq_attr* attr, const QImage& image)
{
    Liq<liq_image> result(liq_image_create_custom(attr, readRow, const_cast<QImage*>(&image), image.width(),
                                                  image.height(), 0));
    if (!result)
        throw MediaError("libimagequant cannot take the frame");
    return result;
}

int appendBytes(void* context, const uint8_t* data, const size_t count)
{
    static_cast<QByteArray*>(context)->append(reinterpret_cast<const char*>(data), qsizetype(count));
    return 0;
}

} // namespace

QByteArray encode(const std::vector<Frame>& frames, unsigned threads)
{
    Q_UNUSED(threads);
    if (frames.empty())
        throw MediaError("no frames");
    const int width = frames.front().image.width();
    const int height = frames.front().image.height();
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        throw MediaError("GIF frames must be 1 to 65535 pixels a side");
    // Premultiplied or opaque 32-bit pixels are read directly; others are converted once.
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

    QElapsedTimer timer;
    timer.start();
    Liq<liq_attr> attr(liq_attr_create());
    if (!attr)
        throw MediaError("libimagequant is not available");
    // One index is left free for cgif's "same as before" transparency.
    liq_set_max_colors(attr.get(), 255);
    liq_set_speed(attr.get(), 5);

    Liq<liq_histogram> histogram(liq_histogram_create(attr.get()));
    for (const QImage& image : images) {
        const auto item = liqImage(attr.get(), image);
        if (liq_histogram_add_image(histogram.get(), attr.get(), item.get()) != LIQ_OK)
            throw MediaError("libimagequant cannot read a frame");
    }
    qInfo("histogram %lld", timer.restart());
    liq_result* quantized = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &quantized) != LIQ_OK)
        throw MediaError("libimagequant cannot make a palette");
    Liq<liq_result> result(quantized);
    liq_set_dithering_level(result.get(), 0.5f);
    qInfo("quantize %lld", timer.restart());

    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<uint8_t> colours(3 * palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
        colours[3 * i] = palette->entries[i].r;
        colours[3 * i + 1] = palette->entries[i].g;
        colours[3 * i + 2] = palette->entries[i].b;
    }

    std::vector<std::vector<uint8_t>> indices(images.size(),
                                              std::vector<uint8_t>(std::size_t(width) * height));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto item = liqImage(attr.get(), images[i]);
        if (liq_write_remapped_image(result.get(), item.get(), indices[i].data(), indices[i].size()) !=
            LIQ_OK)
            throw MediaError("libimagequant cannot map a frame");
    }
    qInfo("remap %lld", timer.restart());

    QByteArray out;
    CGIF_Config config{};
    config.pGlobalPalette = colours.data();
    config.attrFlags = CGIF_ATTR_IS_ANIMATED;
    config.width = uint16_t(width);
    config.height = uint16_t(height);
    config.numGlobalPaletteEntries = uint16_t(palette->count);
    config.numLoops = CGIF_INFINITE_LOOP;
    config.pWriteFn = appendBytes;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif)
        throw MediaError("cgif cannot start a GIF");
    for (std::size_t i = 0; i < images.size(); ++i) {
        CGIF_FrameConfig frame{};
        frame.pImageData = indices[i].data();
        frame.genFlags = CGIF_FRAME_GEN_USE_TRANSPARENCY | CGIF_FRAME_GEN_USE_DIFF_WINDOW;
        frame.delay = uint16_t(std::clamp(frames[i].delay, 0, 65535));
        if (cgif_addframe(gif, &frame) != CGIF_OK) {
            cgif_close(gif);
            throw MediaError("cgif cannot add a frame");
        }
    }
    if (cgif_close(gif) != CGIF_OK)
        throw MediaError("cgif cannot finish the GIF");
    qInfo("cgif %lld", timer.restart());
    return out;
}

} // namespace kelvaro::gifwriter
