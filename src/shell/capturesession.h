#pragma once

#include "capture/captureselection.h"
#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "platform/geometry.h"
#include "platform/systempicker.h"
#include "review/quickcapturedraft.h"
#include "shell/captureflow.h"
#include "shell/delivery.h"
#include "shell/reviewhandle.h"

#include <QImage>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

class RecordingSession;

// One capture from its hot key to the end of its review: the grab, the selection overlay, the
// quick review, its delivery (clipboard, file, pin) or the editor, a recording started from
// the selection or the review, and the capture through the system picker. Owns the review,
// the picker and the recording while they are up.
class CaptureSession final : public CaptureFlow {
    Q_OBJECT
public:
    explicit CaptureSession(KelvaroApplication& app);
    ~CaptureSession() override;

    // Starts the capture in `mode`, its source the application in front.
    void beginCapture(CaptureMode mode, std::optional<MarkupTool> startingTool, bool recognizesText,
                      std::optional<QString> source);
    // The capture through the system picker: the chosen picture frozen in the overlay, then
    // the review.
    void beginSystemScreenshot();
    void selectSystemImage(const QImage& image);

    // Shown inline in the review when one is up: the capture goes on.
    void captureFailed(const CaptureError& error, const QString& title) override;

    // Delivery.
    void performQuickAction(QuickCaptureAction action);
    void deliver(QuickCaptureResult result, CaptureDestination destination, QScreen* screen);
    // Hides the review while a save dialog asks where the PNG goes; a cancel brings it back.
    void chooseSaveLocation(QuickCaptureResult result, QScreen* screen);

    // Records `rect` (points relative to `screen`) after the selection or from the quick
    // review; a long screenshot comes back to the review.
    void startRecording(CaptureMode mode, QScreen* screen, const Rect& rect, std::optional<QString> source);

    // The program became active or inactive.
    void applicationStateChanged(Qt::ApplicationState state);

    ReviewHandle* quickReview() const { return quickReview_.get(); }
    RecordingSession* recording() const override { return recording_.get(); }
    SystemScreenshot* systemScreenshot() const { return systemScreenshot_.get(); }
    // The wait after the program lost the focus before the review closes (for tests).
    const QTimer& activationSettleTimer() const { return activationSettle_; }

protected:
    void takeDown(bool restoringFocus) override;
    bool escapeHandled() override;

private:
    void failWithoutDisplay();
    void select(std::optional<std::vector<SelectableWindow>> windows, CaptureMode mode,
                std::optional<std::vector<CaptureBackdrop>> backdrops);
    void handleSelection(const CaptureSelection::Result& result, CaptureMode mode,
                         std::optional<std::vector<CaptureBackdrop>> backdrops);
    void captureWindow(const SelectableWindow& window, QScreen* screen, const CaptureBackdrop& backdrop);
    void showQuickReview(const QuickCaptureDraft& draft, QScreen* screen,
                         std::optional<MarkupTool> startingTool);
    void editCapture(const QuickCaptureResult& result, bool showsOCR);
    // Hides the review and hands the focus back to where the user was.
    void closeReview(bool restoringFocus);
    void settleActivation();

    std::optional<QString> source_;
    std::optional<MarkupTool> startingTool_;
    bool recognizesText_ = false;
    std::unique_ptr<ReviewHandle> quickReview_;
    std::unique_ptr<SystemScreenshot> systemScreenshot_;
    std::unique_ptr<RecordingSession> recording_;
    QTimer activationSettle_;
};

} // namespace kelvaro
