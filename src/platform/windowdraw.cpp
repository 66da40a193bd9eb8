#include "platform/windowdraw.h"

#include "platform/screengrabber.h"
#include "platform/x11.h"

#include <xcb/shm.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace kelvaro {

namespace {

// Counts, for a window drawn directly, the events the server sent before its frame that the
// toolkit turns into exposes: up to the property change that follows the frame.
class CoveredExposes : public QAbstractNativeEventFilter {
public:
    static CoveredExposes& instance()
    {
        static CoveredExposes* watch = [] {
            auto* w = new CoveredExposes; // as long as the application's filters
            QCoreApplication::instance()->installNativeEventFilter(w);
            return w;
        }();
        return *watch;
    }

    // A frame was drawn; the marker property follows it.
    void drawn(xcb_window_t window) { ++windows_[window].markers; }

    bool take(xcb_window_t window)
    {
        const auto it = windows_.find(window);
        if (it == windows_.end() || it->second.exposes == 0)
            return false;
        --it->second.exposes;
        if (it->second.exposes == 0 && it->second.markers == 0)
            windows_.erase(it);
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || windows_.empty())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t window = 0;
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
            break;
        case XCB_EXPOSE: {
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            // The toolkit gathers a series into one expose at its last.
            if (expose->count == 0)
                window = expose->window;
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            const auto it = windows_.find(notify->window);
            if (it == windows_.end() || notify->atom != marker_ || it->second.markers == 0)
                return false;
            --it->second.markers;
            if (it->second.exposes == 0 && it->second.markers == 0)
                windows_.erase(it);
            return true;
        }
        default:
            return false;
        }
        const auto it = windows_.find(window);
        if (it != windows_.end() && it->second.markers > 0)
            ++it->second.exposes;
        return false;
    }

    xcb_atom_t marker(xcb_connection_t* c)
    {
        if (!marker_)
            marker_ = x11::atom(c, "_KELVARO_DRAWN");
        return marker_;
    }

private:
    struct State {
        int markers = 0; // frames whose marker has not come back yet
        int exposes = 0; // exposes the toolkit will deliver for events before the marker
    };
    std::map<xcb_window_t, State> windows_;
    xcb_atom_t marker_ = 0;
};

} // namespace

bool windowsDrawnDirectly()
{
    return x11::connection() != nullptr;
}

bool exposeCoveredByDirectFrame(quintptr window)
{
    return CoveredExposes::instance().take(xcb_window_t(window));
}

bool drawWindowDirectly(quintptr window, QSize pixels,
                        const std::function<void(QImage& strip, const QRect& rows)>& paint)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window || pixels.isEmpty())
        return false;
    const auto id = xcb_window_t(window);
    const auto geometry = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, id));
    if (!geometry || geometry->depth != 24)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN))
        return false;
    bool layout32 = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == 24)
            layout32 = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    if (!layout32)
        return false;
    // Strips of 1 MB at 3840 pixels; each request stays far below the server's limit.
    constexpr int kRows = 64;
    const int width = pixels.width();
    const int bpl = width * 4;
    const std::size_t stripBytes = std::size_t(bpl) * kRows;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    // Row y of the window-sized image is the strip's first; the rows outside the strip are
    // never touched (the painter is clipped to it).
    const auto paintStrip = [&](uchar* strip, int y, int rows) {
        const auto origin = reinterpret_cast<std::uintptr_t>(strip) - std::uintptr_t(y) * std::uintptr_t(bpl);
        QImage image(reinterpret_cast<uchar*>(origin), width, pixels.height(), bpl,
                     QImage::Format_ARGB32_Premultiplied);
        paint(image, QRect(0, y, width, rows));
    };
    // Through two of the grabber's shared-memory blocks, warm from the grab just before: the
    // server copies one strip into the window while the next is painted, and nothing goes
    // through the socket. A block is painted again once the server has answered a request
    // sent after its last strip.
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    std::vector<X11ScreenGrabber::SharedBlock> blocks =
        grabber ? grabber->takeSharedBlocks(stripBytes, 2) : std::vector<X11ScreenGrabber::SharedBlock>{};
    if (blocks.size() == 2) {
        std::vector<xcb_get_input_focus_cookie_t> read(blocks.size());
        std::vector<bool> pending(blocks.size(), false);
        const auto waitFor = [&](std::size_t b) {
            if (pending[b])
                std::free(xcb_get_input_focus_reply(c, read[b], nullptr));
            pending[b] = false;
        };
        for (int y = 0, i = 0; y < pixels.height(); y += kRows, ++i) {
            const int rows = std::min(kRows, pixels.height() - y);
            const std::size_t b = std::size_t(i) % blocks.size();
            waitFor(b);
            paintStrip(static_cast<uchar*>(blocks[b].address), y, rows);
            xcb_shm_put_image(c, id, gc, std::uint16_t(width), std::uint16_t(rows), 0, 0,
                              std::uint16_t(width), std::uint16_t(rows), 0, std::int16_t(y), 24,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, 0, blocks[b].segment, 0);
            read[b] = xcb_get_input_focus(c);
            pending[b] = true;
            xcb_flush(c);
        }
        for (std::size_t b = 0; b < blocks.size(); ++b)
            waitFor(b);
        grabber->giveSharedBlocks(blocks);
    } else {
        if (grabber)
            grabber->giveSharedBlocks(blocks);
        // Through the socket, from a block the heap reuses.
        std::vector<uchar> buffer(stripBytes);
        for (int y = 0; y < pixels.height(); y += kRows) {
            const int rows = std::min(kRows, pixels.height() - y);
            paintStrip(buffer.data(), y, rows);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc, std::uint16_t(width), std::uint16_t(rows), 0,
                          std::int16_t(y), 0, 24, std::uint32_t(std::size_t(bpl) * rows), buffer.data());
            xcb_flush(c);
        }
    }
    xcb_free_gc(c, gc);
    CoveredExposes& watch = CoveredExposes::instance();
    const xcb_atom_t marker = watch.marker(c);
    watch.drawn(id);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, marker, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(c);
    return true;
}

} // namespace kelvaro
