#pragma once

#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "platform/enums.h"
#include "platform/geometry.h"

#include <QImage>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kelvaro {

// What the user chose in the quick review.
enum class QuickCaptureAction { copy, save, pin, editor, ocr, longshot, gif, cancel };
template <> struct EnumCases<QuickCaptureAction> {
    static constexpr QuickCaptureAction all[] = {QuickCaptureAction::copy, QuickCaptureAction::save,
                                                 QuickCaptureAction::pin,  QuickCaptureAction::editor,
                                                 QuickCaptureAction::ocr,  QuickCaptureAction::longshot,
                                                 QuickCaptureAction::gif,  QuickCaptureAction::cancel};
};
const char* rawValue(QuickCaptureAction action);

// A finished picture with where it came from.
struct CapturedImage {
    QImage image; // device pixels
    CaptureMode mode = CaptureMode::region;
    std::optional<QString> source;
    bool operator==(const CapturedImage&) const = default;
};

// What the shell delivers: the picture and its marks in the picture's own pixels.
struct QuickCaptureResult {
    CapturedImage capture;
    std::vector<Markup> marks;
    bool operator==(const QuickCaptureResult&) const = default;
};

// A capture waiting in the quick review. `imageFrame` and `selection` are view points with the
// origin at the screen's top-left corner; the image is stretched to fill `imageFrame`.
struct QuickCaptureDraft {
    QuickCaptureDraft() = default;
    // A draft without a backdrop (set one afterwards where there is one).
    QuickCaptureDraft(QImage image, CaptureMode mode, std::optional<QString> source, Rect imageFrame,
                      Rect selection, bool allowsRecording)
        : image(std::move(image)), mode(mode), source(std::move(source)), imageFrame(imageFrame),
          selection(selection), allowsRecording(allowsRecording)
    {
    }

    QImage image;
    CaptureMode mode = CaptureMode::region;
    std::optional<QString> source;
    Rect imageFrame;
    Rect selection;
    bool allowsRecording = false;
    // The frozen screen around a window's picture, shown dimmed behind it: the review's surface
    // is opaque, so nothing of the desktop shows through it. Device pixels, stretched to fill
    // `backdropFrame` (view points); none outside window mode.
    QImage backdrop;
    Rect backdropFrame;

    // Image pixels per view point along each axis, and the smaller of both. An axis of the frame
    // without a positive size counts as 1, so no conversion ever yields a non-finite number
    // (a record holding one could not be written).
    double scaleX() const;
    double scaleY() const;
    double pixelScale() const;

    // The reviewed rectangle in image pixels: the whole image outside region mode, else the
    // selection scaled into the image, whole pixels, clipped (null when the frame has no area).
    Rect pixelRect() const;
    // A view point in image pixels, first clamped into the selection.
    Point imagePoint(Point p) const;
    // An image pixel back in view points.
    Point viewPoint(Point pixel) const;

    // The picture cropped to pixelRect() in region mode, with the marks moved along. Throws
    // ImageError::Kind::render when that rectangle is empty or cannot be cut.
    QuickCaptureResult finish(const std::vector<Markup>& marks) const;

    bool operator==(const QuickCaptureDraft&) const = default;
};

} // namespace kelvaro
