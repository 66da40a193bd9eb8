#pragma once

#include "capture/hotkeys.h"
#include "documents/capturelibrary.h"
#include "platform/focushandback.h"
#include "platform/hotkeyregistrar.h"
#include "platform/memorypages.h"
#include "platform/systempicker.h"
#include "shell/captureservices.h"
#include "shell/delivery.h"
#include "shell/recordingflow.h"
#include "shell/releasequeue.h"
#include "shell/reviewhandle.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

class CaptureFlow;
class CaptureSession;
class ColorPickingSession;
class EditorWindow;
class HistoryState;
class HistoryWindow;
class Notices;
class Pasteboard;
class PinPanel;
class RecordingSession;
class ScreenshotPreview;
class ShortcutSettingsWindow;
class StatusFlow;

// The program: owns the stores and the windows that last the whole run (history, editors,
// pins, the preview card), the tray's flow and the one capture flow that runs, and routes the
// hot keys, the menus and the other launches' requests to them. It quits once the history has
// written everything. Lives on the GUI thread.
class KelvaroApplication : public QObject {
    Q_OBJECT
public:
    // What the program talks to. Every default is filled here; the program's entry adds the
    // desktop's services that have none (desktopServices()), tests hand in fakes.
    struct Services {
        std::unique_ptr<CaptureLibrary> library; // required
        QSettings* defaults = nullptr;           // the hot-key overrides
        std::function<std::unique_ptr<HotKeyRegistrar>()> makeHotKeyRegistrar = [] {
            return std::make_unique<X11HotKeyRegistrar>();
        };
        std::shared_ptr<Pasteboard> pasteboard;
        std::unique_ptr<ScreenSource> screens;
        std::unique_ptr<SelectionOverlay> overlay;
        std::unique_ptr<FocusHandback> focus = std::make_unique<X11FocusHandback>();
        std::unique_ptr<Alerts> alerts;
        std::unique_ptr<SaveDialogs> saveDialogs = std::make_unique<FileSaveDialogs>();
        ReviewFactory makeReview; // none: captures that need the review end at once
        RecordingServices recording;
        // The desktop's picker of one window or display; none: the system picker capture
        // reports that no picker is available.
        SystemPickerFactory makeSystemPicker;
        // Shows a folder in the desktop's file manager; false when there is none to start.
        std::function<bool(const QString& folder)> showFolder = [](const QString& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
        // Whether a window of the program has the keyboard focus.
        std::function<bool()> isActive = [] {
            return QGuiApplication::applicationState() == Qt::ApplicationActive;
        };
        // Ends the event loop.
        std::function<void()> terminate = [] { QCoreApplication::quit(); };
        // How long the program may be inactive while the review is shown before the capture
        // counts as abandoned: activation flickers while one window replaces another.
        std::chrono::milliseconds activationSettle{100};
        // How long after the last capture the program rests: the memory freed since goes back
        // to the system (the selection overlay's surfaces rest on a timer of their own).
        std::chrono::milliseconds restAfter{CaptureSelection::defaultSurfaceRest};
        // Gives the heap's free memory back; tests count the calls.
        std::function<void()> releaseFreeHeap = kelvaro::releaseFreeHeap;
    };

    explicit KelvaroApplication(Services services, QObject* parent = nullptr);
    ~KelvaroApplication() override;

    // Starts the hot keys and the tray item, and resumes pending text recognition.
    void launch();

    CaptureLibrary& library() { return *library_; }
    // Created on first use.
    HotKeys& shortcuts();
    ScreenshotPreview& screenshotPreview() { return *screenshotPreview_; }
    StatusFlow& status() { return *status_; }

    // The running flows: the capture (none between captures), its recording, and which of
    // them picks a colour.
    CaptureFlow* capture() const { return capture_.get(); }
    CaptureSession* captureSession() const;
    RecordingSession* recording() const;
    ColorPickingSession* colorPicking() const;
    // The running capture's identity; none between captures.
    std::optional<QUuid> activeCapture() const;

    // A hot-key action.
    void perform(Shortcut shortcut);
    // Another launch asked for the program: show the history window.
    void reopen();

    // Starts a capture unless one runs (then only the popups close).
    void beginCapture(CaptureMode mode, std::optional<MarkupTool> startingTool = std::nullopt,
                      bool recognizesText = false);
    void beginSystemScreenshot();
    void pickColor();
    // Ends the running capture, whatever it is.
    void closeCapture(bool restoringFocus);
    // The program became active or inactive (connected to the application's state).
    void applicationStateChanged(Qt::ApplicationState state);

    // Quits once the history writes nothing (at once when idle). Never re-enters the event loop.
    // Before the event loop ends, every flow is ended and what it held destroyed.
    void requestQuit();
    bool isQuitting() const { return quitRequested_; }

    // Gives back what the last captures left: runs `restAfter` after a capture, the history
    // window or an editor closed, unless a capture has begun since.
    void rest();

    // The pool that renders, encodes and writes deliveries; it outlives every flow.
    QThreadPool& deliveryPool() { return deliveryPool_; }

    // The windows of the whole run.
    void showHistory();
    void showFilteredHistory(const QString& query, bool favorites, std::optional<QUuid> recordID);
    void confirmRemovalFromStatusPanel(const QUuid& id);
    // The history window's state, kept for the whole run; the window, null until first shown.
    HistoryState& historyState() { return *history_; }
    HistoryWindow* historyWindow() const;
    // Shows the history folder in the file manager. Without one the user is told: in the
    // history window's status line when asked from there, else in an alert.
    void openHistoryFolder(bool fromHistoryWindow = false);
    void showShortcutSettings();
    ShortcutSettingsWindow* shortcutSettingsWindow() const;
    // Opens the markup editor of a stored capture, or brings its open window forward.
    void showEditor(const CaptureRecord& record, const QImage& image, bool showsOCR);
    // The open editor window of a record; null when there is none.
    EditorWindow* editor(const QUuid& recordId) const;
    // Opens a new pinned panel of the picture, cascaded from the last ones.
    void showPin(const QImage& image);
    // Closes every pin.
    void closePins();
    const std::vector<QPointer<PinPanel>>& pinned() const { return pinned_; }
    // Shows a one-line notice near the bottom of `screen` for `duration`, replacing any other.
    void showNotice(const QString& text, QScreen* screen, std::chrono::milliseconds duration);
    Notices& notices() { return *notices_; }

    static const QString captureFailedTitle;   // 截图失败
    static const QString colorPickFailedTitle; // 拾色失败
    static constexpr std::chrono::milliseconds colorNoticeDuration{1600};

signals:
    // The will-terminate steps have run; the event loop ends next.
    void terminating();
    // A delivery has been copied, saved or pinned and stored (for tests and benchmarks).
    void delivered(CaptureDestination::Kind kind);

protected:
    // Ctrl+Q and Ctrl+, in any window of the program: X11 has no global menu bar to hold them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The flows reach the program's services, its release queue and the end of a capture.
    friend class CaptureFlow;
    friend class CaptureSession;
    friend class ColorPickingSession;
    friend class RecordingSession;
    friend class StatusFlow;

    // Starts a flow of type `Flow` as the running capture; none while one runs (then only
    // the popups close).
    template <typename Flow> Flow* startFlow();
    std::optional<QString> captureSource();
    void takeDownPanelsForGrab();
    // `flow` has taken down its windows: what every capture leaves is cleared, and the flow is
    // let go of once the event loop is back (none: no capture was running).
    void captureClosed(CaptureFlow* flow);
    // A window that held pictures (the history, an editor) closed: rest unless a capture runs.
    void windowClosed();
    void closeEditors();
    void terminate();

    Services services_;
    // Declared first, destroyed last: the flows, editors and windows below hand it work.
    QThreadPool deliveryPool_;
    std::unique_ptr<CaptureLibrary> library_;
    std::unique_ptr<HotKeys> shortcuts_;
    std::unique_ptr<ScreenshotPreview> screenshotPreview_;
    std::unique_ptr<Notices> notices_;
    std::unique_ptr<HistoryState> history_;
    QPointer<HistoryWindow> historyWindow_;
    QPointer<ShortcutSettingsWindow> shortcutSettings_;
    // One editor window per record, kept until it closes.
    QHash<QUuid, QPointer<EditorWindow>> editors_;
    std::vector<QPointer<PinPanel>> pinned_;
    std::unique_ptr<StatusFlow> status_;
    std::unique_ptr<CaptureFlow> capture_;
    QTimer rest_;
    bool quitRequested_ = false;
    bool terminated_ = false;
    // The history hot key or Ctrl+, came while a capture held the keyboard: the window opens
    // once the capture has ended.
    bool historyAfterCapture_ = false;
    bool settingsAfterCapture_ = false;
    QMetaObject::Connection quitWait_;
    // Flows and their windows let go of from inside their own handlers.
    ReleaseQueue releases_;
};

// The prompt of the selection overlay for a starting tool or a mode; none for the overlay's
// own default prompt.
std::optional<QString> selectionPrompt(CaptureMode mode, std::optional<MarkupTool> startingTool,
                                       bool recognizesText);

// Where a window's picture is shown in the review of `screen` (a screen of `screenSize`
// points): at the window's own place and size when it fits inside the screen inset by 10
// points, else shrunk and pulled inside. `frame` is relative to the screen's top left.
Rect windowReviewFrame(const Rect& frame, QSize imagePixels, Size screenSize);

} // namespace kelvaro
