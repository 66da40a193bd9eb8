/*
 * Turns a stored record into something the user can take away, in two stages: prepare() renders
 * and encodes into a Prepared value, and deliver() hands that value to the pasteboard or to the
 * pin callback. run() chains the two, the first as a pool job and the second as the step that
 * applies its result. A failure found in the first stage travels inside the value as text, so the
 * second stage only has to pass it on. saveGIF() uses the same pool-then-apply path for a plain
 * file write.
 */
#include "panels/capturerecordoutput.h"

#include "documents/filewrite.h"
#include "documents/imageerror.h"
#include "documents/imagepipeline.h"
#include "documents/pasteboardwriter.h"
#include "documents/poolwork.h"
#include "documents/recordingerror.h"

namespace kelvaro::CaptureRecordOutput {

Prepared prepare(const CaptureRecord& record, const std::optional<QImage>& image,
                 const std::optional<QByteArray>& gif, bool asPin)
{
    if (!image)
        return Prepared{ImageError::description(ImageError::Kind::read), {}, {}, std::nullopt};
    // With `asPin` set a GIF recording skips this branch, so it is pinned as a still with its
    // marks, and missing GIF data does not matter.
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
        // An ImageError keeps its own message; anything else thrown while drawing or encoding
        // becomes the general render message, so the caller gets a Prepared either way.
        return Prepared{e.description(), {}, {}, std::nullopt};
    } catch (...) {
        return Prepared{ImageError::description(ImageError::Kind::render), {}, {}, std::nullopt};
    }
}

std::optional<QString> deliver(const Prepared& prepared, bool asPin, Pasteboard* pasteboard,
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
        // Thrown rather than returned, so that a missing pasteboard gets its message from the same
        // handler as a failed write.
        if (!pasteboard)
            throw PasteboardError();
        if (prepared.gif)
            PasteboardWriter::gif(*pasteboard, *prepared.gif, prepared.picture);
        else
            PasteboardWriter::png(*pasteboard, prepared.png);
    } catch (const ImageError& e) {
        return e.description();
    } catch (const PasteboardError& e) {
        return e.description();
    }
    return std::nullopt;
}

void run(QThreadPool& pool, QObject* context, const CaptureRecord& record, std::function<Source()> read,
         bool asPin, std::shared_ptr<Pasteboard> pasteboard, std::function<void(const QImage&)> pin,
         Finish finish)
{
    // The job holds its own copy of the record, because the caller's reference may be gone when
    // the pool gets to it. The shared pointer in the second lambda keeps the pasteboard alive
    // while deliver() works with the raw one.
    poolwork::runAndApply(
        pool,
        [record, read = std::move(read), asPin] {
            const Source source = read();
            return prepare(record, source.image, source.gif, asPin);
        },
        context,
        [asPin, pasteboard = std::move(pasteboard), pin = std::move(pin), finish = std::move(finish)](
            const Prepared& prepared) { finish(deliver(prepared, asPin, pasteboard.get(), pin)); });
}

void saveGIF(QThreadPool& pool, QObject* context, const QString& path, QByteArray data, Finish finish)
{
    poolwork::runAndApply(
        pool,
        [path, data = std::move(data)]() -> std::optional<QString> {
            try {
                writeFileAtomically(path, data);
                return std::nullopt;
            } catch (const FileWriteError& error) {
                return error.description();
            }
        },
        context, std::move(finish));
}

} // namespace kelvaro::CaptureRecordOutput
