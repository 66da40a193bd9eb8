/*
 * Runs a screen selection across one overlay surface per screen and hands the outcome to a
 * completion callback. show() builds the panels from given or freshly grabbed pictures; key
 * signals and view results then come back through the rule methods. Colour, cancel and failure go
 * through finish(), which closes the overlay before reporting, while a region or window result
 * freezes the views and leaves the overlay up. dismiss() moves surfaces from panels_ to idle_,
 * where surfaceFor() finds them again, and a timer makes them give up their backing stores.
 */
#include "capture/captureselection.h"

#include "capture/selectionview.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>

namespace kelvaro {
namespace {

// Masking with these drops flags such as KeypadModifier, which would otherwise make the exact
// comparisons in the key rules fail.
constexpr Qt::KeyboardModifiers kRelevant =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

CaptureSelection::CaptureSelection(QObject* parent)
    : QObject(parent), backdropSource_([] { return ScreenCapture::selectionBackdrops(); }),
      pointerSource_([] { return Point::fromQt(QCursor::pos()); }),
      modifierSource_([] { return QGuiApplication::queryKeyboardModifiers(); })
{
    rest_.setSingleShot(true);
    rest_.setInterval(surfaceRest_);
    connect(&rest_, &QTimer::timeout, this, [this] {
        // The entries are weak pointers, so a surface deleted elsewhere reads as null here.
        for (const auto& surface : idle_) {
            if (surface)
                surface->releaseBackingStore();
        }
    });
}

CaptureSelection::~CaptureSelection()
{
    // Never from inside one of its surfaces' events: they go at once, views and all.
    for (const auto& surface : panels_)
        delete surface.data();
    for (const auto& surface : idle_)
        delete surface.data();
}

// A countdown already running begins again with the full new interval; a stopped one stays
// stopped.
void CaptureSelection::setSurfaceRest(std::chrono::milliseconds rest)
{
    surfaceRest_ = rest;
    rest_.setInterval(rest);
    if (rest_.isActive())
        rest_.start();
}

// One pass over the pool both purges it and takes a match out. Dead entries and surfaces whose
// screen has gone are dropped, the first surface for the wanted screen is removed and returned,
// and the others stay. The caller must put the result in panels_, since a surface has no parent
// and the destructor deletes just what the two lists hold.
CaptureSurface* CaptureSelection::surfaceFor(QScreen* screen)
{
    CaptureSurface* found = nullptr;
    std::erase_if(idle_, [&](const QPointer<CaptureSurface>& surface) {
        if (!surface)
            return true;
        if (!surface->targetScreen()) { // its screen is gone
            surface->deleteLater();
            return true;
        }
        if (found || surface->targetScreen() != screen)
            return false;
        found = surface;
        return true;
    });
    return found ? found : new CaptureSurface(screen, QStringLiteral("霁图 · 选择截图范围"), false);
}

void CaptureSelection::setBackdropSource(std::function<std::vector<CaptureBackdrop>()> source)
{
    backdropSource_ = std::move(source);
}

void CaptureSelection::setPointerSource(std::function<Point()> source)
{
    pointerSource_ = std::move(source);
}

void CaptureSelection::setModifierSource(std::function<Qt::KeyboardModifiers()> source)
{
    modifierSource_ = std::move(source);
}

// Gives null for a null panel, for one without content and for content of another type, so callers
// have a single check to make.
SelectionView* CaptureSelection::viewOf(const CaptureSurface* panel) const
{
    return panel ? qobject_cast<SelectionView*>(panel->contentView()) : nullptr;
}

// Panel geometry and pointer are both in global coordinates. Null means the pointer is over no
// panel, for instance on a screen that got no picture.
CaptureSurface* CaptureSelection::panelUnderPointer() const
{
    const Point pointer = pointerSource_();
    for (const auto& panel : panels_) {
        if (panel && Rect::fromQt(panel->geometry()).contains(pointer))
            return panel;
    }
    return nullptr;
}

SelectionView* CaptureSelection::currentView() const
{
    return viewOf(panelUnderPointer());
}

void CaptureSelection::show(std::optional<std::vector<SelectableWindow>> windows,
                            std::optional<QString> prompt,
                            std::optional<std::vector<CaptureBackdrop>> backdrops, Completion completion)
{
    // An overlay still open is closed without its completion being called, and its surfaces become
    // available to surfaceFor() below. The timer must be stopped after this, because dismiss() may
    // start it.
    dismiss();
    rest_.stop();
    completion_ = std::move(completion);
    colorFormat_ = ScreenPixelColor::Format::hex;
    // Shift held with other modifiers counts too: releasing those must not toggle.
    shiftDown_ = modifierSource_().testFlag(Qt::ShiftModifier);

    struct Pair {
        QPointer<QScreen> screen;
        std::optional<SelectionView::Backdrop> backdrop;
    };
    std::vector<Pair> pairs;
    std::optional<QString> failure; // why no screen has a picture
    if (backdrops) {
        for (const CaptureBackdrop& b : *backdrops)
            pairs.push_back({b.screen, SelectionView::Backdrop{b.image, b.frame}});
    } else {
        std::vector<CaptureBackdrop> grabbed;
        try {
            if (backdropSource_)
                grabbed = backdropSource_();
        } catch (const ScreenCaptureError& e) {
            failure = e.description();
        } catch (const std::exception& e) {
            // A ScreenGrabError's text is its description.
            failure = QString::fromUtf8(e.what());
        }
        // A screen without a picture gets no panel: an opaque window that cannot show the
        // screen would only hide it behind black and hold the keyboard.
        for (QScreen* s : QGuiApplication::screens()) {
            // The first usable picture for a screen wins, so duplicates cannot put two panels on
            // it. Panels follow the order of screens(), not that of the grab.
            for (const CaptureBackdrop& b : grabbed) {
                if (b.screen == s && !b.image.isNull()) {
                    pairs.push_back({s, SelectionView::Backdrop{b.image, b.frame}});
                    break;
                }
            }
        }
    }

    // Read once, after the grab, so that each view starts from the same pointer position.
    const Point pointer = pointerSource_();
    QPointer<CaptureSelection> self(this);
    for (const Pair& pair : pairs) {
        // The weak pointer turns null if the screen was removed after its picture was taken.
        if (!pair.screen)
            continue;
        CaptureSurface* panel = surfaceFor(pair.screen);
        // `this` as context: keys on a panel whose controller is gone do nothing.
        connect(panel, &CaptureSurface::cancelRequested, this, &CaptureSelection::cancelRule);
        connect(panel, &CaptureSurface::keyPressed, this, &CaptureSelection::copyColorRule);
        connect(panel, &CaptureSurface::modifiersChanged, this, &CaptureSelection::notationRule);
        auto* view = new SelectionView(
            pair.screen, pair.backdrop, windows, prompt,
            [self](const Result& r) {
                if (self)
                    self->resolveRule(r);
            },
            pointer);
        panel->setContentView(view);
        panels_.push_back(panel);
        panel->showDrawnDirectly();
    }

    if (panels_.empty()) {
        // Nothing to select on is a failed capture, which the user is told about.
        finish(Result::failed(failure.value_or(
            ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable).description())));
        return;
    }
    // Keys go to the panel the user is pointing at, or to the first one when the pointer is over
    // none.
    CaptureSurface* key = panelUnderPointer();
    (key ? key : panels_.front().data())->takeKeyboard();
}

void CaptureSelection::dismiss()
{
    const bool wasShown = !panels_.empty();
    for (const auto& panel : panels_) {
        if (!panel)
            continue;
        // A pooled surface is connected again by the next show(). Without this, one key press
        // would run the rules twice after a reuse.
        panel->disconnect(this);
        panel->hide();
        // The view goes later (setContentView): it may be delivering the event that closed it.
        panel->setContentView(nullptr);
        idle_.push_back(panel);
    }
    panels_.clear();
    completion_ = nullptr;
    waiting_ = false;
    // The rest counts from the last overlay closed.
    if (wasShown)
        rest_.start();
}

void CaptureSelection::cancelRule()
{
    // completion_ is still set while a region or window result is waiting, so Escape gets through
    // then and the caller hears a cancelled after the first result.
    if (!completion_)
        return;
    finish(Result::cancelled());
}

void CaptureSelection::copyColorRule(QKeyEvent* event)
{
    if (waiting_)
        return;
    // ⌘C is Ctrl+C here: Ctrl alone among the modifiers.
    if ((event->modifiers() & kRelevant) != Qt::ControlModifier || event->key() != Qt::Key_C)
        return;
    // Accepted before the repeat check, so a held Ctrl+C is swallowed rather than passed on to
    // normal dispatch.
    event->accept();
    if (event->isAutoRepeat())
        return;
    SelectionView* view = currentView();
    if (!view || !view->colorBadge())
        return;
    const QString text = view->colorBadge()->label;
    finish(Result::color(view->display(), text));
}

// Toggles on the press of Shift, not on its release. With Ctrl+Shift held, letting go of Ctrl
// leaves Shift alone, but shiftDown_ is already true, so nothing changes. Pressing Shift by itself
// goes from hex to rgb, its release clears shiftDown_, and the next press goes back to hex.
void CaptureSelection::notationRule(Qt::KeyboardModifiers modifiers)
{
    const bool shiftAlone = (modifiers & kRelevant) == Qt::ShiftModifier;
    SelectionView* view = currentView();
    if (!waiting_ && shiftAlone && !shiftDown_ && view && !view->frozen() && !view->dragging() &&
        view->guidePoint()) {
        colorFormat_ = colorFormat_ == ScreenPixelColor::Format::hex ? ScreenPixelColor::Format::rgb
                                                                     : ScreenPixelColor::Format::hex;
        for (const auto& panel : panels_) {
            if (SelectionView* v = viewOf(panel))
                v->setColorFormat(colorFormat_);
        }
        shiftDown_ = true;
        return;
    }
    // Also reached when Shift goes down during a drag or while frozen: it counts as held, so it
    // cannot toggle later without a new press.
    shiftDown_ = modifiers.testFlag(Qt::ShiftModifier);
}

void CaptureSelection::resolveRule(const Result& result)
{
    if (!completion_)
        return;
    if (result.kind == Result::Kind::color || result.kind == Result::Kind::cancelled) {
        finish(result);
        return;
    }
    if (waiting_)
        return;
    // Set before the completion runs, so a second region or window result is ignored until
    // dismiss() clears it.
    waiting_ = true;
    for (const auto& panel : panels_) {
        if (SelectionView* v = viewOf(panel)) {
            v->setFrozen(true);
            v->moveGuides(std::nullopt);
        }
    }
    // Copied, not moved: completion_ must remain for a later cancel. The local copy also keeps the
    // callable alive if it calls dismiss(), which clears the member.
    auto done = completion_;
    done(result);
}

void CaptureSelection::finish(const Result& result)
{
    // Moved out first: dismiss() clears it, and the completion may start a new selection.
    auto done = std::move(completion_);
    dismiss();
    if (done)
        done(result);
}

} // namespace kelvaro
