#include "review/quickcapturecanvas.h"

#include "capture/captureplacement.h"
#include "capture/capturesurface.h"
#include "capture/overlaystyle.h"
#include "capture/photocanvas.h"
#include "documents/imagepipeline.h"
#include "documents/markupgeometry.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "review/markupoptionsbar.h"
#include "review/quickcapturebar.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

constexpr double kDimAlpha = 0.43;
// Points around the selection's edge that its outline and grips may touch.
constexpr double kEdgeBand = 6;

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor systemOrange()
{
    return Palette::isDark() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
}

const overlaystyle::MeasuredFont& sizeLabelFont()
{
    static const overlaystyle::MeasuredFont font{
        overlaystyle::interfaceFont(10, QFont::Medium),
        QFontMetricsF(overlaystyle::interfaceFont(10, QFont::Medium))};
    return font;
}

const overlaystyle::MeasuredFont& messageFont()
{
    static const overlaystyle::MeasuredFont font{
        overlaystyle::interfaceFont(11, QFont::Medium),
        QFontMetricsF(overlaystyle::interfaceFont(11, QFont::Medium))};
    return font;
}

Rect spanned(Point a, Point b)
{
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

bool usable(const Rect& r)
{
    return !r.isNull() && !r.isEmpty();
}

// The part of `r` that whole device pixels cover, so pictures are copied without resampling.
QRectF snapped(const Rect& r, double dpr)
{
    const double x1 = std::round(r.minX() * dpr) / dpr;
    const double y1 = std::round(r.minY() * dpr) / dpr;
    const double x2 = std::round(r.maxX() * dpr) / dpr;
    const double y2 = std::round(r.maxY() * dpr) / dpr;
    return QRectF(x1, y1, x2 - x1, y2 - y1);
}

Qt::CursorShape shapeOf(reviewlayout::Cursor c)
{
    switch (c) {
    case reviewlayout::Cursor::arrow:
        return Qt::ArrowCursor;
    case reviewlayout::Cursor::crosshair:
        return Qt::CrossCursor;
    case reviewlayout::Cursor::resizeLeftRight:
        return Qt::SizeHorCursor;
    case reviewlayout::Cursor::resizeUpDown:
        return Qt::SizeVerCursor;
    case reviewlayout::Cursor::openHand:
        return Qt::OpenHandCursor;
    case reviewlayout::Cursor::closedHand:
        return Qt::ClosedHandCursor;
    case reviewlayout::Cursor::iBeam:
        return Qt::IBeamCursor;
    }
    return Qt::ArrowCursor;
}

} // namespace

QuickCaptureShade::QuickCaptureShade(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void QuickCaptureShade::paintEvent(QPaintEvent* event)
{
    if (!paint)
        return;
    QPainter p(this);
    paint(p, event->region());
}

QuickCaptureCanvas::QuickCaptureCanvas(QuickCaptureDraft draft, Size displaySize, Rect safeArea,
                                       std::optional<MarkupTool> startingTool, Action action, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), safeArea_(safeArea), action_(std::move(action)),
      gesture_(draft_, history_, toolOptions_)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("截图预览"));
    setGeometry(0, 0, int(std::lround(displaySize.width)), int(std::lround(displaySize.height)));
    gesture_.setViewSize(Size(width(), height()));

    preparePictures(QImage::Format_RGB32);

    shade_ = new QuickCaptureShade(this);
    shade_->setGeometry(rect());
    QPointer<QuickCaptureCanvas> weak(this);
    shade_->paint = [weak](QPainter& p, const QRegion& region) {
        if (weak)
            weak->paint(p, region);
    };

    // Pills and labels take their colours from the appearance when painted.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, shade_,
            [this] { shade_->update(); });

    toolbar_ = new QuickCaptureBar(this);
    blurImage_ = blurSource();
    toolbar_->setBlurSource(blurImage_, blurFrame());
    installToolbar();
    select(startingTool);
    painted_ = paintedNow();
}

QuickCaptureCanvas::~QuickCaptureCanvas() = default;

QImage QuickCaptureCanvas::blurSource() const
{
    // The frosted backdrops sample about one pixel per 6 points: scaled down once here, the
    // toolbar's blur costs next to nothing when it moves along with the selection.
    const Rect frame = draft_.imageFrame.standardized();
    if (draft_.image.isNull() || !usable(frame))
        return draft_.image;
    const QSize small(std::max(1, int(std::lround(frame.width() / 6))),
                      std::max(1, int(std::lround(frame.height() / 6))));
    if (small.width() >= draft_.image.width() || small.height() >= draft_.image.height())
        return draft_.image;
    return draft_.image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRectF QuickCaptureCanvas::blurFrame() const
{
    return draft_.imageFrame.isNull() ? QRectF() : draft_.imageFrame.toQt();
}

void QuickCaptureCanvas::preparePictures(QImage::Format format)
{
    // Opaque either way: nothing of the live screen can show through the overlay.
    const QImage::Format wanted =
        format == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (draft_.image.isNull() || (!picture_.isNull() && picture_.format() == wanted))
        return;
    QImage picture(draft_.image.size(), wanted);
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.drawImage(0, 0, draft_.image);
    p.end();
    QImage dimmed = picture.copy();
    p.begin(&dimmed);
    p.fillRect(dimmed.rect(), withAlpha(Palette::dimColor(), kDimAlpha));
    p.end();
    picture_ = std::move(picture);
    dimmed_ = std::move(dimmed);
}

void QuickCaptureCanvas::installToolbar()
{
    QPointer<QuickCaptureCanvas> weak(this);
    auto add = [this](const QString& id, const QString& icon, const QString& title, const QString& hint,
                      std::function<void()> press, bool copy = false) {
        auto* b = new QuickCaptureButton(std::move(press), copy ? toolbar_->copyBackdrop() : nullptr);
        b->updatePresentation(icon, title, hint);
        b->updateStyle();
        toolbar_->addButton(id, b);
    };
    auto guarded = [weak](QuickCaptureAction a) {
        return [weak, a] {
            if (weak)
                weak->guardedAction(a);
        };
    };
    auto same = [&](const QString& id, const QString& icon, const QString& title,
                    std::function<void()> press) { add(id, icon, title, title, std::move(press)); };

    same("cancel", "xmark", "取消 · Esc", [weak] {
        if (weak)
            weak->applyAction(QuickCaptureAction::cancel);
    });
    toolbar_->divide();
    if (draft_.mode == CaptureMode::region && draft_.allowsRecording) {
        same("longshot", "arrow.up.and.down", "滚动长截图", guarded(QuickCaptureAction::longshot));
        same("gif", "record.circle", "GIF 录制", guarded(QuickCaptureAction::gif));
        toolbar_->divide();
    }
    add("selection", "cursorarrow",
        draft_.mode == CaptureMode::region ? QStringLiteral("调整选区") : QStringLiteral("选择标注"),
        QStringLiteral("拖动标注调整位置，双击文字修改"), [weak] {
            if (weak)
                weak->select(std::nullopt);
        });
    same("undo", "arrow.uturn.backward", "撤销 · ⌘Z", [weak] {
        if (weak)
            weak->undo();
    });
    toolbar_->divide();
    for (MarkupTool t : allCases<MarkupTool>()) {
        const QString title = markuptool::title(t);
        add(QString::fromLatin1(rawValue(t)), QString::fromLatin1(markuptool::icon(t)), title,
            markuptool::toolbarHint(t).value_or(title), [weak, t] {
                if (weak)
                    weak->select(weak->tool() == t ? std::nullopt : std::optional<MarkupTool>(t));
            });
    }
    toolbar_->divide();
    same("editor", "square.and.pencil", "打开编辑器", guarded(QuickCaptureAction::editor));
    same("ocr", "text.viewfinder", "识别文字", guarded(QuickCaptureAction::ocr));
    toolbar_->divide();
    same("pin", "pin", "贴图", guarded(QuickCaptureAction::pin));
    same("save", "square.and.arrow.down", "保存 PNG · ⌘S", guarded(QuickCaptureAction::save));
    add("copy", "checkmark", "完成并复制", "完成并复制 · Enter 或 ⌘C", guarded(QuickCaptureAction::copy),
        true);
    toolbar_->setEnabled(false, QStringLiteral("undo"));
}

void QuickCaptureCanvas::applyAction(QuickCaptureAction action)
{
    // A copy: the shell may close the overlay, and this canvas with it, while it runs.
    const Action run = action_;
    if (run)
        run(action);
}

void QuickCaptureCanvas::guardedAction(QuickCaptureAction action)
{
    if (busy_)
        return;
    QPointer<QuickCaptureCanvas> self(this);
    commitText();
    if (self)
        applyAction(action);
}

void QuickCaptureCanvas::select(std::optional<MarkupTool> tool)
{
    commitText();
    const bool framed = gesture_.selectedMark().has_value();
    gesture_.setTool(tool);
    if (framed)
        shade_->update();
    const QString id = tool ? QString::fromLatin1(rawValue(*tool)) : QStringLiteral("selection");
    for (const auto& [key, button] : toolbar_->buttons())
        button->setSelected(key == id);
    if (optionsBar_) {
        optionsBar_->hide();
        optionsBar_->deleteLater();
        optionsBar_ = nullptr;
    }
    if (tool) {
        auto* bar = new MarkupOptionsBar(*tool, toolOptions_, true, this);
        bar->setBlurSource(blurImage_, blurFrame());
        optionsBar_ = bar;
        bar->show();
        if (!InterfaceSettings::shared().reduceMotion()) {
            auto* fade = new QGraphicsOpacityEffect(bar);
            fade->setOpacity(0);
            bar->setGraphicsEffect(fade);
            auto* animation = new QPropertyAnimation(fade, "opacity", bar);
            animation->setDuration(180);
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            // The effect would keep rendering the bar offscreen once it is fully shown.
            connect(animation, &QPropertyAnimation::finished, bar,
                    [bar] { bar->setGraphicsEffect(nullptr); });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    refreshSelection();
    if (textInput_ && textInput_->field)
        textInput_->field->setFocus();
    else
        setFocus();
}

void QuickCaptureCanvas::markChanged()
{
    gesture_.marksChanged();
    toolbar_->setEnabled(!history_.past().empty(), QStringLiteral("undo"));
    toolOptions_.updateStepAvailability(history_.marks());
    shade_->update();
}

void QuickCaptureCanvas::undo()
{
    commitText();
    if (busy_)
        return;
    if (history_.undo()) {
        gesture_.setSelectedMark(std::nullopt);
        markChanged();
    }
}

void QuickCaptureCanvas::redo()
{
    commitText();
    if (busy_)
        return;
    if (history_.redo()) {
        gesture_.setSelectedMark(std::nullopt);
        markChanged();
    }
}

void QuickCaptureCanvas::append(Markup mark)
{
    history_.add(std::move(mark));
    markChanged();
}

void QuickCaptureCanvas::beginText(Point p)
{
    openTextField(newMark(MarkupTool::text, draft_.imagePoint(p), toolOptions_[MarkupTool::text],
                          draft_.pixelScale(), history_.marks()),
                  p, std::nullopt);
}

void QuickCaptureCanvas::editText(std::size_t index)
{
    if (index >= history_.marks().size())
        return;
    const Markup mark = history_.marks()[index];
    const Rect bounds = draft_.pixelRect();
    const auto g = kelvaro::geometry(mark, bounds);
    if (!g)
        return;
    const Rect box = g->box().intersected(bounds);
    if (!usable(box))
        return;
    gesture_.setSelectedMark(index);
    const Rect f = draft_.imageFrame.standardized();
    const Point at(f.minX() + box.minX() / draft_.scaleX(), f.minY() + box.minY() / draft_.scaleY());
    openTextField(mark, at, index);
}

void QuickCaptureCanvas::openTextField(const Markup& mark, Point point, std::optional<std::size_t> index)
{
    commitText();
    const double s = draft_.pixelScale();
    const double fontSize = std::max(6.8 * mark.width, 12.0) / s;
    const double h = std::max(fontSize + 12, 31.0);
    Rect limit = draft_.selection.insetBy(5, 5).intersected(safeArea_);
    if (limit.isNull() || limit.width() < 125 || limit.height() < h)
        limit = safeArea_;
    const double w = std::min(limit.width(), index ? 340.0 : 260.0);
    const Rect frame = CapturePlacement::moved(Rect(point.x, point.y, w, h), Size(0, 0), limit);

    auto* field = new QLineEdit(this);
    field->setPlaceholderText(QStringLiteral("输入文字，按回车确认"));
    field->setText(mark.text.value_or(QString()));
    field->setFont(overlaystyle::interfaceFont(fontSize, QFont::Normal));
    const bool light = mark.ink == InkColor::black;
    const QColor background = light ? QColor(Qt::white) : Palette::chromeColor(Appearance::dark);
    field->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 0 6px; }")
                             .arg(color(mark.ink).name(), background.name(),
                                  light ? QStringLiteral("#c8ced6") : QStringLiteral("#4a5058")));
    field->setAccessibleName(index ? QStringLiteral("编辑标注文字") : QStringLiteral("输入标注文字"));
    field->setGeometry(frame.toQt().toAlignedRect());
    connect(field, &QLineEdit::returnPressed, this, &QuickCaptureCanvas::commitText);
    textInput_ = TextInput{field, mark, index};
    if (index)
        gesture_.setSelectedMark(index);
    field->show();
    field->setFocus();
    if (index)
        field->selectAll();
    shade_->update();
}

void QuickCaptureCanvas::commitText()
{
    if (!textInput_)
        return;
    // Characters an input method is still composing belong to what the user typed: the
    // input method hands them over before the text is read.
    if (textInput_->field && textInput_->field->hasFocus())
        QGuiApplication::inputMethod()->commit();
    if (!textInput_)
        return;
    const TextInput input = *textInput_;
    const QString text = input.field ? input.field->text() : QString();
    cancelTextEdit();
    const std::optional<QString> t = normalizedText(text);
    if (!t)
        return;
    Markup mark = input.mark;
    mark.text = t;
    if (!input.index)
        append(std::move(mark));
    else if (history_.replace(*input.index, input.mark, std::move(mark))) {
        markChanged();
    }
}

bool QuickCaptureCanvas::cancelTextEdit()
{
    if (!textInput_)
        return false;
    QPointer<QLineEdit> field = textInput_->field;
    textInput_.reset();
    setFocus();
    if (field) {
        field->hide();
        field->deleteLater();
    }
    shade_->update();
    return true;
}

void QuickCaptureCanvas::showError(const QString& text)
{
    message_ = text;
    messageID_ = QUuid::createUuid();
    refreshSelection();
    const QUuid token = messageID_;
    QTimer::singleShot(messageDuration_, this, [this, token] { expireMessage(token); });
}

void QuickCaptureCanvas::expireMessage(const QUuid& token)
{
    if (token != messageID_ || !message_)
        return;
    message_.reset();
    refreshSelection();
}

Rect QuickCaptureCanvas::barsFrame() const
{
    Rect bars = toolbar_->frame();
    if (optionsBar_)
        bars = bars.united(Rect::fromQt(optionsBar_->geometry()));
    return bars;
}

QString QuickCaptureCanvas::sizeLabelText() const
{
    return reviewlayout::sizeLabelText(draft_.pixelRect());
}

Rect QuickCaptureCanvas::sizeLabelFrame() const
{
    const double tw = sizeLabelFont().metrics.horizontalAdvance(sizeLabelText());
    return reviewlayout::sizeLabelFrame(tw, draft_.selection, safeArea_);
}

bool QuickCaptureCanvas::sizeLabelShown() const
{
    return usable(draft_.selection) && reviewlayout::sizeLabelShown(sizeLabelFrame(), barsFrame());
}

Rect QuickCaptureCanvas::messageFrame() const
{
    if (!message_)
        return Rect::null();
    const auto& f = messageFont();
    const double tw = f.metrics.horizontalAdvance(reviewlayout::messageText(*message_));
    const Rect r = reviewlayout::messagePillFrame(tw, barsFrame(), safeArea_);
    return Rect(r.minX(), r.minY(), r.width(), f.metrics.height() + 7);
}

QuickCaptureCanvas::Painted QuickCaptureCanvas::paintedNow() const
{
    Painted p;
    p.selection = draft_.selection;
    p.pixelRect = draft_.pixelRect();
    if (usable(draft_.selection)) {
        const Rect label = sizeLabelFrame();
        p.label = Rect(label.minX(), label.minY(), label.width(), sizeLabelFont().metrics.height() + 7);
        p.labelShown = sizeLabelShown();
    }
    p.message = messageFrame();
    return p;
}

void QuickCaptureCanvas::invalidate(const Rect& r)
{
    if (usable(r))
        shade_->update(r.toQt().toAlignedRect());
}

void QuickCaptureCanvas::invalidateChange(const Painted& before, const Painted& after)
{
    QRegion dirty;
    auto add = [&](const Rect& r) {
        if (usable(r))
            dirty += r.toQt().toAlignedRect();
    };
    auto band = [&](const Rect& s) {
        if (!usable(s))
            return;
        QRegion ring(s.insetBy(-kEdgeBand, -kEdgeBand).toQt().toAlignedRect());
        const Rect inner = s.insetBy(kEdgeBand, kEdgeBand);
        if (usable(inner))
            ring -= inner.toQt().toRect();
        dirty += ring;
    };
    if (!(before.selection == after.selection)) {
        QRegion a = usable(before.selection) ? QRegion(before.selection.toQt().toAlignedRect()) : QRegion();
        QRegion b = usable(after.selection) ? QRegion(after.selection.toQt().toAlignedRect()) : QRegion();
        dirty += a.xored(b);
        band(before.selection);
        band(after.selection);
    }
    if (!(before.label == after.label) || before.labelShown != after.labelShown ||
        !(before.pixelRect == after.pixelRect)) {
        add(before.label.insetBy(-1, -1));
        add(after.label.insetBy(-1, -1));
    }
    if (!(before.message == after.message)) {
        add(before.message.insetBy(-1, -1));
        add(after.message.insetBy(-1, -1));
    }
    // Marks are confined to the reviewed pixels: one that reaches past what both rectangles
    // share may be drawn differently now.
    if (!(before.pixelRect == after.pixelRect) && !history_.marks().empty()) {
        const Rect kept = before.pixelRect.intersected(after.pixelRect);
        const Rect shown =
            usable(before.selection) ? before.selection.united(after.selection) : after.selection;
        for (const Rect& box : gesture_.markBoxes()) {
            if (usable(kept) && kept.contains(box))
                continue;
            add(viewRect(box).intersected(shown).insetBy(-1, -1));
        }
    }
    if (!dirty.isEmpty())
        shade_->update(dirty);
}

void QuickCaptureCanvas::refreshSelection()
{
    const reviewlayout::BarFrames frames =
        reviewlayout::barFrames(toolbar_->capsuleWidth(), draft_.selection, safeArea_);
    if (!(toolbar_->frame() == frames.toolbar))
        toolbar_->setFrame(frames.toolbar);
    if (optionsBar_)
        optionsBar_->setGeometry(frames.options.toQt().toRect());
    const Painted now = paintedNow();
    invalidateChange(painted_, now);
    painted_ = now;
}

const std::vector<Rect>& QuickCaptureCanvas::strokeChunks() const
{
    static const std::vector<Rect> none;
    const auto& stroke = gesture_.inProgress();
    return stroke ? strokeChunks_.update(stroke->points) : none;
}

Point QuickCaptureCanvas::location(QPointF position) const
{
    return Point(std::clamp(position.x(), 0.0, double(width())),
                 std::clamp(position.y(), 0.0, double(height())));
}

reviewlayout::Cursor QuickCaptureCanvas::cursorAt(Point p) const
{
    const bool region = draft_.mode == CaptureMode::region;
    const std::optional<CaptureGrip> grip = region ? capturegrip::nearby(p, draft_.selection) : std::nullopt;
    const bool inside = draft_.selection.contains(p);
    const bool markUnder = !region && !tool() && inside && markAt(p).has_value();
    return reviewlayout::cursor(draft_.mode, tool(), grip, inside, markUnder);
}

void QuickCaptureCanvas::updateCursor(Point p)
{
    const Qt::CursorShape shape = shapeOf(cursorAt(p));
    if (cursor().shape() != shape)
        setCursor(shape);
}

void QuickCaptureCanvas::updateDrag(Point p, bool shiftHeld)
{
    using Drag = QuickCaptureGesture::Drag;
    const auto& drag = gesture_.drag();
    if (!drag)
        return;
    const auto* annotate = drag->as<Drag::Annotate>();
    const auto& mark = gesture_.inProgress();
    const bool stroke = annotate && mark && markuptool::followsPointer(mark->tool);
    const bool wasConstrained = annotate && annotate->shiftHeld;
    const bool showsMark = !drag->as<Drag::Move>() && !drag->as<Drag::Resize>() && !drag->as<Drag::Redraw>();
    // A stroke is never copied: only its new piece needs painting, unless the constrained
    // preview replaced the whole stroke.
    const std::optional<Markup> before = showsMark && !stroke ? shownMark() : std::nullopt;
    gesture_.move(p, shiftHeld);
    if (stroke) {
        if (gesture_.appendedToStroke()) {
            if (wasConstrained || shiftHeld) {
                shade_->update();
            } else {
                const auto& points = mark->points;
                const Point from = points.size() >= 2 ? points[points.size() - 2] : points.back();
                invalidate(viewBox(Markup{mark->tool,
                                          mark->ink,
                                          mark->width,
                                          {from, points.back()},
                                          mark->text,
                                          mark->stepNumber,
                                          mark->style}));
            }
        }
    } else if (showsMark) {
        invalidatePreview(before);
    }
    refreshSelection();
}

Rect QuickCaptureCanvas::viewBox(const Markup& mark) const
{
    const Rect image(0, 0, draft_.image.width(), draft_.image.height());
    Rect box = image;
    if (const auto g = kelvaro::geometry(mark, image)) {
        const double grow = 2 * std::max(mark.width, 1.0) + 4;
        box = g->box().insetBy(-grow, -grow);
    }
    // A mosaic block shows whole blocks, which may reach past its outline.
    if (const auto* px = mark.styleAs<MarkupStyle::Pixelation>())
        box = box.insetBy(-px->blockSize, -px->blockSize);
    return viewRect(box).insetBy(-1, -1);
}

Rect QuickCaptureCanvas::viewRect(const Rect& pixels) const
{
    return spanned(draft_.viewPoint(pixels.origin), draft_.viewPoint(Point(pixels.maxX(), pixels.maxY())));
}

std::optional<Rect> QuickCaptureCanvas::frameBox(const Markup& mark, std::optional<std::size_t> stop) const
{
    return PhotoCanvas::selectedRect(mark, stop, draft_.pixelRect());
}

Rect QuickCaptureCanvas::frameViewBox(const Markup& mark, std::optional<std::size_t> stop) const
{
    const auto box = frameBox(mark, stop);
    if (!box)
        return Rect::null();
    // The dashed line lies 3 points outside the box and is 2.6 points wide.
    const double grow = 5 * draft_.pixelScale();
    return viewRect(box->insetBy(-grow, -grow)).insetBy(-1, -1);
}

std::optional<Markup> QuickCaptureCanvas::shownMark() const
{
    if (gesture_.inProgress())
        return previewMark();
    const auto& marks = history_.marks();
    if (const auto i = gesture_.replacedIndex(); i && *i < marks.size())
        return marks[*i];
    return std::nullopt;
}

void QuickCaptureCanvas::invalidatePreview(const std::optional<Markup>& before)
{
    // A moved mark carries its selection frame along.
    const auto replaced = gesture_.replacedIndex();
    const bool framed = !textInput_ && replaced && replaced == gesture_.selectedMark();
    auto dirty = [&](const Markup& m) {
        invalidate(viewBox(m));
        if (framed)
            invalidate(frameViewBox(m, gesture_.heldStop()));
    };
    if (before)
        dirty(*before);
    if (const auto now = shownMark())
        dirty(*now);
}

void QuickCaptureCanvas::modifiersChanged(Qt::KeyboardModifiers modifiers)
{
    if (!gesture_.drag() || !gesture_.inProgress())
        return;
    const std::optional<Markup> before = previewMark();
    if (gesture_.setShiftHeld(modifiers.testFlag(Qt::ShiftModifier)))
        invalidatePreview(before);
}

void QuickCaptureCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        applyAction(QuickCaptureAction::cancel);
        return;
    }
    if (event->button() != Qt::LeftButton || busy_)
        return;
    // The surface takes the keyboard back, which another window may have taken meanwhile.
    if (auto* surface = qobject_cast<CaptureSurface*>(window()))
        surface->takeKeyboard();
    commitText();
    if (textInput_ && textInput_->field)
        textInput_->field->setFocus();
    else
        setFocus();

    using Drag = QuickCaptureGesture::Drag;
    const Point p = location(event->position());
    const std::optional<std::size_t> selected = gesture_.selectedMark();
    const auto pressed = gesture_.press(p, event->modifiers().testFlag(Qt::ShiftModifier),
                                        event->type() == QEvent::MouseButtonDblClick);
    if (gesture_.selectedMark() != selected)
        shade_->update();
    if (pressed.marksChanged)
        markChanged();
    if (pressed.editText)
        editText(*pressed.editText);
    else if (pressed.newText)
        beginText(*pressed.newText);
    if (const auto& drag = gesture_.drag()) {
        // A grabbed stop is framed alone while the gesture lasts: the whole path's frame goes.
        if (const auto* moving = drag->as<Drag::MoveMark>(); moving && moving->selection.stopIndex)
            invalidate(frameViewBox(moving->selection.original, std::nullopt));
        if (drag->as<Drag::StepPath>()) {
            invalidatePreview(std::nullopt);
            refreshSelection();
        }
    }
    if (gesture_.grabbing())
        setCursor(Qt::ClosedHandCursor);
}

void QuickCaptureCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const Point p = location(event->position());
    if (event->buttons() & Qt::LeftButton) {
        updateDrag(p, event->modifiers().testFlag(Qt::ShiftModifier));
        return;
    }
    updateCursor(p);
}

void QuickCaptureCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Point p = location(event->position());
    const bool shiftHeld = event->modifiers().testFlag(Qt::ShiftModifier);
    updateDrag(p, shiftHeld);
    const auto ended = gesture_.release(p, shiftHeld);
    if (ended.marksChanged)
        markChanged();
    else if (ended.dropped)
        invalidate(viewBox(*ended.dropped));
    if (const auto& unmoved = ended.unmoved) {
        // The history's mark shows again, framed whole.
        const auto& marks = history_.marks();
        if (unmoved->index < marks.size() && marks[unmoved->index] == unmoved->original) {
            invalidate(viewBox(unmoved->original));
            invalidate(frameViewBox(unmoved->original, std::nullopt));
        } else {
            shade_->update();
        }
    }
    strokeChunks_.clear();
    refreshSelection();
    updateCursor(p);
}

void QuickCaptureCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click arrives in place of the second press.
    mousePressEvent(event);
}

void QuickCaptureCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    shade_->setGeometry(rect());
    gesture_.setViewSize(Size(width(), height()));
}

void QuickCaptureCanvas::paintPill(QPainter& painter, const QString& text, const QFont& font,
                                   const QColor& color, Point at, double margin) const
{
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text);
    const double th = metrics.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Palette::chromeColor(), 0.97));
    painter.drawRoundedRect(QRectF(at.x, at.y, tw + 2 * margin, th + 7), 5, 5);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(at.x + margin, at.y + 3 + metrics.ascent()), text);
}

void QuickCaptureCanvas::paint(QPainter& painter, const QRegion& region)
{
    const Rect frame = draft_.imageFrame.standardized();
    const Rect sel = draft_.selection;
    const bool hole = usable(sel);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double sx = draft_.scaleX();
    const double sy = draft_.scaleY();
    auto source = [&](const QRectF& t) {
        return QRectF((t.x() - frame.minX()) * sx, (t.y() - frame.minY()) * sy, t.width() * sx,
                      t.height() * sy);
    };
    // Nothing of the live screen can show through: outside the picture lies dimmed black.
    static const QColor dimOnBlack = [] {
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(Qt::black);
        QPainter p(&one);
        p.fillRect(one.rect(), withAlpha(Palette::dimColor(), kDimAlpha));
        p.end();
        return QColor(one.pixel(0, 0));
    }();

    // The pictures in the format of the window's buffer, so that they are copied as blocks.
    if (const auto* buffer = dynamic_cast<const QImage*>(painter.paintEngine()->paintDevice()))
        preparePictures(buffer->format());
    // When the picture has the screen's own density, it is copied pixel for pixel in device
    // coordinates; otherwise it is scaled into place.
    const QPointF origin(frame.minX() * dpr, frame.minY() * dpr);
    const bool exact = usable(frame) && std::abs(sx - dpr) < 1e-9 && std::abs(sy - dpr) < 1e-9 &&
                       origin == QPointF(std::round(origin.x()), std::round(origin.y()));
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (exact)
        painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    auto copy = [&](const QImage& image, const Rect& part) {
        const QRectF t = snapped(part, dpr);
        if (t.isEmpty())
            return;
        if (exact) {
            const QRect device(QPoint(qRound(t.left() * dpr), qRound(t.top() * dpr)),
                               QPoint(qRound(t.right() * dpr) - 1, qRound(t.bottom() * dpr) - 1));
            painter.drawImage(device.topLeft(), image, device.translated(-origin.toPoint()));
        } else {
            painter.drawImage(t, image, source(t));
        }
    };
    for (const QRect& r : region) {
        // One rectangle as the whole clip lets the picture go as a block; under the region's
        // many-rectangle clip every row would be blended span by span.
        const Rect d = Rect::fromQt(r);
        painter.setClipRect(exact ? QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr)
                                  : QRectF(r));
        if (!usable(frame) || dimmed_.isNull()) {
            painter.fillRect(exact ? QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr)
                                   : QRectF(r),
                             dimOnBlack);
            continue;
        }
        if (!frame.contains(d))
            painter.fillRect(exact ? QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr)
                                   : QRectF(r),
                             dimOnBlack);
        const Rect target = d.intersected(frame);
        if (!usable(target))
            continue;
        copy(dimmed_, target);
        if (hole) {
            const Rect inside = target.intersected(sel);
            if (usable(inside))
                copy(picture_, inside);
        }
    }
    painter.restore();
    if (!hole)
        return;

    if (!history_.marks().empty() || gesture_.inProgress())
        paintMarks(painter, region);

    // The outline (a 2.5-point line with a 1-point white one on it, centred half a point inside
    // the edge) as four bands each: a stroked rectangle is rasterised whole however little of
    // it is repainted.
    const QRectF s = sel.toQt();
    auto frameOf = [&](double inset, double width, const QColor& color) {
        const QRectF outer =
            s.adjusted(inset - width / 2, inset - width / 2, width / 2 - inset, width / 2 - inset);
        if (outer.width() < 2 * width || outer.height() < 2 * width) {
            painter.fillRect(outer, color);
            return;
        }
        painter.fillRect(QRectF(outer.left(), outer.top(), outer.width(), width), color);
        painter.fillRect(QRectF(outer.left(), outer.bottom() - width, outer.width(), width), color);
        painter.fillRect(QRectF(outer.left(), outer.top() + width, width, outer.height() - 2 * width), color);
        painter.fillRect(
            QRectF(outer.right() - width, outer.top() + width, width, outer.height() - 2 * width), color);
    };
    frameOf(0.5, 2.5, Palette::cropOutline());
    frameOf(0.5, 1, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);

    if (draft_.mode == CaptureMode::region) {
        painter.setBrush(Qt::white);
        painter.setPen(QPen(Palette::cropOutline(), 1));
        for (CaptureGrip g : allCases<CaptureGrip>()) {
            const Point h = capturegrip::handle(g, sel);
            painter.drawRoundedRect(QRectF(h.x - 3.5, h.y - 3.5, 7, 7), 1, 1);
        }
    }

    if (sizeLabelShown()) {
        const Rect label = sizeLabelFrame();
        paintPill(painter, sizeLabelText(), sizeLabelFont().font, Palette::textColor(), label.origin, 7);
    }
    if (message_) {
        const Rect m = messageFrame();
        paintPill(painter, reviewlayout::messageText(*message_), messageFont().font, systemOrange(), m.origin,
                  9);
    }
}

void QuickCaptureCanvas::paintMarks(QPainter& painter, const QRegion& region)
{
    const Rect frame = draft_.imageFrame.standardized();
    const Rect pixels = draft_.pixelRect();
    const Rect bounds = Rect(0, 0, draft_.image.width(), draft_.image.height()).intersected(pixels);
    if (!usable(frame) || !usable(bounds))
        return;

    std::vector<Markup> list = history_.marks();
    std::vector<Rect> boxes = gesture_.markBoxes();
    bool strokeShown = false;
    if (textInput_ && textInput_->index && *textInput_->index < list.size()) {
        list.erase(list.begin() + std::ptrdiff_t(*textInput_->index));
        boxes.erase(boxes.begin() + std::ptrdiff_t(*textInput_->index));
    } else if (gesture_.inProgress()) {
        const std::optional<std::size_t> replaced = gesture_.replacedIndex();
        const Rect whole = bounds;
        if (replaced && *replaced < list.size()) {
            list[*replaced] = *previewMark();
            boxes[*replaced] = whole;
        } else if (gesture_.drawingStroke()) {
            strokeShown = true;
        } else {
            std::optional<Markup> shown = previewMark();
            list.push_back(std::move(*shown));
            boxes.push_back(whole);
        }
    }

    // Only marks that reach a repainted part are drawn.
    std::vector<Rect> dirtyPixels;
    for (const QRect& r : region)
        dirtyPixels.push_back(Rect((r.x() - frame.minX()) * draft_.scaleX(),
                                   (r.y() - frame.minY()) * draft_.scaleY(), r.width() * draft_.scaleX(),
                                   r.height() * draft_.scaleY()));
    auto reaches = [&](const Rect& box) {
        return std::any_of(dirtyPixels.begin(), dirtyPixels.end(),
                           [&](const Rect& d) { return box.intersects(d); });
    };

    painter.save();
    // Clipped to the repainted parts as well: the stroke rasteriser covers what its segments
    // reach inside the clip, and the widget's own clip is hidden from it.
    painter.setClipRect(
        draft_.selection.toQt().intersected(QRectF(region.boundingRect().adjusted(-1, -1, 1, 1))),
        Qt::IntersectClip);
    painter.translate(frame.minX(), frame.minY());
    painter.scale(1 / draft_.scaleX(), 1 / draft_.scaleY());
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i < boxes.size() && !reaches(boxes[i]))
            continue;
        ImagePipeline::drawMark(list[i], draft_.image, bounds, painter);
    }
    if (strokeShown) {
        // A stroke being drawn repaints only where the pointer just went: drawing just the run
        // of its points that reaches the repainted parts, found through its chunk bounds and
        // never copied whole, keeps each step's cost independent of the stroke's length, and
        // draws the same pixels there.
        if (const auto run = reachingRun(*gesture_.inProgress(), strokeChunks(), dirtyPixels))
            ImagePipeline::drawMark(*run, draft_.image, bounds, painter);
    }

    const auto selected = gesture_.selectedMark();
    if (!textInput_ && selected && *selected < list.size()) {
        // A grabbed stop of a step path is framed alone.
        if (const auto box = frameBox(list[*selected], gesture_.heldStop())) {
            painter.save();
            painter.setClipRect(pixels.toQt(), Qt::IntersectClip);
            PhotoCanvas::drawSelectionFrame(painter, *box, draft_.pixelScale());
            painter.restore();
        }
    }
    painter.restore();
}

} // namespace kelvaro
