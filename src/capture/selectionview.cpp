/*
 * Runs the selection overlay on one screen, from pointer events to the reported outcome. Events
 * move the crosshair and set either the window under the pointer or the dragged rectangle; hole()
 * turns whichever applies into the undimmed part, and the pills, their repaint areas and
 * paintEvent work from it. A change of state asks Qt to repaint what it affects, so a new drawing
 * step needs a matching invalidation. Window frames and the constructor's pointer are in global
 * points, which differ from view points by origin_. Outcomes leave through resolve_, which may be
 * empty.
 */
#include "capture/selectionview.h"

#include "capture/captureplacement.h"
#include "capture/capturesurface.h"
#include "capture/overlaystyle.h"
#include "capture/selectionbackdrop.h"
#include "capture/selectionmarks.h"
#include "kit/keyglyphs.h"
#include "platform/numeric.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

namespace kelvaro {
namespace {

constexpr int kTitleLength = 38;

// The corners may come in any order, so a drag can run in any direction: (50, 40) and (20, 100)
// give x 20, y 40, width 30, height 60.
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
        // The finder answers -1 once the text has run out, so a text shorter than `count` comes
        // back whole.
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
    // Without a screen the view is empty at (0, 0). Origin and size must be set before the pointer
    // is handled below, because area() falls back to the widget's size.
    const QRect g = screen ? screen->geometry() : QRect();
    origin_ = Point(g.x(), g.y());
    setGeometry(0, 0, g.width(), g.height());
    // Qt does not clear the widget before paintEvent, which therefore has to fill the whole
    // repainted region itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events must arrive with no button held, or crosshair and hover would stand still until
    // a press.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setAccessibleName(QStringLiteral("截图十字线"));
    if (pointer && Rect::fromQt(g).contains(*pointer)) {
        // On a screen whose corner is at (1440, 0), a global pointer at (1500, 200) becomes (60,
        // 200). The second test is needed because the backdrop's frame need not cover the whole
        // screen.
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

// Holds a drag that has left the area at its edge: with an area 800 points wide from 0, x 900
// becomes 800.
Point SelectionView::clampToArea(Point p) const
{
    const Rect a = area();
    return Point(clampFinite(p.x, a.minX(), a.maxX()), clampFinite(p.y, a.minY(), a.maxY()));
}

void SelectionView::invalidate(const Rect& r)
{
    // toAlignedRect rounds outwards, so points only partly covered are repainted too: 10.4 to 20.2
    // becomes 10 to 21.
    if (!r.isNull() && !r.isEmpty())
        update(r.toQt().toAlignedRect());
}

Rect SelectionView::selectionPillFrame() const
{
    // The choice of pill, its text and its anchor must stay the same as in paintEvent, or a pill
    // would be drawn outside the area that was invalidated for it.
    const auto h = hole();
    if (h && !h->isEmpty())
        return sizePillFrame().insetBy(-1, -1);
    return pillFrame(displayKeyText(promptText()), promptAnchor(), true).insetBy(-1, -1);
}

void SelectionView::setCurrentRect(std::optional<Rect> rect)
{
    // Both are derived from currentRect_, so they have to be read before it is replaced.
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
            // With one hole missing, the other's whole interior changes between dimmed and
            // undimmed, so nothing may be left out of the repaint. Clearing `first` makes a hole
            // that follows intersect with this empty rectangle instead of replacing it.
            unchanged = QRect();
            first = false;
            continue;
        }
        dirty += h->insetBy(-4, -4).toQt().toAlignedRect();
        const Rect inner = h->insetBy(4, 4);
        // Rounded inwards, so that only points wholly inside are skipped; the extra -1 is there
        // because QRect's second corner is inclusive. An interior from 104.5 to 295.5 gives 105 to
        // 294.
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
    // The pill follows the hole and changes width with its text, so both its old and its new place
    // need painting.
    invalidate(pillBefore);
    invalidate(selectionPillFrame());
}

void SelectionView::setFrozen(bool frozen)
{
    // A frozen view keeps its crosshair but loses the badge, since updateColorPreview() makes none
    // while frozen_ is set; unfreezing builds it again at the same point.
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
        // The first frame holding the point wins, so where windows overlap the order of the list
        // decides which one is picked.
        for (const SelectableWindow& w : *candidates_) {
            if (w.frame.contains(q)) {
                // Moving about within the same window changes no hole, so the full repaint is
                // skipped.
                if (hovered_ && hovered_->windowId == w.windowId)
                    return;
                hovered_ = w;
                update();
                return;
            }
        }
    }
    // Reached when the pointer is gone or over no candidate: the hole closes and the prompt
    // returns.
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
    // The old lines must be erased as well as the new ones drawn. Four points hold the widest pen,
    // 3 points, with half a point to spare on either side.
    for (const auto& g : {guidePoint_, point}) {
        if (!g)
            continue;
        invalidate(Rect(g->x - 2, 0, 4, h));
        invalidate(Rect(0, g->y - 2, w, 4));
    }
    // Must precede the badge update, which reads guidePoint_.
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
    // During a drag or a freeze no badge is built, and the code below then removes the one
    // showing.
    if (!frozen_ && !dragStart_ && guidePoint_ && backdrop_ && !backdrop_->image.isNull() &&
        backdrop_->frame.contains(*guidePoint_)) {
        const Point g = *guidePoint_;
        const Point pixel = ScreenPixelColor::pixel(g, backdrop_->frame, backdrop_->image);
        if (const auto color = ScreenPixelColor::read(backdrop_->image, pixel)) {
            // The 33 points are the 25 that drawColorBadge leaves before the label, for the swatch
            // and its gaps, plus 8 after it.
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
    // The same text in the same place needs no repaint; colorBadge_ already holds the new value.
    if (old && badge && old->frame == badge->frame && old->label == badge->label)
        return;
    if (old)
        invalidate(old->frame.insetBy(-1, -1));
    if (badge)
        invalidate(badge->frame.insetBy(-1, -1));
    const QString oldText = old ? old->label : QString();
    const QString newText = badge ? badge->label : QString();
    // Set only when the text changes, so moving across one flat colour does not touch the
    // accessible description.
    if (oldText != newText)
        setAccessibleDescription(newText);
}

std::optional<Rect> SelectionView::hole() const
{
    if (candidates_ && hovered_) {
        // Shifts the window from global to view points and cuts it to the screen: with origin x
        // 1440, a window from 1400 to 1700 spans -40 to 260 and leaves 0 to 260. One that lies
        // wholly outside leaves no hole.
        const Rect r =
            hovered_->frame.offsetBy(-origin_.x, -origin_.y).intersected(Rect(0, 0, width(), height()));
        if (r.isNull())
            return std::nullopt;
        return r;
    }
    // In window mode no drag ever starts, so this is empty there.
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
    // The size is shown in device pixels. The picture's own scale replaces the screen's ratio when
    // there is one: 2880 pixels in a 1440-point frame give 2, so a hole 100.5 points wide reads
    // 201.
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
    // The added 24 and 12 are the padding that selectionmarks::drawPill takes off again, 12 at
    // each side and 6 above and below.
    const double pw = metrics.horizontalAdvance(text) + 24;
    const double ph = metrics.height() + 12;
    const double wantedX = centred ? anchor.x - pw / 2 : anchor.x;
    const double W = width();
    const double H = height();
    // The inner maximum lets the left margin win when the pill is wider than the view. With a view
    // 800 wide and a pill of 100, x stays within 8 to 692.
    const double x = std::min(std::max(W - pw - 8, 8.0), std::max(wantedX, 8.0));
    const double y = std::min(std::max(H - ph - 10, 10.0), std::max(anchor.y, 10.0));
    return Rect(x, y, pw, ph);
}

Rect SelectionView::sizePillFrame() const
{
    const auto h = hole();
    if (!h || h->isEmpty())
        return Rect::null();
    // Hangs 10 points below the hole's left corner, the same anchor paintEvent uses.
    return pillFrame(sizeText(), Point(h->minX(), h->maxY() + 10), false);
}

Point SelectionView::promptAnchor() const
{
    const QRectF screenFrame = display_ ? QRectF(display_->geometry()) : QRectF(rect());
    const QRectF visible = display_ ? QRectF(display_->availableGeometry()) : screenFrame;
    // Relative to the screen's own corner: with 25 points taken by a bar at the top, the prompt
    // starts at y 37.
    return Point(visible.center().x() - screenFrame.left(),
                 std::max(0.0, visible.top() - screenFrame.top()) + 12);
}

void SelectionView::drawPill(QPainter& p, const QString& text, Point anchor, bool centred) const
{
    selectionmarks::drawPill(p, text, pillFrame(text, anchor, centred));
}

void SelectionView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const std::optional<Rect> h = hole();
    const SelectionBackdrop background(backdrop_ ? &backdrop_->image : nullptr,
                                       backdrop_ ? backdrop_->frame : Rect());
    // The background goes first, as everything after it is drawn on top; the badge comes last and
    // so covers crosshair, outline and pill.
    for (const QRect& r : event->region())
        background.paint(p, r, h);

    p.setRenderHint(QPainter::Antialiasing);
    if (guidePoint_) {
        // Each line only as far as the repaint reaches, plus its pen and antialiasing: the
        // pixels there come out the same.
        const QRectF reach = QRectF(event->region().boundingRect()).adjusted(-4, -4, 4, 4);
        selectionmarks::drawCrosshair(p, *guidePoint_, area(), reach);
    }

    if (!h || h->isEmpty()) {
        drawPill(p, displayKeyText(promptText()), promptAnchor(), true);
    } else {
        selectionmarks::drawHoleOutline(p, *h);
        drawPill(p, sizeText(), Point(h->minX(), h->maxY() + 10), false);
    }

    if (colorBadge_)
        selectionmarks::drawColorBadge(p, colorBadge_->frame, colorBadge_->swatch.color(), colorBadge_->label);
}

void SelectionView::mouseMoveEvent(QMouseEvent* event)
{
    const Point p = Point::fromQt(event->position());
    if (dragStart_) {
        // moveGuides() and setCurrentRect() do not look at frozen_ themselves, so a drag has to
        // stop here.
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
    // A drag goes on outside the view, so its crosshair must stay.
    if (!dragStart_)
        updatePointer(std::nullopt);
}

void SelectionView::mousePressEvent(QMouseEvent* event)
{
    // Cancels in either mode, during a drag and even while frozen, since this comes before the
    // frozen test.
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
    // Brings hovered_ up to date with the click itself, in case no move event came before it.
    updatePointer(p);
    if (!candidates_) {
        dragStart_ = p;
        currentRect_.reset();
        // Has to follow the setting of dragStart_, which is what takes the badge away.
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
    // Cleared before the outcome is decided, so that the badge can return in the branch for a drag
    // that was too small.
    dragStart_.reset();
    const Rect r = spanned(start, p);
    // Both sides must reach 4 points: a drag of 3 by 200 is dropped without a report, and the user
    // can start another.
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
