/*
 * Builds the option controls of one drawing tool and ties them to that tool's entry in the options
 * store. The constructor calls build() once to create the groups for the tool, then refresh() to
 * fill them with the stored values. A user's action goes through write() into the store, and the
 * store's two change signals lead to refresh(), which updates the existing controls, shows or
 * hides groups and fits the row. Signals are blocked while refresh() sets values, so showing a
 * value never writes it back. Geometry comes from place(), which runs after a resize and after the
 * row's own size changes.
 */
#include "review/markupoptionsbar.h"

#include "kit/frostedbackdrop.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "kit/toolbartooltip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

namespace kelvaro {

namespace {

// Only the floating capsule uses this, once at each end, so it adds 22 to idealWidth(); the inline
// row has no side margins.
constexpr double kPadding = 11;

// The name serves twice: it is the swatch's accessible name, and colors() reuses it as the
// tooltip. A value outside the listed inks gives an empty name.
QString inkName(InkColor ink)
{
    switch (ink) {
    case InkColor::mint:
        return QStringLiteral("薄荷绿");
    case InkColor::red:
        return QStringLiteral("珊瑚红");
    case InkColor::amber:
        return QStringLiteral("金黄");
    case InkColor::blue:
        return QStringLiteral("天蓝");
    case InkColor::white:
        return QStringLiteral("白色");
    case InkColor::black:
        return QStringLiteral("黑色");
    }
    return {};
}

// Digits of equal width keep the number steady in its fixed-width label while a slider is dragged.
// The style hint guides the font match if no family called "monospace" is found.
QFont valueFont()
{
    QFont f;
    f.setPixelSize(11);
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    return f;
}

// The thin vertical rule between groups.
class Separator : public QWidget {
public:
    Separator(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color))
    {
        setFixedSize(1, 17);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

// The glyph is 13 in a slot 15 wide, so icons of different shapes take the same room before their
// control. The parent owns it.
QWidget* parameterIcon(const QString& icon, bool floating, QWidget* parent)
{
    auto* glyph = new ToolbarGlyph(icon, 13, parent);
    glyph->setColor(floating ? Palette::toolbarInk() : Palette::secondary());
    glyph->setFixedWidth(15);
    return glyph;
}

} // namespace

InkSwatch::InkSwatch(InkColor ink, QWidget* parent) : QAbstractButton(parent), ink_(ink)
{
    setCheckable(true); // carries the selected state for accessibility
    // During construction the virtual call resolves to this class's own sizeHint(), 21 by 26,
    // which is the size meant here.
    setFixedSize(sizeHint());
    setAccessibleName(inkName(ink));
    // Tab reaches the swatch but a click does not move the focus to it, so the keys stay where
    // they were.
    setFocusPolicy(Qt::TabFocus);
}

void InkSwatch::setForeground(const QColor& color)
{
    foreground_ = color;
    update();
}

void InkSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(color(ink_));
    p.drawEllipse(c, 5.5, 5.5);
    // A faint outline in the bar's foreground keeps the edge visible when the ink is close to the
    // colour behind it.
    QColor border = foreground_;
    border.setAlphaF(0.24f);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 5.5, 5.5);
    if (isChecked()) {
        p.setPen(QPen(foreground_, 1.5));
        p.drawEllipse(c, 8.5, 8.5);
    }
}

MarkupOptionsBar::MarkupOptionsBar(MarkupTool tool, MarkupOptionsStore& options, bool floating,
                                   QWidget* parent)
    : QWidget(parent), tool_(tool), store_(&options), floating_(floating)
{
    setAccessibleName(markuptool::title(tool) + QStringLiteral("选项"));
    // The style choices show their titles through the shared tooltip at once.
    setImmediateToolbarTooltips(this, true);
    setAttribute(Qt::WA_TranslucentBackground);
    // Created before the scroll area, so it is stacked beneath the controls. Inline it stays null,
    // which place() and setBlurSource() check.
    if (floating)
        backdrop_ = new FrostedBackdrop(FrostedBackdrop::Kind::capsule, this);
    scroll_ = new QScrollArea(this);
    // Over the review a click on the bar leaves the keys with the canvas: a focused control
    // keeps every key from the review's key table, and only the starting-number box is typed in.
    if (floating)
        scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps the width refresh() gives it instead of being squeezed to the viewport; that
    // is what lets a narrow bar scroll.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns on background filling for the row, so the rule has to reach
    // the viewport's child as well, or the row would cover the capsule.
    scroll_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent; setWidget() below hands it to the scroll area, after build() has
    // filled its layout.
    row_ = new QWidget;
    row_->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row_);
    layout->setSpacing(8);
    const int pad = floating ? int(kPadding) : 0;
    layout->setContentsMargins(pad, 0, pad, 0);
    build();
    scroll_->setWidget(row_);
    connect(&options, &MarkupOptionsStore::savedChanged, this, &MarkupOptionsBar::refresh);
    connect(&options, &MarkupOptionsStore::hasStepsChanged, this, &MarkupOptionsBar::refresh);
    // The controls still hold their initial values here, such as a slider at its lower bound, so
    // they need one pass before the bar is first seen.
    refresh();
}

// Appends a group at the right end; items_ therefore keeps the order on screen, which groups()
// reports. An empty `shown` means the group is shown for all options, otherwise refresh()
// evaluates it each time.
void MarkupOptionsBar::addItem(const QString& name, QWidget* view,
                               std::function<bool(const MarkupOptions&)> shown)
{
    row_->layout()->addWidget(view);
    static_cast<QHBoxLayout*>(row_->layout())->setAlignment(view, Qt::AlignVCenter);
    items_.push_back(Item{name, view, std::move(shown)});
}

void MarkupOptionsBar::addSeparator(std::function<bool(const MarkupOptions&)> shown)
{
    addItem(QStringLiteral("|"), new Separator(floating_ ? Palette::capsuleDivider() : Palette::edge(), row_),
            std::move(shown));
}

// Must run only once, since it appends to the layout and to the lists refresh() walks. An entry is
// a title, an icon, a setter for the click and a test for whether the choice is active. The
// lambdas below make the setter and the test from one value, so the two cannot disagree.
void MarkupOptionsBar::build()
{
    using Entry = std::tuple<QString, QString, std::function<void(MarkupOptions&)>,
                             std::function<bool(const MarkupOptions&)>>;
    auto shape = [](MarkupShape s) {
        return Entry{{},
                     {},
                     [s](MarkupOptions& o) { o.shape = s; },
                     [s](const MarkupOptions& o) { return o.shape == s; }};
    };
    // Fills in the title and icon the helpers leave empty. Titles are decoded as UTF-8 because
    // they hold Chinese text; icon names are plain ASCII.
    auto named = [](Entry e, const char* title, const char* icon) {
        std::get<0>(e) = QString::fromUtf8(title);
        std::get<1>(e) = QString::fromLatin1(icon);
        return e;
    };
    // A pointer to member lets one helper serve every two-way choice. For `filled`, the entries
    // with false and true have opposite tests, so exactly one of the pair is active.
    auto flag = [](bool MarkupOptions::*field, bool value) {
        return Entry{{},
                     {},
                     [field, value](MarkupOptions& o) { o.*field = value; },
                     [field, value](const MarkupOptions& o) { return o.*field == value; }};
    };
    auto head = [](ArrowHead h) {
        return Entry{{},
                     {},
                     [h](MarkupOptions& o) { o.arrow = h; },
                     [h](const MarkupOptions& o) { return o.arrow == h; }};
    };
    // Exact opposites, so a mosaic bar shows either the grain slider or the inks, never both.
    const auto pixelation = [](const MarkupOptions& o) { return !o.cover; };
    const auto covered = [](const MarkupOptions& o) { return o.cover; };

    switch (tool_) {
    case MarkupTool::rectangle:
        addItem("shape", choices({named(shape(MarkupShape::rectangle), "矩形", "rectangle"),
                                  named(shape(MarkupShape::oval), "椭圆", "oval")}));
        addSeparator();
        addItem("fill", choices({named(flag(&MarkupOptions::filled, false), "描边", "square.dashed"),
                                 named(flag(&MarkupOptions::filled, true), "填充", "square.fill")}));
        addSeparator();
        addItem("size", slider("粗细", "lineweight", 1, 16, false));
        break;
    case MarkupTool::arrow:
        addItem("arrow", choices({named(head(ArrowHead::open), "线形", "arrow.up.right"),
                                  named(head(ArrowHead::solid), "实心", "arrow.up.right.circle.fill"),
                                  named(head(ArrowHead::doubleEnded), "双向", "arrow.left.and.right")}));
        addSeparator();
        addItem("size", slider("粗细", "lineweight", 1, 16, false));
        break;
    case MarkupTool::line:
        addItem("line", choices({named(flag(&MarkupOptions::dashed, false), "实线", "minus"),
                                 named(flag(&MarkupOptions::dashed, true), "虚线", "ellipsis")}));
        addSeparator();
        addItem("size", slider("粗细", "lineweight", 1, 16, false));
        break;
    case MarkupTool::pen:
        addItem("size", slider("粗细", "lineweight", 1, 16, false));
        break;
    case MarkupTool::highlight:
        addItem("size", slider("笔宽", "lineweight", 4, 42, false));
        addSeparator();
        // Opacity is held in whole percent, 15 to 80, not as a fraction.
        addItem("opacity", slider("不透明度", "circle.lefthalf.filled", 15, 80, true));
        break;
    case MarkupTool::mosaic:
        addItem("cover", choices({named(flag(&MarkupOptions::cover, false), "像素化", "square.grid.3x3"),
                                  named(flag(&MarkupOptions::cover, true), "纯色遮挡", "rectangle.fill")}));
        // Each separator carries the same condition as the group after it. With cover off,
        // groups() gives "cover", "|", "size"; with cover on, "cover", "|", "colors". Without the
        // condition a stray rule would be left beside a hidden group.
        addSeparator(pixelation);
        addItem("size", slider("颗粒", "square.grid.2x2.fill", 5, 36, false), pixelation);
        addSeparator(covered);
        addItem("colors", colors(), covered);
        // Leaves before the shared ending, which would add a second ink row that is shown even
        // while pixelating.
        return;
    case MarkupTool::text:
        addItem("background",
                choices({named(flag(&MarkupOptions::textBackground, false), "无底色", "kelvaro.text"),
                         named(flag(&MarkupOptions::textBackground, true), "带底色",
                               "kelvaro.text-with-background")}));
        addSeparator();
        addItem("size", slider("字号", "arrow.up.and.down", 12, 48, false));
        break;
    case MarkupTool::step:
    // Both step tools get the same controls, but each bar reads and writes the entry of its own
    // tool_. The badge reuses `shape`: oval for round, rectangle for square.
    case MarkupTool::stepPath:
        addItem("badge", choices({named(shape(MarkupShape::oval), "圆形", "1.circle"),
                                  named(shape(MarkupShape::rectangle), "方形", "1.square")}));
        addSeparator();
        addItem("stepper", stepperGroup());
        addSeparator();
        addItem("size", slider("大小", "arrow.up.left.and.arrow.down.right", 18, 58, false));
        break;
    }
    // Every tool except the mosaic ends with a separator and the ink row.
    addSeparator();
    addItem("colors", colors());
}

QWidget*
MarkupOptionsBar::choices(const std::vector<std::tuple<QString, QString, std::function<void(MarkupOptions&)>,
                                                       std::function<bool(const MarkupOptions&)>>>& entries)
{
    auto* group = new QWidget(row_);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (const auto& [title, icon, set, active] : entries) {
        auto* b = new ToolbarIcon(title, icon, 27, group);
        b->setAccessibleName(title);
        // The copy in the capture is needed: the button outlives `entries`, and a structured
        // binding cannot be captured by name alone in C++17.
        b->setAction([this, set = set] { write(set); });
        layout->addWidget(b);
        // Kept so that refresh() can light the button from the stored options; the click itself
        // only writes.
        choices_.push_back(Choice{b, active});
    }
    return group;
}

// `opacity` decides which pair of members receives the slider and label, and which option it
// writes. The members hold one slider of each kind, so a tool can have at most one size and one
// opacity slider.
QWidget* MarkupOptionsBar::slider(const QString& title, const QString& icon, int low, int high, bool opacity)
{
    auto* group = new QWidget(row_);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(parameterIcon(icon, floating_, group));
    auto* s = new QSlider(Qt::Horizontal, group);
    s->setRange(low, high);
    s->setSingleStep(1);
    // Page Up and Page Down move by one as well; Qt's default of 10 would cross most of a range
    // such as 1 to 16.
    s->setPageStep(1);
    s->setFixedWidth(64);
    s->setAccessibleName(title);
    // Over the review a click leaves the keys with the canvas, as the swatches do.
    if (floating_)
        s->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(s);
    auto* label = new QLabel(group);
    label->setFont(valueFont());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Fixed widths keep the row from shifting while a slider is dragged; opacity needs more room
    // for its percent sign, as in "80%" against "16".
    label->setFixedWidth(opacity ? 25 : 15);
    // The program's appearance, which may differ from the desktop's palette.
    QPalette ink = label->palette();
    ink.setColor(QPalette::WindowText, floating_ ? Palette::toolbarInk() : Palette::secondary());
    label->setPalette(ink);
    layout->addWidget(label);
    immediateToolbarTooltip(group, title);
    if (opacity) {
        opacitySlider_ = s;
        opacityLabel_ = label;
        // Connected after setRange(), which lifts the slider's initial 0 to `low`; connected
        // earlier, that jump would be written to the store as if the user had made it.
        connect(s, &QSlider::valueChanged, this,
                [this](int v) { write([v](MarkupOptions& o) { o.opacity = v; }); });
    } else {
        sizeSlider_ = s;
        sizeLabel_ = label;
        sizeTitle_ = title;
        connect(s, &QSlider::valueChanged, this,
                [this](int v) { write([v](MarkupOptions& o) { o.size = v; }); });
    }
    return group;
}

QWidget* MarkupOptionsBar::stepperGroup()
{
    auto* group = new QWidget(row_);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(parameterIcon(QStringLiteral("number"), floating_, group));
    stepper_ = new QSpinBox(group);
    // The range comes before the connection below, because it moves the box from 0 to 1 and that
    // change must not reach the store.
    stepper_->setRange(1, 999);
    stepper_->setSingleStep(1);
    stepper_->setFont(valueFont());
    stepper_->setAccessibleName(QStringLiteral("起始编号"));
    layout->addWidget(stepper_);
    immediateToolbarTooltip(group, QStringLiteral("放置第一个编号前可调整起始编号"));
    // With Qt's default keyboard tracking each keystroke counts: typing 12 writes 1 and then 12.
    connect(stepper_, &QSpinBox::valueChanged, this,
            [this](int v) { write([v](MarkupOptions& o) { o.startingNumber = v; }); });
    return group;
}

QWidget* MarkupOptionsBar::colors()
{
    auto* group = new QWidget(row_);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const QColor foreground = floating_ ? Palette::toolbarInk() : Palette::text();
    // One swatch for each ink, in the order allCases() yields them.
    for (InkColor ink : allCases<InkColor>()) {
        auto* s = new InkSwatch(ink, group);
        s->setForeground(foreground);
        immediateToolbarTooltip(s, s->accessibleName());
        connect(s, &QAbstractButton::clicked, this,
                [this, ink] { write([ink](MarkupOptions& o) { o.ink = ink; }); });
        layout->addWidget(s);
        swatches_.push_back(s);
    }
    return group;
}

// Changes a copy of the tool's options and hands it back whole, so one control never disturbs the
// options set by another.
void MarkupOptionsBar::write(const std::function<void(MarkupOptions&)>& change)
{
    // The store is held through a QPointer, which turns null if the store is destroyed before the
    // bar.
    if (!store_)
        return;
    MarkupOptions o = (*store_)[tool_];
    const MarkupOptions before = o;
    change(o);
    // An unchanged value is skipped, except when the tool has no saved entry yet: then even
    // choosing the option already shown stores it.
    if (!(o == before) || !store_->saved().count(tool_))
        store_->set(tool_, o);
}

void MarkupOptionsBar::refresh()
{
    if (!store_)
        return;
    const MarkupOptions o = (*store_)[tool_];
    for (const Choice& c : choices_)
        c.button->setActive(c.active(o));
    for (InkSwatch* s : swatches_)
        s->setChecked(s->ink() == o.ink);
    if (sizeSlider_) {
        // Without the blocker setValue() would call write() from inside refresh(). It also
        // protects fractions: a stored size of 4.7 puts the slider at 4, and that 4 must not
        // replace the 4.7.
        const QSignalBlocker block(sizeSlider_);
        if (sizeSlider_->value() != int(o.size))
            sizeSlider_->setValue(int(o.size));
        sizeLabel_->setText(sizeText());
    }
    if (opacitySlider_) {
        const QSignalBlocker block(opacitySlider_);
        if (opacitySlider_->value() != int(o.opacity))
            opacitySlider_->setValue(int(o.opacity));
        opacityLabel_->setText(opacityText());
    }
    if (stepper_) {
        const QSignalBlocker block(stepper_);
        if (stepper_->value() != int(o.startingNumber))
            stepper_->setValue(int(o.startingNumber));
        // The starting number can be changed only while the store reports no placed steps.
        stepper_->setEnabled(!store_->hasSteps());
    }
    bool changed = false;
    for (const Item& item : items_) {
        const bool show = !item.shown || item.shown(o);
        // Equal values mean the widget is in the wrong state. isHidden() is the widget's own flag;
        // isVisible() would be false for every group until the window is shown, as in the
        // constructor's call.
        if (item.view->isHidden() == show) {
            item.view->setHidden(!show);
            changed = true;
        }
    }
    if (changed || row_->size() != row_->sizeHint()) {
        // Applies the new visibility at once rather than on the posted layout request, so the
        // width read next already leaves out hidden groups.
        row_->layout()->activate();
        row_->resize(row_->sizeHint().width(), int(barHeight()));
        // The capsule's width follows idealWidth(), so it has to be placed again when groups come
        // or go, even though the bar itself was not resized.
        place();
    }
}

QStringList MarkupOptionsBar::groups() const
{
    QStringList list;
    for (const Item& item : items_)
        if (!item.view->isHidden())
            list << item.name;
    return list;
}

QString MarkupOptionsBar::sizeTitle() const
{
    return sizeTitle_;
}

// Truncated like the int conversion in refresh(), so label and slider agree: 4.7 reads "4" beside
// a slider at 4.
QString MarkupOptionsBar::sizeText() const
{
    return store_ ? QString::number(std::trunc((*store_)[tool_].size)) : QString();
}

QString MarkupOptionsBar::opacityText() const
{
    return store_ ? QString::number(std::trunc((*store_)[tool_].opacity)) + QStringLiteral("%") : QString();
}

// Matches the title as displayed, not the group name; null when this tool offers no such choice.
ToolbarIcon* MarkupOptionsBar::choice(const QString& title) const
{
    for (const Choice& c : choices_)
        if (c.button->title() == title)
            return c.button;
    return nullptr;
}

InkSwatch* MarkupOptionsBar::swatch(InkColor ink) const
{
    for (InkSwatch* s : swatches_)
        if (s->ink() == ink)
            return s;
    return nullptr;
}

// Hidden groups are left out, because the box layout skips hidden widgets.
double MarkupOptionsBar::idealWidth() const
{
    return row_->sizeHint().width();
}

QSize MarkupOptionsBar::sizeHint() const
{
    return QSize(int(std::ceil(idealWidth())), int(barHeight()));
}

// For a bar 600 by 60 with an ideal width of 400, the capsule is 400 by 40 at (100, 10). For a bar
// 300 wide it shrinks to 300 and the row scrolls inside it.
QRect MarkupOptionsBar::capsuleRect() const
{
    const int w = std::min(width(), int(std::ceil(idealWidth())));
    const int h = std::min(height(), int(barHeight()));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

// Floating, the viewport and the backdrop share one rectangle, so controls are clipped where the
// capsule ends. Inline, the row starts at the top left and uses the full width.
void MarkupOptionsBar::place()
{
    scroll_->setGeometry(floating_ ? capsuleRect()
                                   : QRect(0, 0, width(), std::min(height(), int(barHeight()))));
    if (backdrop_)
        backdrop_->setFrame(capsuleRect());
}

void MarkupOptionsBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Has no effect inline, where there is no backdrop.
void MarkupOptionsBar::setBlurSource(const QImage& image, const QRectF& frameInWindow)
{
    if (backdrop_)
        backdrop_->setBlurSource(image, frameInWindow);
}

} // namespace kelvaro
