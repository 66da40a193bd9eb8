/*
 * Links a finished recording to its review panel, the save dialog and the disk. The factory wraps
 * each panel in a handle that owns it and reports the user's choices through one callback. The
 * dialog gives its path to a callback too, and saveRecording writes the media to a given path. The
 * long screenshot's frame is pure geometry and shares no state with the rest.
 */
#include "shell/recordingflow.h"

#include "capture/captureplacement.h"
#include "documents/filewrite.h"
#include "kit/savedialog.h"

#include <QFileDialog>

#include <cmath>
#include <system_error>

namespace kelvaro {

namespace {

// The review panel of the panels folder as the shell drives it.
class PanelRecordingReview final : public RecordingReviewHandle {
public:
    PanelRecordingReview(RecordingMedia media, std::optional<QString> source, QScreen* screen,
                         const Rect& selection, std::function<void(RecordingReviewAction)> action)
        : review_(std::make_unique<RecordingReview>(std::move(media), std::move(source), screen, selection))
    {
        // The panel is sender and context at once, so the connection, and the callback stored in
        // it, end with the panel. An empty callback is allowed and ignores the choice.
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
    // Sole owner: destroying the handle deletes the panel at once.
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
    // Any suffix other than "gif" gets the MP4 filter.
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
    // The smaller scale wins. On a 1440 x 900 screen the area is 1410 x 868; for a 1200 x 4000
    // image recorded 600 wide, the width allows 0.5 and the height 685.72 / 4000, about 0.171, so
    // it is shown about 206 x 686. An image with fewer pixels than the recorded width can be
    // enlarged.
    double s = std::min(std::min(area.size.width, rect.size.width) / imagePixels.width(),
                        0.79 * area.size.height / imagePixels.height());
    // An empty image or screen divides by zero: such a picture is shown at no size.
    if (!std::isfinite(s) || s < 0)
        s = 0;
    const double w = imagePixels.width() * s, h = imagePixels.height() * s;
    // The offset is zero because only the push into the area is wanted: centred on a region near
    // the screen's edge, the picture could otherwise reach past it.
    return CapturePlacement::moved(Rect(rect.midX() - w / 2, rect.midY() - h / 2, w, h), Size(0, 0), area);
}

Attempt<bool> saveRecording(const RecordingMedia& media, const QString& path)
{
    return attempt([&] {
        // A GIF is held as bytes and written here, while a video has a file object that does its
        // own saving.
        if (const CapturedGIF* gif = media.gif()) {
            writeFileAtomically(path, gif->data);
        } else if (const CapturedVideo* video = media.video()) {
            try {
                video->file->save(path);
            } catch (const std::system_error& e) {
                // Gives a video's system error the file-write error type before it leaves the
                // inner try; other exceptions pass through unchanged.
                throw FileWriteError::from(e);
            }
        }
        return true;
    });
}

} // namespace kelvaro
