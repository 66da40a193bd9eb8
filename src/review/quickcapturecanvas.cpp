/*
 * Lets the user adjust and mark up a captured picture before it is copied, saved or handed on.
 * Mouse events become view points for the gesture, which reports what changed; the canvas then
 * updates the history, repaints the touched boxes and places the bars beside the selection.
 * Finished marks end in markChanged(), whether drawn, typed, undone or redone. Text lives in a
 * separate field until commitText() turns it into a mark, so selecting a tool, undoing and the
 * guarded actions all commit first. Actions leave through a callback that may destroy the canvas,
 * so nothing may touch it afterwards.
 */
#include "review/quickcapturecanvas.h"

#include "capture/capturesurface.h"
#include "documents/markupgeometry.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "review/markupoptionsbar.h"
#include "review/quickcapturebar.h"
#include "review/quickcapturetextfield.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// Callers divide by the width and height or scale to them, so an empty rectangle has to be turned
// away first.
bool usable(const Rect& r)
{
    return !r.isNull() && !r.isEmpty();
}

// The switch has no default, so a compiler can warn when a new cursor is not mapped; the return
// after it only serves values outside the enum.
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

// Members are built in the order the header declares them, not the order written here: draft_ and
// model_ have to precede gesture_, and layer_ has to precede damage_, because these receive them
// in their constructors.
QuickCaptureCanvas::QuickCaptureCanvas(QuickCaptureDraft draft, Size displaySize, Rect safeArea,
                                       std::optional<MarkupTool> startingTool, Action action, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), safeArea_(safeArea), action_(std::move(action)),
      gesture_(draft_, model_.history(), model_.toolOptions()), layer_(new QuickCaptureLayer(this)),
      painter_(*this), damage_(draft_, *layer_)
{
    // Qt does not erase the canvas before a repaint with these two attributes, so the painting is
    // responsible for each pixel of its region.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // follow what lies under a hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("截图预览"));
    setGeometry(0, 0, int(std::lround(displaySize.width)), int(std::lround(displaySize.height)));
    // A hidden widget gets its resize event only when it is shown, so the gesture's view size and
    // the layer's geometry are set by hand here.
    gesture_.setViewSize(Size(width(), height()));

    layer_->setGeometry(rect());
    // The layer is a child, deleted by the QWidget base after this class's members are gone, so
    // its callback holds a guarded pointer instead of a bare one.
    QPointer<QuickCaptureCanvas> weak(this);
    layer_->paint = [weak](QPainter& p, const QRegion& region) {
        if (weak)
            weak->paint(p, region);
    };

    // Pills and labels take their colours from the appearance when painted.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, layer_,
            [this] { layer_->update(); });
    // The message pill's frame is part of paintedNow(), so a refresh is enough to report that a
    // message appeared, changed or went.
    connect(&model_, &QuickCaptureModel::messageChanged, this, &QuickCaptureCanvas::refreshSelection);

    // The order matters: select() marks one of the toolbar's buttons, gives blurImage_ to a new
    // options bar and places both bars, so all of these have to exist before it runs.
    toolbar_ = new QuickCaptureBar(this);
    blurImage_ = blurSource();
    toolbar_->setBlurSource(blurImage_, blurFrame());
    installToolbar();
    select(startingTool);
    damage_.update(paintedNow(), gesture_);
}

QuickCaptureCanvas::~QuickCaptureCanvas() = default;

QImage QuickCaptureCanvas::blurSource() const
{
    // The frosted backdrops sample about one pixel per 6 points: scaled down once here, the
    // toolbar's blur costs next to nothing when it moves along with the selection.
    auto small = [](const QImage& image, const Rect& frame) {
        // A frame of 600 × 400 points gives 100 × 67 pixels. The lower bound of 1 keeps the size
        // valid for a frame only a point or two wide.
        const QSize size(std::max(1, int(std::lround(frame.width() / 6))),
                         std::max(1, int(std::lround(frame.height() / 6))));
        // The picture is never enlarged: if either side would not shrink, it is returned as it is.
        if (size.width() >= image.width() || size.height() >= image.height())
            return image;
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const Rect frame = draft_.imageFrame.standardized();
    if (draft_.image.isNull() || !usable(frame))
        return draft_.image;
    const Rect around = draft_.backdropFrame.standardized();
    if (draft_.backdrop.isNull() || !usable(around))
        return small(draft_.image, frame);
    // A window's picture over the frozen screen around it, as the bars lie over either.
    QImage behind = small(draft_.backdrop, around).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // QPainter cannot draw on an indexed image, which the conversion above rules out whatever
    // format the backdrop had.
    QPainter p(&behind);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Pixels per point of the reduced backdrop, taken from its real size because that was rounded
    // or perhaps not reduced at all. With 1200 points in 200 pixels sx is 1/6, so a window 300
    // points from the left edge and 600 wide lands at 50, 100 wide.
    const double sx = behind.width() / around.width();
    const double sy = behind.height() / around.height();
    p.drawImage(QRectF((frame.minX() - around.minX()) * sx, (frame.minY() - around.minY()) * sy,
                       frame.width() * sx, frame.height() * sy),
                draft_.image);
    // The painter has to let go of the image before it is handed out.
    p.end();
    return behind;
}

// Has to go with the picture from blurSource(): one composed over the backdrop lies where the
// backdrop lies, a plain one where the image lies. Changing the choice in one method means
// changing it in the other.
QRectF QuickCaptureCanvas::blurFrame() const
{
    if (!draft_.backdrop.isNull() && usable(draft_.backdropFrame.standardized()))
        return draft_.backdropFrame.standardized().toQt();
    return draft_.imageFrame.isNull() ? QRectF() : draft_.imageFrame.toQt();
}

// The order of the calls is the order of the row from left to right. The ids are the keys by which
// select() and setEnabled() find the buttons later.
void QuickCaptureCanvas::installToolbar()
{
    QPointer<QuickCaptureCanvas> weak(this);
    auto addButton = [this](const QString& id, const QString& icon, const QString& title, const QString& hint,
                            std::function<void()> press, bool copy = false) {
        // Handing over the copy backdrop is what makes this the copy button; the others get none.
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
    // A button whose hint is its title.
    auto addTitled = [&](const QString& id, const QString& icon, const QString& title,
                         std::function<void()> press) {
        addButton(id, icon, title, title, std::move(press));
    };

    // Cancel skips guardedAction(), so it works while busy and leaves an open text field
    // uncommitted.
    addTitled(reviewbutton::cancel, "xmark", "取消 · Esc", [weak] {
        if (weak)
            weak->applyAction(QuickCaptureAction::cancel);
    });
    toolbar_->divide();
    // The divider belongs to this group and is added only with it; otherwise two dividers would
    // stand side by side.
    if (draft_.mode == CaptureMode::region && draft_.allowsRecording) {
        addTitled(reviewbutton::longshot, "arrow.up.and.down", "滚动长截图",
                  guarded(QuickCaptureAction::longshot));
        addTitled(reviewbutton::gif, "record.circle", "GIF 录制", guarded(QuickCaptureAction::gif));
        toolbar_->divide();
    }
    addButton(reviewbutton::selection, "cursorarrow",
              draft_.mode == CaptureMode::region ? QStringLiteral("调整选区") : QStringLiteral("选择标注"),
              QStringLiteral("拖动标注调整位置，双击文字修改"), [weak] {
                  if (weak)
                      weak->select(std::nullopt);
              });
    addTitled(reviewbutton::undo, "arrow.uturn.backward", "撤销 · ⌘Z", [weak] {
        if (weak)
            weak->undo();
    });
    toolbar_->divide();
    for (MarkupTool t : allCases<MarkupTool>()) {
        const QString title = markuptool::title(t);
        addButton(QString::fromLatin1(rawValue(t)), QString::fromLatin1(markuptool::icon(t)), title,
                  markuptool::toolbarHint(t).value_or(title), [weak, t] {
                      // Pressing the active tool's button again goes back to the selection mode;
                      // pressing another tool's button switches straight to that tool.
                      if (weak)
                          weak->select(weak->tool() == t ? std::nullopt : std::optional<MarkupTool>(t));
                  });
    }
    toolbar_->divide();
    addTitled(reviewbutton::editor, "square.and.pencil", "打开编辑器", guarded(QuickCaptureAction::editor));
    addTitled(reviewbutton::ocr, "text.viewfinder", "识别文字", guarded(QuickCaptureAction::ocr));
    toolbar_->divide();
    addTitled(reviewbutton::pin, "pin", "贴图", guarded(QuickCaptureAction::pin));
    addTitled(reviewbutton::save, "square.and.arrow.down", "保存 PNG · ⌘S",
              guarded(QuickCaptureAction::save));
    addButton(reviewbutton::copy, "checkmark", "完成并复制", "完成并复制 · Enter 或 ⌘C",
              guarded(QuickCaptureAction::copy), true);
    // Nothing has been drawn yet; markChanged() enables the button as soon as the history has a
    // step to undo.
    toolbar_->setEnabled(false, reviewbutton::undo);
}

void QuickCaptureCanvas::applyAction(QuickCaptureAction action)
{
    // A copy: the shell may close the overlay, and this canvas with it, while it runs.
    const Action run = action_;
    // Calling an empty std::function would throw. Callers return right after applyAction() and
    // read no member, as the canvas may be gone by then.
    if (run)
        run(action);
}

void QuickCaptureCanvas::guardedAction(QuickCaptureAction action)
{
    if (isBusy())
        return;
    // Committing runs input method and signal handling, so the canvas is checked again before the
    // action. The commit comes first so that the action finds the typed text among the marks.
    QPointer<QuickCaptureCanvas> self(this);
    commitText();
    if (self)
        applyAction(action);
}

void QuickCaptureCanvas::select(std::optional<MarkupTool> tool)
{
    commitText();
    // Read before setTool(), which may drop the selected mark; its frame then has to vanish from
    // the layer.
    const bool framed = gesture_.selectedMark().has_value();
    gesture_.setTool(tool);
    if (framed)
        layer_->update();
    // Without a tool the selection button is the one shown as selected, so one id always stands
    // for the current mode.
    const QString id = tool ? QString::fromLatin1(rawValue(*tool)) : reviewbutton::selection;
    for (const auto& [key, button] : toolbar_->buttons())
        button->setSelected(key == id);
    // deleteLater() waits for the event loop, so the old bar is hidden at once, and the pointer is
    // cleared so that refreshSelection() and barsFrame() no longer count it.
    if (optionsBar_) {
        optionsBar_->hide();
        optionsBar_->deleteLater();
        optionsBar_ = nullptr;
    }
    if (tool) {
        auto* bar = new MarkupOptionsBar(*tool, model_.toolOptions(), true, this);
        bar->setBlurSource(blurImage_, blurFrame());
        optionsBar_ = bar;
        bar->show();
        if (!InterfaceSettings::shared().reduceMotion()) {
            auto* fade = new QGraphicsOpacityEffect(bar);
            // Set before the bar's first paint, or it would flash at full opacity before fading
            // in.
            fade->setOpacity(0);
            bar->setGraphicsEffect(fade);
            // The animation belongs to the bar, so picking another tool in the middle of a fade
            // ends it together with the bar.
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
    // Gives the new options bar its place, so it has to follow the assignment of optionsBar_.
    refreshSelection();
    if (QLineEdit* field = model_.field())
        field->setFocus();
    else
        setFocus();
}

// Every change to the history ends here. The whole layer is repainted because an undo or redo can
// touch marks anywhere.
void QuickCaptureCanvas::markChanged()
{
    gesture_.marksChanged();
    toolbar_->setEnabled(model_.canUndo(), reviewbutton::undo);
    model_.marksChanged();
    layer_->update();
}

void QuickCaptureCanvas::undo()
{
    // Text still being typed becomes a step of its own first, and that step is the one undone.
    commitText();
    if (isBusy())
        return;
    if (model_.history().undo()) {
        // The selection is an index, which may name another mark or none after the step: with
        // three marks and index 2 selected, undoing the last addition leaves only 0 and 1.
        gesture_.setSelectedMark(std::nullopt);
        markChanged();
    }
}

void QuickCaptureCanvas::redo()
{
    commitText();
    if (isBusy())
        return;
    if (model_.history().redo()) {
        gesture_.setSelectedMark(std::nullopt);
        markChanged();
    }
}

void QuickCaptureCanvas::append(Markup mark)
{
    model_.history().add(std::move(mark));
    markChanged();
}

void QuickCaptureCanvas::beginText(Point p)
{
    // The mark is placed in image pixels, the field in view points, both from the same point. The
    // mark enters the history only in commitText().
    openTextField(newMark(MarkupTool::text, draft_.imagePoint(p), model_.toolOptions()[MarkupTool::text],
                          draft_.pixelScale(), history().marks()),
                  p, std::nullopt);
}

void QuickCaptureCanvas::editText(std::size_t index)
{
    if (index >= history().marks().size())
        return;
    // A copy, not a reference: openTextField() commits a field that is still open, which can add a
    // mark and move the history's storage.
    const Markup mark = history().marks()[index];
    const Rect bounds = draft_.pixelRect();
    // Qualified because QWidget::geometry() would otherwise hide the free function.
    const auto g = kelvaro::geometry(mark, bounds);
    if (!g)
        return;
    // Clipped to the picture so that the field starts within it; a text lying wholly outside opens
    // no field.
    const Rect box = g->box().intersected(bounds);
    if (!usable(box))
        return;
    gesture_.setSelectedMark(index);
    const Rect f = draft_.imageFrame.standardized();
    // From image pixels back to view points: with the image frame at x = 50 and a scale of 2, a
    // box starting at pixel 200 gives 50 + 200 / 2 = 150.
    const Point at(f.minX() + box.minX() / draft_.scaleX(), f.minY() + box.minY() / draft_.scaleY());
    openTextField(mark, at, index);
}

void QuickCaptureCanvas::openTextField(const Markup& mark, Point point, std::optional<std::size_t> index)
{
    // There is room for one open field only, so an earlier one is turned into its mark before the
    // new one takes its place.
    commitText();
    const double s = draft_.pixelScale();
    auto* field = new QuickCaptureTextField(mark, index.has_value(), s, this);
    field->setGeometry(
        QuickCaptureTextField::frameFor(mark, point, index.has_value(), s, draft_.selection, safeArea_)
            .toQt()
            .toAlignedRect());
    connect(field, &QLineEdit::returnPressed, this, &QuickCaptureCanvas::commitText);
    // Keeps the mark as it was when the field opened; commitText() passes it to the history along
    // with the index when replacing.
    model_.setTextInput(TextInput{field, mark, index});
    if (index)
        gesture_.setSelectedMark(index);
    field->show();
    field->setFocus();
    // Typing then replaces the old text at once.
    if (index)
        field->selectAll();
    layer_->update();
}

void QuickCaptureCanvas::commitText()
{
    if (!textInput())
        return;
    // Characters an input method is still composing belong to what the user typed: the
    // input method hands them over before the text is read.
    if (QLineEdit* field = model_.field(); field && field->hasFocus())
        QGuiApplication::inputMethod()->commit();
    // Checked again because the input method's commit can run handlers that close the field.
    if (!textInput())
        return;
    // Input and text are copied out before cancelTextEdit() clears the model's entry. Closing
    // before adding the mark also means that a nested commit finds nothing open and cannot add the
    // text twice.
    const TextInput input = *textInput();
    const QString text = input.field ? input.field->text() : QString();
    cancelTextEdit();
    // Blank text adds nothing, and an existing mark edited to blank keeps its old text.
    const std::optional<QString> t = normalizedText(text);
    if (!t)
        return;
    Markup mark = input.mark;
    mark.text = t;
    if (!input.index)
        append(std::move(mark));
    else if (model_.history().replace(*input.index, input.mark, std::move(mark)))
        markChanged();
}

bool QuickCaptureCanvas::cancelTextEdit()
{
    if (!textInput())
        return false;
    // A copy of the pointer, as the next line destroys the one held in the model.
    QPointer<QLineEdit> field = textInput()->field;
    model_.setTextInput(std::nullopt);
    // Taken before the field is hidden, since Qt would otherwise pass the focus on to the next
    // widget in the focus chain.
    setFocus();
    if (field) {
        field->hide();
        // Deleted later because this can run inside the field's own returnPressed signal.
        field->deleteLater();
    }
    layer_->update();
    return true;
}

Rect QuickCaptureCanvas::barsFrame() const
{
    // The toolbar's frame, not its geometry(), which is larger by the room for the shadows.
    Rect bars = toolbar_->frame();
    if (optionsBar_)
        bars = bars.united(Rect::fromQt(optionsBar_->geometry()));
    return bars;
}

QuickCaptureDamage::Painted QuickCaptureCanvas::paintedNow() const
{
    QuickCaptureDamage::Painted p;
    p.selection = draft_.selection;
    p.pixelRect = draft_.pixelRect();
    // Without a usable selection the label's fields keep their defaults, as there is no size to
    // show.
    if (usable(draft_.selection)) {
        p.label = painter_.paintedSizeLabelFrame();
        p.labelShown = sizeLabelShown();
    }
    p.message = messageFrame();
    return p;
}

void QuickCaptureCanvas::refreshSelection()
{
    const reviewlayout::BarFrames frames =
        reviewlayout::barFrames(toolbar_->capsuleWidth(), draft_.selection, safeArea_);
    // This runs on each step of a drag, so an unmoved toolbar is not laid out again.
    if (!(toolbar_->frame() == frames.toolbar))
        toolbar_->setFrame(frames.toolbar);
    if (optionsBar_)
        optionsBar_->setGeometry(frames.options.toQt().toRect());
    damage_.update(paintedNow(), gesture_);
}

Point QuickCaptureCanvas::location(QPointF position) const
{
    // While a button is held Qt keeps sending moves from outside the widget. At a width of 1440, x
    // = -12 becomes 0 and x = 1500 becomes 1440.
    return Point(std::clamp(position.x(), 0.0, double(width())),
                 std::clamp(position.y(), 0.0, double(height())));
}

reviewlayout::Cursor QuickCaptureCanvas::cursorAt(Point p) const
{
    const bool region = draft_.mode == CaptureMode::region;
    const std::optional<CaptureGrip> grip = region ? capturegrip::nearby(p, draft_.selection) : std::nullopt;
    const bool inside = draft_.selection.contains(p);
    // The search through the marks comes last in the chain, so it runs only when its result can
    // matter.
    const bool markUnder = !region && !tool() && inside && markAt(p).has_value();
    return reviewlayout::cursor(draft_.mode, tool(), grip, inside, markUnder);
}

void QuickCaptureCanvas::updateCursor(Point p)
{
    const Qt::CursorShape shape = shapeOf(cursorAt(p));
    if (cursor().shape() != shape)
        setCursor(shape);
}

// Notes what is shown before the step, moves the gesture, then repaints only what differs. Without
// a gesture in progress it does nothing.
void QuickCaptureCanvas::updateDrag(Point p, bool shiftHeld)
{
    using Drag = QuickCaptureGesture::Drag;
    const auto& drag = gesture_.drag();
    if (!drag)
        return;
    const auto* annotate = drag->as<Drag::Annotate>();
    // A reference, so after move() it shows the stroke with its new point.
    const auto& mark = gesture_.inProgress();
    const bool stroke = annotate && mark && markuptool::followsPointer(mark->tool);
    // Has to be read before move(), which is given the new state of Shift.
    const bool wasConstrained = annotate && annotate->shiftHeld;
    // These three drags change the selection rather than a mark, so refreshSelection() covers
    // them.
    const bool showsMark = !drag->as<Drag::Move>() && !drag->as<Drag::Resize>() && !drag->as<Drag::Redraw>();
    // A stroke is never copied: only its new piece needs painting, unless the constrained
    // preview replaced the whole stroke.
    const std::optional<Markup> before = showsMark && !stroke ? shownMark() : std::nullopt;
    gesture_.move(p, shiftHeld);
    if (stroke) {
        if (gesture_.appendedToStroke()) {
            if (wasConstrained || shiftHeld) {
                layer_->update();
            } else {
                const auto& points = mark->points;
                // The new piece runs from the last point but one to the last: after (0,0), (4,0),
                // (9,3) only the box around (4,0) to (9,3) is repainted. A stroke of one point
                // uses that point twice.
                const Point from = points.size() >= 2 ? points[points.size() - 2] : points.back();
                damage_.invalidate(damage_.viewBox(Markup{mark->tool,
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

std::optional<Markup> QuickCaptureCanvas::shownMark() const
{
    if (gesture_.inProgress())
        return previewMark();
    const auto& marks = history().marks();
    // The bounds check covers an index that no longer fits the history.
    if (const auto i = gesture_.replacedIndex(); i && *i < marks.size())
        return marks[*i];
    return std::nullopt;
}

void QuickCaptureCanvas::invalidatePreview(const std::optional<Markup>& before)
{
    // A moved mark carries its selection frame along.
    const auto replaced = gesture_.replacedIndex();
    // The test for a value is needed: two empty optionals compare equal, and a new mark with
    // nothing selected would count as framed.
    const bool framed = !textInput() && replaced && replaced == gesture_.selectedMark();
    auto dirty = [&](const Markup& m) {
        damage_.invalidate(damage_.viewBox(m));
        if (framed)
            damage_.invalidate(damage_.frameViewBox(m, gesture_.heldStop()));
    };
    // Both places are repainted, the old one to clear the mark and the new one to show it. At the
    // start of a gesture there may be no old one.
    if (before)
        dirty(*before);
    if (const auto now = shownMark())
        dirty(*now);
}

void QuickCaptureCanvas::modifiersChanged(Qt::KeyboardModifiers modifiers)
{
    if (!gesture_.drag() || !gesture_.inProgress())
        return;
    // Pressing Shift with the mouse at rest sends no move event, so the preview is updated here,
    // with its old shape taken before the change.
    const std::optional<Markup> before = previewMark();
    if (gesture_.setShiftHeld(modifiers.testFlag(Qt::ShiftModifier)))
        invalidatePreview(before);
}

void QuickCaptureCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Works while busy too. The return has to follow at once, as the canvas may no longer
        // exist.
        applyAction(QuickCaptureAction::cancel);
        return;
    }
    if (event->button() != Qt::LeftButton || isBusy())
        return;
    // The surface takes the keyboard back, which another window may have taken meanwhile.
    if (auto* surface = qobject_cast<CaptureSurface*>(window()))
        surface->takeKeyboard();
    // Done before the press reaches the gesture, so the hit test already sees the text just typed.
    commitText();
    if (QLineEdit* field = model_.field())
        field->setFocus();
    else
        setFocus();

    using Drag = QuickCaptureGesture::Drag;
    const Point p = location(event->position());
    const std::optional<std::size_t> selected = gesture_.selectedMark();
    const auto pressed = gesture_.press(p, event->modifiers().testFlag(Qt::ShiftModifier),
                                        event->type() == QEvent::MouseButtonDblClick);
    if (gesture_.selectedMark() != selected)
        layer_->update();
    // The history's change is settled before a text field opens, because editText() looks its mark
    // up by index.
    if (pressed.marksChanged)
        markChanged();
    if (pressed.editText)
        editText(*pressed.editText);
    else if (pressed.newText)
        beginText(*pressed.newText);
    if (const auto& drag = gesture_.drag()) {
        // A grabbed stop is framed alone while the gesture lasts: the whole path's frame goes.
        if (const auto* moving = drag->as<Drag::MoveMark>(); moving && moving->selection.stopIndex)
            damage_.invalidate(damage_.frameViewBox(moving->selection.original, std::nullopt));
        if (drag->as<Drag::StepPath>()) {
            // A step path shows something from the press on, before any move, and there is no
            // earlier preview to clear.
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
        // The cursor is left alone during a drag, so the closed hand set by the press stays until
        // the release.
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
    // The button may be released at a point no move event reported, so the gesture is brought
    // there first.
    updateDrag(p, shiftHeld);
    const auto ended = gesture_.release(p, shiftHeld);
    // markChanged() repaints the whole layer; a dropped mark needs only its own box cleared.
    if (ended.marksChanged)
        markChanged();
    else if (ended.dropped)
        damage_.invalidate(damage_.viewBox(*ended.dropped));
    if (const auto& unmoved = ended.unmoved) {
        // The history's mark shows again, framed whole.
        const auto& marks = history().marks();
        // The small repaint holds only if the history still has this very mark at that index;
        // otherwise the boxes would be the wrong ones.
        if (unmoved->index < marks.size() && marks[unmoved->index] == unmoved->original) {
            damage_.invalidate(damage_.viewBox(unmoved->original));
            damage_.invalidate(damage_.frameViewBox(unmoved->original, std::nullopt));
        } else {
            layer_->update();
        }
    }
    painter_.strokeEnded();
    refreshSelection();
    // Replaces the closed hand with the cursor that fits what now lies under the pointer.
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
    // The layer is in no layout, so it follows the canvas's size by hand, as does the gesture's
    // view size.
    layer_->setGeometry(rect());
    gesture_.setViewSize(Size(width(), height()));
}

} // namespace kelvaro
