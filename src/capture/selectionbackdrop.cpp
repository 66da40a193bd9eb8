#include "capture/selectionbackdrop.h"

#include "capture/overlaystyle.h"
#include "kit/palette.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvaro {
namespace {

constexpr double kDimAlpha = 0.48;

QColor dimColour()
{
    QColor c = Palette::dimColor();
    c.setAlphaF(float(kDimAlpha));
    return c;
}

} // namespace

void SelectionBackdrop::paint(QPainter& p, const QRect& dirty, const std::optional<Rect>& hole) const
{
    const Rect d = Rect::fromQt(dirty);
    const bool hasHole = hole && !hole->isEmpty();
    if (picture_ && !picture_->isNull()) {
        const Rect frame = frame_.standardized();
        if (!frame.contains(d))
            p.fillRect(dirty, Qt::black);
        const Rect target = d.intersected(frame);
        if (target.isNull() || target.isEmpty())
            return;
        const double sx = picture_->width() / frame.width();
        const double sy = picture_->height() / frame.height();
        auto source = [&](const Rect& t) {
            return QRectF((t.minX() - frame.minX()) * sx, (t.minY() - frame.minY()) * sy, t.width() * sx,
                          t.height() * sy);
        };
        const Rect inside = hasHole ? target.intersected(*hole) : Rect::null();
        if (paintPixels(p, target, inside))
            return;
        // Dimmed as it is painted: a dimmed copy of the picture would be a second screenful of
        // fresh memory to fill before the first frame, and repaints are small.
        p.drawImage(target.toQt(), *picture_, source(target));
        const QColor dim = dimColour();
        if (inside.isNull() || inside.isEmpty()) {
            p.fillRect(target.toQt(), dim);
            return;
        }
        const QRectF in = inside.toQt();
        const QTransform t = p.transform();
        const bool wholePixels = t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) &&
                                 t.dy() == std::round(t.dy()) && in == QRectF(in.toRect());
        if (wholePixels) {
            // A hole on whole pixels: only what lies around it is dimmed.
            for (const QRect& part : QRegion(target.toQt().toAlignedRect()) - QRegion(in.toRect()))
                p.fillRect(part, dim);
            return;
        }
        p.fillRect(target.toQt(), dim);
        p.fillRect(in, Qt::black);
        p.drawImage(in, *picture_, source(inside));
        return;
    }
    // No picture: black under the dimming, as an opaque window cannot show the screen.
    p.fillRect(dirty, Qt::black);
    const QColor dim = dimColour();
    if (!hasHole) {
        p.fillRect(dirty, dim);
        return;
    }
    const Rect h = *hole;
    const Rect parts[] = {
        Rect(d.minX(), d.minY(), d.width(), std::max(0.0, h.minY() - d.minY())),
        Rect(d.minX(), h.maxY(), d.width(), std::max(0.0, d.maxY() - h.maxY())),
        Rect(d.minX(), h.minY(), std::max(0.0, h.minX() - d.minX()), h.height()),
        Rect(h.maxX(), h.minY(), std::max(0.0, d.maxX() - h.maxX()), h.height()),
    };
    for (const Rect& part : parts) {
        const Rect r = part.intersected(d);
        if (!r.isNull() && !r.isEmpty())
            p.fillRect(r.toQt(), dim);
    }
}

bool SelectionBackdrop::paintPixels(QPainter& p, const Rect& target, const Rect& inside) const
{
    // Only where the painter writes straight into an image whose pixels map one to one onto
    // the picture's, with nothing but the paint's own region clipping it.
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || p.hasClipping() || p.opacity() != 1 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return false;
    const QImage& picture = *picture_;
    const Rect frame = frame_.standardized();
    const double scale = picture.width() / frame.width();
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != scale || t.m22() != scale ||
        picture.height() / frame.height() != scale)
        return false;
    // Whole device pixels, or nothing: the painter would antialias a fractional edge.
    const auto pixels = [&](const Rect& r, const QTransform& m, QRect& out) {
        const QRectF mapped = m.mapRect(r.toQt());
        out = mapped.toRect();
        return QRectF(out) == mapped;
    };
    const QTransform toPicture =
        QTransform::fromTranslate(-frame.minX(), -frame.minY()) * QTransform::fromScale(scale, scale);
    QRect to;
    QRect from;
    QRect hole;
    const bool holeInside = !inside.isNull() && !inside.isEmpty();
    if (!pixels(target, t, to) || !pixels(target, toPicture, from) || to.size() != from.size() ||
        !image->rect().contains(to) || !picture.rect().contains(from) ||
        (holeInside && !pixels(inside, t, hole)))
        return false;
    if (to.isEmpty())
        return true;
    const QRgb dim = qPremultiply(dimColour().rgba());
    // The painter has detached the image it paints on: its pixels are written here directly.
    auto* bits = const_cast<uchar*>(image->constBits());
    const qsizetype bpl = image->bytesPerLine();
    const int dx = from.x() - to.x();
    const int dy = from.y() - to.y();
    const auto paintRow = [&](int y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * bpl);
        const auto* source = reinterpret_cast<const QRgb*>(picture.constScanLine(y + dy)) + dx;
        const auto dimmed = [&](int x0, int x1) {
            if (x1 > x0)
                overlaystyle::paintDimmedPicture(row + x0, source + x0, std::size_t(x1 - x0), dim);
        };
        if (!holeInside || y < hole.top() || y > hole.bottom()) {
            dimmed(to.left(), to.right() + 1);
            return;
        }
        dimmed(to.left(), hole.left());
        overlaystyle::paintPicture(row + hole.left(), source + hole.left(), std::size_t(hole.width()));
        dimmed(hole.right() + 1, to.right() + 1);
    };
    // Bands of rows, claimed one by one; a whole screen's shared with the application's thread
    // pool, as the painter spreads a large blit and fill. A helper that starts late finds none
    // left, so the paint only ever waits for bands a helper is painting.
    constexpr int kBandRows = 64;
    struct Bands {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        int count = 0;
        std::function<void(int)> paint;
        std::mutex mutex;
        std::condition_variable finished;
        void run()
        {
            for (int band = next++; band < count; band = next++) {
                paint(band);
                if (++done == count) {
                    const std::lock_guard lock(mutex);
                    finished.notify_all();
                }
            }
        }
    };
    const auto bands = std::make_shared<Bands>();
    bands->count = (to.height() + kBandRows - 1) / kBandRows;
    bands->paint = [&](int band) {
        const int first = to.top() + band * kBandRows;
        for (int y = first; y < std::min(first + kBandRows, to.bottom() + 1); ++y)
            paintRow(y);
    };
    if (qint64(to.width()) * to.height() >= (qint64(1) << 21)) {
        for (int helper = 0; helper < 3; ++helper)
            QThreadPool::globalInstance()->start([bands] { bands->run(); });
    }
    bands->run();
    std::unique_lock lock(bands->mutex);
    bands->finished.wait(lock, [&] { return bands->done == bands->count; });
    return true;
}

} // namespace kelvaro
