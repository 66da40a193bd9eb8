/*
 * Converts between view points and image pixels for a capture under review, and cuts out the final
 * picture. Each axis has its own scale, image size over frame size, and positions count from the
 * frame's corner. imagePoint() and viewPoint() undo each other for points inside the selection,
 * while pixelRect() gives the crop that finish() applies to the image and, as an offset, to the
 * marks.
 */
#include "review/quickcapturedraft.h"

#include "documents/imageerror.h"
#include "documents/imagepipeline.h"
#include "platform/numeric.h"

#include <cmath>

namespace kelvaro {

const char* rawValue(QuickCaptureAction action)
{
    switch (action) {
    case QuickCaptureAction::copy:
        return "copy";
    case QuickCaptureAction::save:
        return "save";
    case QuickCaptureAction::pin:
        return "pin";
    case QuickCaptureAction::editor:
        return "editor";
    case QuickCaptureAction::ocr:
        return "ocr";
    case QuickCaptureAction::longshot:
        return "longshot";
    case QuickCaptureAction::gif:
        return "gif";
    case QuickCaptureAction::cancel:
        return "cancel";
    }
    return "cancel";
}

namespace {

double ratio(double pixels, double points)
{
    const double r = pixels / points;
    // 2880 pixels over 1440 points give 2. A zero side of the frame or the image fails these tests
    // and yields 1, so viewPoint() can divide by the result.
    return points > 0 && std::isfinite(r) && r > 0 ? r : 1.0;
}

// A coordinate that came from outside (an event, a stored frame) kept finite.
double finite(double v)
{
    return clampFinite(v, -1e9, 1e9);
}

} // namespace

double QuickCaptureDraft::scaleX() const
{
    return ratio(image.width(), imageFrame.width());
}

double QuickCaptureDraft::scaleY() const
{
    return ratio(image.height(), imageFrame.height());
}

double QuickCaptureDraft::pixelScale() const
{
    return std::min(scaleX(), scaleY());
}

Rect QuickCaptureDraft::pixelRect() const
{
    if (mode != CaptureMode::region)
        return Rect(0, 0, image.width(), image.height());
    if (selection.isNull() || imageFrame.isNull())
        return Rect::null();
    const Rect moved = selection.offsetBy(-imageFrame.minX(), -imageFrame.minY());
    return ImagePipeline::pixelRect(moved, Size(imageFrame.width(), imageFrame.height()), image);
}

Point QuickCaptureDraft::imagePoint(Point p) const
{
    double x = finite(p.x);
    double y = finite(p.y);
    if (!selection.isNull()) {
        // std::clamp needs a lower bound no greater than the upper one, which max() ensures. With
        // the frame at x 100, a selection from 150 to 250 and a scale of 2, a press at 300 becomes
        // 250 and then pixel 300.
        x = std::clamp(x, finite(selection.minX()),
                       std::max(finite(selection.minX()), finite(selection.maxX())));
        y = std::clamp(y, finite(selection.minY()),
                       std::max(finite(selection.minY()), finite(selection.maxY())));
    }
    const double ox = imageFrame.isNull() ? 0 : finite(imageFrame.minX());
    const double oy = imageFrame.isNull() ? 0 : finite(imageFrame.minY());
    return Point((x - ox) * scaleX(), (y - oy) * scaleY());
}

Point QuickCaptureDraft::viewPoint(Point pixel) const
{
    const double ox = imageFrame.isNull() ? 0 : imageFrame.minX();
    const double oy = imageFrame.isNull() ? 0 : imageFrame.minY();
    return Point(ox + pixel.x / scaleX(), oy + pixel.y / scaleY());
}

QuickCaptureResult QuickCaptureDraft::finish(const std::vector<Markup>& marks) const
{
    const Rect r = pixelRect();
    QImage result = image;
    if (mode == CaptureMode::region) {
        // QImage::copy() takes a rectangle of zero width and height as the whole image, so an
        // empty crop has to stop here.
        if (r.isEmpty())
            throw ImageError(ImageError::Kind::render);
        const QRect crop(int(r.minX()), int(r.minY()), int(r.width()), int(r.height()));
        result = image.copy(crop);
        if (result.isNull())
            throw ImageError(ImageError::Kind::render);
    }
    std::vector<Markup> moved = marks;
    if (!r.isNull() && (r.minX() != 0 || r.minY() != 0)) {
        // With the crop at (40, 30), a mark point at (100, 80) becomes (60, 50); marks outside the
        // crop are kept.
        for (Markup& m : moved)
            for (Point& p : m.points)
                p = Point(p.x - r.minX(), p.y - r.minY());
    }
    return QuickCaptureResult{CapturedImage{result, mode, source}, std::move(moved)};
}

} // namespace kelvaro
