#include "shell/recordingflow.h"

#include "capture/captureplacement.h"
#include "documents/filewrite.h"
#include "documents/pasteboardwriter.h"
#include "kit/savedialog.h"
#include "shell/application.h"

#include <QFileDialog>

#include <cmath>
#include <system_error>

namespace kelvaro {

namespace {

const QString recordingFailedTitle = QStringLiteral("录制未完成");

// The review panel of the panels folder as the shell drives it.
class PanelRecordingReview final : public RecordingReviewHandle {
public:
    PanelRecordingReview(RecordingMedia media, std::optional<QString> source, QScreen* screen,
                         const Rect& selection, std::function<void(RecordingReviewAction)> action)
        : review_(std::make_unique<RecordingReview>(std::move(media), std::move(source), screen, selection))
    {
        QObject::connect(review_.get(), &RecordingReview::actionRequested, review_.get(),
                         [action = std::move(action)](RecordingReviewAction a) {
                             if (action)
                                 action(a);
                         });
    }

    const RecordingMedia& media() const override { return review_->media(); }
    std::optional<QString> source() const override { return review_->source(); }
    void show() override { review_->show(); }
    void hide() override { review_->hide(); }
    bool isBusy() const override { return review_->state()->busy(); }
    void setBusy(bool busy) override { review_->state()->setBusy(busy); }
    void setMessage(const QString& message) override { review_->state()->setMessage(message); }

private:
    std::unique_ptr<RecordingReview> review_;
};

} // namespace

RecordingReviewFactory recordingReviewFactory()
{
    return [](RecordingMedia media, std::optional<QString> source, QScreen* screen, const Rect& selection,
              std::function<void(RecordingReviewAction)> action) -> std::unique_ptr<RecordingReviewHandle> {
        return std::make_unique<PanelRecordingReview>(std::move(media), std::move(source), screen, selection,
                                                      std::move(action));
    };
}

void FileRecordingSaveDialogs::chooseLocation(const QString& suggestedName, const QString& suffix,
                                              std::function<void(std::optional<QString>)> done)
{
    QFileDialog* dialog = openSaveDialog(nullptr, QStringLiteral("霁图"), suggestedName,
                                         suffix == QStringLiteral("gif") ? QStringLiteral("GIF (*.gif)")
                                                                         : QStringLiteral("MPEG-4 (*.mp4)"),
                                         suffix, std::move(done));
    dialog->raise();
    dialog->activateWindow();
}

Rect longshotReviewFrame(const Rect& recorded, QSize imagePixels, Size screenSize)
{
    const Rect area = Rect(0, 0, screenSize.width, screenSize.height).insetBy(15, 16);
    const Rect rect = recorded.standardized();
    double s = std::min(std::min(area.size.width, rect.size.width) / imagePixels.width(),
                        0.79 * area.size.height / imagePixels.height());
    // An empty image or screen divides by zero: such a picture is shown at no size.
    if (!std::isfinite(s) || s < 0)
        s = 0;
    const double w = imagePixels.width() * s, h = imagePixels.height() * s;
    return CapturePlacement::moved(Rect(rect.midX() - w / 2, rect.midY() - h / 2, w, h), Size(0, 0), area);
}

Attempt<bool> saveRecording(const RecordingMedia& media, const QString& path)
{
    return attempt([&] {
        if (const CapturedGIF* gif = media.gif()) {
            writeFileAtomically(path, gif->data);
        } else if (const CapturedVideo* video = media.video()) {
            try {
                video->file->save(path);
            } catch (const std::system_error& e) {
                throw FileWriteError::from(e);
            }
        }
        return true;
    });
}

// The recording flow of the program

void KelvaroApplication::startRecording(CaptureMode mode, QScreen* screen, const Rect& rect,
                                        std::optional<QString> source, const QUuid& id)
{
    if (!isCurrent(id))
        return;
    // Escape means nothing globally while recording: the bar has its own cancel.
    shortcuts().unregisterCaptureEscape();
    if (quickReview_) {
        quickReview_->hide();
        const std::optional<FrontApplication> previous = quickReview_->takePreviousApplication();
        if (services_.isActive() && previous && services_.focus->isRunning(*previous))
            services_.focus->activate(*previous);
        releases_.release(std::move(quickReview_));
    }
    if (services_.overlay)
        services_.overlay->dismiss();
    QPointer<KelvaroApplication> self(this);
    QPointer<QScreen> target = screen;
    releases_.release(std::move(recorder_));
    recorder_ = std::make_unique<RegionRecording>(
        screen, rect.toQt(), mode,
        [self, target, rect, source, id](std::optional<RecordingOutcome> outcome) {
            if (self)
                self->recordingEnded(std::move(outcome), target, rect, source, id);
        },
        services_.recording.recorder);
    recorder_->start();
    // Where no screen has room for the bar outside the recording, it is not shown: Escape
    // cancels, and the recording's hot key, the tray icon or its menu finish.
    if (!recorder_->showsControls())
        registerCaptureEscape(id);
    if (statusItem_)
        statusItem_->setRecording(true);
}

void KelvaroApplication::recordingEnded(std::optional<RecordingOutcome> outcome, QScreen* screen,
                                        const Rect& rect, std::optional<QString> source, const QUuid& id)
{
    if (!isCurrent(id))
        return;
    // The recorder is inside its own completion.
    releases_.release(std::move(recorder_));
    if (statusItem_)
        statusItem_->setRecording(false);
    if (shortcuts_)
        shortcuts_->unregisterCaptureEscape();
    if (!outcome) {
        closeCapture(true);
        return;
    }
    if (!outcome->region) {
        captureFailed(CaptureError::from(outcome->error), id, recordingFailedTitle);
        return;
    }
    RecordedRegion& region = *outcome->region;
    if (QImage* stitched = std::get_if<QImage>(&region)) {
        if (!screen)
            return captureFailed(CaptureError::from(std::make_exception_ptr(
                                     ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable))),
                                 id, recordingFailedTitle);
        const Rect frame =
            longshotReviewFrame(rect, stitched->size(), Size::fromQt(screen->geometry().size()));
        QuickCaptureDraft draft{std::move(*stitched), CaptureMode::longshot, source, frame, frame, true};
        showQuickReview(draft, screen, id, std::nullopt);
        return;
    }
    if (CapturedGIF* gif = std::get_if<CapturedGIF>(&region))
        showRecordingReview(RecordingMedia(std::move(*gif)), source, screen, rect, id);
    else
        showRecordingReview(RecordingMedia(std::get<CapturedVideo>(std::move(region))), source, screen, rect,
                            id);
}

void KelvaroApplication::showRecordingReview(RecordingMedia media, std::optional<QString> source,
                                             QScreen* screen, const Rect& rect, const QUuid& id)
{
    if (!isCurrent(id))
        return;
    QPointer<KelvaroApplication> self(this);
    std::unique_ptr<RecordingReviewHandle> review = services_.recording.makeReview(
        std::move(media), std::move(source), screen, rect, [self, id](RecordingReviewAction action) {
            if (self)
                self->performRecordingAction(action, id);
        });
    releases_.release(std::move(recordingReview_));
    recordingReview_ = std::move(review);
    recordingReview_->show();
}

void KelvaroApplication::performRecordingAction(RecordingReviewAction action, const QUuid& id)
{
    if (!isCurrent(id) || !recordingReview_)
        return;
    if (action == RecordingReviewAction::cancel) {
        closeCapture(true);
        return;
    }
    if (recordingReview_->isBusy())
        return;
    const RecordingMedia& media = recordingReview_->media();
    if (action == RecordingReviewAction::copy) {
        const CapturedGIF* gif = media.gif();
        if (!gif)
            return;
        try {
            PasteboardWriter::gif(*services_.pasteboard, gif->data, gif->poster);
        } catch (...) {
            recordingReview_->setMessage(CaptureError::from(std::current_exception()).description);
            return;
        }
        finishRecordingReview();
        return;
    }
    recordingReview_->setBusy(true);
    recordingReview_->hide();
    QPointer<KelvaroApplication> self(this);
    services_.recording.saveDialogs->chooseLocation(
        captureFileName(QDateTime::currentDateTimeUtc()),
        media.isGIF() ? QStringLiteral("gif") : QStringLiteral("mp4"),
        [self, id](std::optional<QString> path) {
            if (!self || !self->isCurrent(id) || !self->recordingReview_)
                return;
            if (!path) {
                self->recordingReview_->setBusy(false);
                self->recordingReview_->show();
                return;
            }
            self->saveRecordingTo(*path, id);
        });
}

void KelvaroApplication::saveRecordingTo(const QString& path, const QUuid& id)
{
    // The media is shared, not copied: a GIF's bytes and an MP4's file stay with the review.
    auto work = [media = recordingReview_->media(), path] { return saveRecording(media, path); };
    runForCapture(work, id, [this](Attempt<bool> a) {
        if (!recordingReview_)
            return;
        if (a.error) {
            recordingReview_->setBusy(false);
            recordingReview_->show();
            recordingReview_->setMessage(a.error->description);
            return;
        }
        finishRecordingReview();
    });
}

void KelvaroApplication::finishRecordingReview()
{
    if (!recordingReview_)
        return;
    if (const CapturedGIF* gif = recordingReview_->media().gif())
        library_->addCapture(gif->poster, CaptureMode::gif, recordingReview_->source(), {}, gif->data,
                             gif->duration);
    closeCapture(true);
}

void KelvaroApplication::closeRecording()
{
    if (recordingReview_) {
        recordingReview_->hide();
        releases_.release(std::move(recordingReview_));
    }
    if (std::unique_ptr<RegionRecording> recorder = std::move(recorder_)) {
        recorder->cancel();
        releases_.release(std::move(recorder));
    }
    if (statusItem_)
        statusItem_->setRecording(false);
}

} // namespace kelvaro
