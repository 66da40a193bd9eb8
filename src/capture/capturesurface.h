#pragma once

#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace kelvaro {

// The borderless full-screen window that hosts an overlay on one screen. It hands Escape,
// other key presses and modifier changes to closures its owner installs, so the owner decides
// what a key means. It bypasses the window manager to cover panels and docks; such a window
// gets no keyboard focus from the manager, so makeKey() grabs the keyboard.
class CaptureSurface : public QWidget {
    Q_OBJECT
public:
    // `activatesApplication` false: the overlay never takes activation from the frontmost
    // application (selection overlay, colour picker); true: an ordinary activating window
    // (quick review).
    CaptureSurface(QScreen* screen, const QString& title, bool activatesApplication);
    ~CaptureSurface() override;

    // Asked about every key press that is not Escape (and about Escape without onCancel);
    // true when it consumed the key.
    std::function<bool(QKeyEvent*)> handleKey;
    // Told the modifiers after every press or release of Shift, Ctrl, Alt or Super.
    std::function<void(Qt::KeyboardModifiers)> handleModifierChange;
    // Escape and the cancel operation.
    std::function<void()> onCancel;

    QScreen* targetScreen() const { return screen_; }
    bool activatesApplication() const { return activates_; }

    // Makes `view` the content, filling the surface.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }

    // Shows the surface on its screen (without activating it unless it activates the application).
    void orderFront();
    // Raises it and sends it every key press.
    void makeKey();
    bool isKey() const;
    void orderOut();

    // The platform's cancel: calls onCancel when present, nothing else.
    void cancelOperation();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool keyRule(QKeyEvent* event);

    QPointer<QScreen> screen_;
    QPointer<QWidget> content_;
    bool activates_;
    bool grabbing_ = false;
};

} // namespace kelvaro
