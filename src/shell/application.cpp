#include "shell/application.h"

#include "capture/captureplacement.h"
#include "documents/keptimages.h"
#include "documents/pasteboardwriter.h"
#include "documents/roundstroke.h"
#include "panels/historywindow.h"
#include "panels/noticepanel.h"
#include "panels/pinpanel.h"
#include "panels/screenshotpreview.h"
#include "panels/shortcutsettingswindow.h"
#include "platform/numeric.h"
#include "platform/pasteboard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

#include <unistd.h>

#include <cmath>

namespace kelvaro {

const QString KelvaroApplication::captureFailedTitle = QStringLiteral("截图失败");

std::optional<QString> selectionPrompt(CaptureMode mode, std::optional<MarkupTool> startingTool,
                                       bool recognizesText)
{
    if (startingTool)
        return QStringLiteral("框选后，") + markuptool::usageHint(*startingTool);
    switch (mode) {
    case CaptureMode::region:
        if (recognizesText)
            return QStringLiteral("框选要识别的文字");
        return std::nullopt;
    case CaptureMode::longshot:
        return QStringLiteral("框选要滚动的内容区域");
    case CaptureMode::gif:
        return QStringLiteral("框选录制 GIF 的区域");
    case CaptureMode::video:
        return QStringLiteral("框选录制视频的区域");
    case CaptureMode::window:
    case CaptureMode::display:
        return std::nullopt;
    }
    return std::nullopt;
}

Rect windowReviewFrame(const Rect& frame, QSize imagePixels, Size screenSize)
{
    const Rect area = Rect(0, 0, screenSize.width, screenSize.height).insetBy(10, 10);
    const Rect local = frame.standardized();
    const double fitWidth = std::min(local.size.width, area.size.width);
    const double fitHeight = std::min(local.size.height, area.size.height);
    double s = std::min(fitWidth / imagePixels.width(), fitHeight / imagePixels.height());
    // An empty image or screen divides by zero: such a picture is shown at no size.
    if (!std::isfinite(s) || s < 0)
        s = 0;
    const Rect shown(local.origin.x, local.origin.y, imagePixels.width() * s, imagePixels.height() * s);
    return CapturePlacement::moved(shown, Size(0, 0), area);
}

KelvaroApplication::KelvaroApplication(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services))
{
    library_ = std::move(services_.library);
    Q_ASSERT(library_);
    screenshotPreview_ = std::make_unique<ScreenshotPreview>();
    notices_ = std::make_unique<Notices>();
    history_ = std::make_unique<HistoryInteraction>();
    deliveryPool_.setObjectName(QStringLiteral("kelvaro.delivery"));

    activationSettle_.setSingleShot(true);
    activationSettle_.setInterval(services_.activationSettle);
    connect(&activationSettle_, &QTimer::timeout, this, &KelvaroApplication::settleActivation);
    rest_.setSingleShot(true);
    rest_.setInterval(services_.restAfter);
    connect(&rest_, &QTimer::timeout, this, &KelvaroApplication::rest);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &KelvaroApplication::applicationStateChanged);
        app->installEventFilter(this);
    }
}

KelvaroApplication::~KelvaroApplication()
{
    // Renders in flight report to this object; let them end before it goes.
    deliveryPool_.waitForDone();
    closeEditors();
    delete historyWindow_.data();
    delete shortcutSettings_.data();
    activeCapture_.reset();
    if (quickReview_)
        quickReview_->hide();
    for (const QPointer<CaptureSurface>& surface : colorSurfaces_)
        delete surface.data();
    for (const QPointer<PinPanel>& pin : std::exchange(pinned_, {}))
        delete pin.data();
    releases_.empty();
}

HotKeys& KelvaroApplication::shortcuts()
{
    if (!shortcuts_) {
        std::unique_ptr<HotKeyRegistrar> registrar = services_.makeHotKeyRegistrar();
        QPointer<KelvaroApplication> self(this);
        shortcuts_ =
            std::make_unique<HotKeys>(services_.defaults, std::move(registrar), [self](Shortcut shortcut) {
                if (self)
                    self->perform(shortcut);
            });
    }
    return *shortcuts_;
}

void KelvaroApplication::launch()
{
    shortcuts().start();
    installStatusPanel();
    // Records left pending by an earlier run are read one after another in the background.
    library_->resumePendingOCR();
}

void KelvaroApplication::perform(Shortcut shortcut)
{
    // A recording's own hot key pressed again finishes it.
    if (recorder_ && captureMode(shortcut) == recorder_->mode()) {
        recorder_->stop();
        return;
    }
    switch (shortcut) {
    case Shortcut::region:
        beginCapture(CaptureMode::region);
        break;
    case Shortcut::window:
        beginCapture(CaptureMode::window);
        break;
    case Shortcut::display:
        beginCapture(CaptureMode::display);
        break;
    case Shortcut::history:
        showHistory();
        break;
    case Shortcut::longshot:
        beginCapture(CaptureMode::longshot);
        break;
    case Shortcut::gif:
        beginCapture(CaptureMode::gif);
        break;
    case Shortcut::colorPicker:
        pickColor();
        break;
    case Shortcut::video:
        beginCapture(CaptureMode::video);
        break;
    case Shortcut::ocr:
        beginCapture(CaptureMode::region, std::nullopt, true);
        break;
    }
}

void KelvaroApplication::reopen()
{
    showHistory();
}

// Quitting

bool KelvaroApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Q && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            // Once this key has been delivered: quitting destroys the window it was sent to.
            QTimer::singleShot(0, this, &KelvaroApplication::requestQuit);
            return true;
        }
        if (key->key() == Qt::Key_Comma && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            showShortcutSettings();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void KelvaroApplication::requestQuit()
{
    if (terminated_)
        return;
    quitRequested_ = true;
    if (library_->writing().isEmpty()) {
        terminate();
        return;
    }
    // Each write holds the only copy of its capture: wait for the last one, however long.
    if (quitWait_)
        return;
    quitWait_ = connect(library_.get(), &CaptureLibrary::writingChanged, this, [this] {
        if (library_->writing().isEmpty())
            terminate();
    });
}

void KelvaroApplication::terminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    disconnect(quitWait_);
    // In a fixed order: nothing new starts, the running capture ends (its overlay, review and
    // save dialog, colour panels, a recording and its review), the card goes, and what they
    // held is destroyed while the event loop still runs. Whatever the loop leaves queued is
    // destroyed by the application object under a lock no destructor of ours may wait for.
    if (shortcuts_)
        shortcuts_->stop();
    closeStatusPanel();
    closeCapture(false);
    screenshotPreview_->dismiss();
    releases_.empty();
    emit terminating();
    services_.terminate();
}

// Activation

void KelvaroApplication::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        activationSettle_.stop();
        if (quickReview_)
            quickReview_->focusIfVisible();
        return;
    }
    if (quickReview_ && quickReview_->isVisible())
        activationSettle_.start();
}

void KelvaroApplication::settleActivation()
{
    // Still inactive after the settle: the user went to another application.
    if (services_.isActive())
        return;
    if (quickReview_ && quickReview_->isVisible())
        closeCapture(false);
}

// The capture lifecycle

std::optional<QString> KelvaroApplication::captureSource()
{
    const std::optional<FrontApplication> frontmost = services_.focus->frontmost();
    if (!frontmost || services_.focus->isOwn(*frontmost))
        return std::nullopt;
    return frontmost->name;
}

void KelvaroApplication::failWithoutDisplay(const QUuid& id)
{
    captureFailed(CaptureError::from(std::make_exception_ptr(
                      ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                  id, captureFailedTitle);
}

void KelvaroApplication::beginCapture(CaptureMode mode, std::optional<MarkupTool> startingTool,
                                      bool recognizesText)
{
    if (activeCapture_ || terminated_) {
        closeStatusPanel();
        closePopups();
        return;
    }
    takeDownPanelsForGrab();
    rest_.stop();
    const QUuid id = QUuid::createUuid();
    activeCapture_ = id;
    const std::optional<QString> source = captureSource();

    switch (mode) {
    case CaptureMode::region:
        registerCaptureEscape(id);
        continueCapture(
            services_.screens->selectionBackdrops(), id,
            [this, id, source, startingTool, recognizesText](Attempt<std::vector<CaptureBackdrop>> a) {
                if (a.error)
                    return captureFailed(*a.error, id, captureFailedTitle);
                select(std::nullopt, source, id, CaptureMode::region, std::move(a.value), startingTool,
                       recognizesText);
            });
        break;
    case CaptureMode::window:
        continueCapture(services_.screens->windows(), id,
                        [this, id, source](Attempt<std::vector<SelectableWindow>> a) {
                            if (a.error)
                                return captureFailed(*a.error, id, captureFailedTitle);
                            if (a.value->empty()) {
                                closeCapture(true);
                                services_.alerts->show(QStringLiteral("找不到可截图的窗口"),
                                                       QStringLiteral("先打开一个应用窗口，再试一次。"));
                                return;
                            }
                            select(std::move(a.value), source, id, CaptureMode::region, std::nullopt,
                                   std::nullopt, false);
                        });
        break;
    case CaptureMode::display: {
        // The screen under the pointer when the key was pressed, wherever the pointer goes next.
        QPointer<QScreen> screen = services_.screens->currentScreen();
        if (!screen) {
            failWithoutDisplay(id);
            return;
        }
        continueCapture(
            services_.screens->display(screen), id, [this, id, source, screen](Attempt<QImage> a) {
                if (a.error)
                    return captureFailed(*a.error, id, captureFailedTitle);
                deliver(
                    QuickCaptureResult{CapturedImage{std::move(*a.value), CaptureMode::display, source}, {}},
                    CaptureDestination::clipboard(), screen, id);
            });
        break;
    }
    case CaptureMode::longshot:
    case CaptureMode::gif:
    case CaptureMode::video:
        // X11 asks no permission to record; the overlay takes its own pictures of the screens.
        select(std::nullopt, source, id, mode, std::nullopt, std::nullopt, false);
        break;
    }
}

// Without a compositor the panel's and the card's pixels stay on the screen until the windows
// below paint again; the next grab waits for that.
void KelvaroApplication::takeDownPanelsForGrab()
{
    std::vector<QWidget*> going{screenshotPreview_->panel()};
    if (statusItem_)
        going.push_back(statusItem_->popover());
    // Open menus go too: what they covered must be painted again before the grab.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowType() == Qt::Popup &&
            std::find(going.begin(), going.end(), widget) == going.end())
            going.push_back(widget);
    services_.screens->willHide(going);
    closeStatusPanel();
    closePopups();
    screenshotPreview_->dismiss();
}

void KelvaroApplication::registerCaptureEscape(const QUuid& id)
{
    if (!isCurrent(id))
        return;
    QPointer<KelvaroApplication> self(this);
    shortcuts().registerCaptureEscape([self, id] {
        if (!self || !self->isCurrent(id))
            return;
        if (self->quickReview_ && self->quickReview_->cancelTextEdit())
            return;
        self->closeCapture(true);
    });
}

void KelvaroApplication::closeCapture(bool restoringFocus)
{
    activeCapture_.reset();
    activationSettle_.stop();
    if (!terminated_)
        rest_.start();
    if (shortcuts_)
        shortcuts_->unregisterCaptureEscape();
    // No answer follows: the picker is taken down.
    systemScreenshot_.reset();
    if (services_.overlay)
        services_.overlay->dismiss();
    // Released: a pick or a cancel comes from inside one of these panels.
    for (const QPointer<CaptureSurface>& surface : std::exchange(colorSurfaces_, {})) {
        if (surface) {
            surface->hide();
            releases_.release(std::unique_ptr<CaptureSurface>(surface.data()));
        }
    }
    if (quickReview_) {
        quickReview_->hide();
        const std::optional<FrontApplication> previous = quickReview_->takePreviousApplication();
        if (restoringFocus && services_.isActive() && previous && services_.focus->isRunning(*previous))
            services_.focus->activate(*previous);
        releases_.release(std::move(quickReview_));
    }
    closeRecording();
}

void KelvaroApplication::rest()
{
    rest_.stop();
    // The marks' renderings are kept for the repaints of a review or editor; none is open.
    keptimages::forget();
    roundstroke::forgetCoverage();
    // A screenful or more of pictures, renders and encodings was freed with the capture; malloc
    // keeps what it frees in its heap for the next request unless told to give it back.
    services_.releaseFreeHeap();
}

void KelvaroApplication::captureFailed(const CaptureError& error, const QUuid& id, const QString& title)
{
    if (!isCurrent(id))
        return;
    if (error.kind == CaptureError::Kind::screenRecordingDenied) {
        closeCapture(true);
        offerScreenAccessRecovery();
        return;
    }
    if (quickReview_) {
        // Inline: the capture goes on and the review is usable again.
        quickReview_->setBusy(false);
        quickReview_->show();
        registerCaptureEscape(id);
        quickReview_->showError(error.description);
        return;
    }
    closeCapture(true);
    services_.alerts->show(title, error.description);
}

void KelvaroApplication::offerScreenAccessRecovery()
{
    // While the offer is open no capture starts: it holds the running capture's place.
    const QUuid token = QUuid::createUuid();
    activeCapture_ = token;
    QPointer<KelvaroApplication> self(this);
    services_.alerts->offerScreenAccessRecovery([self, token] {
        if (self && self->isCurrent(token))
            self->activeCapture_.reset();
    });
}

// Selection

void KelvaroApplication::select(std::optional<std::vector<SelectableWindow>> windows,
                                std::optional<QString> source, const QUuid& id, CaptureMode mode,
                                std::optional<std::vector<CaptureBackdrop>> backdrops,
                                std::optional<MarkupTool> startingTool, bool recognizesText)
{
    QPointer<KelvaroApplication> self(this);
    services_.overlay->show(
        std::move(windows), selectionPrompt(mode, startingTool, recognizesText), backdrops,
        [self, id, mode, source, backdrops, startingTool,
         recognizesText](const CaptureSelection::Result& result) {
            if (!self || !self->isCurrent(id))
                return;
            self->handleSelection(result, id, mode, source, backdrops, startingTool, recognizesText);
        });
    registerCaptureEscape(id);
}

void KelvaroApplication::handleSelection(const CaptureSelection::Result& result, const QUuid& id,
                                         CaptureMode mode, std::optional<QString> source,
                                         std::optional<std::vector<CaptureBackdrop>> backdrops,
                                         std::optional<MarkupTool> startingTool, bool recognizesText)
{
    using Kind = CaptureSelection::Result::Kind;
    switch (result.kind) {
    case Kind::cancelled:
        closeCapture(true);
        return;
    case Kind::failed:
        captureFailed(CaptureError::failure(result.text), id, captureFailedTitle);
        return;
    case Kind::color:
        copyPickedColor(result.text, result.screen, id);
        return;
    case Kind::window:
        captureWindow(result.window, result.screen, id);
        return;
    case Kind::region:
        break;
    }
    if (mode == CaptureMode::longshot || mode == CaptureMode::gif || mode == CaptureMode::video) {
        startRecording(mode, result.screen, result.rect, source, id);
        return;
    }
    const CaptureBackdrop* backdrop = nullptr;
    if (backdrops) {
        for (const CaptureBackdrop& b : *backdrops) {
            if (b.screen && b.screen == result.screen) {
                backdrop = &b;
                break;
            }
        }
    }
    if (!backdrop) {
        captureFailed(CaptureError::from(std::make_exception_ptr(
                          ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                      id, captureFailedTitle);
        return;
    }
    QuickCaptureDraft draft{backdrop->image, CaptureMode::region, source, backdrop->frame, result.rect, true};
    if (recognizesText) {
        const Attempt<QuickCaptureResult> finished = attempt([&] { return draft.finish({}); });
        if (finished.error)
            return captureFailed(*finished.error, id, captureFailedTitle);
        editCapture(*finished.value, true);
        return;
    }
    showQuickReview(draft, result.screen, id, startingTool);
}

void KelvaroApplication::captureWindow(const SelectableWindow& window, QScreen* screen, const QUuid& id)
{
    QPointer<QScreen> target = screen;
    continueCapture(services_.screens->window(window), id, [this, id, window, target](Attempt<QImage> a) {
        if (a.error)
            return captureFailed(*a.error, id, captureFailedTitle);
        if (!target)
            return captureFailed(CaptureError::from(std::make_exception_ptr(
                                     ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                                 id, captureFailedTitle);
        const QRect screenFrame = target->geometry();
        const Rect local = window.frame.offsetBy(-screenFrame.x(), -screenFrame.y());
        const Rect frame = windowReviewFrame(local, a.value->size(), Size::fromQt(screenFrame.size()));
        QuickCaptureDraft draft{
            std::move(*a.value), CaptureMode::window, window.applicationName, frame, frame, true};
        showQuickReview(draft, target, id, std::nullopt);
    });
}

void KelvaroApplication::showQuickReview(const QuickCaptureDraft& draft, QScreen* screen, const QUuid& id,
                                         std::optional<MarkupTool> startingTool)
{
    if (!isCurrent(id))
        return;
    if (!services_.makeReview) {
        // Without the review there is nothing to mark up or confirm: the capture ends.
        closeCapture(true);
        return;
    }
    QPointer<KelvaroApplication> self(this);
    std::unique_ptr<ReviewHandle> review =
        services_.makeReview(screen, draft, startingTool, [self, id](QuickCaptureAction action) {
            if (self)
                self->performQuickAction(action, id);
        });
    services_.overlay->dismiss();
    releases_.release(std::move(quickReview_));
    quickReview_ = std::move(review);
    quickReview_->show();
    registerCaptureEscape(id);
}

// Delivery

void KelvaroApplication::performQuickAction(QuickCaptureAction action, const QUuid& id)
{
    if (!isCurrent(id) || !quickReview_)
        return;
    if (action == QuickCaptureAction::cancel) {
        closeCapture(true);
        return;
    }
    if (quickReview_->isBusy())
        return;
    if (action == QuickCaptureAction::longshot || action == QuickCaptureAction::gif) {
        // The selection as the user may have adjusted it; nothing is stored yet.
        startRecording(action == QuickCaptureAction::longshot ? CaptureMode::longshot : CaptureMode::gif,
                       quickReview_->screen(), quickReview_->selection(), quickReview_->source(), id);
        return;
    }
    const Attempt<QuickCaptureResult> finished = quickReview_->finish();
    if (finished.error) {
        quickReview_->showError(finished.error->description);
        return;
    }
    QScreen* screen = quickReview_->screen();
    switch (action) {
    case QuickCaptureAction::copy:
        deliver(*finished.value, CaptureDestination::clipboard(), screen, id);
        break;
    case QuickCaptureAction::pin:
        deliver(*finished.value, CaptureDestination::pin(), screen, id);
        break;
    case QuickCaptureAction::save:
        chooseSaveLocation(*finished.value, screen, id);
        break;
    case QuickCaptureAction::editor:
        editCapture(*finished.value, false);
        break;
    case QuickCaptureAction::ocr:
        editCapture(*finished.value, true);
        break;
    case QuickCaptureAction::longshot:
    case QuickCaptureAction::gif:
    case QuickCaptureAction::cancel:
        break;
    }
}

void KelvaroApplication::deliver(QuickCaptureResult result, CaptureDestination destination, QScreen* screen,
                                 const QUuid& id)
{
    if (!isCurrent(id))
        return;
    if (quickReview_)
        quickReview_->setBusy(true);
    QPointer<QScreen> target = screen;
    auto work = [result, destination] { return prepareDelivery(result, destination); };
    runForCapture(work, id, [this, id, result, destination, target](Attempt<CaptureDelivery> a) {
        if (a.error)
            return captureFailed(*a.error, id, captureFailedTitle);
        if (destination.kind == CaptureDestination::Kind::clipboard) {
            try {
                PasteboardWriter::png(*services_.pasteboard, a.value->png);
            } catch (const PasteboardError& e) {
                return captureFailed(CaptureError::failure(e.description()), id, captureFailedTitle);
            }
        }
        closeCapture(true);
        library_->addCapture(result.capture.image, result.capture.mode, result.capture.source, result.marks);
        if (destination.kind == CaptureDestination::Kind::pin)
            showPin(a.value->rendered);
        if (a.value->thumbnail)
            screenshotPreview_->show(*a.value->thumbnail, previewMessage(destination.kind),
                                     previewIcon(destination.kind), target);
        emit delivered(destination.kind);
    });
}

void KelvaroApplication::chooseSaveLocation(QuickCaptureResult result, QScreen* screen, const QUuid& id)
{
    if (!isCurrent(id))
        return;
    shortcuts().unregisterCaptureEscape();
    if (quickReview_) {
        quickReview_->setBusy(true);
        quickReview_->hide();
    }
    QPointer<KelvaroApplication> self(this);
    QPointer<QScreen> target = screen;
    services_.saveDialogs->choosePngLocation(
        captureFileName(QDateTime::currentDateTimeUtc()),
        [self, result = std::move(result), target, id](std::optional<QString> path) {
            if (!self || !self->isCurrent(id))
                return;
            if (path) {
                self->deliver(result, CaptureDestination::file(*path), target, id);
                return;
            }
            if (self->quickReview_) {
                self->quickReview_->setBusy(false);
                self->quickReview_->show();
            }
            self->registerCaptureEscape(id);
        });
}

void KelvaroApplication::editCapture(const QuickCaptureResult& result, bool showsOCR)
{
    closeCapture(false);
    const CaptureRecord record =
        library_->addCapture(result.capture.image, result.capture.mode, result.capture.source, result.marks);
    if (showsOCR)
        library_->recognize(record.id, result.capture.image);
    showEditor(record, result.capture.image, showsOCR);
}

} // namespace kelvaro
