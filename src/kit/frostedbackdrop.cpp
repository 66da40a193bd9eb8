/*
 * Paints a rounded translucent background in layers: shadow, blurred source picture, colour wash,
 * highlight, rim. updateStyle() boils the kind, the hover and press flags, the appearance and the
 * transparency setting down to m_style, and painting reads only that, so a changed flag shows
 * after a restyle. The shadow image and the blur sample are built during painting and kept until
 * their inputs change. FrostedSurface fits a backdrop to itself and keeps it at the bottom of its
 * children.
 */
#include "kit/frostedbackdrop.h"

#include "kit/blur.h"
#include "kit/interfacesettings.h"

#include <QChildEvent>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kelvaro {

namespace {
// Points of backdrop beyond the shape that feed the blur, so its edges do not fade.
constexpr double kBlurPadding = 24;
// Points covered by one pixel of the blur sample.
constexpr double kBlurCell = 6;
} // namespace

// Pressed wins over hovered. Preview returns early: it ignores both flags and has no highlight or
// shadow, and when reduced its opaque wash hides the blur that stays switched on.
FrostedBackdrop::Style FrostedBackdrop::style(Kind kind, bool hovered, bool pressed, bool reduce,
                                              Appearance appearance)
{
    Style s;
    if (kind == Kind::preview) {
        s.wash = Palette::previewColor(appearance);
        s.wash.setAlphaF(reduce ? 1.0f : 0.94f);
        s.rim = Palette::previewRim(appearance);
        s.material = true;
        s.materialAlpha = 1;
        return s;
    }
    // The capsule and copy washes are fixed: the same in light and dark.
    if (pressed)
        s.wash = srgb(175, 205, 231, 0.79);
    else if (hovered)
        s.wash = srgb(187, 220, 248, 0.72);
    else
        s.wash = srgb(221, 237, 250, kind == Kind::capsule ? 0.49 : 0.65);
    if (reduce)
        s.wash.setAlphaF(1.0f);
    s.material = !reduce;
    s.materialAlpha = 0.45;
    s.highlight = true;
    s.rim = kind == Kind::copy ? srgb(232, 247, 255, 0.85) : srgb(222, 244, 255, 0.65);
    s.shadow = Shadow{srgb(35, 61, 88), kind == Kind::capsule ? 0.21 : 0.26,
                      kind == Kind::capsule ? 10.0 : 8.0, QPointF(0, 4)};
    return s;
}

double FrostedBackdrop::cornerRadius(Kind kind, double height)
{
    return kind == Kind::preview ? 14.0 : height / 2;
}

// Each margin is the reach of the shadow image, three times its blur step, shifted by the 4-point
// drop. Capsule: radius 10 gives step 5 and reach 15, so 15 at the sides, 15 - 4 = 11 above and 15
// + 4 = 19 below. Copy: radius 8 gives step 4 and reach 12, so 12, 8 and 16. Change these together
// with the shadow in style().
QMargins FrostedBackdrop::shadowMargins(Kind kind)
{
    switch (kind) {
    case Kind::capsule:
        return QMargins(15, 11, 15, 19);
    case Kind::copy:
        return QMargins(12, 8, 12, 16);
    case Kind::preview:
        break;
    }
    return {};
}

FrostedBackdrop::FrostedBackdrop(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { updateStyle(); });
    connect(&InterfaceSettings::shared(), &InterfaceSettings::reduceTransparencyChanged, this,
            [this] { updateStyle(); });
    updateStyle();
}

bool FrostedBackdrop::translucencyAvailable() const
{
    const QWidget* top = window();
    if (!top->testAttribute(Qt::WA_TranslucentBackground))
        return true;
    return InterfaceSettings::compositorRunning();
}

void FrostedBackdrop::updateStyle()
{
    const bool translucent = translucencyAvailable();
    const bool reduce = InterfaceSettings::shared().reduceTransparency() || !translucent;
    const Style next = style(m_kind, copyHovered, copyPressed, reduce, Palette::appearance());
    // The translucency flag is compared as well because it alone can decide the shadow: with
    // transparency already reduced, a vanished compositor leaves the style equal, yet the shadow
    // must go.
    if (next == m_style && translucent == m_translucent)
        return;
    m_translucent = translucent;
    m_style = next;
    update();
}

void FrostedBackdrop::setFrame(const QRect& frame)
{
    // A capsule frame of 80 × 32 at (100, 50) becomes a widget of 110 × 62 at (85, 39); frame()
    // undoes this.
    setGeometry(frame.marginsAdded(shadowMargins(m_kind)));
}

QRect FrostedBackdrop::frame() const
{
    return geometry().marginsRemoved(shadowMargins(m_kind));
}

void FrostedBackdrop::setBlurSource(const QImage& image, const QRectF& frameInWindow)
{
    m_source = image;
    m_sourceFrame = frameInWindow;
    m_sample = {};
    update();
}

void FrostedBackdrop::clearBlurSource()
{
    setBlurSource({}, {});
}

void FrostedBackdrop::changeEvent(QEvent* event)
{
    // A new parent can mean another window, with a different translucency attribute.
    if (event->type() == QEvent::ParentChange)
        updateStyle();
    QWidget::changeEvent(event);
}

void FrostedBackdrop::showEvent(QShowEvent* event)
{
    // No signal connected here reports a compositor starting or stopping, so it is asked again at
    // each show.
    updateStyle();
    QWidget::showEvent(event);
}

// Call only while m_style.shadow is set, as paintEvent() checks. The cache is keyed by size alone:
// the kind never changes, and the shadow's look and the corner radius follow from kind and height.
const QImage& FrostedBackdrop::shadowImage(const QRectF& shape, double radius)
{
    const Shadow& shadow = *m_style.shadow;
    const int blur = std::max(1, int(std::lround(shadow.radius / 2)));
    // Leaves three blur steps free on each side for the shadow to spread into: an 80 × 32 capsule,
    // step 5, needs 110 × 62.
    const QSize size(int(std::ceil(shape.width())) + 6 * blur, int(std::ceil(shape.height())) + 6 * blur);
    if (size == m_shadow.size() && !m_shadow.isNull())
        return m_shadow;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c = shadow.color;
        c.setAlphaF(float(shadow.opacity));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(3 * blur, 3 * blur, shape.width(), shape.height()), radius, radius);
    }
    boxBlur(image, blur);
    {
        // Cut out where the shape lies over it, so the shadow never darkens what shows through
        // the wash, without clipping every paint to the shape's outside.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // The image is later drawn shifted by the offset, so the hole is shifted back by it. For a
        // capsule the hole starts at y = 15 - 4 = 11 and lands exactly on the shape.
        p.drawRoundedRect(QRectF(QPointF(3 * blur, 3 * blur) - shadow.offset, shape.size()), radius, radius);
    }
    m_shadow = image;
    return m_shadow;
}

void FrostedBackdrop::paintBlur(QPainter& p, const QRectF& shape)
{
    if (m_source.isNull() || m_sourceFrame.isEmpty() || !m_style.material)
        return;
    // Image pixels per point, for example 2 when a 3840-pixel picture covers 1920 points.
    const double sx = m_source.width() / m_sourceFrame.width();
    const double sy = m_source.height() / m_sourceFrame.height();
    const QPointF inWindow = mapTo(window(), shape.topLeft()) - m_sourceFrame.topLeft();
    const QRectF wanted(inWindow.x() - kBlurPadding, inWindow.y() - kBlurPadding,
                        shape.width() + 2 * kBlurPadding, shape.height() + 2 * kBlurPadding);
    // Rounds outwards to whole pixels, then clips to the picture, so near its border the padding
    // is cut short.
    const QRect region = QRectF(wanted.x() * sx, wanted.y() * sy, wanted.width() * sx, wanted.height() * sy)
                             .toAlignedRect()
                             .intersected(m_source.rect());
    if (region.isEmpty())
        return;
    // Moving or resizing the backdrop changes the region, and a different picture changes the
    // cache key; otherwise repaints reuse the sample.
    if (m_sample.isNull() || region != m_sampleRegion || m_source.cacheKey() != m_sampleKey) {
        // At 2 pixels per point a cell is 12 image pixels; the lower bound of 1 covers strongly
        // scaled-down pictures.
        const int factor = std::max(1, int(std::lround(kBlurCell * sx)));
        m_sample = frostedSample(m_source, region, factor);
        m_sampleRegion = region;
        m_sampleKey = m_source.cacheKey();
    }
    // Back from image pixels to this widget's points.
    const QRectF target(shape.left() + (region.x() / sx - inWindow.x()),
                        shape.top() + (region.y() / sy - inWindow.y()), region.width() / sx,
                        region.height() / sy);
    p.save();
    p.setOpacity(m_style.materialAlpha);
    // The sample is coarse, so it needs smooth scaling to look soft and not blocky.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_sample);
    p.restore();
}

void FrostedBackdrop::paintEvent(QPaintEvent*)
{
    const QRectF shape = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins(m_kind)));
    if (shape.isEmpty())
        return;
    const double radius = cornerRadius(m_kind, shape.height());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    if (m_style.shadow && m_translucent) {
        // Only around the shape: the cached shadow has the shape cut out.
        const QImage& shadow = shadowImage(shape, radius);
        // Recovers the free border on one side of the image, not the blur step: (110 - 80) / 2 =
        // 15.
        const double blur = (shadow.width() - std::ceil(shape.width())) / 2.0;
        p.drawImage(shape.topLeft() + m_style.shadow->offset - QPointF(blur, blur), shadow);
    }

    p.save();
    p.setClipPath(path);
    paintBlur(p, shape);
    p.fillRect(shape, m_style.wash);
    if (m_style.highlight) {
        QLinearGradient g(shape.topLeft(), shape.bottomLeft());
        g.setColorAt(0, srgb(246, 252, 255, 0.27));
        g.setColorAt(0.47, srgb(237, 248, 255, 0.03));
        g.setColorAt(1, srgb(238, 250, 255, 0.17));
        p.fillRect(shape, g);
    }
    // Ends the clip before the rim, whose antialiased outer edge would otherwise be cut a second
    // time.
    p.restore();

    p.setPen(QPen(m_style.rim, 1));
    p.setBrush(Qt::NoBrush);
    // The rim runs half a point inside the shape, so its radius shrinks by the same half to stay
    // parallel to the edge: 16 becomes 15.5.
    const double inner = std::max(0.0, radius - 0.5);
    p.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
}

FrostedSurface::FrostedSurface(FrostedBackdrop::Kind kind, QWidget* parent) : QWidget(parent)
{
    // The child event for the backdrop itself arrives while it is being constructed, when
    // m_backdrop is still null; childEvent() tests for that.
    m_backdrop = new FrostedBackdrop(kind, this);
    setContentsMargins(FrostedBackdrop::shadowMargins(kind));
    m_backdrop->lower();
}

void FrostedSurface::resizeEvent(QResizeEvent* event)
{
    // The contents margins equal the shadow margins that setFrame() adds back, so the backdrop
    // fills the whole surface.
    m_backdrop->setFrame(contentsRect());
    QWidget::resizeEvent(event);
}

void FrostedSurface::childEvent(QChildEvent* event)
{
    // Content added later must stay above the backdrop.
    if (event->added() && m_backdrop)
        m_backdrop->lower();
    QWidget::childEvent(event);
}

} // namespace kelvaro
