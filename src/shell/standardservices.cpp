#include "shell/standardservices.h"

#include "documents/textrecognizer.h"
#include "platform/freedesktoptrash.h"
#include "platform/ocrpaddle.h"
#include "platform/ocrtesseract.h"

namespace kelvaro {

CaptureLibrary::Services standardLibraryServices()
{
    CaptureLibrary::Services services;
    services.trash = std::make_shared<FreedesktopTrash>();
    // One recognizer for the whole library: one engine, one request at a time.
    // The recognizer makes its engine on its own thread. PP-OCR reads when its models are
    // installed (a damaged model then fails the recognition); Tesseract, whose parallel loops
    // stay on that thread, reads otherwise.
    auto recognizer = std::make_shared<TextRecognizer>([] {
        if (findOcrModelsFolder())
            return PaddleEngine::systemFactory()();
        limitOcrThreads();
        return TesseractEngine::systemFactory()();
    });
    services.recognizer = [recognizer](const QImage& image) {
        return recognizer->recognize(image).then([](const RecognitionResult& result) { return result.text; });
    };
    return services;
}

} // namespace kelvaro
