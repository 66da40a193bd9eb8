/*
 * Carries one region recording from the recorder's start to its end or delivery. The recorder's
 * completion lands in recordingEnded(), which reports a cancel, a failure or a long screenshot by
 * signal and opens a review for a GIF or video; the review's choices come back through
 * performRecordingAction(). Callbacks handed out go through guarded(), so after close() or the
 * session's destruction they do nothing. The review stays held after finished or cancelled is
 * emitted, until close() releases it.
 */
#include "shell/recordingsession.h"

#include "documents/pasteboardwriter.h"
#include "documents/poolwork.h"
#include "kit/savedialog.h"
#include "shell/application.h"
#include "shell/statusflow.h"

namespace kelvaro {

namespace {
const QString recordingFailedTitle = QStringLiteral("录制未完成");
}

RecordingSession::RecordingSession(KelvaroApplication& app, CaptureMode mode, QScreen* screen,
                                   const Rect& rect, std::optional<QString> source)
    : app_(app), mode_(mode), screen_(screen), rect_(rect), source_(std::move(source))
{
}

RecordingSession::~RecordingSession() = default;

void RecordingSession::startRecording()
{
    recorder_ = std::make_unique<RegionRecording>(
        screen_, rect_.toQt(), mode_,
        guarded([this](std::optional<RecordingOutcome> outcome) { recordingEnded(std::move(outcome)); }),
        app_.services_.recording.recorder);
    recorder_->start();
    app_.status().setRecording(true);
}

bool RecordingSession::showsControls() const
{
    return recorder_ && recorder_->showsControls();
}

void RecordingSession::stop()
{
    if (recorder_ && !closed_)
        recorder_->stop();
}

void RecordingSession::close()
{
    // Set before anything below, so a completion that hide() or cancel() sets off is dropped by
    // guarded() and no signal follows.
    closed_ = true;
    if (recordingReview_) {
        recordingReview_->hide();
        app_.releases_.release(std::move(recordingReview_));
    }
    if (std::unique_ptr<RegionRecording> recorder = std::move(recorder_)) {
        recorder->cancel();
        app_.releases_.release(std::move(recorder));
    }
    app_.status().setRecording(false);
}

void RecordingSession::recordingEnded(std::optional<RecordingOutcome> outcome)
{
    // The recorder is inside its own completion.
    app_.releases_.release(std::move(recorder_));
    // Comes after recorder_ has been given away, as in close(): this call may refill an open
    // status menu, which lists recording entries as long as recorder() is not null.
    app_.status().setRecording(false);
    app_.shortcuts().unregisterCaptureEscape();
    if (!outcome) {
        emit cancelled();
        return;
    }
    if (!outcome->region) {
        emit failed(CaptureError::from(outcome->error), recordingFailedTitle);
        return;
    }
    RecordedRegion& region = *outcome->region;
    if (QImage* stitched = std::get_if<QImage>(&region)) {
        // screen_ is a QPointer and turns null if the display goes away during the recording; the
        // frame below needs its geometry.
        if (!screen_) {
            emit failed(CaptureError::from(std::make_exception_ptr(
                            ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                        recordingFailedTitle);
            return;
        }
        // Worked out before the move below, since it reads the size of *stitched.
        const Rect frame =
            longshotReviewFrame(rect_, stitched->size(), Size::fromQt(screen_->geometry().size()));
        emit finished(
            QuickCaptureDraft{std::move(*stitched), CaptureMode::longshot, source_, frame, frame, true});
        return;
    }
    if (CapturedGIF* gif = std::get_if<CapturedGIF>(&region))
        showRecordingReview(RecordingMedia(std::move(*gif)));
    else
        showRecordingReview(RecordingMedia(std::get<CapturedVideo>(std::move(region))));
}

void RecordingSession::showRecordingReview(RecordingMedia media)
{
    std::unique_ptr<RecordingReviewHandle> review = app_.services_.recording.makeReview(
        std::move(media), source_, screen_, rect_,
        guarded([this](RecordingReviewAction action) { performRecordingAction(action); }));
    app_.releases_.release(std::move(recordingReview_));
    recordingReview_ = std::move(review);
    recordingReview_->show();
}

void RecordingSession::performRecordingAction(RecordingReviewAction action)
{
    // This method is public and can be called without guarded(), so it checks closed_ itself.
    if (closed_ || !recordingReview_)
        return;
    // Ahead of the busy check, so cancel still gets through while a save is pending.
    if (action == RecordingReviewAction::cancel) {
        emit cancelled();
        return;
    }
    if (recordingReview_->isBusy())
        return;
    const RecordingMedia& media = recordingReview_->media();
    if (action == RecordingReviewAction::copy) {
        const CapturedGIF* gif = media.gif();
        // Only a GIF can be copied; for a video the choice does nothing and the review stays open.
        if (!gif)
            return;
        // A failed copy leaves the review open with the reason and emits nothing, so another
        // choice can follow.
        try {
            PasteboardWriter::gif(*app_.services_.pasteboard, gif->data, gif->poster);
        } catch (...) {
            recordingReview_->setMessage(CaptureError::from(std::current_exception()).description);
            return;
        }
        finishRecordingReview();
        return;
    }
    // Busy lasts through the dialog and the write, and is lifted only when the dialog gives no
    // path or the write fails.
    recordingReview_->setBusy(true);
    recordingReview_->hide();
    // The callback does not capture `media`: that reference points into the review, which may be
    // gone when the dialog answers.
    app_.services_.recording.saveDialogs->chooseLocation(captureFileName(QDateTime::currentDateTimeUtc()),
                                                         media.isGIF() ? QStringLiteral("gif")
                                                                       : QStringLiteral("mp4"),
                                                         guarded([this](std::optional<QString> path) {
                                                             if (!recordingReview_)
                                                                 return;
                                                             if (!path) {
                                                                 recordingReview_->setBusy(false);
                                                                 recordingReview_->show();
                                                                 return;
                                                             }
                                                             saveRecordingTo(*path);
                                                         }));
}

void RecordingSession::saveRecordingTo(const QString& path)
{
    // The media is shared, not copied: a GIF's bytes and an MP4's file stay with the review.
    auto work = [media = recordingReview_->media(), path] { return saveRecording(media, path); };
    // The work holds its own media and path and touches no member, so it does not depend on the
    // session; the second step does, and is guarded.
    poolwork::runAndApply(app_.deliveryPool(), std::move(work), this, guarded([this, path](Attempt<bool> a) {
                              if (!recordingReview_)
                                  return;
                              if (a.error) {
                                  recordingReview_->setBusy(false);
                                  recordingReview_->show();
                                  recordingReview_->setMessage(a.error->description);
                                  return;
                              }
                              rememberSavedFile(path);
                              finishRecordingReview();
                          }));
}

void RecordingSession::finishRecordingReview()
{
    if (!recordingReview_)
        return;
    // Only a GIF gets a library record. It is added before the signal, whose receiver may close
    // the session and release the review being read here.
    if (const CapturedGIF* gif = recordingReview_->media().gif())
        app_.library().addCapture(gif->poster, CaptureMode::gif, recordingReview_->source(), {}, gif->data,
                                  gif->duration);
    emit finished(std::nullopt);
}

} // namespace kelvaro
