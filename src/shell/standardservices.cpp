#include "shell/standardservices.h"

#include "documents/textrecognizer.h"
#include "platform/freedesktoptrash.h"
#include "platform/ocrtesseract.h"

namespace kelvaro {

CaptureLibrary::Services standardLibraryServices()
{
    CaptureLibrary::Services services;
    services.trash = std::make_shared<FreedesktopTrash>();
    // One recognizer for the whole library: one engine, one request at a time.
    // The recognizer makes its engine on its own thread; Tesseract's parallel loops stay there.
    auto recognizer = std::make_shared<TextRecognizer>([] {
        limitOcrThreads();
        return TesseractEngine::systemFactory()();
    });
    services.recognizer = [recognizer](const QImage& image) {
        return recognizer->recognize(image).then([](const RecognitionResult& result) { return result.text; });
    };
    return services;
}

} // namespace kelvaro
