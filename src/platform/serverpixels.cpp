/*
 * Turns the server's raw pixels into ARGB32 premultiplied images. rootFormat() and formatOf()
 * combine the server's pixel layout for a depth with a visual's colour masks; plainGrab() fetches
 * the bytes, checks their length and passes them to toImage(), which wraps the buffer, converts it
 * or throws. Ownership is the thing to watch: from the call of toImage() on, the buffer belongs to
 * the cleanup function, on success and failure alike.
 */
#include "platform/serverpixels.h"

#include "platform/parallel.h"
#include "platform/x11.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvaro::screengrab {
namespace {

const xcb_visualtype_t* visualOf(const xcb_screen_t* screen, xcb_visualid_t id)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == id)
                return v.data;
        }
    }
    return nullptr;
}

// Sets the padding byte of 24-bit pixels to opaque; on large images in a few threads, since on
// a 4K screen this pass costs about as much as the server's copy.
void makeOpaque(std::uint32_t* p, std::size_t n)
{
    constexpr std::size_t kPerThread = 1u << 20;
    // One part per 2^20 pixels, four at most: 1920x1080 (2073600 pixels) stays in one part,
    // 2560x1440 (3686400) makes three of 1228800.
    const std::size_t parts = std::min<std::size_t>(4, std::max<std::size_t>(1, n / kPerThread));
    const std::size_t chunk = (n + parts - 1) / parts;
    parallel::forEachIndex(parts, unsigned(parts), [&](std::size_t k) {
        const std::size_t begin = k * chunk;
        copyOpaque(p + begin, p + begin, std::min(chunk, n - begin));
    });
}

// xcb allocates replies with malloc, so the image's cleanup has to use free.
void freeReply(void* reply)
{
    std::free(reply);
}

} // namespace

ScreenGrabError unsupportedFormat()
{
    return ScreenGrabError(QStringLiteral("不支持这个显示器的像素格式。"));
}

ScreenGrabError serverRefused()
{
    return ScreenGrabError(QStringLiteral("X 服务器没有交出屏幕画面，请稍后重试。"));
}

Layout layoutFor(xcb_connection_t* c, std::uint8_t depth)
{
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return {it.data->bits_per_pixel, it.data->scanline_pad};
    }
    return {};
}

int bytesPerLine(const Layout& l, int width)
{
    const qint64 bits = qint64(width) * l.bitsPerPixel;
    // Rounds up to whole pads, so the pad must not be zero: 101 pixels of 16 bits are 1616 bits,
    // padded to 32 they become 1632, or 204 bytes.
    const qint64 padded = (bits + l.scanlinePad - 1) / l.scanlinePad * l.scanlinePad;
    return int(padded / 8);
}

namespace {

PixelFormat formatWith(xcb_connection_t* c, std::uint8_t depth, const xcb_visualtype_t* v)
{
    PixelFormat f;
    f.depth = depth;
    f.layout = layoutFor(c, f.depth);
    // Without a visual, or at a depth not listed here, standardMasks keeps its default of true;
    // toImage() still turns down depths it has no format for.
    if (v) {
        if (f.depth == 24 || f.depth == 32)
            f.standardMasks = v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
        else if (f.depth == 30)
            f.standardMasks = v->red_mask == 0x3ff00000 && v->green_mask == 0xffc00 && v->blue_mask == 0x3ff;
        else if (f.depth == 16)
            f.standardMasks = v->red_mask == 0xf800 && v->green_mask == 0x7e0 && v->blue_mask == 0x1f;
    }
    return f;
}

} // namespace

PixelFormat rootFormat(xcb_connection_t* c, const xcb_screen_t* screen)
{
    if (!screen)
        throw serverRefused();
    return formatWith(c, screen->root_depth, visualOf(screen, screen->root_visual));
}

PixelFormat formatOf(xcb_connection_t* c, std::uint8_t depth, xcb_visualid_t visual)
{
    const xcb_visualtype_t* v = nullptr;
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem && !v; xcb_screen_next(&s))
        v = visualOf(s.data, visual);
    return formatWith(c, depth, v);
}

void copyOpaque(std::uint32_t* to, const std::uint32_t* from, std::size_t n)
{
    typedef std::uint32_t Vec __attribute__((vector_size(16)));
    const Vec alpha = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    std::size_t i = 0;
    // memcpy keeps the loads valid for pointers not aligned to 16 bytes. With n = 10, two rounds
    // do eight pixels and the loop below the last two.
    for (; i + 4 <= n; i += 4) {
        Vec v;
        std::memcpy(&v, from + i, sizeof v);
        v |= alpha;
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        to[i] = from[i] | 0xff000000u;
}

QImage toImage(xcb_connection_t* c, uchar* data, QSize size, int bpl, const PixelFormat& f,
               QImageCleanupFunction cleanup, void* cleanupInfo)
{
    const bool serverLittle = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const bool orderMatches = serverLittle == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    auto release = [&] { cleanup(cleanupInfo); };
    // Masks and byte order are tested before a pixel is touched; the buffer is released before the
    // throw, as the caller has already given it up.
    if (!orderMatches || !f.standardMasks) {
        release();
        throw unsupportedFormat();
    }
    const int bpp = f.layout.bitsPerPixel;
    if (bpp == 32 && (f.depth == 24 || f.depth == 32)) {
        // Depth 32 carries alpha of its own and is left as it is; at depth 24 the top byte is
        // padding that may hold anything, and read as alpha it could make pixels transparent.
        if (f.depth == 24) {
            // 32-bit pixels with 32-bit padding are contiguous across rows.
            makeOpaque(reinterpret_cast<std::uint32_t*>(data),
                       std::size_t(bpl / 4) * std::size_t(size.height()));
        }
        return QImage(data, size.width(), size.height(), bpl, QImage::Format_ARGB32_Premultiplied, cleanup,
                      cleanupInfo);
    }
    QImage::Format source = QImage::Format_Invalid;
    if (bpp == 32 && f.depth == 30)
        source = QImage::Format_RGB30;
    else if (bpp == 16 && f.depth == 16)
        source = QImage::Format_RGB16;
    if (source == QImage::Format_Invalid) {
        release();
        throw unsupportedFormat();
    }
    // The wrapper has no cleanup of its own and the conversion to another format makes a deep
    // copy, so the buffer can go right after.
    QImage converted = QImage(data, size.width(), size.height(), bpl, source)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    release();
    return converted;
}

QImage plainGrab(xcb_connection_t* c, xcb_drawable_t drawable, const QRect& r, const PixelFormat& f)
{
    auto reply = x11::reply(c, xcb_get_image_reply,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(r.x()),
                                          std::int16_t(r.y()), std::uint16_t(r.width()),
                                          std::uint16_t(r.height()), ~0u));
    if (!reply)
        throw serverRefused();
    const int bpl = bytesPerLine(f.layout, r.width());
    if (qint64(xcb_get_image_data_length(reply.get())) < qint64(bpl) * r.height())
        throw serverRefused();
    uchar* data = xcb_get_image_data(reply.get());
    // data points into the reply, so release() hands the whole reply to the image, whose cleanup
    // frees it.
    return toImage(c, data, r.size(), bpl, f, &freeReply, reply.release());
}

} // namespace kelvaro::screengrab
