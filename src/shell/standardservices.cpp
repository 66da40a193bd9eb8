#include "shell/standardservices.h"

#include "documents/textrecognizer.h"
#include "ocrpaddle/paddleengine.h"
#include "platform/freedesktoptrash.h"

namespace kelvaro {

CaptureLibrary::Services standardLibraryServices()
{
    CaptureLibrary::Services services;
    services.trash = std::make_shared<FreedesktopTrash>();
    // One recognizer for the whole library: one engine, one request at a time, made on the
    // recognizer's own thread.
    auto recognizer = std::make_shared<TextRecognizer>(ocr::PaddleEngine::systemFactory());
    services.recognizer = [recognizer](const QImage& image) {
        return recognizer->recognize(image).then([](const RecognitionResult& result) {
            // The record shows the failed state; why it failed is for the log.
            if (!result.succeeded())
                qWarning("text recognition failed: %s", qPrintable(result.error));
            return result.text;
        });
    };
    return services;
}

} // namespace kelvaro
