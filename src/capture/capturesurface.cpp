#include "capture/capturesurface.h"

#include "platform/memorypages.h"
#include "platform/windowdraw.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QWindow>

namespace kelvaro {
namespace {

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

// The modifiers once this press or release has taken effect; X11 reports them from before it.
Qt::KeyboardModifiers modifiersAfter(const QKeyEvent* event)
{
    Qt::KeyboardModifier changed = Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Shift:
        changed = Qt::ShiftModifier;
        break;
    case Qt::Key_Control:
        changed = Qt::ControlModifier;
        break;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        changed = Qt::AltModifier;
        break;
    default:
        changed = Qt::MetaModifier;
        break;
    }
    Qt::KeyboardModifiers m = event->modifiers();
    if (event->type() == QEvent::KeyPress)
        m |= changed;
    else
        m &= ~Qt::KeyboardModifiers(changed);
    return m;
}

} // namespace

CaptureSurface::CaptureSurface(QScreen* screen, const QString& title, bool activatesApplication)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint |
                           (activatesApplication ? Qt::WindowFlags() : Qt::WindowDoesNotAcceptFocus)),
      screen_(screen), activates_(activatesApplication)
{
    setWindowTitle(title);
    setAttribute(Qt::WA_ShowWithoutActivating, !activatesApplication);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
}

CaptureSurface::~CaptureSurface()
{
    if (hasKeyboard())
        releaseKeyboard();
}

void CaptureSurface::setContentView(QWidget* view)
{
    if (content_ && content_ != view) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
    }
}

void CaptureSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (content_)
        content_->setGeometry(rect());
}

void CaptureSurface::setVisible(bool visible)
{
    if (visible) {
        if (screen_)
            setGeometry(screen_->geometry());
        if (!showingDirectly_)
            storePartial_ = false; // the show paints it all
        if (std::exchange(storeReleased_, false) && !showingDirectly_) {
            if (QImage* image = storeImage())
                populatePages(const_cast<uchar*>(image->constBits()), std::size_t(image->sizeInBytes()));
        }
        QWidget::setVisible(true);
        raise();
        return;
    }
    if (hasKeyboard())
        releaseKeyboard();
    QWidget::setVisible(false);
}

void CaptureSurface::showDrawnDirectly()
{
    const qreal ratio = screen_ ? screen_->devicePixelRatio() : devicePixelRatioF();
    const int scale = int(ratio);
    if (isVisible() || !content_ || scale < 1 || scale != ratio || !windowsDrawnDirectly()) {
        show();
        return;
    }
    // The last hide asked for a repaint of everything; handled while hidden, that is forgotten.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
    // The show posts requests to repaint everything: they go while updates are off.
    setUpdatesEnabled(false);
    showingDirectly_ = true;
    setVisible(true);
    showingDirectly_ = false;
    // A store of another size would be repainted whole at the first repaint; sized now, it
    // takes its memory only where repaints touch it.
    if (QBackingStore* store = backingStore(); store && store->size() != size())
        store->resize(size());
    QWindow* window = windowHandle();
    const auto paint = [&](QImage& image, const QRect& rows) {
        // The view paints each strip in its place, in points, through its own paint event.
        image.setDevicePixelRatio(scale);
        const QRect points(rows.x() / scale, rows.y() / scale, rows.width() / scale, rows.height() / scale);
        content_->render(&image, points.topLeft(), QRegion(points.translated(-content_->pos())),
                         QWidget::DrawChildren);
    };
    const bool drawn = window && drawWindowDirectly(winId(), size() * scale, paint);
    dropPostedUpdates();
    resumeUpdates();
    if (!drawn) {
        repaintAll();
        return;
    }
    window->installEventFilter(this);
    storePartial_ = true;
}

void CaptureSurface::repaintAll()
{
    // Opaque children are left out of their parent's repaint: each is asked for.
    update();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
}

void CaptureSurface::dropPostedUpdates()
{
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateLater);
    for (QWidget* w : findChildren<QWidget*>())
        QCoreApplication::sendPostedEvents(w, QEvent::UpdateLater);
}

void CaptureSurface::resumeUpdates()
{
    // setUpdatesEnabled(false) marked this widget and passed the state on to its children.
    setAttribute(Qt::WA_ForceUpdatesDisabled, false);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->isWindow() && !w->testAttribute(Qt::WA_ForceUpdatesDisabled))
            w->setAttribute(Qt::WA_UpdatesDisabled, false);
    }
}

bool CaptureSurface::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* window = windowHandle();
    if (watched != window || event->type() != QEvent::Expose || !window->isExposed())
        return QWidget::eventFilter(watched, event);
    if (exposeCoveredByDirectFrame(winId())) {
        // The map's expose, which the frame drawn directly answers: the window is taken as on
        // the screen, as the toolkit would, and nothing is copied out of the store. What was
        // marked for repaint meanwhile is painted now.
        setAttribute(Qt::WA_Mapped);
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        return true;
    }
    // What the store holds of an uncovered part may be stale: painted anew, not copied.
    if (storePartial_) {
        storePartial_ = false;
        repaintAll();
    }
    return QWidget::eventFilter(watched, event);
}

void CaptureSurface::takeKeyboard()
{
    if (!isVisible())
        show();
    raise();
    if (activates_)
        activateWindow();
    // Only one window holds the keyboard at a time; grabbing moves it here.
    grabKeyboard();
}

QImage* CaptureSurface::storeImage() const
{
    QBackingStore* store = backingStore();
    if (!store || !store->paintDevice() || store->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(store->paintDevice());
    return image->isNull() ? nullptr : image;
}

void CaptureSurface::releaseBackingStore()
{
    if (isVisible() || storeReleased_)
        return;
    if (QImage* image = storeImage()) {
        // constBits: bits() would copy an image shared with a paint in flight.
        releasePages(const_cast<uchar*>(image->constBits()), std::size_t(image->sizeInBytes()));
        storeReleased_ = true;
    }
}

bool CaptureSurface::hasKeyboard() const
{
    return QWidget::keyboardGrabber() == this;
}

void CaptureSurface::cancelOperation()
{
    emit cancelRequested();
}

bool CaptureSurface::keyRule(QKeyEvent* event)
{
    const bool escape = event->key() == Qt::Key_Escape || event->text() == QString(QChar(0x1b));
    if (escape && isSignalConnected(QMetaMethod::fromSignal(&CaptureSurface::cancelRequested))) {
        emit cancelRequested();
        return true;
    }
    event->ignore();
    emit keyPressed(event);
    return event->isAccepted();
}

// The surface shows nothing of the focus; the toolkit would repaint all of it (and after a rest
// fault in its whole store) each time the keyboard grab moves the focus.
void CaptureSurface::focusInEvent(QFocusEvent*) {}

void CaptureSurface::focusOutEvent(QFocusEvent*) {}

bool CaptureSurface::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // While an overlay holds the keyboard, no application shortcut takes its keys.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // A receiver may close and delete this surface.
        QPointer<CaptureSurface> self(this);
        if (isModifierKey(key->key())) {
            emit modifiersChanged(modifiersAfter(key));
            if (!self)
                return true;
            break; // and on to normal dispatch
        }
        if (event->type() == QEvent::KeyPress) {
            const bool consumed = keyRule(key);
            if (!self || consumed) {
                key->accept();
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace kelvaro
