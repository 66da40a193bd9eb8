#include "shell/application.h"

#include "capture/captureplacement.h"
#include "documents/keptimages.h"
#include "documents/roundstroke.h"
#include "panels/historywindow.h"
#include "panels/noticepanel.h"
#include "panels/pinpanel.h"
#include "panels/savefailurewatch.h"
#include "panels/screenshotpreview.h"
#include "panels/shortcutsettingswindow.h"
#include "platform/hotkeyregistrar.h"
#include "platform/numeric.h"
#include "platform/pasteboard.h"
#include "shell/capturesession.h"
#include "shell/colorpickingsession.h"
#include "shell/recordingsession.h"
#include "shell/statusflow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>

#include <cmath>
#include <utility>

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
    // Its own name: the library's picture pool is "kelvaro.user-initiated".
    deliveryPool_.setObjectName(QStringLiteral("kelvaro.delivery"));
    screenshotPreview_ = std::make_unique<ScreenshotPreview>();
    notices_ = std::make_unique<Notices>();
    history_ = std::make_unique<HistoryState>();
    status_ = std::make_unique<StatusFlow>(*this);
    // A capture the history could not keep is told once, with the reason: on the card that
    // confirmed it and in the history's status line (the status panel tells it while open).
    connect(new SaveFailureWatch(*library_, this), &SaveFailureWatch::captureNotKept, this,
            [this](const QUuid&, const QString& message) {
                screenshotPreview_->showProblem(message);
                history_->post(message, true);
            });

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
    // Renders in flight apply their results to the flows and editors: let them end first.
    deliveryPool_.waitForDone();
    capture_.reset();
    releases_.empty();
    closeEditors();
    delete historyWindow_.data();
    delete shortcutSettings_.data();
    for (const QPointer<PinPanel>& pin : std::exchange(pinned_, {}))
        delete pin.data();
    status_.reset();
    releases_.empty();
}

HotKeys& KelvaroApplication::shortcuts()
{
    if (!shortcuts_) {
        QPointer<KelvaroApplication> self(this);
        shortcuts_ = std::make_unique<HotKeys>(services_.defaults, services_.makeHotKeyRegistrar(),
                                               [self](Shortcut shortcut) {
                                                   if (self)
                                                       self->perform(shortcut);
                                               });
    }
    return *shortcuts_;
}

void KelvaroApplication::launch()
{
    shortcuts().start();
    status_->installStatusPanel();
    // Records left pending by an earlier run are read one after another in the background.
    library_->resumePendingOCR();
}

CaptureSession* KelvaroApplication::captureSession() const
{
    return qobject_cast<CaptureSession*>(capture_.get());
}

RecordingSession* KelvaroApplication::recording() const
{
    return capture_ ? capture_->recording() : nullptr;
}

ColorPickingSession* KelvaroApplication::colorPicking() const
{
    return qobject_cast<ColorPickingSession*>(capture_.get());
}

std::optional<QUuid> KelvaroApplication::activeCapture() const
{
    if (!capture_)
        return std::nullopt;
    return capture_->id();
}

void KelvaroApplication::perform(Shortcut shortcut)
{
    // A recording's own hot key pressed again finishes it.
    if (RecordingSession* running = recording();
        running && running->recorder() && captureMode(shortcut) == running->mode()) {
        running->stop();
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
        // Over a capture that holds the keyboard the window would open out of sight and out of
        // reach: it opens as soon as the capture ends.
        if (capture_ && QWidget::keyboardGrabber()) {
            historyAfterCapture_ = true;
            qCDebug(lcHotKeys) << "history opens once the running capture ends";
        } else {
            showHistory();
        }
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
            // A capture covers the screen (or records it): the window comes once it has ended,
            // in front, where it can be seen.
            if (capture_)
                settingsAfterCapture_ = true;
            else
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
    // In a fixed order: nothing new starts, the tray's popover closes, the running capture ends
    // (its overlay, review and save dialog, colour panels, a recording and its review), the card
    // goes, and what they held is destroyed while the event loop still runs. Whatever the loop
    // leaves queued is destroyed by the application object under a lock no destructor of ours
    // may wait for.
    if (shortcuts_)
        shortcuts_->stop();
    status_->closeStatusPanel();
    closeCapture(false);
    screenshotPreview_->dismiss();
    releases_.empty();
    emit terminating();
    services_.terminate();
}

// Activation

void KelvaroApplication::applicationStateChanged(Qt::ApplicationState state)
{
    if (CaptureSession* session = captureSession())
        session->applicationStateChanged(state);
}

// The capture lifecycle

std::optional<QString> KelvaroApplication::captureSource()
{
    const std::optional<FrontApplication> frontmost = services_.focus->frontmost();
    if (!frontmost || services_.focus->isOwn(*frontmost))
        return std::nullopt;
    return frontmost->name;
}

template <typename Flow> Flow* KelvaroApplication::startFlow()
{
    if (capture_ || terminated_) {
        qCDebug(lcHotKeys) << "request dropped: a capture runs";
        status_->closeStatusPanel();
        StatusFlow::closePopups();
        return nullptr;
    }
    takeDownPanelsForGrab();
    rest_.stop();
    auto flow = std::make_unique<Flow>(*this);
    Flow* started = flow.get();
    capture_ = std::move(flow);
    return started;
}

void KelvaroApplication::beginCapture(CaptureMode mode, std::optional<MarkupTool> startingTool,
                                      bool recognizesText)
{
    if (CaptureSession* session = startFlow<CaptureSession>())
        session->beginCapture(mode, startingTool, recognizesText, captureSource());
}

void KelvaroApplication::beginSystemScreenshot()
{
    // Our own picker grabs the screens as it opens: what the panel, the menu and the card
    // covered must be painted again first.
    if (CaptureSession* session = startFlow<CaptureSession>())
        session->beginSystemScreenshot();
}

void KelvaroApplication::pickColor()
{
    if (ColorPickingSession* session = startFlow<ColorPickingSession>())
        session->pickColor();
}

// Without a compositor the panel's and the card's pixels stay on the screen until the windows
// below paint again; the next grab waits for that.
void KelvaroApplication::takeDownPanelsForGrab()
{
    std::vector<QWidget*> going{screenshotPreview_->panel()};
    if (QWidget* popover = status_->popover())
        going.push_back(popover);
    // Open menus go too: what they covered must be painted again before the grab.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowType() == Qt::Popup &&
            std::find(going.begin(), going.end(), widget) == going.end())
            going.push_back(widget);
    services_.screens->willHide(going);
    status_->closeStatusPanel();
    StatusFlow::closePopups();
    screenshotPreview_->dismiss();
}

void KelvaroApplication::closeCapture(bool restoringFocus)
{
    if (capture_)
        capture_->closeCapture(restoringFocus);
    else
        captureClosed(nullptr);
}

void KelvaroApplication::captureClosed(CaptureFlow* flow)
{
    if (!terminated_)
        rest_.start();
    if (shortcuts_)
        shortcuts_->unregisterCaptureEscape();
    services_.overlay->dismiss();
    // Released: a flow closes from inside its own handlers.
    if (flow && flow == capture_.get())
        releases_.release(std::move(capture_));
    // Windows asked for while the capture held the keyboard open now, after the focus went back
    // where the capture found it, so they end up in front.
    const bool history = std::exchange(historyAfterCapture_, false);
    const bool settings = std::exchange(settingsAfterCapture_, false);
    if ((history || settings) && !terminated_)
        QTimer::singleShot(0, this, [this, history, settings] {
            if (terminated_)
                return;
            if (history)
                showHistory();
            if (settings)
                showShortcutSettings();
        });
}

void KelvaroApplication::windowClosed()
{
    if (!capture_ && !terminated_)
        rest_.start();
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

void KelvaroApplication::showNotice(const QString& text, QScreen* screen, std::chrono::milliseconds duration)
{
    notices_->show(text, screen, duration);
}

} // namespace kelvaro
