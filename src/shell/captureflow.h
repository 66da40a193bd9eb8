#pragma once

#include "documents/poolwork.h"
#include "shell/captureerror.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <type_traits>
#include <utility>

class QScreen;
class QThreadPool;

namespace kelvaro {

class KelvaroApplication;
class RecordingSession;

// One capture the program runs, from its hot key to its end; the program runs at most one.
// Every asynchronous step of the flow continues on the flow object: an answer that comes after
// the flow has ended does nothing, and one that comes after it is gone is never delivered.
class CaptureFlow : public QObject {
    Q_OBJECT
public:
    explicit CaptureFlow(KelvaroApplication& app);

    // Tells this capture from an earlier or a later one (for tests).
    const QUuid& id() const { return id_; }
    bool hasEnded() const { return ended_; }
    // The recording the capture runs; none by default.
    virtual RecordingSession* recording() const { return nullptr; }

    // Takes down what the capture shows and ends it; the program lets go of it once the event
    // loop is back. Harmless once ended.
    void closeCapture(bool restoringFocus);
    // Ends the capture with an alert.
    virtual void captureFailed(const CaptureError& error, const QString& title);
    // Ends the capture with the picked colour's text on the clipboard and a notice on `screen`.
    void copyPickedColor(const QString& text, QScreen* screen);

protected:
    // Hides and lets go of every window of the flow; called once per close.
    virtual void takeDown(bool restoringFocus) = 0;
    // What Escape does first; true when that was all it did.
    virtual bool escapeHandled() { return false; }
    // Escape closes the capture from now on.
    void registerCaptureEscape();

    // `step` wrapped to run only while this flow exists and has not ended.
    template <typename Step> auto guarded(Step step)
    {
        return [self = QPointer<CaptureFlow>(this), step = std::move(step)](auto&&... args) mutable {
            if (self && !self->ended_)
                step(std::forward<decltype(args)>(args)...);
        };
    }
    // Continues the flow with the value of `future`, from the event loop.
    template <typename T, typename Step> void continueWith(const QFuture<T>& future, Step step)
    {
        poolwork::whenFinished(future, this, guarded(std::move(step)));
    }
    // Runs `work` on the program's delivery pool and continues the flow with its result.
    template <typename Work, typename Step> void runThenContinue(Work work, Step step)
    {
        poolwork::runAndApply(deliveryPool(), std::move(work), this, guarded(std::move(step)));
    }

    KelvaroApplication& app_;

private:
    QThreadPool& deliveryPool();

    QUuid id_ = QUuid::createUuid();
    bool ended_ = false;
};

} // namespace kelvaro
