/*
 * Stands in for the screen, overlay, focus, alert, save-dialog and review services, so that a test
 * can drive the shell's flows without a desktop. Calls are recorded in public members; screen
 * requests and overlay selections then wait until the test answers them through the stored promise
 * or completion. A test usually installs the fakes, starts a flow, finds the newest entry and
 * answers it. The program owns the installed fakes, so the raw pointers a test keeps are valid
 * only while their owner lives. The helpers near the end read the running session and give null or
 * an empty list when there is none.
 */
#pragma once

#include "platform/focushandback.h"
#include "shell/application.h"
#include "shell/captureservices.h"
#include "shell/capturesession.h"
#include "shell/colorpickingsession.h"
#include "shell/recordingsession.h"
#include "shell/reviewhandle.h"
#include "shell/statusflow.h"
#include "support/fakehotkeyregistrar.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace kelvaro::test {

// An answer a test hands out later, or at once.
template <typename T> struct Pending {
    // Shared because a QPromise can only be moved: copies of a Pending answer the same request, so
    // a test may copy one out of a vector before a later request makes that vector grow.
    std::shared_ptr<QPromise<Attempt<T>>> promise = std::make_shared<QPromise<Attempt<T>>>();

    // The promise is started before its future is handed out, so the caller holds a running future
    // that stays unfinished until succeed() or fail().
    QFuture<Attempt<T>> future()
    {
        promise->start();
        return promise->future();
    }
    // Each answer is delivered before the call returns, as the flows take it from the event
    // loop.
    void succeed(T value)
    {
        // The result goes in before finish(), because a finished promise takes no more results. A
        // Pending can therefore be answered once.
        promise->addResult(Attempt<T>::success(std::move(value)));
        promise->finish();
        // Only posted events of the calling thread are sent; timers still need a real event loop.
        QCoreApplication::sendPostedEvents();
    }
    // The error travels as an ordinary result holding a failed Attempt, not as an exception or a
    // cancelled future, so the flow reads both outcomes the same way.
    void fail(CaptureError error)
    {
        promise->addResult(Attempt<T>::failure(std::move(error)));
        promise->finish();
        QCoreApplication::sendPostedEvents();
    }
};

class FakeScreenSource : public ScreenSource {
public:
    // Requests stay in call order and are not removed when answered, so a size is also the number
    // of calls. A reference to an entry is invalid once its vector grows.
    std::vector<Pending<std::vector<CaptureBackdrop>>> backdropRequests;
    std::vector<Pending<std::vector<SelectableWindow>>> windowRequests;
    std::vector<Pending<QImage>> windowImageRequests;
    // The screen asked for is kept beside the answer, so a test can check which display a flow
    // chose.
    std::vector<std::pair<QScreen*, Pending<QImage>>> displayRequests;
    std::vector<std::pair<QScreen*, Pending<QImage>>> ownWindowRequests;
    QScreen* screen = nullptr;

    QFuture<Attempt<std::vector<CaptureBackdrop>>> selectionBackdrops() override
    {
        // The entry is stored before its future is taken, so the test and the caller share one
        // promise.
        backdropRequests.emplace_back();
        return backdropRequests.back().future();
    }
    QFuture<Attempt<std::vector<SelectableWindow>>> windows() override
    {
        windowRequests.emplace_back();
        return windowRequests.back().future();
    }
    QFuture<Attempt<QImage>> window(const SelectableWindow&) override
    {
        windowImageRequests.emplace_back();
        return windowImageRequests.back().future();
    }
    QFuture<Attempt<QImage>> display(QScreen* s) override
    {
        displayRequests.emplace_back(s, Pending<QImage>());
        return displayRequests.back().second.future();
    }
    QFuture<Attempt<QImage>> screenWithOwnWindows(QScreen* s) override
    {
        ownWindowRequests.emplace_back(s, Pending<QImage>());
        return ownWindowRequests.back().second.future();
    }
    QScreen* currentScreen() override { return screen; }
    // The classes of the windows noted while still shown, for a grab requested later.
    std::vector<QByteArray> hidden;
    void willHide(const std::vector<QWidget*>& windows) override
    {
        // Null pointers and windows already hidden are skipped. Names add up over several calls,
        // and visibility is read now, since the windows may be gone when the grab is requested.
        for (QWidget* w : windows)
            if (w && w->isVisible())
                hidden.emplace_back(w->metaObject()->className());
    }
};

class FakeOverlay : public SelectionOverlay {
public:
    // The arguments of one show() call. An absent optional differs from a present but empty list,
    // so both are kept as they came.
    struct Shown {
        std::optional<std::vector<SelectableWindow>> windows;
        std::optional<QString> prompt;
        std::optional<std::vector<CaptureBackdrop>> backdrops;
        CaptureSelection::Completion completion;
    };
    std::vector<Shown> shown;
    bool open = false;
    int dismissals = 0;

    void show(std::optional<std::vector<SelectableWindow>> windows, std::optional<QString> prompt,
              std::optional<std::vector<CaptureBackdrop>> backdrops,
              CaptureSelection::Completion completion) override
    {
        shown.push_back({std::move(windows), std::move(prompt), std::move(backdrops), std::move(completion)});
        open = true;
    }
    void dismiss() override
    {
        open = false;
        // Counts each call, also when the overlay was already closed.
        ++dismissals;
    }
    // The user's answer in the overlay. Like the real one, it closes first, but a region or a
    // window stays up, frozen, until the shell dismisses it.
    void answer(const CaptureSelection::Result& result)
    {
        using Kind = CaptureSelection::Result::Kind;
        if (result.kind != Kind::region && result.kind != Kind::window)
            open = false;
        // Copied out first: the completion may lead the shell to show the overlay again, which
        // grows `shown` and could move the function while it runs. There must have been a show()
        // before, as back() needs an entry.
        const auto completion = shown.back().completion;
        completion(result);
    }
};

class FakeFocus : public FocusHandback {
public:
    std::optional<FrontApplication> active;
    // One answer for every application asked about.
    bool running = true;
    std::vector<FrontApplication> activated;

    std::optional<FrontApplication> frontmost() override { return active; }
    bool isOwn(const FrontApplication& application) override
    {
        // The presence of a pid is tested before it is read, so an application without one is not
        // the program's own.
        return application.pid && qint64(*application.pid) == QCoreApplication::applicationPid();
    }
    bool isRunning(const FrontApplication&) override { return running; }
    void activate(const FrontApplication& application) override { activated.push_back(application); }
};

class FakeAlerts : public Alerts {
public:
    std::vector<std::pair<QString, QString>> shown;

    void show(const QString& title, const QString& text) override { shown.emplace_back(title, text); }
};

class FakeSaveDialogs : public SaveDialogs {
public:
    QStringList suggested;
    // Holds the callback of the newest request only; a second request replaces it. It is empty
    // until the first one, and calling it then throws.
    std::function<void(std::optional<QString>)> done;

    void choosePngLocation(const QString& suggestedName,
                           std::function<void(std::optional<QString>)> d) override
    {
        suggested << suggestedName;
        done = std::move(d);
    }
};

// The quick review without windows: what the shell asked of it is kept for the test.
class FakeReview : public ReviewHandle {
public:
    QScreen* reviewScreen = nullptr;
    QuickCaptureDraft draft;
    // Set by the test and handed to the draft in finish().
    std::vector<Markup> marks;
    std::function<void(QuickCaptureAction)> action;
    std::optional<FrontApplication> previous;
    bool visible = false;
    bool textFieldOpen = false;
    bool busy = false;
    int shows = 0;
    std::vector<bool> busyChanges;
    QStringList errors;
    // Points at a flag in the test, which must outlive this fake. It shows the destruction when
    // the fake itself can no longer be asked.
    bool* destroyed = nullptr;
    const bool* overlayOpen = nullptr; // the overlay's state, kept at each show
    std::vector<bool> overlayOpenAtShow;

    ~FakeReview() override
    {
        if (destroyed)
            *destroyed = true;
    }

    QScreen* screen() const override { return reviewScreen; }
    std::optional<QString> source() const override { return draft.source; }
    Rect selection() const override { return draft.selection; }
    void show() override
    {
        visible = true;
        ++shows;
        if (overlayOpen)
            overlayOpenAtShow.push_back(*overlayOpen);
    }
    void focusIfVisible() override {}
    bool isVisible() const override { return visible; }
    void hide() override { visible = false; }
    std::optional<FrontApplication> takePreviousApplication() override
    {
        // Hands the application over once: a second call gets nothing.
        return std::exchange(previous, std::nullopt);
    }
    // Tells whether a field was open and closes it, so two calls in a row give true, then false.
    bool cancelTextEdit() override { return std::exchange(textFieldOpen, false); }
    void showError(const QString& message) override { errors << message; }
    bool isBusy() const override { return busy; }
    void setBusy(bool b) override
    {
        busy = b;
        // Each call is noted even if the value stays the same: true, true, false gives three
        // entries.
        busyChanges.push_back(b);
    }
    Attempt<QuickCaptureResult> finish() const override
    {
        // The draft's real finish() runs with the test's marks, so the result is not a canned one.
        return attempt([this] { return draft.finish(marks); });
    }
};

// What the running flows show now; none between them.
inline ReviewHandle* quickReviewOf(const KelvaroApplication& app)
{
    return app.captureSession() ? app.captureSession()->quickReview() : nullptr;
}
inline SystemScreenshot* systemScreenshotOf(const KelvaroApplication& app)
{
    return app.captureSession() ? app.captureSession()->systemScreenshot() : nullptr;
}
inline RegionRecording* recorderOf(const KelvaroApplication& app)
{
    return app.recording() ? app.recording()->recorder() : nullptr;
}
inline RecordingReviewHandle* recordingReviewOf(const KelvaroApplication& app)
{
    return app.recording() ? app.recording()->recordingReview() : nullptr;
}
inline std::vector<QPointer<CaptureSurface>> colorSurfacesOf(const KelvaroApplication& app)
{
    // The spelled-out empty vector gives both branches the same type.
    return app.colorPicking() ? app.colorPicking()->colorSurfaces() : std::vector<QPointer<CaptureSurface>>{};
}

// Puts a new `Fake` into the program's service `slot` and returns it, so that the test can
// reach what the program owns.
template <typename Fake, typename Service> Fake* install(std::unique_ptr<Service>& slot)
{
    auto owned = std::make_unique<Fake>();
    // Taken before the move, which leaves `owned` null. The assignment destroys whatever the slot
    // held before.
    Fake* fake = owned.get();
    slot = std::move(owned);
    return fake;
}

// A review factory that makes a FakeReview for each capture and points `latest` at the newest.
inline ReviewFactory fakeReviews(FakeReview*& latest)
{
    // `latest` is captured by reference, so the variable must outlive the factory. It is not reset
    // when a review is destroyed; set `destroyed` to notice that. The markup tool is ignored.
    return [&latest](QScreen* on, const QuickCaptureDraft& draft, std::optional<MarkupTool>,
                     std::function<void(QuickCaptureAction)> action) -> std::unique_ptr<ReviewHandle> {
        auto r = std::make_unique<FakeReview>();
        r->reviewScreen = on;
        r->draft = draft;
        r->action = std::move(action);
        latest = r.get();
        return r;
    };
}

} // namespace kelvaro::test
