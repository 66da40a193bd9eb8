#pragma once

#include "capture/regionrecording.h"
#include "platform/geometry.h"
#include "review/quickcapturedraft.h"
#include "shell/captureerror.h"
#include "shell/recordingflow.h"

#include <QObject>
#include <QPointer>
#include <QScreen>

#include <memory>
#include <optional>

namespace kelvaro {

class KelvaroApplication;

// One recording of a region: the recorder with its outline and bar, then the review of a GIF
// or an MP4 with its save dialogs (the MP4's temporary file goes with the review). A long
// screenshot is handed back as a draft for the quick review.
class RecordingSession final : public QObject {
    Q_OBJECT
public:
    RecordingSession(KelvaroApplication& app, CaptureMode mode, QScreen* screen, const Rect& rect,
                     std::optional<QString> source);
    ~RecordingSession() override;

    void startRecording();
    // Finishes the recording, as the bar's done would; nothing once it has ended.
    void stop();
    // Cancels the recording and closes the review; reports nothing more.
    void close();

    CaptureMode mode() const { return mode_; }
    bool showsControls() const;
    RegionRecording* recorder() const { return recorder_.get(); }
    RecordingReviewHandle* recordingReview() const { return recordingReview_.get(); }

    // A choice of the recording review.
    void performRecordingAction(RecordingReviewAction action);

signals:
    // Done: the stitched long screenshot to review, or none once a GIF or MP4 was delivered.
    void finished(const std::optional<QuickCaptureDraft>& longshot);
    void failed(const CaptureError& error, const QString& title);
    void cancelled();

private:
    void recordingEnded(std::optional<RecordingOutcome> outcome);
    void showRecordingReview(RecordingMedia media);
    void saveRecordingTo(const QString& path);
    // Stores a copied or saved GIF and reports the end.
    void finishRecordingReview();
    template <typename Step> auto guarded(Step step)
    {
        return [self = QPointer<RecordingSession>(this), step = std::move(step)](auto&&... args) mutable {
            if (self && !self->closed_)
                step(std::forward<decltype(args)>(args)...);
        };
    }

    KelvaroApplication& app_;
    CaptureMode mode_;
    QPointer<QScreen> screen_;
    Rect rect_;
    std::optional<QString> source_;
    std::unique_ptr<RegionRecording> recorder_;
    std::unique_ptr<RecordingReviewHandle> recordingReview_;
    bool closed_ = false;
};

} // namespace kelvaro
