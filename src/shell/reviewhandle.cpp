#include "shell/reviewhandle.h"

#include "documents/imageerror.h"
#include "documents/imagepipeline.h"

namespace kelvaro {

Attempt<CaptureResult> finishDraft(const ReviewDraft& draft, std::vector<Markup> marks)
{
    return attempt([&] {
        if (draft.mode != CaptureMode::region)
            return CaptureResult{draft.image, draft.mode, draft.source, std::move(marks)};
        const Rect inFrame = draft.selection.offsetBy(-draft.imageFrame.origin.x, -draft.imageFrame.origin.y);
        const Rect pixels = ImagePipeline::pixelRect(inFrame, draft.imageFrame.size, draft.image);
        if (pixels.isEmpty())
            throw ImageError(ImageError::Kind::render);
        const QImage cropped = draft.image.copy(pixels.toQt().toRect());
        if (cropped.isNull())
            throw ImageError(ImageError::Kind::render);
        for (Markup& mark : marks) {
            for (Point& p : mark.points) {
                p.x -= pixels.origin.x;
                p.y -= pixels.origin.y;
            }
        }
        return CaptureResult{cropped, draft.mode, draft.source, std::move(marks)};
    });
}

} // namespace kelvaro
