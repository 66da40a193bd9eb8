#pragma once

#include "capture/captureselection.h"
#include "capture/screencapture.h"
#include "shell/captureerror.h"

#include <QFuture>
#include <QImage>
#include <QScreen>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvaro {

// Where the capture flows take their pictures from. Each answer is a future that the flow
// continues on the GUI thread, so a test can hold one back and deliver it late.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // One frozen picture per screen.
    virtual QFuture<Attempt<std::vector<CaptureBackdrop>>> selectionBackdrops() = 0;
    // Capturable windows, front to back.
    virtual QFuture<Attempt<std::vector<SelectableWindow>>> windows() = 0;
    // The picture of one window, in pixels.
    virtual QFuture<Attempt<QImage>> window(const SelectableWindow& window) = 0;
    // The whole screen without the program's own windows and without the pointer.
    virtual QFuture<Attempt<QImage>> display(QScreen* screen) = 0;
    // The whole screen with the program's own windows (a pin's colours can be picked), without
    // the pointer.
    virtual QFuture<Attempt<QImage>> screenWithOwnWindows(QScreen* screen) = 0;
    // The screen under the pointer, else the primary one; null when there is none.
    virtual QScreen* currentScreen() = 0;
    // Notes what these windows of ours show now, just before they are hidden: the next grab
    // waits until the windows below have painted it again.
    virtual void willHide(const std::vector<QWidget*>& windows) { (void)windows; }
};

// The X server through ScreenCapture. Grabs share Qt's connection and take a few
// milliseconds through MIT-SHM, so they run on the GUI thread and answer at once.
class X11ScreenSource final : public ScreenSource {
public:
    QFuture<Attempt<std::vector<CaptureBackdrop>>> selectionBackdrops() override;
    QFuture<Attempt<std::vector<SelectableWindow>>> windows() override;
    QFuture<Attempt<QImage>> window(const SelectableWindow& window) override;
    QFuture<Attempt<QImage>> display(QScreen* screen) override;
    QFuture<Attempt<QImage>> screenWithOwnWindows(QScreen* screen) override;
    QScreen* currentScreen() override;
    void willHide(const std::vector<QWidget*>& windows) override;
};

// The selection overlay as the flows use it.
class SelectionOverlay {
public:
    virtual ~SelectionOverlay() = default;
    virtual void show(std::optional<std::vector<SelectableWindow>> windows, std::optional<QString> prompt,
                      std::optional<std::vector<CaptureBackdrop>> backdrops,
                      CaptureSelection::Completion completion) = 0;
    // Closes the overlay without reporting; harmless when none is open.
    virtual void dismiss() = 0;
};

class CaptureSelectionOverlay final : public SelectionOverlay {
public:
    void show(std::optional<std::vector<SelectableWindow>> windows, std::optional<QString> prompt,
              std::optional<std::vector<CaptureBackdrop>> backdrops,
              CaptureSelection::Completion completion) override;
    void dismiss() override;
    CaptureSelection& selection() { return selection_; }

private:
    CaptureSelection selection_;
};

// The messages that end a capture. They never block: each opens and returns at once.
class Alerts {
public:
    virtual ~Alerts() = default;
    // A warning with the title, the text and one button "好"; the program comes to the front.
    virtual void show(const QString& title, const QString& text) = 0;
};

class MessageBoxAlerts final : public Alerts {
public:
    void show(const QString& title, const QString& text) override;
};

// The dialog that asks where a PNG goes. It never blocks: `done` gets the chosen path, or
// none when the user cancelled.
class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    virtual void choosePngLocation(const QString& suggestedName,
                                   std::function<void(std::optional<QString>)> done) = 0;
};

class FileSaveDialogs final : public SaveDialogs {
public:
    void choosePngLocation(const QString& suggestedName,
                           std::function<void(std::optional<QString>)> done) override;
};

} // namespace kelvaro
