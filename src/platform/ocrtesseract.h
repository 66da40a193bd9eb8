#pragma once

#include "platform/ocrengine.h"

#include <QStringList>

#include <optional>

namespace tesseract {
class TessBaseAPI;
}

namespace kelvaro {

// The folder holding Tesseract's language data: $TESSDATA_PREFIX when it names one, else the
// first of the usual system locations that holds any language. None when nothing is installed.
std::optional<QString> findTessdataFolder();

// The Tesseract languages to load from `tessdataFolder`: Simplified Chinese (else Traditional
// Chinese) and English, those that are installed, in that order of preference.
QStringList preferredOcrLanguages(const QString& tessdataFolder);

struct TesseractSettings {
    QString tessdataFolder;
    // Tesseract codes, the first one preferred; empty leaves Tesseract's own default.
    QStringList languages;
    // Off runs Tesseract the way its command-line tool does (the image as given, automatic
    // page segmentation, default engine mode): the reference the tuned setup is measured by.
    bool tuned = true;
};

// Tesseract with one TessBaseAPI, initialised once and reused for every image.
class TesseractEngine : public OcrEngine {
public:
    // Throws OcrError when Tesseract cannot load the languages.
    explicit TesseractEngine(const TesseractSettings& settings);
    ~TesseractEngine() override;

    std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool& cancelled) override;

    // An engine on the installed languages; throws OcrError when no language data is found.
    static OcrEngineFactory systemFactory();

private:
    // One band of a prepared grayscale image, enlarged when its text is small.
    std::vector<QString> recognizeGray(QImage image, const std::atomic_bool& cancelled);
    // Recognises the image last given to the API (which must outlive the call) and clears it.
    std::vector<QString> recognizeSetImage(const std::atomic_bool& cancelled);

    std::unique_ptr<tesseract::TessBaseAPI> api_;
    bool tuned_ = true;
};

// Keeps Tesseract's OpenMP loops on the calling thread. Its worker threads would otherwise
// compete with the interface for the processors and, on small images, make it slower.
void limitOcrThreads();

} // namespace kelvaro
