#pragma once

#include "capture/capturesurface.h"
#include "capture/hotkeys.h"
#include "documents/capturelibrary.h"
#include "documents/poolwork.h"
#include "platform/focushandback.h"
#include "platform/hotkeyregistrar.h"
#include "platform/memorypages.h"
#include "platform/systempicker.h"
#include "shell/captureerror.h"
#include "shell/captureservices.h"
#include "shell/delivery.h"
#include "shell/recordingflow.h"
#include "shell/releasequeue.h"
#include "shell/reviewhandle.h"
#include "shell/statusmenu.h"
#include "shell/trayitem.h"

#include <QCoreApplication>
#include <QFuture>
#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace kelvaro {

class EditorWindow;
class HistoryInteraction;
class HistoryWindow;
class ShortcutSettingsWindow;
class HotKeyRegistrar;
class Notices;
class Pasteboard;
class PinPanel;
class ScreenshotPreview;
class StatusPanel;
enum class StatusUtility;

// The program: owns every store, overlay and card for the whole run, runs one capture at a
// time from the hot keys to the clipboard and the history, and quits once the history has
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

    // Starts the hot keys and resumes pending text recognition.
    void launch();

    CaptureLibrary& library() { return *library_; }
    // Created on first use.
    HotKeys& shortcuts();
    ScreenshotPreview& screenshotPreview() { return *screenshotPreview_; }
    ReviewHandle* quickReview() const { return quickReview_.get(); }
    std::optional<QUuid> activeCapture() const { return activeCapture_; }

    // A hot-key action.
    void perform(Shortcut shortcut);
    // Another launch asked for the program: show the history window.
    void reopen();
    void showHistory();

    // The tray item, its menu and the status panel.
    void installStatusPanel();
    StatusItem* statusItem() const { return statusItem_.get(); }
    void toggleStatusPanel();
    void closeStatusPanel();
    // Closes the status menu and any other popup of the program (the popover too, when open),
    // as a click elsewhere would: every hot-key action starts with it. Whether one was open.
    bool closePopups();
    // The status menu as it would open now.
    std::vector<StatusMenuEntry> makeStatusMenu();
    void runStatusMenuAction(const StatusMenuAction& action);
    // A utility command of the status panel.
    void perform(StatusUtility utility);
    // The panel for the popover, with the hot keys bound now as hints.
    StatusPanel* makeStatusPanel();
    std::map<CaptureMode, QString> keyboardHints();
    void showAbout();
    QWidget* aboutPanel() const { return about_; }
    void showShortcutSettings();
    void showFilteredHistory(const QString& query, bool favorites, std::optional<QUuid> recordID);
    void confirmRemovalFromStatusPanel(const QUuid& id);
    // The history window's state, kept for the whole run; the window, null until first shown.
    HistoryInteraction& historyState() { return *history_; }
    HistoryWindow* historyWindow() const;
    void openHistoryFolder();
    void pinFromStatusPanel(const QImage& image);

    // Quits once the history writes nothing (at once when idle). Never re-enters the event loop.
    // Before the event loop ends, every flow is ended and what it held destroyed.
    void requestQuit();
    bool isQuitting() const { return quitRequested_; }

    // The capture lifecycle.
    void beginCapture(CaptureMode mode, std::optional<MarkupTool> startingTool = std::nullopt,
                      bool recognizesText = false);
    void closeCapture(bool restoringFocus);
    void captureFailed(const CaptureError& error, const QUuid& id, const QString& title);
    void registerCaptureEscape(const QUuid& id);
    // Whether `id` is the running capture.
    bool isCurrent(const QUuid& id) const { return activeCapture_ && *activeCapture_ == id; }

    // The capture through the system picker: the chosen picture frozen in the overlay, then
    // the review.
    void beginSystemScreenshot();
    void selectSystemImage(const QImage& image, const QUuid& id);
    SystemScreenshot* systemScreenshot() const { return systemScreenshot_.get(); }

    // Delivery.
    void performQuickAction(QuickCaptureAction action, const QUuid& id);
    void deliver(QuickCaptureResult result, CaptureDestination destination, QScreen* screen, const QUuid& id);
    // Hides the review while a save dialog asks where the PNG goes; a cancel brings it back.
    void chooseSaveLocation(QuickCaptureResult result, QScreen* screen, const QUuid& id);

    // Recording: records `rect` (points relative to `screen`) after the selection or from the
    // quick review, then shows the long screenshot in the review or the GIF or MP4 in the
    // recording review, whose choices come back here.
    void startRecording(CaptureMode mode, QScreen* screen, const Rect& rect, std::optional<QString> source,
                        const QUuid& id);
    void performRecordingAction(RecordingReviewAction action, const QUuid& id);
    RegionRecording* recorder() const { return recorder_.get(); }
    RecordingReviewHandle* recordingReview() const { return recordingReview_.get(); }

    // The program became active or inactive (connected to the application's state).
    void applicationStateChanged(Qt::ApplicationState state);

    // Gives back what the last captures left: runs `restAfter` after a capture closed, unless
    // another has begun since.
    void rest();

    // The pool that renders and encodes deliveries.
    QThreadPool& deliveryPool() { return deliveryPool_; }
    // The wait after the program lost the focus before a review closes (for tests).
    const QTimer& activationSettleTimer() const { return activationSettle_; }

    // Pins and notices.
    // Opens a new pinned panel of the picture, cascaded from the last ones.
    void showPin(const QImage& image);
    // Closes every pin.
    void closePins();
    const std::vector<QPointer<PinPanel>>& pinned() const { return pinned_; }
    // Shows a one-line notice near the bottom of `screen` for `duration`, replacing any other.
    void showNotice(const QString& text, QScreen* screen, std::chrono::milliseconds duration);
    Notices& notices() { return *notices_; }

    // Colour picking: one panel per screen over its frozen picture; a click copies the colour.
    void pickColor();
    // Ends capture `id` with the picked colour text on the clipboard and a notice on `screen`.
    void copyPickedColor(const QString& text, QScreen* screen, const QUuid& id);
    const std::vector<QPointer<CaptureSurface>>& colorSurfaces() const { return colorSurfaces_; }

    static const QString captureFailedTitle;   // 截图失败
    static const QString colorPickFailedTitle; // 拾色失败
    static constexpr std::chrono::milliseconds colorNoticeDuration{1600};

    // Opens the markup editor of a stored capture, or brings its open window forward.
    void showEditor(const CaptureRecord& record, const QImage& image, bool showsOCR);
    // The open editor window of a record; null when there is none.
    EditorWindow* editor(const QUuid& recordId) const;
    ShortcutSettingsWindow* shortcutSettingsWindow() const;

signals:
    // The will-terminate steps have run; the event loop ends next.
    void terminating();
    // A delivery has been copied, saved or pinned and stored (for tests and benchmarks).
    void delivered(CaptureDestination::Kind kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Continues an asynchronous step of capture `id` on the GUI thread: `step` runs with the
    // value only while the program exists and `id` is still the running capture. Every step
    // of every flow goes through here.
    template <typename T, typename Step> void continueCapture(QFuture<T> future, const QUuid& id, Step step)
    {
        future.then(this, forCapture<T>(id, std::move(step)));
    }
    // Runs `work` on the delivery pool and continues capture `id` with its result as above,
    // always from the event loop: a job done before its continuation is attached never runs
    // the step inside the call that started it.
    template <typename Work, typename Step> void runForCapture(Work work, const QUuid& id, Step step)
    {
        using T = std::invoke_result_t<Work>;
        poolwork::runAndApply(deliveryPool_, std::move(work), this, forCapture<T>(id, std::move(step)));
    }
    template <typename T, typename Step> auto forCapture(const QUuid& id, Step step)
    {
        QPointer<KelvaroApplication> self(this);
        return [self, id, step = std::move(step)](T value) mutable {
            if (!self || !self->isCurrent(id))
                return;
            step(std::move(value));
        };
    }

    std::optional<QString> captureSource();
    // Ends capture `id` with the failure of a screen that is gone.
    void failWithoutDisplay(const QUuid& id);
    void takeDownPanelsForGrab();
    void select(std::optional<std::vector<SelectableWindow>> windows, std::optional<QString> source,
                const QUuid& id, CaptureMode mode, std::optional<std::vector<CaptureBackdrop>> backdrops,
                std::optional<MarkupTool> startingTool, bool recognizesText);
    void handleSelection(const CaptureSelection::Result& result, const QUuid& id, CaptureMode mode,
                         std::optional<QString> source, std::optional<std::vector<CaptureBackdrop>> backdrops,
                         std::optional<MarkupTool> startingTool, bool recognizesText);
    void showQuickReview(const QuickCaptureDraft& draft, QScreen* screen, const QUuid& id,
                         std::optional<MarkupTool> startingTool);
    void captureWindow(const SelectableWindow& window, QScreen* screen, const QUuid& id);
    void editCapture(const QuickCaptureResult& result, bool showsOCR);
    void offerScreenAccessRecovery();
    void closeEditors();
    void recordingEnded(std::optional<RecordingOutcome> outcome, QScreen* screen, const Rect& rect,
                        std::optional<QString> source, const QUuid& id);
    void showRecordingReview(RecordingMedia media, std::optional<QString> source, QScreen* screen,
                             const Rect& rect, const QUuid& id);
    void saveRecordingTo(const QString& path, const QUuid& id);
    // Stores a copied or saved GIF and ends the capture.
    void finishRecordingReview();
    // The part of closing a capture that ends a recording or its review.
    void closeRecording();
    void settleActivation();
    void terminate();
    // Grabs the screens from `index` on, one after another, each into a colour-picker panel,
    // then shows the panels.
    void pickColorFrom(std::vector<QPointer<QScreen>> screens, std::size_t index, const QUuid& id);
    void showColorSurfaces(const QUuid& id);

    Services services_;
    std::unique_ptr<CaptureLibrary> library_;
    std::unique_ptr<HotKeys> shortcuts_;
    std::unique_ptr<ScreenshotPreview> screenshotPreview_;
    std::unique_ptr<ReviewHandle> quickReview_;
    std::unique_ptr<StatusItem> statusItem_;
    QPointer<QWidget> about_;
    std::optional<QUuid> activeCapture_;
    std::vector<QPointer<CaptureSurface>> colorSurfaces_;
    std::vector<QPointer<PinPanel>> pinned_;
    std::unique_ptr<Notices> notices_;
    // One editor window per record, kept until it closes.
    QHash<QUuid, QPointer<EditorWindow>> editors_;
    QPointer<ShortcutSettingsWindow> shortcutSettings_;
    std::unique_ptr<HistoryInteraction> history_;
    QPointer<HistoryWindow> historyWindow_;
    std::unique_ptr<RegionRecording> recorder_;
    std::unique_ptr<RecordingReviewHandle> recordingReview_;
    std::unique_ptr<SystemScreenshot> systemScreenshot_;
    QTimer activationSettle_;
    QTimer rest_;
    bool quitRequested_ = false;
    bool terminated_ = false;
    QMetaObject::Connection quitWait_;
    // Reviews, recorders and colour panels let go of from inside their own handlers.
    ReleaseQueue releases_;
    // Declared last: destroyed first, so no render outlives what it reports to. Its own name:
    // the library's picture pool is "kelvaro.user-initiated".
    QThreadPool deliveryPool_;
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
