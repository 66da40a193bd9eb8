/*
 * Puts a QuickCaptureReview behind the ReviewHandle interface and supplies the factory that builds
 * the pair. Showing, focus and the previous application are asked of the review, hiding and
 * visibility of its surface, and selection, errors, busy state and marks of its canvas. The handle
 * keeps no state beyond the review pointer, so its answers are the review's current ones.
 */
#include "shell/reviewhandle.h"

#include "capture/capturesurface.h"
#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"
#include "review/quickcapturereview.h"

#include <QPointer>

namespace kelvaro {
namespace {

// The review overlay behind the shell's handle. The handle owns the review; the shell releases
// the handle only once the event loop is back, so the review is never deleted from inside one
// of its own event handlers.
class QuickReviewHandle final : public ReviewHandle {
public:
    explicit QuickReviewHandle(QuickCaptureReview* review) : review_(review) {}
    ~QuickReviewHandle() override { delete review_; }

    QScreen* screen() const override { return review_->screen(); }
    std::optional<QString> source() const override { return review_->source(); }
    Rect selection() const override { return canvas()->draft().selection; }

    void show() override { review_->show(); }
    void focusIfVisible() override { review_->focusIfVisible(); }
    // With no surface the review counts as not visible, and hide() does nothing.
    bool isVisible() const override { return review_->surface() && review_->surface()->isVisible(); }
    void hide() override
    {
        if (review_->surface())
            review_->surface()->hide();
    }
    std::optional<FrontApplication> takePreviousApplication() override
    {
        return review_->takePreviousApplication();
    }

    bool cancelTextEdit() override { return canvas()->cancelTextEdit(); }
    void showError(const QString& message) override { canvas()->showError(message); }
    bool isBusy() const override { return canvas()->isBusy(); }
    void setBusy(bool busy) override
    {
        QuickCaptureCanvas* c = canvas();
        c->setBusy(busy);
        QuickCaptureBar* bar = c->toolbar();
        if (!bar)
            return;
        // Order matters: this sets undo along with the other buttons, and the next line then
        // corrects it. With busy false and an empty past, undo is switched on here and off again
        // there.
        bar->setEnabledExcept(!busy, QStringLiteral("cancel"));
        bar->setEnabled(!busy && !c->history().past().empty(), QStringLiteral("undo"));
        bar->setCopyBusy(busy);
    }

    Attempt<QuickCaptureResult> finish() const override
    {
        return attempt([this] { return canvas()->draft().finish(canvas()->history().marks()); });
    }

private:
    // Callers use the result unchecked, so the review must have its canvas as long as the handle
    // is in use.
    QuickCaptureCanvas* canvas() const { return review_->canvas(); }

    QuickCaptureReview* review_;
};

} // namespace

ReviewFactory quickReviewFactory()
{
    return [](QScreen* screen, const QuickCaptureDraft& draft, std::optional<MarkupTool> startingTool,
              std::function<void(QuickCaptureAction)> action) -> std::unique_ptr<ReviewHandle> {
        return std::make_unique<QuickReviewHandle>(
            new QuickCaptureReview(screen, draft, startingTool, std::move(action)));
    };
}

} // namespace kelvaro
