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
    auto recognizer = std::make_shared<TextRecognizer>(TesseractEngine::systemFactory());
    services.recognizer = [recognizer](const QImage& image) {
        return recognizer->recognize(image).then([](const RecognitionResult& result) { return result.text; });
    };
    return services;
}

} // namespace kelvaro
