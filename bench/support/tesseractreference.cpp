/*
 * Wraps one Tesseract instance as an OcrEngine. The constructor loads the languages and then sets
 * the options; each recognition hands over an image, takes the text and clears the instance for
 * the next one, so calls share state and must not overlap.
 */
#include "tesseractreference.h"

#include <tesseract/baseapi.h>

namespace kelvaro::bench {

namespace {

class TesseractReference : public OcrEngine {
public:
    TesseractReference()
    {
        // No folder: the one the tool finds ($TESSDATA_PREFIX, else the system's).
        if (api_.Init(nullptr, "chi_sim+eng", tesseract::OEM_DEFAULT) != 0)
            throw OcrError(QStringLiteral("Tesseract could not load chi_sim+eng"));
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        api_.SetVariable("debug_file", "/dev/null");
    }
    ~TesseractReference() override { api_.End(); }

    std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool&) override
    {
        // Three bytes per pixel, matching the 3 passed below. Qt pads rows to four bytes, so the
        // real stride is passed too.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        api_.SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, int(rgb.bytesPerLine()));
        // The picture carries no resolution of its own: a screen's.
        api_.SetSourceResolution(96);
        // The caller owns this new[] array.
        const std::unique_ptr<char[]> text(api_.GetUTF8Text());
        api_.Clear();
        if (!text)
            throw OcrError(QStringLiteral("Tesseract could not recognise the image"));
        std::vector<QString> lines;
        for (const QString& line : QString::fromUtf8(text.get()).split(u'\n')) {
            if (!line.trimmed().isEmpty())
                lines.push_back(line.trimmed());
        }
        return lines;
    }

private:
    tesseract::TessBaseAPI api_;
};

} // namespace

std::unique_ptr<OcrEngine> tesseractReference()
{
    return std::make_unique<TesseractReference>();
}

} // namespace kelvaro::bench
