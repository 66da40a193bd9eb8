#pragma once

#include "platform/processsetup.h"

#include "platform/ocrengine.h"
#include "platform/processsetup.h"

#include <QRect>
#include <QStringList>

#include <functional>
#include <optional>

namespace tesseract {
class TessBaseAPI;
}

namespace kelvaro {

namespace ocrdetail {
struct FoundLine;
struct Piece;
} // namespace ocrdetail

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
    // How many horizontal bands of one image may be read at once, each by a TessBaseAPI of
    // its own on a thread started for the image. One reads everything on the calling thread.
    int readers = 1;
};

// The readers an engine of the program uses: a few, leaving processors to the interface.
int defaultOcrReaders();

// Tesseract with one TessBaseAPI per reader. The first is initialised when the engine is made,
// the others when an image is first cut into bands; all are unloaded when the engine rests and
// loaded again by the next recognition. One image is read by one call; only its bands are
// spread over the readers.
class TesseractEngine : public OcrEngine {
public:
    // Throws OcrError when Tesseract cannot load the languages.
    explicit TesseractEngine(const TesseractSettings& settings);
    ~TesseractEngine() override;

    std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool& cancelled) override;
    // Unloads every reader and gives the freed memory back to the system.
    void rest() override;

    // An engine on the installed languages; throws OcrError when no language data is found.
    static OcrEngineFactory systemFactory();

private:
    // The reader of the calling thread, loaded again after a rest.
    tesseract::TessBaseAPI& firstReader();
    // Reads a line of `image` again in Chinese alone, with the Chinese reader of `reader`;
    // none when Chinese and English are not both loaded.
    std::function<QString(const QRect&)> chineseRereader(std::size_t reader, const QImage& image);
    // Lays out a prepared panel with the first reader, enlarges `image` when its text is small,
    // and adds the parts to read to `pieces`. Gives the panel's text lines in reading order.
    std::vector<QRect> planPanel(QImage& image, std::size_t panel, std::vector<ocrdetail::Piece>& pieces);
    // Reads the pieces, shared among the readers; the lines found in each piece.
    std::vector<std::vector<ocrdetail::FoundLine>> readPieces(const std::vector<ocrdetail::Piece>& pieces,
                                                              const std::atomic_bool& cancelled);

    // Runs `work` with the index of each of up to `tasks` readers at once, each on a thread of
    // its own (the first reader on the calling thread), loading the readers first when asked.
    void onReaders(std::size_t tasks, bool loadReaders, const std::function<void(std::size_t)>& work);

    TesseractSettings settings_;
    // The languages each reader reads a page in, and those its Chinese reader rereads lines in.
    QStringList languages_, chineseLanguages_;
    // The first reader serves the calling thread; each of the others is made and used by one
    // helper thread at a time. Each is null while it rests.
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> apis_, chineseApis_;
};

} // namespace kelvaro
