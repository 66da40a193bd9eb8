#include "capture/capturesurface.h"

#include <QGuiApplication>
#include <QKeyEvent>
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
    if (grabbing_)
        releaseKeyboard();
}

void CaptureSurface::setContentView(QWidget* view)
{
    if (content_ && content_ != view)
        content_->deleteLater();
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

void CaptureSurface::orderFront()
{
    if (screen_)
        setGeometry(screen_->geometry());
    show();
    raise();
}

void CaptureSurface::makeKey()
{
    if (!isVisible())
        orderFront();
    raise();
    if (activates_)
        activateWindow();
    // Only one window holds the keyboard at a time; grabbing moves it here.
    grabKeyboard();
    grabbing_ = true;
}

bool CaptureSurface::isKey() const
{
    return grabbing_ && QWidget::keyboardGrabber() == this;
}

void CaptureSurface::orderOut()
{
    if (grabbing_) {
        releaseKeyboard();
        grabbing_ = false;
    }
    hide();
}

void CaptureSurface::cancelOperation()
{
    if (onCancel)
        onCancel();
}

bool CaptureSurface::keyRule(QKeyEvent* event)
{
    const bool escape = event->key() == Qt::Key_Escape || event->text() == QString(QChar(0x1b));
    if (escape && onCancel) {
        // Copied: the closure may close this surface.
        const auto cancel = onCancel;
        cancel();
        return true;
    }
    if (handleKey) {
        const auto handler = handleKey;
        return handler(event);
    }
    return false;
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
        if (isModifierKey(key->key())) {
            if (handleModifierChange) {
                const auto handler = handleModifierChange;
                handler(modifiersAfter(key));
            }
            break; // and on to normal dispatch
        }
        if (event->type() == QEvent::KeyPress) {
            QPointer<CaptureSurface> self(this);
            if (keyRule(key)) {
                if (self)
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
