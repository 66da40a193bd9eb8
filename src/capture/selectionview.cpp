#include "capture/selectionview.h"

#include "capture/captureplacement.h"
#include "capture/capturesurface.h"
#include "capture/overlaystyle.h"
#include "kit/keyglyphs.h"
#include "kit/palette.h"
#include "platform/numeric.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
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
const QColor kAccent = Qt::white;
constexpr int kTitleLength = 38;

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

Rect spanned(Point a, Point b)
{
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

// The first `count` user-perceived characters: never cut inside a surrogate pair, an emoji
// sequence or a letter with its combining marks.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int n = 0; n < count; ++n) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

// Rounded half away from zero, kept within int range.
int roundedPixels(double v)
{
    return clampToInt(std::round(v), -1000000000, 1000000000);
}

} // namespace

SelectionView::SelectionView(QScreen* screen, std::optional<Backdrop> backdrop,
                             std::optional<std::vector<SelectableWindow>> candidates,
                             std::optional<QString> prompt, Resolve resolve, std::optional<Point> pointer,
                             QWidget* parent)
    : QWidget(parent), display_(screen), candidates_(std::move(candidates)), prompt_(std::move(prompt)),
      backdrop_(std::move(backdrop)), resolve_(std::move(resolve))
{
    const QRect g = screen ? screen->geometry() : QRect();
    origin_ = Point(g.x(), g.y());
    setGeometry(0, 0, g.width(), g.height());
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setAccessibleName(QStringLiteral("截图十字线"));
    if (pointer && Rect::fromQt(g).contains(*pointer)) {
        const Point local = *pointer - origin_;
        if (area().contains(local))
            updatePointer(local);
    }
}

SelectionView::~SelectionView() = default;

Rect SelectionView::area() const
{
    if (backdrop_)
        return backdrop_->frame.standardized();
    return Rect(0, 0, width(), height());
}

Point SelectionView::clampToArea(Point p) const
{
    const Rect a = area();
    return Point(clampFinite(p.x, a.minX(), a.maxX()), clampFinite(p.y, a.minY(), a.maxY()));
}

void SelectionView::invalidate(const Rect& r)
{
    if (!r.isNull() && !r.isEmpty())
        update(r.toQt().toAlignedRect());
}

Rect SelectionView::selectionPillFrame() const
{
    const auto h = hole();
    if (h && !h->isEmpty())
        return sizePillFrame().insetBy(-1, -1);
    return pillFrame(displayKeyText(promptText()), promptAnchor(), true).insetBy(-1, -1);
}

void SelectionView::setCurrentRect(std::optional<Rect> rect)
{
    const std::optional<Rect> before = hole();
    const Rect pillBefore = selectionPillFrame();
    currentRect_ = rect;
    const std::optional<Rect> after = hole();
    // Only the band around each edge changes besides what lies between the old edges and the
    // new ones: the outline and corner ticks straddle the edge (4 points either side hold them
    // with their antialiasing), and inside both holes the picture shows undimmed all the same.
    QRegion dirty;
    QRect unchanged;
    bool first = true;
    for (const std::optional<Rect>& h : {before, after}) {
        if (!h || h->isEmpty()) {
            unchanged = QRect();
            first = false;
            continue;
        }
        dirty += h->insetBy(-4, -4).toQt().toAlignedRect();
        const Rect inner = h->insetBy(4, 4);
        const QRect whole =
            inner.isNull() || inner.isEmpty()
                ? QRect()
                : QRect(QPoint(int(std::ceil(inner.minX())), int(std::ceil(inner.minY()))),
                        QPoint(int(std::floor(inner.maxX())) - 1, int(std::floor(inner.maxY())) - 1));
        unchanged = first ? whole : unchanged.intersected(whole);
        first = false;
    }
    dirty -= QRegion(unchanged);
    if (!dirty.isEmpty())
        update(dirty);
    invalidate(pillBefore);
    invalidate(selectionPillFrame());
}

void SelectionView::setFrozen(bool frozen)
{
    frozen_ = frozen;
    updateColorPreview();
}

void SelectionView::updatePointer(std::optional<Point> point)
{
    if (frozen_)
        return;
    moveGuides(point);
    if (!candidates_)
        return;
    if (point) {
        const Point q = *point + origin_;
        for (const SelectableWindow& w : *candidates_) {
            if (w.frame.contains(q)) {
                if (hovered_ && hovered_->windowId == w.windowId)
                    return;
                hovered_ = w;
                update();
                return;
            }
        }
    }
    if (hovered_) {
        hovered_.reset();
        update();
    }
}

void SelectionView::moveGuides(std::optional<Point> point)
{
    if (point == guidePoint_)
        return;
    const double w = width();
    const double h = height();
    for (const auto& g : {guidePoint_, point}) {
        if (!g)
            continue;
        invalidate(Rect(g->x - 2, 0, 4, h));
        invalidate(Rect(0, g->y - 2, w, 4));
    }
    guidePoint_ = point;
    updateColorPreview();
}

void SelectionView::setColorFormat(ScreenPixelColor::Format format)
{
    if (format == colorFormat_)
        return;
    colorFormat_ = format;
    updateColorPreview();
}

void SelectionView::updateColorPreview()
{
    std::optional<ColorBadge> badge;
    if (!frozen_ && !dragStart_ && guidePoint_ && backdrop_ && !backdrop_->image.isNull() &&
        backdrop_->frame.contains(*guidePoint_)) {
        const Point g = *guidePoint_;
        const Point pixel = ScreenPixelColor::pixel(g, backdrop_->frame, backdrop_->image);
        if (const auto color = ScreenPixelColor::read(backdrop_->image, pixel)) {
            const QString text = color->value(colorFormat_);
            const Size size(std::ceil(overlaystyle::colorBadgeFont().metrics.horizontalAdvance(text)) + 33,
                            26);
            const Rect frame =
                CapturePlacement::besidePointer(g, size, 14, Rect(0, 0, width(), height()).insetBy(8, 8));
            badge = ColorBadge{text, frame, *color};
        }
    }
    const std::optional<ColorBadge> old = colorBadge_;
    colorBadge_ = badge;
    if (old && badge && old->frame == badge->frame && old->label == badge->label)
        return;
    if (old)
        invalidate(old->frame.insetBy(-1, -1));
    if (badge)
        invalidate(badge->frame.insetBy(-1, -1));
    const QString oldText = old ? old->label : QString();
    const QString newText = badge ? badge->label : QString();
    if (oldText != newText)
        setAccessibleDescription(newText);
}

std::optional<Rect> SelectionView::hole() const
{
    if (candidates_ && hovered_) {
        const Rect r =
            hovered_->frame.offsetBy(-origin_.x, -origin_.y).intersected(Rect(0, 0, width(), height()));
        if (r.isNull())
            return std::nullopt;
        return r;
    }
    return currentRect_;
}

QString SelectionView::promptText() const
{
    const auto h = hole();
    if (h && !h->isEmpty())
        return {};
    QString text =
        prompt_ ? *prompt_
                : (candidates_ ? QStringLiteral("将鼠标移到窗口后点击") : QStringLiteral("拖动框选范围"));
    if (!colorSamplingUnavailable())
        text += QStringLiteral("   ·   ⇧ 切换色值   ·   ⌘C 复制色值");
    text += QStringLiteral("   ·   Esc 取消");
    return text;
}

QString SelectionView::sizeText() const
{
    const auto h = hole();
    if (!h || h->isEmpty())
        return {};
    if (candidates_ && hovered_)
        return firstCharacters(hovered_->title(), kTitleLength);
    double sx = display_ ? display_->devicePixelRatio() : 1;
    double sy = sx;
    if (backdrop_ && backdrop_->frame.width() > 0 && backdrop_->frame.height() > 0) {
        sx = backdrop_->image.width() / backdrop_->frame.width();
        sy = backdrop_->image.height() / backdrop_->frame.height();
    }
    return QStringLiteral("%1 × %2").arg(roundedPixels(h->width() * sx)).arg(roundedPixels(h->height() * sy));
}

Rect SelectionView::pillFrame(const QString& text, Point anchor, bool centred) const
{
    const QFontMetricsF& metrics = overlaystyle::pillFont().metrics;
    const double pw = metrics.horizontalAdvance(text) + 24;
    const double ph = metrics.height() + 12;
    const double wantedX = centred ? anchor.x - pw / 2 : anchor.x;
    const double W = width();
    const double H = height();
    const double x = std::min(std::max(W - pw - 8, 8.0), std::max(wantedX, 8.0));
    const double y = std::min(std::max(H - ph - 10, 10.0), std::max(anchor.y, 10.0));
    return Rect(x, y, pw, ph);
}

Rect SelectionView::sizePillFrame() const
{
    const auto h = hole();
    if (!h || h->isEmpty())
        return Rect::null();
    return pillFrame(sizeText(), Point(h->minX(), h->maxY() + 10), false);
}

Point SelectionView::promptAnchor() const
{
    const QRectF screenFrame = display_ ? QRectF(display_->geometry()) : QRectF(rect());
    const QRectF visible = display_ ? QRectF(display_->availableGeometry()) : screenFrame;
    return Point(visible.center().x() - screenFrame.left(),
                 std::max(0.0, visible.top() - screenFrame.top()) + 12);
}

void SelectionView::drawPill(QPainter& p, const QString& text, Point anchor, bool centred) const
{
    const Rect frame = pillFrame(text, anchor, centred);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Palette::chromeColor(), 0.94));
    p.drawRoundedRect(frame.toQt(), 8, 8);
    p.setFont(overlaystyle::pillFont().font);
    p.setPen(Palette::textColor());
    p.drawText(QRectF(frame.minX() + 12, frame.minY() + 6, frame.width() - 24, frame.height() - 12),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void SelectionView::paintBackground(QPainter& p, const QRect& dirty, const std::optional<Rect>& hole) const
{
    const Rect d = Rect::fromQt(dirty);
    const bool hasHole = hole && !hole->isEmpty();
    if (backdrop_ && !backdrop_->image.isNull()) {
        const Rect frame = backdrop_->frame.standardized();
        if (!frame.contains(d))
            p.fillRect(dirty, Qt::black);
        const Rect target = d.intersected(frame);
        if (target.isNull() || target.isEmpty())
            return;
        const double sx = backdrop_->image.width() / frame.width();
        const double sy = backdrop_->image.height() / frame.height();
        auto source = [&](const Rect& t) {
            return QRectF((t.minX() - frame.minX()) * sx, (t.minY() - frame.minY()) * sy, t.width() * sx,
                          t.height() * sy);
        };
        const Rect inside = hasHole ? target.intersected(*hole) : Rect::null();
        if (paintPixels(p, target, inside))
            return;
        // Dimmed as it is painted: a dimmed copy of the picture would be a second screenful of
        // fresh memory to fill before the first frame, and repaints are small.
        p.drawImage(target.toQt(), backdrop_->image, source(target));
        const QColor dim = withAlpha(Palette::dimColor(), kDimAlpha);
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
        p.drawImage(in, backdrop_->image, source(inside));
        return;
    }
    // No picture: black under the dimming, as an opaque window cannot show the screen.
    p.fillRect(dirty, Qt::black);
    const QColor dim = withAlpha(Palette::dimColor(), kDimAlpha);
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

bool SelectionView::paintPixels(QPainter& p, const Rect& target, const Rect& inside) const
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
    const QImage& picture = backdrop_->image;
    const Rect frame = backdrop_->frame.standardized();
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
    const QRgb dim = qPremultiply(withAlpha(Palette::dimColor(), kDimAlpha).rgba());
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

void SelectionView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const std::optional<Rect> h = hole();
    for (const QRect& r : event->region())
        paintBackground(p, r, h);

    p.setRenderHint(QPainter::Antialiasing);
    const Rect a = area();
    if (guidePoint_) {
        // Each line only as far as the repaint reaches, plus its pen and antialiasing: the
        // pixels there come out the same, and a frame painted in strips does not stroke the
        // whole screen's length for every strip.
        const QRectF reach = QRectF(event->region().boundingRect()).adjusted(-4, -4, 4, 4);
        const Point g = *guidePoint_;
        QPainterPath cross;
        if (g.y >= reach.top() && g.y <= reach.bottom()) {
            cross.moveTo(std::max(a.minX(), reach.left()), g.y);
            cross.lineTo(std::min(a.maxX(), reach.right()), g.y);
        }
        if (g.x >= reach.left() && g.x <= reach.right()) {
            cross.moveTo(g.x, std::max(a.minY(), reach.top()));
            cross.lineTo(g.x, std::min(a.maxY(), reach.bottom()));
        }
        p.strokePath(cross, QPen(QColor(0, 0, 0, qRound(0.82 * 255)), 3));
        p.strokePath(cross, QPen(kAccent, 1.3));
    }

    if (!h || h->isEmpty()) {
        drawPill(p, displayKeyText(promptText()), promptAnchor(), true);
    } else {
        const Rect r = *h;
        p.setBrush(Qt::NoBrush);
        const QRectF outline = r.insetBy(0.55, 0.55).isNull() ? r.toQt() : r.insetBy(0.55, 0.55).toQt();
        p.setPen(QPen(Palette::cropOutline(), 2.5));
        p.drawRect(outline);
        p.setPen(QPen(kAccent, 1));
        p.drawRect(outline);

        const double l = std::min(std::min(r.width(), r.height()) / 3, 10.0);
        QPainterPath ticks;
        auto corner = [&](Point a1, Point c, Point b1) {
            ticks.moveTo(a1.toQt());
            ticks.lineTo(c.toQt());
            ticks.lineTo(b1.toQt());
        };
        corner({r.minX() + l, r.minY()}, {r.minX(), r.minY()}, {r.minX(), r.minY() + l});
        corner({r.maxX() - l, r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.minY() + l});
        corner({r.maxX() - l, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.maxY() - l});
        corner({r.minX() + l, r.maxY()}, {r.minX(), r.maxY()}, {r.minX(), r.maxY() - l});
        p.strokePath(ticks, QPen(kAccent, 2.6));

        drawPill(p, sizeText(), Point(r.minX(), r.maxY() + 10), false);
    }

    if (colorBadge_) {
        const Rect f = colorBadge_->frame;
        p.setBrush(Palette::capsuleColor());
        p.setPen(QPen(withAlpha(Palette::capsuleRim(), 0.75), 1));
        p.drawRoundedRect(f.toQt(), 9, 9);
        p.setBrush(colorBadge_->swatch.color());
        p.setPen(QPen(withAlpha(Palette::capsuleInk(), 0.25), 1));
        p.drawRoundedRect(QRectF(f.minX() + 8, f.midY() - 6, 12, 12), 3, 3);
        const QFontMetricsF& metrics = overlaystyle::colorBadgeFont().metrics;
        p.setFont(overlaystyle::colorBadgeFont().font);
        p.setPen(Palette::capsuleInk());
        p.drawText(QPointF(f.minX() + 25, f.midY() - metrics.height() / 2 + metrics.ascent()),
                   colorBadge_->label);
    }
}

void SelectionView::mouseMoveEvent(QMouseEvent* event)
{
    const Point p = Point::fromQt(event->position());
    if (dragStart_) {
        if (frozen_)
            return;
        const Point c = clampToArea(p);
        moveGuides(c);
        setCurrentRect(spanned(*dragStart_, c));
        return;
    }
    updatePointer(area().contains(p) ? std::optional<Point>(p) : std::nullopt);
}

void SelectionView::enterEvent(QEnterEvent* event)
{
    const Point p = Point::fromQt(event->position());
    updatePointer(area().contains(p) ? std::optional<Point>(p) : std::nullopt);
}

void SelectionView::leaveEvent(QEvent*)
{
    if (!dragStart_)
        updatePointer(std::nullopt);
}

void SelectionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (resolve_)
            resolve_(CaptureSelectionResult::cancelled());
        return;
    }
    if (event->button() != Qt::LeftButton || frozen_)
        return;
    if (auto* surface = qobject_cast<CaptureSurface*>(window()))
        surface->takeKeyboard();
    const Point p = Point::fromQt(event->position());
    if (!area().contains(p))
        return;
    updatePointer(p);
    if (!candidates_) {
        dragStart_ = p;
        currentRect_.reset();
        updateColorPreview();
        update();
    } else if (hovered_ && resolve_) {
        resolve_(CaptureSelectionResult::windowResult(
            display_, *hovered_,
            backdrop_ ? CaptureBackdrop{display_, backdrop_->image, backdrop_->frame} : CaptureBackdrop{}));
    }
}

void SelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || frozen_ || !dragStart_)
        return;
    const Point p = clampToArea(Point::fromQt(event->position()));
    moveGuides(area().contains(p) ? std::optional<Point>(p) : std::nullopt);
    const Point start = *dragStart_;
    dragStart_.reset();
    const Rect r = spanned(start, p);
    if (r.width() >= 4 && r.height() >= 4) {
        currentRect_ = r;
        update();
        if (resolve_)
            resolve_(CaptureSelectionResult::region(display_, r));
    } else {
        currentRect_.reset();
        update();
        updateColorPreview();
    }
}

} // namespace kelvaro
