#include "review/quickcapturereview.h"

#include "capture/capturesurface.h"
#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

namespace kelvaro {

namespace {

constexpr Qt::KeyboardModifiers kModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

QuickCaptureReview::QuickCaptureReview(QScreen* screen, QuickCaptureDraft draft,
                                       std::optional<MarkupTool> startingTool, Action action,
                                       FocusHandback& focus, QObject* parent)
    : QObject(parent), screen_(screen), source_(draft.source), action_(std::move(action)), focus_(focus)
{
    surface_ = new CaptureSurface(screen, QStringLiteral("霁图 · 截图选区"), true);
    const QRect g = screen ? screen->geometry() : QRect();
    canvas_ = new QuickCaptureCanvas(std::move(draft), Size(g.width(), g.height()), safeArea(screen),
                                     startingTool, action_);
    surface_->setContentView(canvas_);

    QPointer<QuickCaptureCanvas> canvas = canvas_;
    connect(surface_, &CaptureSurface::cancelRequested, this, &QuickCaptureReview::cancel);
    connect(surface_, &CaptureSurface::modifiersChanged, this, [canvas](Qt::KeyboardModifiers m) {
        if (canvas)
            canvas->modifiersChanged(m);
    });
    // Keys reach a focused text field before the surface: one filter sees them all, and acts
    // only on those sent to this surface or its children.
    qApp->installEventFilter(this);
    canvas_->setFocus();
}

QuickCaptureReview::~QuickCaptureReview()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The surface and everything on it go with the review: its owner lets it go only once no
    // event of the surface is being delivered.
    delete surface_;
}

Rect QuickCaptureReview::safeArea(QScreen* screen)
{
    if (!screen)
        return Rect::zero();
    const QRect f = screen->geometry();
    const QRect v = screen->availableGeometry();
    return Rect(v.x() - f.x(), v.y() - f.y(), v.width(), v.height());
}

std::optional<FrontApplication> QuickCaptureReview::takePreviousApplication()
{
    std::optional<FrontApplication> app = previousApplication;
    previousApplication.reset();
    return app;
}

void QuickCaptureReview::show()
{
    if (const auto front = focus_.frontmost(); front && !focus_.isOwn(*front))
        previousApplication = front;
    surface_->show();
    surface_->raise();
    surface_->activateWindow();
    focusIfVisible();
}

void QuickCaptureReview::focusIfVisible()
{
    if (!surface_->isVisible())
        return;
    surface_->raise();
    surface_->activateWindow();
    surface_->takeKeyboard();
    if (!canvas_)
        return;
    if (const auto& input = canvas_->textInput(); input && input->field)
        input->field->setFocus();
    else
        canvas_->setFocus();
}

void QuickCaptureReview::cancel()
{
    if (canvas_ && canvas_->cancelTextEdit())
        return;
    const Action run = action_;
    if (run)
        run(QuickCaptureAction::cancel);
}

bool QuickCaptureReview::handleKey(const QKeyEvent* event)
{
    QuickCaptureCanvas* canvas = canvas_;
    if (!canvas)
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & kModifierMask;
    const int key = event->key();
    const bool command = modifiers == Qt::ControlModifier;
    QPointer<QuickCaptureCanvas> guard(canvas);

    // Ctrl+S saves with an open field too: the typed text is committed first, as the save
    // button does, instead of the key going into the field.
    if (command && key == Qt::Key_S) {
        canvas->guardedAction(QuickCaptureAction::save);
        return true;
    }
    // Return copies unless the text field is open, also when a control of the options bar has
    // the focus (the starting number after a click on its arrows): the control has nothing to
    // confirm, its value already applies.
    const bool textOpen = canvas->textInput() && canvas->textInput()->field;
    if (!textOpen && modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (!event->isAutoRepeat())
            canvas->guardedAction(QuickCaptureAction::copy);
        return true;
    }
    // Every other key belongs to the open text field or the focused control of the options bar.
    if (keyTarget())
        return false;
    if (command && key == Qt::Key_C) {
        canvas->guardedAction(QuickCaptureAction::copy);
        return true;
    }
    if (command && key == Qt::Key_Z) {
        canvas->undo();
        return true;
    }
    if (modifiers == (Qt::ShiftModifier | Qt::ControlModifier) && key == Qt::Key_Z) {
        canvas->redo();
        return true;
    }
    return false;
}

QWidget* QuickCaptureReview::keyTarget() const
{
    if (!canvas_)
        return nullptr;
    QWidget* focus = surface_->focusWidget();
    if (focus && focus != canvas_ && focus->isVisible() && canvas_->isAncestorOf(focus))
        return focus;
    if (const auto& input = canvas_->textInput(); input && input->field)
        return input->field;
    return nullptr;
}

bool QuickCaptureReview::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !surface_ || (widget != surface_ && !surface_->isAncestorOf(widget)))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (routing_) {
        // A key handed to a field or control below: the target alone sees it. One it leaves
        // unused (Shift, or Return once the field has committed) must not climb back up to the
        // canvas and the surface, where it would be handed over again or run the key table.
        if (watched == routing_)
            return false;
        key->accept();
        return true;
    }
    QPointer<QuickCaptureReview> self(this);
    if (type == QEvent::KeyPress) {
        if (key->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        if (handleKey(key)) {
            key->accept();
            return true;
        }
        if (!self)
            return true;
    }
    // The surface holding the keyboard receives the keys itself: hand them to their target.
    if (QWidget* target = keyTarget()) {
        QPointer<QWidget> previous = std::exchange(routing_, target);
        QApplication::sendEvent(target, event);
        if (self)
            routing_ = previous;
        key->accept();
        return true;
    }
    return false;
}

} // namespace kelvaro
