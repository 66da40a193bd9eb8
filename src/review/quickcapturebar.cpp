/*
 * Arranges and paints the capture toolbar: a frosted capsule holding a row of buttons and
 * dividers, and a round copy button beside it on a backdrop of its own. Buttons and dividers stand
 * in the order addButton() and divide() are called, while the copy button is kept out of that row.
 * setFrame() takes the area without shadows, the widget grows by the shadow margins, and
 * layoutItems() applies the rectangles arrange() computes. Buttons run a callback when clicked and
 * share one tooltip, which they close only while it is theirs.
 */
#include "review/quickcapturebar.h"

#include "kit/keyglyphs.h"
#include "kit/palette.h"
#include "kit/symbols.h"
#include "kit/toolbartooltip.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kelvaro {

namespace {

// A 1-point line between groups of the row.
class CapsuleDivider : public QWidget {
public:
    explicit CapsuleDivider(QWidget* parent) : QWidget(parent)
    {
        // A press on the divider goes to the bar instead, whose mousePressEvent() passes it on to
        // the canvas.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Palette::capsuleDivider());
    }
};

} // namespace

QuickCaptureButton::QuickCaptureButton(std::function<void()> callback, FrostedBackdrop* copyBackdrop,
                                       QWidget* parent)
    : QAbstractButton(parent), callback_(std::move(callback)), copyBackdrop_(copyBackdrop)
{
    setCheckable(true); // carries the selected state for accessibility; presses never toggle it
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (callback_) {
            const auto run = callback_; // the press may close the overlay
            run();
        }
    });
    connect(this, &QAbstractButton::pressed, this, &QuickCaptureButton::updateStyle);
    connect(this, &QAbstractButton::released, this, &QuickCaptureButton::updateStyle);
}

// Depends on its arguments and the palette, not on the button's members. For the copy button only
// `enabled` matters, dimming it to 0.46; its hover and press are passed to the backdrop by
// updateStyle().
QuickCaptureButton::Look QuickCaptureButton::look(bool copy, bool enabled, bool selected, bool hovering,
                                                  bool pressed)
{
    Look l;
    if (copy) {
        l.surface = {UtilityButtonStyle::Fill::none, UtilityButtonStyle::Border::none, enabled ? 1.0 : 0.46};
        l.tint = Palette::toolbarSelectedInk();
        return l;
    }
    UtilityButtonStyle style;
    style.capsule = true;
    style.active = selected;
    l.surface = style.surface({pressed, enabled, hovering});
    l.tint = selected ? Palette::toolbarSelectedInk() : Palette::toolbarInk();
    return l;
}

QuickCaptureButton::Look QuickCaptureButton::currentLook() const
{
    return look(isCopyButton(), isEnabled(), selected_, hovering_, isDown());
}

void QuickCaptureButton::updatePresentation(const QString& icon, const QString& title, const QString& hint)
{
    icon_ = icon;
    title_ = title;
    hint_ = hint;
    // Clears Qt's own tooltip so that it cannot appear next to the shared one.
    setToolTip(QString());
    setAccessibleName(displayKeyText(title));
    setAccessibleDescription(displayKeyText(hint));
    ToolbarTooltip& tip = ToolbarTooltip::shared();
    // The pointer may be resting on the button while its meaning changes, as in setCopyBusy(); an
    // open tooltip is then updated at once instead of keeping the old hint.
    if (tip.source() == this && tip.isShown())
        tip.show(hint_, this);
    update();
}

// selected_ drives the painting and the checked flag informs accessibility, so both are set
// together here.
void QuickCaptureButton::setSelected(bool selected)
{
    selected_ = selected;
    setChecked(selected);
    updateStyle();
}

void QuickCaptureButton::updateStyle()
{
    const bool enabled = isEnabled();
    if (copyBackdrop_) {
        // A disabled button counts as neither hovered nor pressed, even with the pointer still
        // over it. changeEvent() calls this when the enabled state changes, which clears the
        // highlight.
        const bool hover = hovering_ && enabled;
        const bool press = isDown() && enabled;
        if (copyBackdrop_->copyHovered != hover || copyBackdrop_->copyPressed != press) {
            copyBackdrop_->copyHovered = hover;
            copyBackdrop_->copyPressed = press;
            copyBackdrop_->updateStyle();
        }
    }
    update();
}

void QuickCaptureButton::paintEvent(QPaintEvent*)
{
    const Look l = currentLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(l.surface.opacity);
    const QRectF box(rect());
    // The copy button paints only its glyph here; its surface is the separate backdrop behind it.
    if (!isCopyButton()) {
        UtilityButtonStyle style;
        style.capsule = true;
        style.active = selected_;
        style.paintBackground(p, box, {isDown(), isEnabled(), hovering_}, Palette::appearance());
    }
    // The glyph shrinks with a narrow button: with a point size of 15 and a box 12 wide it is
    // drawn at 12 and stays centred.
    const double side = std::min({pointSize(), box.width(), box.height()});
    const QRectF glyph(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    Symbols::paint(p, icon_, glyph, l.tint);
}

void QuickCaptureButton::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    updateStyle();
    ToolbarTooltip::shared().show(hint_, this);
    QAbstractButton::enterEvent(event);
}

void QuickCaptureButton::leaveEvent(QEvent* event)
{
    hovering_ = false;
    updateStyle();
    // The tooltip is shared, so it is dismissed only if this button is its source; otherwise
    // another button's hint would vanish.
    if (ToolbarTooltip::shared().source() == this)
        ToolbarTooltip::shared().dismiss();
    QAbstractButton::leaveEvent(event);
}

void QuickCaptureButton::hideEvent(QHideEvent* event)
{
    // A hidden button must not leave its hint floating on the screen.
    if (ToolbarTooltip::shared().source() == this)
        ToolbarTooltip::shared().dismiss();
    QAbstractButton::hideEvent(event);
}

void QuickCaptureButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        updateStyle();
    QAbstractButton::changeEvent(event);
}

// The backdrops are created first, so buttons and dividers added later are stacked above them.
QuickCaptureBar::QuickCaptureBar(QWidget* parent)
    : QWidget(parent), backdrop_(new FrostedBackdrop(FrostedBackdrop::Kind::capsule, this)),
      copyBackdrop_(new FrostedBackdrop(FrostedBackdrop::Kind::copy, this))
{
    setAccessibleName(QStringLiteral("截图工具栏"));
    setAttribute(Qt::WA_NoSystemBackground);
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] {
        for (auto& [id, b] : buttons_)
            b->updateStyle();
        update();
    });
}

QMargins QuickCaptureBar::shadowMargins()
{
    return FrostedBackdrop::shadowMargins(FrostedBackdrop::Kind::capsule);
}

QuickCaptureButton* QuickCaptureBar::button(const QString& id) const
{
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

double QuickCaptureBar::capsuleWidth() const
{
    double sum = 0;
    for (const Item& item : items_)
        sum += item.width;
    // The empty test is needed because size() is unsigned: 0 - 1 would wrap to a huge count. Three
    // items have two gaps.
    const double gaps = items_.empty() ? 0 : spacing * double(items_.size() - 1);
    return sum + 2 * padding + gaps;
}

void QuickCaptureBar::divide()
{
    auto* divider = new CapsuleDivider(this);
    items_.push_back(Item{divider, 1});
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    divider->show();
    layoutItems();
}

void QuickCaptureBar::addButton(const QString& id, QuickCaptureButton* button)
{
    button->setParent(this);
    buttons_[id] = button;
    // The copy button has a place of its own beside the capsule, so it takes no slot in the row.
    // It is still entered in buttons_, where layoutItems() finds it under reviewbutton::copy.
    if (!button->isCopyButton())
        items_.push_back(Item{button, buttonWidth});
    button->show();
    layoutItems();
}

void QuickCaptureBar::setFrame(const Rect& frame)
{
    frame_ = frame;
    const QRect outer =
        QRect(qRound(frame.minX()), qRound(frame.minY()), qRound(frame.width()), qRound(frame.height()))
            .marginsAdded(shadowMargins());
    // An unchanged geometry brings no resize event, so the layout is run directly. This can happen
    // when the frame changes by a fraction that rounding removes.
    if (geometry() != outer)
        setGeometry(outer);
    else
        layoutItems();
}

void QuickCaptureBar::setBlurSource(const QImage& image, const QRectF& frameInWindow)
{
    backdrop_->setBlurSource(image, frameInWindow);
    copyBackdrop_->setBlurSource(image, frameInWindow);
}

void QuickCaptureBar::setEnabled(bool enabled, const QString& id)
{
    if (QuickCaptureButton* b = button(id))
        b->setEnabled(enabled);
}

// Reaches the copy button too unless it is the exception, since buttons_ holds it along with the
// others.
void QuickCaptureBar::setEnabledExcept(bool enabled, const QString& except)
{
    for (auto& [id, b] : buttons_)
        if (id != except)
            b->setEnabled(enabled);
}

// Changes only the icon and texts; enabling and disabling is left to the caller.
void QuickCaptureBar::setCopyBusy(bool busy)
{
    QuickCaptureButton* copy = button(reviewbutton::copy);
    if (!copy)
        return;
    if (busy)
        copy->updatePresentation(QStringLiteral("hourglass"), QStringLiteral("正在处理"),
                                 QStringLiteral("正在处理"));
    else
        copy->updatePresentation(QStringLiteral("checkmark"), QStringLiteral("完成并复制"),
                                 QStringLiteral("完成并复制 · Enter 或 ⌘C"));
}

void QuickCaptureBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutItems();
}

void QuickCaptureBar::mousePressEvent(QMouseEvent* event)
{
    // The shadow room and the gaps between buttons belong to the canvas beneath.
    event->ignore();
}

// Shrinks the row to fit but never enlarges it. With a natural width of 500 and 400 available, s
// is 0.8 and widths, padding and gaps are all multiplied by it. Heights are not scaled, only
// capped by `height`. The capsule's width must follow the same sum as capsuleWidth().
QuickCaptureBar::Arrangement QuickCaptureBar::arrange(const std::vector<Item>& items, double width,
                                                      double height)
{
    double sum = 0;
    for (const Item& item : items)
        sum += item.width;
    const double capsuleWidth = sum + 2 * padding + (items.empty() ? 0 : spacing * double(items.size() - 1));
    const double natural = capsuleWidth + copyGap + copySide;
    const double s = std::min(1.0, width / natural);
    Arrangement a;
    a.capsule = QRectF(0, 0, capsuleWidth * s, height);
    double x = padding * s;
    for (const Item& item : items) {
        const double w = item.width * s;
        const double h = std::min(item.isButton() ? buttonWidth : 20.0, height);
        a.items.push_back(QRectF(x, (height - h) / 2, w, h));
        x += w + spacing * s;
    }
    // One side serves for width and height, so the copy button stays round whether the scale or
    // the height limits it.
    const double side = std::min(copySide * s, height);
    a.copy = QRectF(capsuleWidth * s + copyGap * s, (height - side) / 2, side, side);
    return a;
}

void QuickCaptureBar::layoutItems()
{
    const QMargins m = shadowMargins();
    // Uses frame_ rather than the widget's size, which includes the shadow room; the offset below
    // moves the results past that room.
    const Arrangement a = arrange(items_, frame_.width(), frame_.height());
    const QPointF o(m.left(), m.top());
    backdrop_->setFrame(a.capsule.translated(o).toRect());
    // arrange() returns one rectangle for each item in the same order, so the indices match.
    for (std::size_t i = 0; i < items_.size(); ++i)
        items_[i].view->setGeometry(a.items[i].translated(o).toRect());
    const QRect circle = a.copy.translated(o).toRect();
    // Button and backdrop get the same rounded rectangle, which keeps the glyph centred on the
    // circle.
    copyBackdrop_->setFrame(circle);
    if (QuickCaptureButton* copy = button(reviewbutton::copy))
        copy->setGeometry(circle);
}

} // namespace kelvaro
