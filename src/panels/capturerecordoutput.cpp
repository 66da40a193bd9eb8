#include "panels/capturerecordoutput.h"

#include "documents/imageerror.h"
#include "documents/imagepipeline.h"
#include "documents/pasteboardwriter.h"
#include "documents/poolwork.h"
#include "documents/recordingerror.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace kelvaro {

namespace {

QThreadPool& outputPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setObjectName(QStringLiteral("kelvaro.output"));
        return p;
    }();
    return *pool;
}

struct Encoded {
    QByteArray png;
    std::optional<QString> error;
};

template <typename T> QFuture<T> ready(T value)
{
    return QtFuture::makeReadyFuture(std::move(value));
}

} // namespace

namespace CaptureRecordOutput {

QFuture<std::optional<QString>> copy(const CaptureRecord& record, const QImage& image,
                                     const std::optional<QByteArray>& gif,
                                     std::shared_ptr<Pasteboard> pasteboard)
{
    if (record.mode == CaptureMode::gif) {
        if (!gif)
            return ready<std::optional<QString>>(
                RecordingError::description(RecordingError::Code::missingGIF));
        try {
            // The poster is the picture as recorded: marks belong to stills only.
            PasteboardWriter::gif(*pasteboard, *gif, image);
        } catch (const ImageError& e) {
            return ready<std::optional<QString>>(e.description());
        } catch (const PasteboardError& e) {
            return ready<std::optional<QString>>(e.description());
        }
        return ready<std::optional<QString>>(std::nullopt);
    }
    auto encode = [image, marks = record.marks]() -> Encoded {
        try {
            // Rendered even without marks, so the PNG is always a fresh encoding of the pixels.
            return Encoded{ImagePipeline::png(ImagePipeline::render(image, marks)), std::nullopt};
        } catch (const ImageError& e) {
            return Encoded{{}, e.description()};
        } catch (...) {
            return Encoded{{}, ImageError::description(ImageError::Kind::render)};
        }
    };
    // The clipboard is the GUI thread's: written there, after copy() has returned.
    return poolwork::runAndApply(outputPool(), std::move(encode), QCoreApplication::instance(),
                                 [pasteboard](Encoded result) -> std::optional<QString> {
                                     if (result.error)
                                         return result.error;
                                     try {
                                         PasteboardWriter::png(*pasteboard, result.png);
                                     } catch (const PasteboardError& e) {
                                         return e.description();
                                     }
                                     return std::nullopt;
                                 });
}

QFuture<OutputImage> pinImage(const QImage& image, std::vector<Markup> marks)
{
    return poolwork::run(outputPool(), [image, marks = std::move(marks)]() -> OutputImage {
        try {
            return OutputImage{ImagePipeline::render(image, marks), std::nullopt};
        } catch (const ImageError& e) {
            return OutputImage{{}, e.description()};
        } catch (...) {
            return OutputImage{{}, ImageError::description(ImageError::Kind::render)};
        }
    });
}

} // namespace CaptureRecordOutput

} // namespace kelvaro
