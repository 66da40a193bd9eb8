/*
 * Makes a picture ready and hands it over in two halves joined by a Prepared value. The prepare()
 * overloads render, encode and write to disk, then deliver() does the pasteboard write or the pin
 * callback. The general run() chains the halves through poolwork::runAndApply, and the record
 * overload and saveGIF() only give it different work. An exception in either half becomes text
 * through describe(), so a failure of the first half travels as data in Prepared::error.
 */
#include "documents/capturerecordoutput.h"

#include "documents/filewrite.h"
#include "documents/imageerror.h"
#include "documents/imagepipeline.h"
#include "documents/pasteboardwriter.h"
#include "documents/poolwork.h"
#include "documents/recordingerror.h"

#include <new>

namespace kelvaro::CaptureRecordOutput {

namespace {

Prepared failed(QString error)
{
    return Prepared{std::move(error), {}, {}, std::nullopt};
}

// `work`'s output, or the description of what it threw.
template <class Work> Prepared attempt(Work&& work)
{
    try {
        return work();
    } catch (...) {
        return failed(describe(std::current_exception()));
    }
}

} // namespace

QString describe(const std::exception_ptr& failure)
{
    // Rethrowing is how the stored exception's type is recovered. `failure` must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const ImageError& e) {
        return e.description();
    } catch (const FileWriteError& e) {
        return e.description();
    } catch (const PasteboardError& e) {
        // std::bad_alloc derives from std::exception, so it has to be caught before it, or its
        // what() text would be shown instead of the render message.
        return e.description();
    } catch (const std::bad_alloc&) {
        return ImageError::description(ImageError::Kind::render);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return ImageError::description(ImageError::Kind::render);
    }
}

Prepared prepare(const QImage& image, std::span<const Markup> marks, const Destination& destination)
{
    return attempt([&] {
        Prepared prepared;
        // Rendered even without marks, so a PNG is always a fresh encoding of the pixels.
        prepared.picture = ImagePipeline::render(image, marks);
        // The file case leaves `png` empty, as the bytes are already on disk. A throw in any case
        // drops the whole result and leaves just the error.
        switch (destination.kind) {
        case Destination::Kind::file:
            writeFileAtomically(destination.path, ImagePipeline::png(prepared.picture));
            break;
        case Destination::Kind::clipboard:
            prepared.png = ImagePipeline::png(prepared.picture);
            break;
        case Destination::Kind::pin:
            break;
        }
        return prepared;
    });
}

Prepared prepare(const CaptureRecord& record, const std::optional<QImage>& image,
                 const std::optional<QByteArray>& gif, bool asPin)
{
    if (!image)
        return failed(ImageError::description(ImageError::Kind::read));
    // A GIF record that is pinned skips this branch and goes the way of a still, marks included.
    if (!asPin && record.mode == CaptureMode::gif) {
        if (!gif)
            return failed(RecordingError::description(RecordingError::Code::missingGIF));
        // The poster is the picture as recorded: marks belong to stills only.
        return Prepared{std::nullopt, *image, {}, gif};
    }
    return prepare(*image, record.marks, Destination::copyOrPin(asPin));
}

std::optional<QString> deliver(const Prepared& prepared, Destination::Kind destination,
                               Pasteboard* pasteboard, const std::function<void(const QImage&)>& pin)
{
    // Tested before any destination is touched, so a failed preparation leaves the clipboard as it
    // was.
    if (prepared.error)
        return prepared.error;
    try {
        switch (destination) {
        case Destination::Kind::file:
            break;
        case Destination::Kind::pin:
            if (pin)
                pin(prepared.picture);
            break;
        case Destination::Kind::clipboard:
            // Thrown rather than returned, so the handler below words it like any other
            // PasteboardError.
            if (!pasteboard)
                throw PasteboardError();
            if (prepared.gif)
                PasteboardWriter::gif(*pasteboard, *prepared.gif, prepared.picture);
            else
                PasteboardWriter::png(*pasteboard, prepared.png);
            break;
        }
    } catch (...) {
        return describe(std::current_exception());
    }
    return std::nullopt;
}

void run(QThreadPool& pool, QObject* context, std::function<Prepared()> prepare,
         Destination::Kind destination, std::shared_ptr<Pasteboard> pasteboard,
         std::function<void(const QImage&)> pin, Finish finish)
{
    // The overload above catches for itself, but other work may throw directly, as saveGIF()'s
    // file write can; attempt() covers that. The second lambda owns a share of the pasteboard,
    // which keeps the raw pointer valid during deliver().
    poolwork::runAndApply(
        pool, [prepare = std::move(prepare)] { return attempt(prepare); }, context,
        [destination, pasteboard = std::move(pasteboard), pin = std::move(pin), finish = std::move(finish)](
            const Prepared& prepared) { finish(deliver(prepared, destination, pasteboard.get(), pin)); });
}

void run(QThreadPool& pool, QObject* context, const CaptureRecord& record, std::function<Source()> read,
         bool asPin, std::shared_ptr<Pasteboard> pasteboard, std::function<void(const QImage&)> pin,
         Finish finish)
{
    // The record is captured by value because the work can outlive the caller's reference.
    run(
        pool, context,
        [record, read = std::move(read), asPin] {
            const Source source = read();
            return prepare(record, source.image, source.gif, asPin);
        },
        Destination::copyOrPin(asPin).kind, std::move(pasteboard), std::move(pin), std::move(finish));
}

void saveGIF(QThreadPool& pool, QObject* context, const QString& path, QByteArray data, Finish finish)
{
    // A default Prepared has no error and the file case of deliver() does nothing, so `finish`
    // gets none and the null pasteboard is not looked at.
    run(
        pool, context,
        [path, data = std::move(data)] {
            writeFileAtomically(path, data);
            return Prepared{};
        },
        Destination::Kind::file, nullptr, {}, std::move(finish));
}

} // namespace kelvaro::CaptureRecordOutput
