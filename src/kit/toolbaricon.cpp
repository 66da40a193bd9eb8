/*
 * Draws named symbols as a passive glyph widget, a square toolbar button and a QIcon for ordinary
 * buttons, leaving the rendering itself to Symbols. In ToolbarIcon the style setters go through
 * one path that repaints on a change, and paintEvent combines that style with the current press,
 * enabled and hover state. Hovering also drives the shared ToolbarTooltip, which the button
 * requests on enter and gives up on leave or hide. symbolIcon wraps a name in an icon engine that
 * picks its colour at each request, and useIcon builds on it.
 */
#include "kit/toolbaricon.h"

#include "kit/keyglyphs.h"
#include "kit/palette.h"
#include "kit/symbols.h"
#include "kit/toolbartooltip.h"

#include <QEnterEvent>
#include <QIconEngine>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace kelvaro {

ToolbarGlyph::ToolbarGlyph(const QString& symbol, double pointSize, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_pointSize(pointSize)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ToolbarGlyph::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void ToolbarGlyph::setPointSize(double pointSize)
{
    m_pointSize = pointSize;
    updateGeometry();
    update();
}

void ToolbarGlyph::setColor(std::optional<QColor> color)
{
    m_color = color;
    update();
}

QSize ToolbarGlyph::sizeHint() const
{
    const int side = int(std::ceil(m_pointSize));
    return {side, side};
}

void ToolbarGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A widget squeezed below its point size shrinks the glyph instead of clipping it: 16 points
    // in a 12 × 20 widget gives a side of 12, placed at (0, 4).
    const double side = std::min({m_pointSize, double(width()), double(height())});
    const QRectF box(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
    Symbols::paint(p, m_symbol, box, m_color.value_or(Palette::text()));
}

ToolbarIcon::ToolbarIcon(const QString& title, const QString& icon, double size, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_icon(icon), m_size(size)
{
    setCheckable(true); // carries the selected state for accessibility; clicks never toggle it
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    // m_action is read at click time, so setAction() can replace it later without a new
    // connection, and an empty one is skipped.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    refreshText();
}

void ToolbarIcon::setTitle(const QString& title)
{
    m_title = title;
    refreshText();
}

void ToolbarIcon::setIconName(const QString& icon)
{
    m_icon = icon;
    update();
}

// The single place where m_style changes, which keeps the checked state in step with the active
// flag; an equal style returns early and costs no repaint.
void ToolbarIcon::restyle(UtilityButtonStyle style)
{
    if (style == m_style)
        return;
    m_style = style;
    setChecked(m_style.active);
    update();
}

// Edits a copy because restyle() compares it with m_style; writing the flag straight into m_style
// would make the two equal and skip the repaint.
void ToolbarIcon::setStyleFlag(bool UtilityButtonStyle::*flag, bool value)
{
    UtilityButtonStyle style = m_style;
    style.*flag = value;
    restyle(style);
}

void ToolbarIcon::setActive(bool active)
{
    setStyleFlag(&UtilityButtonStyle::active, active);
}

void ToolbarIcon::setEmphasis(bool emphasis)
{
    setStyleFlag(&UtilityButtonStyle::emphasis, emphasis);
}

void ToolbarIcon::setDestructive(bool destructive)
{
    setStyleFlag(&UtilityButtonStyle::destructive, destructive);
}

void ToolbarIcon::setBordered(bool bordered)
{
    setStyleFlag(&UtilityButtonStyle::bordered, bordered);
}

void ToolbarIcon::setButtonSize(double size)
{
    m_size = size;
    setFixedSize(sizeHint());
    update();
}

void ToolbarIcon::setHint(std::optional<QString> hint)
{
    m_hint = std::move(hint);
    refreshText();
}

void ToolbarIcon::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

QString ToolbarIcon::tooltipText() const
{
    return displayKeyText(m_hint.value_or(m_title));
}

// The accessible name stays the title even when a hint replaces it in the tooltip; the hint
// becomes the description. A tooltip already showing for this button is shown again with the new
// text.
void ToolbarIcon::refreshText()
{
    setAccessibleName(displayKeyText(m_title));
    setAccessibleDescription(m_hint ? displayKeyText(*m_hint) : QString());
    setToolTip(tooltipText());
    auto& tooltip = ToolbarTooltip::shared();
    if (tooltip.source() == this)
        tooltip.show(tooltipText(), this);
}

UtilityButtonStyle::State ToolbarIcon::state() const
{
    return {isDown(), isEnabled(), m_over};
}

QSize ToolbarIcon::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void ToolbarIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Appearance appearance = Palette::appearance();
    const auto s = state();
    p.setOpacity(m_style.surface(s).opacity);
    const QRectF box(rect());
    m_style.paintBackground(p, box, s, appearance);
    // A 28-point button gets a glyph of 14.56 points; at 40 points the 20.8 is capped to 17.
    const double glyph = glyphPointSize(m_size);
    const QRectF glyphBox(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
    Symbols::paint(p, m_icon, glyphBox, m_style.ink(appearance));
    // The keyboard's place: buttons take the focus from Tab alone, so any focus is shown.
    if (hasFocus()) {
        p.setOpacity(1);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Palette::accent(appearance), 2));
        p.setBrush(Qt::NoBrush);
        // The 2-wide pen reaches 1 to each side of its path, so insetting by 1 keeps the stroke
        // inside the widget; the radius drops by the same 1 to follow the background's corners.
        const QRectF ring = box.adjusted(1, 1, -1, -1);
        const double radius = std::max(0.0, m_style.cornerRadius(box) - 1);
        p.drawRoundedRect(ring, radius, radius);
    }
}

bool ToolbarIcon::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && immediateToolbarTooltips(this))
        return true;
    return QAbstractButton::event(event);
}

void ToolbarIcon::enterEvent(QEnterEvent* event)
{
    m_over = true;
    update();
    if (immediateToolbarTooltips(this))
        ToolbarTooltip::shared().show(tooltipText(), this);
    QAbstractButton::enterEvent(event);
}

void ToolbarIcon::leaveEvent(QEvent* event)
{
    m_over = false;
    update();
    // Another widget may have taken the shared tooltip by now, so it is dismissed only while this
    // button is its source.
    if (ToolbarTooltip::shared().source() == this)
        ToolbarTooltip::shared().dismiss();
    QAbstractButton::leaveEvent(event);
}

void ToolbarIcon::hideEvent(QHideEvent* event)
{
    m_over = false;
    if (ToolbarTooltip::shared().source() == this)
        ToolbarTooltip::shared().dismiss();
    QAbstractButton::hideEvent(event);
}

namespace {

// Keeps the name and optional tint rather than a rendered image, so without a tint each drawing
// takes the text colour of the moment.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString name, std::optional<QColor> tint) : m_name(std::move(name)), m_tint(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        Symbols::paint(*painter, m_name, QRectF(rect), color(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // The size is divided by the scale to get points: 44 × 44 at scale 2 asks for a 22-point
        // glyph. The smaller side counts, so the glyph stays square.
        const double side = std::min(size.width(), size.height()) / scale;
        QPixmap pm = Symbols::pixmap(m_name, side, color(mode), scale);
        return pm;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("kelvaro.symbol"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return !Symbols::contains(m_name); }

private:
    QColor color(QIcon::Mode mode) const
    {
        QColor c = m_tint.value_or(Palette::text());
        // Fading multiplies the tint's own alpha: an opaque colour drops to 0.46, one at 0.5 to
        // 0.23.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.46f);
        return c;
    }

    QString m_name;
    std::optional<QColor> m_tint;
};

} // namespace

QIcon symbolIcon(const QString& name, std::optional<QColor> tint)
{
    if (!Symbols::contains(name))
        return {};
    return QIcon(new SymbolIconEngine(name, tint));
}

void useIcon(QAbstractButton* button, const QString& name, const QString& title, double pointSize,
             std::optional<QColor> tint)
{
    if (!button)
        return;
    button->setIcon(symbolIcon(name, tint));
    const int side = int(std::ceil(pointSize));
    button->setIconSize(QSize(side, side));
    // The button loses its text, so the title moves to the tooltip and the accessible name below,
    // which keeps it named for assistive tools.
    button->setText(QString());
    if (auto* tool = qobject_cast<QToolButton*>(button))
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QString shown = displayKeyText(title);
    button->setToolTip(shown);
    button->setAccessibleName(shown);
}

} // namespace kelvaro
