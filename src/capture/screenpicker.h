#pragma once

#include "capture/screencapture.h"
#include "platform/systempicker.h"
#include "platform/windowpicture.h"

#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <variant>
#include <vector>

class QListWidget;

namespace kelvaro {


// One thing the picker offers: a whole screen or another program's window, with a thumbnail.
struct PickerCandidate {
    QString title;
    QImage thumbnail;
    std::variant<QPointer<QScreen>, SelectableWindow> target;
};

// The window of the program's own picker: the screens, then the windows front to back, one
// selectable at a time. Return or a double click chooses; Escape, closing the window or its
// destruction by another program cancels.
class ScreenPickerWindow : public QWidget, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static constexpr QSize thumbnailSize{200, 125};

    explicit ScreenPickerWindow(const std::vector<PickerCandidate>& candidates, QWidget* parent = nullptr);
    ~ScreenPickerWindow() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    QListWidget& list() { return *list_; }
    // Chooses the selected candidate, when one is selected.
    void choose();

signals:
    void chosen(int index);
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QListWidget* list_;
    bool answered_ = false;
};

// The program's own picker where the desktop offers none. A screen gives its picture taken as
// the picker opened; a window gives its own picture where it lies, leaving the stacking order
// and the focus as they were: through the compositor where one runs, else through a moment of
// XComposite redirection. Only a server without XComposite has the window raised and taken
// from the screen once nothing covers it, giving up after five seconds with the no-frame error.
class OwnScreenPicker final : public QObject, public SystemPicker {
    Q_OBJECT
public:
    static constexpr int raiseTimeoutMs = 5000;

    OwnScreenPicker();
    ~OwnScreenPicker() override;

    void pick(Answer answer) override;
    void cancel() override;

    ScreenPickerWindow* window() const { return window_.get(); }

    // The candidates of these screen pictures and windows: every screen, then every window
    // with its part of the picture of the screen under its centre.
    static std::vector<PickerCandidate> candidates(const std::vector<CaptureBackdrop>& screens,
                                                   const std::vector<SelectableWindow>& windows);

private:
    void chosen(int index);
    void takeWindow();
    void takeWindowPicture(std::optional<QImage> picture);
    void finish(SystemPickerAnswer answer);

    Answer answer_;
    std::unique_ptr<ScreenPickerWindow> window_;
    std::vector<PickerCandidate> candidates_;
    std::optional<SelectableWindow> raising_;
    QDeadlineTimer raiseDeadline_;
    QTimer raisePoll_;
    WindowPicture picture_;
};

} // namespace kelvaro
