#include "panels/capturerecordoutput.h"

#include "documents/imageerror.h"
#include "documents/imagepipeline.h"
#include "documents/pasteboardwriter.h"
#include "documents/recordingerror.h"

namespace kelvaro::CaptureRecordOutput {

Prepared prepare(const CaptureRecord& record, const std::optional<QImage>& image,
                 const std::optional<QByteArray>& gif, bool asPin)
{
    if (!image)
        return Prepared{ImageError::description(ImageError::Kind::read), {}, {}, std::nullopt};
    if (!asPin && record.mode == CaptureMode::gif) {
        if (!gif)
            return Prepared{
                RecordingError::description(RecordingError::Code::missingGIF), {}, {}, std::nullopt};
        // The poster is the picture as recorded: marks belong to stills only.
        return Prepared{std::nullopt, *image, {}, gif};
    }
    try {
        // Rendered even without marks, so a PNG is always a fresh encoding of the pixels.
        QImage rendered = ImagePipeline::render(*image, record.marks);
        if (asPin)
            return Prepared{std::nullopt, std::move(rendered), {}, std::nullopt};
        return Prepared{std::nullopt, {}, ImagePipeline::png(rendered), std::nullopt};
    } catch (const ImageError& e) {
        return Prepared{e.description(), {}, {}, std::nullopt};
    } catch (...) {
        return Prepared{ImageError::description(ImageError::Kind::render), {}, {}, std::nullopt};
    }
}

std::optional<QString> deliver(const Prepared& prepared, bool asPin, Pasteboard& pasteboard,
                               const std::function<void(const QImage&)>& pin)
{
    if (prepared.error)
        return prepared.error;
    if (asPin) {
        if (pin)
            pin(prepared.picture);
        return std::nullopt;
    }
    try {
        if (prepared.gif)
            PasteboardWriter::gif(pasteboard, *prepared.gif, prepared.picture);
        else
            PasteboardWriter::png(pasteboard, prepared.png);
    } catch (const ImageError& e) {
        return e.description();
    } catch (const PasteboardError& e) {
        return e.description();
    }
    return std::nullopt;
}

} // namespace kelvaro::CaptureRecordOutput
