#include "capture/capturesurface.h"

#include "platform/memorypages.h"

#include <QBackingStore>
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
        if (std::exchange(storeReleased_, false)) {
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
