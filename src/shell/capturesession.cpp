/*
 * Drives a capture from the first grab to its delivery as a chain of callbacks. beginCapture or
 * beginSystemScreenshot obtains pictures, the overlay's answer is routed to a recording, the
 * editor or the quick review, and the review's actions lead to deliver, chooseSaveLocation or
 * editCapture. The review, the system picker and the recording are owned here and are mostly
 * handed to the application's releases_ instead of being destroyed, because their own callbacks
 * may still be running. Steps that wait for an answer are wrapped in guarded, so closing the
 * capture silences them. The Escape hot key is switched on and off along the way.
 */
#include "shell/capturesession.h"

#include "kit/savedialog.h"
#include "panels/screenshotpreview.h"
#include "platform/pasteboard.h"
#include "shell/application.h"
#include "shell/recordingsession.h"
#include "shell/statusflow.h"
#include "shell/systempickerflow.h"

namespace kelvaro {

namespace {

CaptureError displayUnavailable()
{
    // CaptureError::from takes an exception pointer, so the error is wrapped without being thrown.
    // It is the same code a grab reports for a null screen.
    return CaptureError::from(
        std::make_exception_ptr(ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable)));
}

} // namespace

CaptureSession::CaptureSession(KelvaroApplication& app) : CaptureFlow(app)
{
    // One shot per loss of focus; starting the timer again while it runs begins the wait anew.
    activationSettle_.setSingleShot(true);
    activationSettle_.setInterval(app_.services_.activationSettle);
    connect(&activationSettle_, &QTimer::timeout, this, &CaptureSession::settleActivation);
}

// Defined here because the header only declares RecordingSession, and destroying the unique_ptr
// that holds one needs the complete type.
CaptureSession::~CaptureSession() = default;

void CaptureSession::failWithoutDisplay()
{
    captureFailed(displayUnavailable(), KelvaroApplication::captureFailedTitle);
}

void CaptureSession::beginCapture(CaptureMode mode, std::optional<MarkupTool> startingTool,
                                  bool recognizesText, std::optional<QString> source)
{
    // Kept in members because the continuations below read them after this call has returned.
    source_ = std::move(source);
    startingTool_ = startingTool;
    recognizesText_ = recognizesText;
    ScreenSource& screens = *app_.services_.screens;
    switch (mode) {
    case CaptureMode::region:
        // Registered before the pictures arrive, so Escape can already close the capture during
        // the grab.
        registerCaptureEscape();
        continueWith(screens.selectionBackdrops(), [this](Attempt<std::vector<CaptureBackdrop>> a) {
            if (a.error)
                return captureFailed(*a.error, KelvaroApplication::captureFailedTitle);
            // The frozen pictures are shown by the overlay and also come back in handleSelection,
            // which takes the region from them and not from the live screen.
            select(std::nullopt, CaptureMode::region, std::move(a.value));
        });
        break;
    case CaptureMode::window:
        // Cleared before select() builds the prompt from them: a starting tool or text recognition
        // does not apply to a picked window.
        startingTool_.reset();
        recognizesText_ = false;
        continueWith(screens.windows(), [this](Attempt<std::vector<SelectableWindow>> a) {
            if (a.error)
                return captureFailed(*a.error, KelvaroApplication::captureFailedTitle);
            // An empty list is not an error in the answer, so it is caught here, before an overlay
            // with nothing to pick would open.
            if (a.value->empty()) {
                closeCapture(true);
                app_.services_.alerts->show(QStringLiteral("找不到可截图的窗口"),
                                            QStringLiteral("先打开一个应用窗口，再试一次。"));
                return;
            }
            select(std::move(a.value), CaptureMode::region, std::nullopt);
        });
        break;
    case CaptureMode::display: {
        // The screen under the pointer when the key was pressed, wherever the pointer goes next.
        QPointer<QScreen> screen = screens.currentScreen();
        if (!screen) {
            failWithoutDisplay();
            return;
        }
        // The whole screen goes to the clipboard without overlay or review, hence the empty marks.
        // `screen` is a QPointer and reads as null if the screen is removed before the picture
        // arrives.
        continueWith(screens.display(screen), [this, screen](Attempt<QImage> a) {
            if (a.error)
                return captureFailed(*a.error, KelvaroApplication::captureFailedTitle);
            deliver(QuickCaptureResult{CapturedImage{std::move(*a.value), CaptureMode::display, source_}, {}},
                    CaptureDestination::clipboard(), screen);
        });
        break;
    }
    case CaptureMode::longshot:
    case CaptureMode::gif:
    case CaptureMode::video:
        // X11 asks no permission to record; the overlay takes its own pictures of the screens.
        select(std::nullopt, mode, std::nullopt);
        break;
    }
}

void CaptureSession::takeDown(bool restoringFocus)
{
    // A wait still running would otherwise fire for a capture that has already closed.
    activationSettle_.stop();
    // No answer follows: the picker is taken down.
    systemScreenshot_.reset();
    closeReview(restoringFocus);
    // Moved out of the member first, so recording() already answers null while close() runs. The
    // object then goes to releases_, since the close may have been started by one of the
    // recording's own signals.
    if (std::unique_ptr<RecordingSession> recording = std::move(recording_)) {
        recording->close();
        app_.releases_.release(std::move(recording));
    }
}

bool CaptureSession::escapeHandled()
{
    // When cancelTextEdit returns true, this Escape is used up and the capture stays. On false, or
    // without a review, the hot key's handler goes on to closeCapture(true).
    return quickReview_ && quickReview_->cancelTextEdit();
}

void CaptureSession::closeReview(bool restoringFocus)
{
    if (!quickReview_)
        return;
    quickReview_->hide();
    const std::optional<FrontApplication> previous = quickReview_->takePreviousApplication();
    FocusHandback& focus = *app_.services_.focus;
    // Focus goes back only while the program is still the active one, so it is not pulled away
    // from an application the user has since moved to. The previous application must also be known
    // and still running.
    if (restoringFocus && app_.services_.isActive() && previous && focus.isRunning(*previous))
        focus.activate(*previous);
    // Released: a review closes from inside its own handlers.
    app_.releases_.release(std::move(quickReview_));
}

void CaptureSession::captureFailed(const CaptureError& error, const QString& title)
{
    if (hasEnded())
        return;
    // The review may have been left busy by deliver, and hidden with Escape unregistered by
    // chooseSaveLocation. All three are undone here: while busy, performQuickAction would drop
    // everything but cancel, and a hidden review could not show the error.
    if (quickReview_) {
        // Inline: the capture goes on and the review is usable again.
        quickReview_->setBusy(false);
        quickReview_->show();
        registerCaptureEscape();
        quickReview_->showError(error.description);
        return;
    }
    // Without a review there is nowhere to show the error inline, so the capture ends with an
    // alert. A failed recording comes this way, because startRecording has closed the review.
    CaptureFlow::captureFailed(error, title);
}

// Selection

void CaptureSession::select(std::optional<std::vector<SelectableWindow>> windows, CaptureMode mode,
                            std::optional<std::vector<CaptureBackdrop>> backdrops)
{
    // `windows` is moved, but `backdrops` is copied: the overlay gets one copy and the callback
    // keeps another for handleSelection. The overlay belongs to the services and not to this
    // session, so the guard is what stops a late answer.
    app_.services_.overlay->show(std::move(windows), selectionPrompt(mode, startingTool_, recognizesText_),
                                 backdrops,
                                 guarded([this, mode, backdrops](const CaptureSelection::Result& result) {
                                     handleSelection(result, mode, backdrops);
                                 }));
    registerCaptureEscape();
}

void CaptureSession::handleSelection(const CaptureSelection::Result& result, CaptureMode mode,
                                     std::optional<std::vector<CaptureBackdrop>> backdrops)
{
    using Kind = CaptureSelection::Result::Kind;
    switch (result.kind) {
    case Kind::cancelled:
        closeCapture(true);
        return;
    case Kind::failed:
        captureFailed(CaptureError::failure(result.text), KelvaroApplication::captureFailedTitle);
        return;
    case Kind::color:
        copyPickedColor(result.text, result.screen);
        return;
    case Kind::window:
        captureWindow(result.window, result.screen, result.backdrop);
        return;
    case Kind::region:
        break;
    }
    // Recordings need only the screen and the rectangle. They leave before the backdrop lookup,
    // which would fail for them, as beginCapture passes no backdrops in these modes.
    if (mode == CaptureMode::longshot || mode == CaptureMode::gif || mode == CaptureMode::video) {
        startRecording(mode, result.screen, result.rect, source_);
        return;
    }
    const CaptureBackdrop* backdrop = nullptr;
    if (backdrops) {
        for (const CaptureBackdrop& b : *backdrops) {
            // The first test keeps a backdrop whose screen is gone from matching a result that has
            // no screen either, as two nulls would compare equal.
            if (b.screen && b.screen == result.screen) {
                backdrop = &b;
                break;
            }
        }
    }
    if (!backdrop) {
        failWithoutDisplay();
        return;
    }
    // The draft holds the picture of the whole screen with the selection beside it, so the
    // selection can still change in the review. The final true stands where selectSystemImage
    // passes false to rule out a long screenshot or GIF.
    QuickCaptureDraft draft{backdrop->image, CaptureMode::region, source_,
                            backdrop->frame, result.rect,         true};
    // Text recognition skips the review: the draft is finished at once with no marks and opens in
    // the editor with recognition on.
    if (recognizesText_) {
        const Attempt<QuickCaptureResult> finished = attempt([&] { return draft.finish({}); });
        if (finished.error)
            return captureFailed(*finished.error, KelvaroApplication::captureFailedTitle);
        editCapture(*finished.value, true);
        return;
    }
    showQuickReview(draft, result.screen, startingTool_);
}

void CaptureSession::captureWindow(const SelectableWindow& window, QScreen* screen,
                                   const CaptureBackdrop& backdrop)
{
    // The window's picture arrives later, and the screen may be gone by then; the continuation
    // checks for that before it reads the geometry.
    QPointer<QScreen> target = screen;
    continueWith(app_.services_.screens->window(window), [this, window, target, backdrop](Attempt<QImage> a) {
        if (a.error)
            return captureFailed(*a.error, KelvaroApplication::captureFailedTitle);
        if (!target)
            return failWithoutDisplay();
        const QRect screenFrame = target->geometry();
        // The window's frame is in desktop coordinates, while the review works relative to its
        // screen. On a screen that starts at x 1920, y 0, a window at 2000, 100 becomes 80, 100.
        const Rect local = window.frame.offsetBy(-screenFrame.x(), -screenFrame.y());
        const Rect frame = windowReviewFrame(local, a.value->size(), Size::fromQt(screenFrame.size()));
        // The same frame serves as the picture's place and as the selection, so the review starts
        // with the whole window selected. The picture is moved away here, which is why its size
        // was read above.
        QuickCaptureDraft draft{
            std::move(*a.value), CaptureMode::window, window.applicationName, frame, frame, true};
        // The frozen screen goes behind the window only if it shows the same screen; otherwise the
        // frame computed above would not line up with it.
        if (backdrop.screen == target) {
            draft.backdrop = backdrop.image;
            draft.backdropFrame = backdrop.frame;
        }
        showQuickReview(draft, target, std::nullopt);
    });
}

void CaptureSession::showQuickReview(const QuickCaptureDraft& draft, QScreen* screen,
                                     std::optional<MarkupTool> startingTool)
{
    if (hasEnded())
        return;
    if (!app_.services_.makeReview) {
        // Without the review there is nothing to mark up or confirm: the capture ends.
        closeCapture(true);
        return;
    }
    // The guard also covers this callback, so an action that arrives from the review after the
    // capture has ended is dropped.
    std::unique_ptr<ReviewHandle> review =
        app_.services_.makeReview(screen, draft, startingTool,
                                  guarded([this](QuickCaptureAction action) { performQuickAction(action); }));
    app_.releases_.release(std::move(quickReview_));
    quickReview_ = std::move(review);
    // The review goes up over the overlay before the overlay goes: its window keeps the overlay's
    // pixels until its first frame, where the other order showed the live screen in between.
    quickReview_->show();
    app_.services_.overlay->dismiss();
    registerCaptureEscape();
}

// The system picker

void CaptureSession::beginSystemScreenshot()
{
    // The picker is the desktop's (or a window of ours that takes its own keys): no Escape hot
    // key while it is up.
    const SystemPickerFactory& make = app_.services_.makeSystemPicker;
    // Without a factory, SystemScreenshot is given a null picker.
    systemScreenshot_ = std::make_unique<SystemScreenshot>(make ? make() : nullptr);
    systemScreenshot_->present(guarded([this](SystemPickerAnswer answer) {
        // Let go once this answer has been handled: it runs inside the capture object.
        app_.releases_.release(std::move(systemScreenshot_));
        if (answer.error) {
            closeCapture(true);
            app_.services_.alerts->show(QStringLiteral("系统截图未完成"),
                                        answer.error->description + u'\n' + answer.error->domain + u' ' +
                                            QString::number(answer.error->code));
            return;
        }
        // An answer with neither error nor picture ends the capture without an alert.
        if (!answer.picture) {
            closeCapture(true);
            return;
        }
        selectSystemImage(*answer.picture);
    }));
}

void CaptureSession::selectSystemImage(const QImage& image)
{
    if (hasEnded())
        return;
    // Asked now and not when the picker opened, so the picture goes up on the screen where the
    // pointer is at this moment.
    QPointer<QScreen> screen = app_.services_.screens->currentScreen();
    if (!screen) {
        failWithoutDisplay();
        return;
    }
    const Rect frame = systemImageFrame(screen->geometry(), screen->availableGeometry(), image.size());
    std::vector<CaptureBackdrop> backdrops{CaptureBackdrop{screen, image, frame}};
    app_.services_.overlay->show(
        std::nullopt, QStringLiteral("拖动框选要保留的范围"), std::move(backdrops),
        guarded([this, image, frame](const CaptureSelection::Result& result) {
            using Kind = CaptureSelection::Result::Kind;
            switch (result.kind) {
            case Kind::color:
                copyPickedColor(result.text, result.screen);
                return;
            case Kind::region:
                // No source application, and no long screenshot or GIF of a picture.
                showQuickReview(
                    QuickCaptureDraft{image, CaptureMode::region, std::nullopt, frame, result.rect, false},
                    result.screen, std::nullopt);
                return;
            case Kind::failed:
                captureFailed(CaptureError::failure(result.text), KelvaroApplication::captureFailedTitle);
                return;
            // No window list was given to the overlay, so a window result has nothing to capture
            // and ends like a cancel.
            case Kind::window:
            case Kind::cancelled:
                closeCapture(true);
                return;
            }
        }));
    registerCaptureEscape();
}

// Delivery

void CaptureSession::performQuickAction(QuickCaptureAction action)
{
    if (hasEnded() || !quickReview_)
        return;
    // Comes before the busy test so that a capture can still be cancelled while its delivery is
    // being prepared. The other actions are ignored then, so pressing copy twice delivers once.
    if (action == QuickCaptureAction::cancel) {
        closeCapture(true);
        return;
    }
    if (quickReview_->isBusy())
        return;
    if (action == QuickCaptureAction::longshot || action == QuickCaptureAction::gif) {
        // The selection as the user may have adjusted it; nothing is stored yet.
        startRecording(action == QuickCaptureAction::longshot ? CaptureMode::longshot : CaptureMode::gif,
                       quickReview_->screen(), quickReview_->selection(), quickReview_->source());
        return;
    }
    const Attempt<QuickCaptureResult> finished = quickReview_->finish();
    // The review is neither busy nor hidden yet, so the error can be shown and the user can try
    // again.
    if (finished.error) {
        quickReview_->showError(finished.error->description);
        return;
    }
    QScreen* screen = quickReview_->screen();
    switch (action) {
    case QuickCaptureAction::copy:
        deliver(*finished.value, CaptureDestination::clipboard(), screen);
        break;
    case QuickCaptureAction::pin:
        deliver(*finished.value, CaptureDestination::pin(), screen);
        break;
    case QuickCaptureAction::save:
        chooseSaveLocation(*finished.value, screen);
        break;
    case QuickCaptureAction::editor:
        editCapture(*finished.value, false);
        break;
    case QuickCaptureAction::ocr:
        editCapture(*finished.value, true);
        break;
    // These three have already returned above and are listed only to complete the switch.
    case QuickCaptureAction::longshot:
    case QuickCaptureAction::gif:
    case QuickCaptureAction::cancel:
        break;
    }
}

void CaptureSession::deliver(QuickCaptureResult result, CaptureDestination destination, QScreen* screen)
{
    if (hasEnded())
        return;
    if (quickReview_)
        quickReview_->setBusy(true);
    QPointer<QScreen> target = screen;
    // Runs on the delivery pool, so it holds copies and does not touch the session, which may end
    // or be destroyed meanwhile.
    auto work = [result, destination] { return prepareDelivery(result, destination); };
    runThenContinue(work, [this, result, destination, target](Attempt<CaptureDelivery> a) {
        if (a.error)
            return captureFailed(*a.error, KelvaroApplication::captureFailedTitle);
        // The pin goes up below, once the capture is stored and the review is gone.
        if (const std::optional<QString> error = CaptureRecordOutput::deliver(
                a.value->prepared, destination.kind, app_.services_.pasteboard.get(), nullptr))
            return captureFailed(CaptureError::failure(*error), KelvaroApplication::captureFailedTitle);
        // Reached only when no error was reported, so a path that failed is not remembered.
        if (destination.kind == CaptureDestination::Kind::file)
            rememberSavedFile(destination.path);
        KelvaroApplication& app = app_;
        // Closed only after the delivery succeeded, since an earlier failure needs the review to
        // show its message. The guard was checked on entry, so the lines below still run although
        // the flow has now ended.
        closeCapture(true);
        app.library().addCapture(result.capture.image, result.capture.mode, result.capture.source,
                                 result.marks);
        if (destination.kind == CaptureDestination::Kind::pin)
            app.showPin(a.value->prepared.picture);
        if (a.value->thumbnail)
            app.screenshotPreview().show(*a.value->thumbnail, previewMessage(destination.kind),
                                         previewIcon(destination.kind), target);
        emit app.delivered(destination.kind);
    });
}

void CaptureSession::chooseSaveLocation(QuickCaptureResult result, QScreen* screen)
{
    if (hasEnded())
        return;
    // Given up so that Escape reaches the save dialog instead of closing the capture.
    app_.shortcuts().unregisterCaptureEscape();
    if (quickReview_) {
        quickReview_->setBusy(true);
        // Hiding has a second effect: the activation handlers act only on a visible review, so
        // losing the focus to the dialog does not close the capture.
        quickReview_->hide();
    }
    QPointer<QScreen> target = screen;
    app_.services_.saveDialogs->choosePngLocation(
        captureFileName(QDateTime::currentDateTimeUtc()),
        guarded([this, result = std::move(result), target](std::optional<QString> path) {
            // The review stays hidden and busy during the delivery. Success closes it, and
            // captureFailed brings it back.
            if (path) {
                deliver(result, CaptureDestination::file(*path), target);
                return;
            }
            if (quickReview_) {
                quickReview_->setBusy(false);
                quickReview_->show();
            }
            registerCaptureEscape();
        }));
}

void CaptureSession::editCapture(const QuickCaptureResult& result, bool showsOCR)
{
    KelvaroApplication& app = app_;
    // False because the editor opens next, and handing the focus to the previous application would
    // compete with it.
    closeCapture(false);
    const CaptureRecord record = app.library().addCapture(result.capture.image, result.capture.mode,
                                                          result.capture.source, result.marks);
    // Needs the record's id, so the capture is stored first.
    if (showsOCR)
        app.library().recognize(record.id, result.capture.image);
    app.showEditor(record, result.capture.image, showsOCR);
}

// Recording

void CaptureSession::startRecording(CaptureMode mode, QScreen* screen, const Rect& rect,
                                    std::optional<QString> source)
{
    if (hasEnded())
        return;
    // Escape means nothing globally while recording: the bar has its own cancel.
    app_.shortcuts().unregisterCaptureEscape();
    // Gives the focus back to the previous application before recording starts; does nothing when
    // coming straight from the overlay.
    closeReview(true);
    app_.services_.overlay->dismiss();
    if (recording_)
        app_.releases_.release(std::move(recording_));
    recording_ = std::make_unique<RecordingSession>(app_, mode, screen, rect, std::move(source));
    RecordingSession* recording = recording_.get();
    QPointer<QScreen> target = screen;
    // `recording` is only compared in this callback and not dereferenced, so a finished signal
    // from a recording that has since been replaced does not release the new one.
    connect(recording, &RecordingSession::finished, this,
            guarded([this, recording, target](const std::optional<QuickCaptureDraft>& longshot) {
                if (!longshot) {
                    closeCapture(true);
                    return;
                }
                // The recorder is done; the review takes its place.
                if (recording_.get() == recording)
                    app_.releases_.release(std::move(recording_));
                showQuickReview(*longshot, target, std::nullopt);
            }));
    connect(
        recording, &RecordingSession::failed, this,
        guarded([this](const CaptureError& error, const QString& title) { captureFailed(error, title); }));
    connect(recording, &RecordingSession::cancelled, this, guarded([this] { closeCapture(true); }));
    // Started after the three connections, so a signal sent from inside this call is not missed.
    // If that ends the capture, registerCaptureEscape below does nothing.
    recording->startRecording();
    // Where no screen has room for the bar outside the recording, it is not shown: Escape
    // cancels, and the recording's hot key, the tray icon or its menu finish.
    if (!recording->showsControls())
        registerCaptureEscape();
}

// Activation

void CaptureSession::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        // Coming back within the wait keeps the review open, so a brief loss of focus does no
        // harm.
        activationSettle_.stop();
        if (quickReview_)
            quickReview_->focusIfVisible();
        return;
    }
    if (quickReview_ && quickReview_->isVisible())
        activationSettle_.start();
}

void CaptureSession::settleActivation()
{
    // Still inactive after the settle: the user went to another application.
    if (app_.services_.isActive())
        return;
    // Checked again because the review may have been hidden or closed during the wait. False
    // leaves the focus with the application the user chose.
    if (quickReview_ && quickReview_->isVisible())
        closeCapture(false);
}

} // namespace kelvaro
