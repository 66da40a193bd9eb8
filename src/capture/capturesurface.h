#pragma once

#include <QPointer>
#include <QScreen>
#include <QWidget>

class QKeyEvent;

namespace kelvaro {

// The borderless full-screen window that hosts an overlay on one screen. It reports Escape,
// other key presses and modifier changes through signals, so its owner decides what a key
// means. It bypasses the window manager to cover panels and docks; such a window gets no
// keyboard focus from the manager, so takeKeyboard() grabs the keyboard.
//
// Keys reach it while it holds the keyboard, and otherwise when its focused child leaves them
// unaccepted.
class CaptureSurface : public QWidget {
    Q_OBJECT
public:
    // `activatesApplication` false: the overlay never takes activation from the frontmost
    // application (selection overlay, colour picker); true: an ordinary activating window
    // (quick review).
    CaptureSurface(QScreen* screen, const QString& title, bool activatesApplication);
    ~CaptureSurface() override;

    QScreen* targetScreen() const { return screen_; }
    bool activatesApplication() const { return activates_; }

    // Makes `view` the content, filling the surface; the old content is hidden and deleted later.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }

    // Showing places the surface over its whole screen and raises it, without activating it
    // unless it activates the application; hiding gives up the keyboard.
    void setVisible(bool visible) override;

    // Shows the surface with its first frame painted by the content view straight into the X
    // server (drawWindowDirectly), where the usual way would paint the whole backing store and
    // have the server copy it: after a rest the store is fresh memory, whose first touch by
    // both processes cost several times the paint. The store then holds only what later
    // repaints paint; a part of the window uncovered later is repainted, not copied from it.
    // Where the pixels cannot go that way, a plain show().
    void showDrawnDirectly();

    // Shows and raises the surface (activating it when it activates the application) and
    // sends it every key press.
    void takeKeyboard();
    bool hasKeyboard() const;

    // Gives back the memory of a hidden surface's backing store and keeps the store and the
    // window; the next show takes the memory again in one step before the first paint.
    void releaseBackingStore();

public slots:
    // The platform's cancel: emits cancelRequested(), nothing else.
    void cancelOperation();

signals:
    // Every key press that is not taken as cancel: Escape is one only while something is
    // connected to cancelRequested(). Emitted directly, with the event ignored; a receiver
    // that consumes the key accepts it, and the key then goes no further.
    void keyPressed(QKeyEvent* event);
    // The modifiers after every press or release of Shift, Ctrl, Alt or Super; the key still
    // goes on to normal dispatch.
    void modifiersChanged(Qt::KeyboardModifiers modifiers);
    // Escape, or the cancel operation.
    void cancelRequested();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Offers a key press; true when it was consumed. The surface may be gone afterwards.
    bool keyRule(QKeyEvent* event);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Lets updates through again, without the full repaint setUpdatesEnabled(true) asks for.
    void resumeUpdates();
    // Delivers the repaint requests a show posted (to nothing, while updates are off).
    void dropPostedUpdates();
    // Repaints the surface and every widget on it.
    void repaintAll();
    // The backing store's pixels when they are an image in this process's memory.
    QImage* storeImage() const;

    QPointer<QScreen> screen_;
    QPointer<QWidget> content_;
    bool activates_;
    bool storeReleased_ = false;   // its pages given back by releaseBackingStore()
    bool showingDirectly_ = false; // inside showDrawnDirectly()'s show
    bool storePartial_ = false;    // the store holds only what was repainted since
};

} // namespace kelvaro
