#pragma once

#include "documents/recognitionnotice.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace kelvaro {

class ActivityIndicator;
class CaptureLibrary;
class EditorModel;
class OCRTextPanel;
class ToolbarIcon;

// The editor's text-recognition pane: the recognised text of the record beside the stage,
// following the record in the library live (pending, failed with a retry, no text, removed,
// or the text with its copy button). 254 points wide behind a 1-point line; the content slides
// and fades in and out over its fixed place, so the stage is laid out once per toggle, not on
// every frame.
class EditorOCRPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int paneWidth = 254;

    EditorOCRPane(EditorModel& model, CaptureLibrary& library, std::function<void()> close,
                  QWidget* parent = nullptr);

    // The notice shown in place of the text, or none while the text panel shows.
    std::optional<RecognitionNotice> notice() const { return notice_; }
    OCRTextPanel* textPanel() const { return panel_; }
    ToolbarIcon* retryButton() const { return retry_; }
    ToolbarIcon* closeButton() const { return close_; }

    // Shows or hides the pane; `animated` slides the content 5 points and fades it over
    // 0.18 s. A hidden pane is out of the layout only once its animation has ended.
    void setShown(bool shown, bool animated);
    bool isAnimating() const;

signals:
    // The pane entered or left the layout.
    void placementChanged();
    // An animation started or ended (isAnimating).
    void animatingChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void place();
    void setProgress(double progress);

    EditorModel& model_;
    CaptureLibrary& library_;
    QWidget* content_ = nullptr;
    QWidget* noticeRow_ = nullptr;
    ActivityIndicator* spinner_ = nullptr;
    QLabel* noticeText_ = nullptr;
    ToolbarIcon* retry_ = nullptr;
    ToolbarIcon* close_ = nullptr;
    OCRTextPanel* panel_ = nullptr;
    QWidget* filler_ = nullptr;
    std::optional<RecognitionNotice> notice_;
    double progress_ = 1; // 0 hidden, 1 in place
    // Fades the content while it slides.
    QWidget* veil_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
};

} // namespace kelvaro
