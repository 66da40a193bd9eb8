#include "review/editorstage.h"

#include "documents/markupediting.h"
#include "documents/poolwork.h"
#include "kit/palette.h"
#include "review/editormodel.h"
#include "review/editorviewstate.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThreadPool>

#include <memory>

namespace kelvaro {

EditorStage::EditorStage(EditorModel& model, EditorViewState& viewState, QWidget* parent)
    : QWidget(parent), model_(model), viewState_(viewState), gesture_(model, viewState)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("截图标注区域"));
    // The stage holds the keyboard, from a click too: Space or Return then reach no button the
    // user did not choose with Tab.
    setFocusPolicy(Qt::StrongFocus);
    canvas_.setImage(model.image());
    auto repaint = [this] {
        if (!gestureRunning_)
            update();
    };
    connect(&model, &EditorModel::historyChanged, this, repaint);
    connect(&model, &EditorModel::shiftHeldChanged, this, [this] {
        if (viewState_.inProgress())
            update();
    });
    // A new tool ends a gesture of the old one.
    connect(&model, &EditorModel::toolChanged, this, [this] {
        gesture_.cancel();
        update();
    });
    connect(&viewState, &EditorViewState::inProgressChanged, this, repaint);
    connect(&viewState, &EditorViewState::selectedMarkChanged, this, repaint);
    connect(&viewState, &EditorViewState::movingChanged, this, repaint);
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] {
        canvas_.invalidate();
        update();
    });
}

EditorStage::~EditorStage()
{
    settlingStop_.request_stop();
}

double EditorStage::scale() const
{
    return editorstage::fitScale(Size(width(), height()),
                                 Size(model_.image().width(), model_.image().height()));
}

QRectF EditorStage::imageFrame() const
{
    const double s = scale();
    if (!(s > 0))
        return {};
    const double w = model_.image().width() * s;
    const double h = model_.image().height() * s;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

Point EditorStage::stageLocation(QPointF position) const
{
    const QRectF frame = imageFrame();
    return Point(position.x() - frame.x(), position.y() - frame.y());
}

std::optional<std::size_t> EditorStage::markAt(Point location, std::optional<MarkupTool> tool) const
{
    const Size image(model_.image().width(), model_.image().height());
    const double s = scale();
    return kelvaro::markAt(model_.marks(), editorstage::imagePoint(location, s, image),
                           Rect(Point(0, 0), image), editorstage::hitTolerance / s, tool);
}

namespace {

// The mark in progress as the stage shows it, and where.
struct Shown {
    std::optional<Markup> constrained; // set when Shift constrains the mark live
    const Markup* mark = nullptr;
    std::optional<std::size_t> replacing;
};

Shown shownPreview(const EditorModel& model, const EditorViewState& viewState)
{
    Shown shown;
    const auto& m = viewState.inProgress();
    if (!m)
        return shown;
    shown.mark = &*m;
    if (model.shiftHeld() && model.tool() && m->tool == *model.tool()) {
        shown.constrained = constrainedForDrag(*m, Rect(0, 0, model.image().width(), model.image().height()));
        shown.mark = &*shown.constrained;
    }
    if (viewState.moving())
        shown.replacing = viewState.moving()->index;
    else if (model.tool() == MarkupTool::stepPath)
        if (const auto s = viewState.stepPath().selection(model.marks()))
            shown.replacing = s->index;
    // A preview whose index is gone shows nowhere.
    if (shown.replacing && *shown.replacing >= model.marks().size())
        shown.mark = nullptr;
    return shown;
}

} // namespace

std::vector<Markup> EditorStage::shownMarks() const
{
    std::vector<Markup> list = model_.marks();
    const Shown shown = shownPreview(model_, viewState_);
    if (!shown.mark)
        return list;
    if (shown.replacing)
        list[*shown.replacing] = *shown.mark;
    else
        list.push_back(*shown.mark);
    return list;
}

std::optional<PhotoCanvas::Selection> EditorStage::selection() const
{
    const auto index = viewState_.selectedMark();
    if (!index)
        return std::nullopt;
    const auto& moving = viewState_.moving();
    return PhotoCanvas::Selection{*index, moving ? moving->stopIndex : std::nullopt};
}

void EditorStage::paint(QPainter& painter, const QRegion& region)
{
    const Shown shown = shownPreview(model_, viewState_);
    // At a new size (the window resized, the text-recognition pane opened or closed) making
    // the card again costs several frames on a large capture: the card kept at the old size
    // stands in, scaled, until the exact one is made off the GUI thread.
    const Size area(width(), height());
    const QRectF frame = imageFrame();
    const double dpr = devicePixelRatioF();
    if (!shown.mark && !canvas_.isPrepared(area, frame, dpr, model_.marks())) {
        if (previous_.isPrepared(area, frame, dpr, model_.marks())) {
            std::swap(canvas_, previous_);
        } else if (canvas_.paintScaled(painter, area, frame, dpr, model_.marks(), selection(), region)) {
            settle();
            return;
        } else if (PhotoCanvas::drawsSlowly(model_.marks())) {
            // Marks that take long to draw: the picture alone stands in until their card is made.
            canvas_.paint(painter, area, frame, dpr, {}, std::nullopt, std::nullopt, region);
            settle();
            return;
        }
    }
    std::optional<PhotoCanvas::Preview> preview;
    if (shown.mark)
        preview = PhotoCanvas::Preview{shown.mark, shown.replacing};
    canvas_.paint(painter, area, frame, dpr, model_.marks(), preview, selection(), region);
}

void EditorStage::holdSettling(bool held)
{
    settlingHeld_ = held;
    if (!held && settleWanted_) {
        settleWanted_ = false;
        // The stand-in is on screen already: no repaint until the card is made.
        if (!fitsNow(canvas_))
            settle();
    }
}

bool EditorStage::fitsNow(const PhotoCanvas& canvas) const
{
    return canvas.isPrepared(Size(width(), height()), imageFrame(), devicePixelRatioF(), model_.marks());
}

void EditorStage::settle()
{
    if (settlingHeld_) {
        settleWanted_ = true;
        return;
    }
    if (settling_)
        return;
    settling_ = true;
    auto next = std::make_shared<PhotoCanvas>(canvas_);
    // On Qt's own pool, whose threads scale and convert images in place rather than spreading
    // the work over every core beside the GUI thread.
    poolwork::runAndApply(
        *QThreadPool::globalInstance(),
        [next, area = Size(width(), height()), frame = imageFrame(), dpr = devicePixelRatioF(),
         marks = model_.marks(), colours = PhotoCanvas::Colours::current(),
         stop = settlingStop_.get_token()] {
            next->prepare(area, frame, dpr, marks, colours, stop);
            return next;
        },
        this,
        [this](std::shared_ptr<PhotoCanvas> made) {
            settling_ = false;
            // Taken unless the card at this size was made here meanwhile (a mark drawn on the
            // stand-in) or the marks have changed since; one made for an older size still
            // stands in closer to this one.
            if (made && !fitsNow(canvas_) && made->keepsCard(model_.marks())) {
                std::swap(previous_, *made);
                std::swap(canvas_, previous_);
            }
            // What is set aside is freed on the pool, not in the next frame's time (the
            // finished job still holds `made`, empty by then).
            if (made)
                QThreadPool::globalInstance()->start(
                    [dropped = std::make_shared<PhotoCanvas>(std::move(*made))] {});
            update();
        });
}

void EditorStage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    paint(painter, event->region());
}

void EditorStage::repaintAfter(const std::optional<QRectF>& strokePiece)
{
    if (strokePiece) {
        if (!strokePiece->isEmpty())
            update(strokePiece->toAlignedRect());
        return;
    }
    update();
}

void EditorStage::mousePressEvent(QMouseEvent* event)
{
    // Only the card takes presses; a drag that starts on it may go on past it.
    if (event->button() != Qt::LeftButton || !imageFrame().contains(event->position()))
        return;
    model_.setShiftHeld(event->modifiers().testFlag(Qt::ShiftModifier));
    gestureRunning_ = true;
    gesture_.press(stageLocation(event->position()), scale());
    gestureRunning_ = false;
    repaintAfter(std::nullopt);
}

void EditorStage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !imageFrame().contains(event->position()))
        return;
    model_.setShiftHeld(event->modifiers().testFlag(Qt::ShiftModifier));
    gestureRunning_ = true;
    gesture_.doubleClick(stageLocation(event->position()), scale());
    gestureRunning_ = false;
    repaintAfter(std::nullopt);
}

void EditorStage::mouseMoveEvent(QMouseEvent* event)
{
    if (!gesture_.active())
        return;
    model_.setShiftHeld(event->modifiers().testFlag(Qt::ShiftModifier));
    gestureRunning_ = true;
    gesture_.move(stageLocation(event->position()));
    gestureRunning_ = false;
    const auto& m = viewState_.inProgress();
    const bool stroke = m && model_.tool() && markuptool::followsPointer(m->tool) && !model_.shiftHeld();
    if (!stroke) {
        repaintAfter(std::nullopt);
        return;
    }
    // A stroke that grew by one point repaints only its new piece; a pointer that has not
    // moved far enough changed nothing.
    if (gesture_.appendedToStroke() && m->points.size() >= 2) {
        const Markup segment{
            m->tool, m->ink,        m->width, {m->points[m->points.size() - 2], m->points.back()},
            m->text, m->stepNumber, m->style};
        repaintAfter(canvas_.viewBox(segment, imageFrame()));
    }
}

void EditorStage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    model_.setShiftHeld(event->modifiers().testFlag(Qt::ShiftModifier));
    gestureRunning_ = true;
    gesture_.release(stageLocation(event->position()));
    gestureRunning_ = false;
    repaintAfter(std::nullopt);
}

void EditorStage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        canvas_.invalidate();
        update();
    }
}

} // namespace kelvaro
