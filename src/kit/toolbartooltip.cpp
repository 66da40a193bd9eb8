/*
 * Keeps one floating panel for toolbar tooltips and decides when it appears, where it sits and
 * when it goes. A request from an icon button or a ToolbarTooltipAnchor reaches show(), which
 * checks that the source's window is active, watches that window and the application, then
 * measures and places the panel. Leaving the widget, a click, key or scroll, or a change to the
 * window leads to dismiss(), which hides the panel and removes the filters. Separately, a property
 * set on a container tells icon buttons inside it to use the shared tooltip at once.
 */
#include "kit/toolbartooltip.h"

#include "kit/keyglyphs.h"
#include "kit/palette.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <cmath>

namespace kelvaro {

namespace {
const char* const kImmediateProperty = "kelvaroImmediateToolbarTooltips";
constexpr double kInsetX = 8;
constexpr double kInsetY = 4;
} // namespace

// The tooltip window: a rounded chrome box with a one-line label cut at the tail.
class ToolbarTooltipPanel : public QWidget {
public:
    ToolbarTooltipPanel()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                               Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        QFont f = QApplication::font();
        f.setPixelSize(11);
        setFont(f);
    }

    QString text;

    // Rounds the text's width up before adding the insets, so that shownText() has room for it
    // uncut: a 40.2-wide text gives 41 + 16 = 57.
    QSize fittingSize() const
    {
        const QFontMetricsF fm(font());
        return QSize(int(std::ceil(fm.horizontalAdvance(text))) + 2 * int(kInsetX),
                     int(std::ceil(fm.height())) + 2 * int(kInsetY));
    }

    // What the label shows at the panel's current width.
    QString shownText() const
    {
        return fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width() - 2 * int(kInsetX)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Palette::selectionEdge(), 1));
        p.setBrush(Palette::chrome());
        p.drawRoundedRect(box, 6, 6);
        p.setPen(Palette::text());
        p.drawText(QRectF(rect()).adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY),
                   Qt::AlignVCenter | Qt::AlignLeft, shownText());
    }

    void resizeEvent(QResizeEvent*) override
    {
        // Without a compositor the corners outside the rounded box would show black.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

ToolbarTooltip& ToolbarTooltip::shared()
{
    // The application owns the instance; the QPointer becomes null when it is deleted, so this
    // function does not return a dangling object.
    static QPointer<ToolbarTooltip> instance;
    if (!instance)
        instance = new ToolbarTooltip(QCoreApplication::instance());
    return *instance;
}

ToolbarTooltip::ToolbarTooltip(QObject* parent) : QObject(parent) {}

// The panel is a window of its own, so nothing else would delete it.
ToolbarTooltip::~ToolbarTooltip()
{
    delete m_panel;
}

bool ToolbarTooltip::isShown() const
{
    return m_source && m_panel && m_panel->isVisible();
}

// dismiss() leaves the panel's text alone, so this still gives the last one after hiding;
// isShown() tells whether it is visible.
QString ToolbarTooltip::text() const
{
    return m_panel ? m_panel->text : QString();
}

QWidget* ToolbarTooltip::panel() const
{
    return m_panel;
}

// The filter on the application catches clicks, keys and scrolling in whichever widget they
// happen; m_monitoring records that it is installed.
void ToolbarTooltip::watchOwner(QWidget* owner)
{
    m_owner = owner;
    owner->installEventFilter(this);
    if (!m_monitoring && qApp) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
}

void ToolbarTooltip::show(const QString& rawText, QWidget* source)
{
    if (!source)
        return;
    QWidget* window = source->window();
    // These checks come before any state changes, so a refused call leaves a tooltip that is
    // already showing as it was.
    if (!window || !window->isVisible() || !window->isActiveWindow() || !source->isVisible())
        return;
    const Rect anchor = Rect::fromQt(QRect(source->mapToGlobal(QPoint(0, 0)), source->size()));
    QScreen* screen = QGuiApplication::screenAt(anchor.center().toQt().toPoint());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;

    // Moving to another window goes through dismiss() first, since that takes the filter off the
    // old window while m_owner still points to it.
    if (window != m_owner) {
        if (m_owner)
            dismiss();
        watchOwner(window);
    }
    if (!m_panel)
        m_panel = new ToolbarTooltipPanel;

    if (source != m_source) {
        // A button deleted under the pointer sends no leave or hide event.
        disconnect(m_sourceGone);
        m_sourceGone = connect(source, &QObject::destroyed, this, &ToolbarTooltip::dismiss);
    }
    m_source = source;
    // The text has to be set before fittingSize(), which measures it.
    m_panel->text = displayKeyText(rawText);
    const QSize fitting = m_panel->fittingSize();
    const Rect frame =
        placement(Size(fitting.width(), fitting.height()), anchor, Rect::fromQt(screen->availableGeometry()));
    m_panel->setGeometry(frame.toQt().toRect());
    m_panel->update();
    m_panel->show();
    m_panel->raise();
}

// Undoes what show() set up and can be called again when nothing is shown. m_owner is cleared
// after its filter is removed, because the removal needs it.
void ToolbarTooltip::dismiss()
{
    disconnect(m_sourceGone);
    m_source = nullptr;
    if (m_owner)
        m_owner->removeEventFilter(this);
    if (m_monitoring && qApp) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    if (m_panel)
        m_panel->hide();
    m_owner = nullptr;
}

// With a usable area from 5 to 795 vertically, an anchor at 760 to 788 and a panel 22 high,
// placing it below would end at 794 + 22 = 816, which is too low, so the top becomes 760 - 6 - 22
// = 732.
Rect ToolbarTooltip::placement(Size size, Rect anchor, Rect visibleFrame)
{
    const Rect area = visibleFrame.insetBy(5, 5);
    if (area.isNull())
        return Rect(visibleFrame.minX(), visibleFrame.minY(), 0, 0);
    const double w = std::min(size.width, area.width());
    const double h = std::min(size.height, area.height());
    double top = anchor.maxY() + 6;
    if (top + h > area.maxY())
        top = std::max(area.minY(), anchor.minY() - 6 - h);
    double x = anchor.midX() - w / 2;
    x = std::max(x, area.minX());
    // The width is at most the area's, so this right-hand limit cannot push x back past the left
    // one.
    x = std::min(x, area.maxX() - w);
    top = std::min(top, area.maxY() - h);
    return Rect(x, top, w, h);
}

bool ToolbarTooltip::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Input anywhere hides the tooltip and still goes on to its target.
        dismiss();
        break;
    case QEvent::WindowDeactivate:
    case QEvent::Close:
    case QEvent::Hide:
        // The application filter sees such events from other windows and widgets too, so only
        // those of the owner count.
        if (watched == m_owner)
            dismiss();
        break;
    case QEvent::WindowStateChange:
        if (watched == m_owner && m_owner->isMinimized())
            dismiss();
        break;
    default:
        break;
    }
    return false;
}

ToolbarTooltipAnchor::ToolbarTooltipAnchor(QWidget* target, const QString& text)
    : QObject(target), m_text(text)
{
    target->installEventFilter(this);
}

ToolbarTooltipAnchor::~ToolbarTooltipAnchor()
{
    auto& tooltip = ToolbarTooltip::shared();
    if (tooltip.source() && tooltip.source() == parent())
        tooltip.dismiss();
}

void ToolbarTooltipAnchor::setText(const QString& text)
{
    m_text = text;
    auto& tooltip = ToolbarTooltip::shared();
    if (tooltip.source() == target())
        tooltip.show(m_text, target());
}

bool ToolbarTooltipAnchor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != parent())
        return false;
    auto& tooltip = ToolbarTooltip::shared();
    switch (event->type()) {
    case QEvent::Enter:
        tooltip.show(m_text, target());
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        if (tooltip.source() == target())
            tooltip.dismiss();
        break;
    case QEvent::ToolTip:
        return true; // the delayed system tooltip stays away
    default:
        break;
    }
    return false;
}

ToolbarTooltipAnchor* immediateToolbarTooltip(QWidget* widget, const QString& text)
{
    if (!widget)
        return nullptr;
    // Looks at direct children only, so an anchor belonging to a nested widget is not taken for
    // this one's.
    if (auto* existing = widget->findChild<ToolbarTooltipAnchor*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->setText(text);
        return existing;
    }
    return new ToolbarTooltipAnchor(widget, text);
}

void setImmediateToolbarTooltips(QWidget* container, bool on)
{
    if (container)
        container->setProperty(kImmediateProperty, on);
}

// The nearest widget with the property set decides, so a container set to false inside one set to
// true stays off. A widget without it gives an invalid QVariant, and the walk goes on to its
// parent.
bool immediateToolbarTooltips(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kImmediateProperty);
        if (value.isValid())
            return value.toBool();
    }
    return false;
}

} // namespace kelvaro
