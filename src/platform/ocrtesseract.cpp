#include "platform/ocrtesseract.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kelvaro {

namespace {

// Text lines lower than this (in pixels, as layout analysis measures them) are enlarged to it
// before recognition: 14 px interface text measures about 15 and loses whole characters at
// that size. Larger targets read no better and cost time (bench/ocr_recognition).
constexpr int kTargetLineHeight = 21;
constexpr double kMaxUpscale = 3.0;
// The resolution Tesseract is told. At the true 96 ppi it takes large Chinese characters for
// pictures or rules and drops them. Layout analysis looks for ruled lines with filters sized
// in fractions of an inch, so a higher figure costs time: at 300 ppi that search was over a
// third of the layout work, and the text read no better than at 150 (bench/ocr_recognition).
constexpr int kAssumedPpi = 150;
// Images less than this many median text lines high are read as one block of text.
constexpr int kFewLines = 4;
// Tesseract keeps coordinates in 16 bits and fails on larger images.
constexpr int kMaxSide = 32000;
// Long screenshots are read in bands of at most this height, cut along blank rows where the
// page has one near the limit, so that enlarging stays within bounds.
constexpr int kBandHeight = 12000;
constexpr int kBlankRowSearch = 3000;
// An enlarged image stays below this many pixels (bytes, in grayscale).
constexpr std::int64_t kMaxScaledPixels = 60'000'000;

bool hasLanguageData(const QString& folder)
{
    return !QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files).isEmpty();
}

// Opaque 8-bit grayscale: what the LSTM models see anyway, a quarter of the data to copy.
QImage toGrayscale(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    // Transparent pixels would turn black; lay the image on white as a viewer shows it.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

void setImage(tesseract::TessBaseAPI& api, const QImage& image, int ppi)
{
    const int bytesPerPixel = image.depth() / 8;
    api.SetImage(image.constBits(), image.width(), image.height(), bytesPerPixel, int(image.bytesPerLine()));
    api.SetSourceResolution(ppi);
}

// Dark themes, dark sidebars and title bars: the models read dark text on light ground, and
// layout analysis takes a dark area for a picture and drops the text in it. Tesseract can
// retry single lines inverted, but only lines it has found, after a poor first reading. So
// every dark area of the image is inverted first: blocks whose mean is dark, where they join
// into an area of several blocks (one stroke of a large glyph can darken a single block).
// Light antialiased text on dark ground comes out bolder than dark text on light once
// inverted, enough to be taken for a picture again; lightening the middle tones (the glyphs'
// edges) brings the strokes back to their weight.
void makeTextDark(QImage& gray)
{
    constexpr int kBlock = 32;
    constexpr std::size_t kMinDarkBlocks = 4;
    constexpr double kEdgeGamma = 0.35;
    const int columns = (gray.width() + kBlock - 1) / kBlock, rows = (gray.height() + kBlock - 1) / kBlock;
    const auto blockRect = [&](int index) {
        return QRect((index % columns) * kBlock, (index / columns) * kBlock, kBlock, kBlock) & gray.rect();
    };

    std::vector<char> dark(std::size_t(columns) * std::size_t(rows));
    for (int index = 0; index < columns * rows; ++index) {
        const QRect r = blockRect(index);
        std::int64_t sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uchar* line = gray.constScanLine(y);
            for (int x = r.left(); x <= r.right(); ++x)
                sum += line[x];
        }
        dark[std::size_t(index)] = sum < std::int64_t(128) * r.width() * r.height();
    }

    uchar inverted[256];
    for (int v = 0; v < 256; ++v)
        inverted[v] = uchar(std::lround(255.0 * std::pow((255 - v) / 255.0, kEdgeGamma)));
    std::vector<char> seen(dark.size());
    std::vector<int> area, pending;
    for (int start = 0; start < columns * rows; ++start) {
        if (!dark[std::size_t(start)] || seen[std::size_t(start)])
            continue;
        area.clear();
        pending = {start};
        seen[std::size_t(start)] = 1;
        while (!pending.empty()) {
            const int index = pending.back();
            pending.pop_back();
            area.push_back(index);
            const int column = index % columns, row = index / columns;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                const int c = column + dx, r = row + dy;
                const int next = r * columns + c;
                if (c >= 0 && c < columns && r >= 0 && r < rows && dark[std::size_t(next)] &&
                    !seen[std::size_t(next)]) {
                    seen[std::size_t(next)] = 1;
                    pending.push_back(next);
                }
            }
        }
        if (area.size() < kMinDarkBlocks)
            continue;
        for (const int index : area) {
            const QRect r = blockRect(index);
            for (int y = r.top(); y <= r.bottom(); ++y) {
                uchar* line = gray.scanLine(y);
                for (int x = r.left(); x <= r.right(); ++x)
                    line[x] = inverted[line[x]];
            }
        }
    }
}

// Kept word gaps come out as runs of spaces as wide as the gap. Texts far apart on one row
// (a sidebar label beside a paragraph, a form's label and value) are separate lines; a
// narrower run is one space.
void appendSplitLine(std::vector<QString>& lines, const QString& line)
{
    static const QRegularExpression wideGap(QStringLiteral(" {4,}"));
    static const QRegularExpression narrowGap(QStringLiteral(" {2,}"));
    for (const QString& part : line.split(wideGap, Qt::SkipEmptyParts)) {
        QString text = part.trimmed();
        text.replace(narrowGap, QStringLiteral(" "));
        if (!text.isEmpty())
            lines.push_back(text);
    }
}

bool isBlankRow(const QImage& gray, int y)
{
    const uchar* line = gray.constScanLine(y);
    const auto [low, high] = std::minmax_element(line, line + gray.width());
    return *high - *low <= 16;
}

// Views into `gray` (sharing its pixels) that cover it from top to bottom.
std::vector<QImage> horizontalBands(const QImage& gray)
{
    std::vector<QImage> bands;
    int top = 0;
    while (top < gray.height()) {
        int bottom = gray.height();
        if (bottom - top > kBandHeight) {
            bottom = top + kBandHeight;
            for (int y = bottom; y > bottom - kBlankRowSearch; --y) {
                if (isBlankRow(gray, y)) {
                    bottom = y;
                    break;
                }
            }
        }
        bands.emplace_back(gray.constScanLine(top), gray.width(), bottom - top, gray.bytesPerLine(),
                           QImage::Format_Grayscale8);
        top = bottom;
    }
    return bands;
}

// The median height of the text lines that layout analysis finds, or 0 when it finds none.
int medianLineHeight(tesseract::TessBaseAPI& api)
{
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it)
        return 0;
    std::vector<int> heights;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            heights.push_back(bottom - top);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (heights.empty())
        return 0;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

bool cancelRequested(void* flag, int)
{
    return static_cast<const std::atomic_bool*>(flag)->load(std::memory_order_relaxed);
}

} // namespace

std::optional<QString> findTessdataFolder()
{
    QStringList candidates;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        candidates << prefix << QDir(prefix).filePath(QStringLiteral("tessdata"));
    candidates << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata")
               << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata") << QStringLiteral("/usr/share/tessdata")
               << QStringLiteral("/usr/local/share/tessdata");
    for (const QString& folder : candidates) {
        if (QFileInfo(folder).isDir() && hasLanguageData(folder))
            return QDir::cleanPath(folder);
    }
    return std::nullopt;
}

QStringList preferredOcrLanguages(const QString& tessdataFolder)
{
    const auto installed = [&](const char* code) {
        return QFileInfo(QDir(tessdataFolder).filePath(QString::fromLatin1(code) + QStringLiteral(".traineddata")))
            .isFile();
    };
    QStringList languages;
    // Tesseract reads each line with the first language and tries the others on a poor
    // reading. Traditional Chinese beside Simplified turns simplified text into traditional
    // forms (下載, 設置) and doubles the time, so it stands in only when Simplified is missing.
    if (installed("chi_sim"))
        languages << QStringLiteral("chi_sim");
    else if (installed("chi_tra"))
        languages << QStringLiteral("chi_tra");
    if (installed("eng"))
        languages << QStringLiteral("eng");
    return languages;
}

void limitOcrThreads()
{
    // libgomp reads OMP_THREAD_LIMIT when it is loaded, which is before main() when Tesseract
    // is linked in; the variable still serves any later loader and child process.
    qputenv("OMP_THREAD_LIMIT", "1");
    // Zero active levels makes every parallel region of this thread run on this thread alone.
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
        set(0);
}

TesseractEngine::TesseractEngine(const TesseractSettings& settings)
    : api_(std::make_unique<tesseract::TessBaseAPI>()), tuned_(settings.tuned)
{
    const QByteArray folder = settings.tessdataFolder.toUtf8();
    const QByteArray languages = settings.languages.join(u'+').toUtf8();
    const auto mode = tuned_ ? tesseract::OEM_LSTM_ONLY : tesseract::OEM_DEFAULT;
    // Variables given to Init reach every language loaded; SetVariable reaches only the first.
    std::vector<std::string> names, values;
    if (tuned_) {
        // Tesseract reads a poorly recognised line a second time inverted, in case it is light
        // text on dark. makeTextDark has already turned such areas round: the second reading
        // changed no result and ran the model again on about one line in five.
        names.emplace_back("tessedit_do_invert");
        values.emplace_back("0");
    }
    if (api_->Init(folder.constData(), languages.isEmpty() ? nullptr : languages.constData(), mode, nullptr,
                   0, &names, &values, false) != 0)
        throw OcrError(QStringLiteral("Tesseract could not load \"%1\" from %2")
                           .arg(QString::fromUtf8(languages), settings.tessdataFolder));
    // Tesseract reports its warnings on stderr; they mean nothing to the user of this program.
    api_->SetVariable("debug_file", "/dev/null");
    // Automatic layout: screenshots hold columns, sidebars and scattered labels. Sparse-text
    // mode splits lines apart; single-block mode reads neighbouring columns row by row, which
    // only suits captures a few lines high (recognizeGray).
    api_->SetPageSegMode(tesseract::PSM_AUTO);
    if (tuned_) {
        // Without it every Chinese character comes out as a word of its own, spaced apart.
        api_->SetVariable("preserve_interword_spaces", "1");
    }
}

TesseractEngine::~TesseractEngine()
{
    api_->End();
}

std::vector<QString> TesseractEngine::recognizeLines(const QImage& source, const std::atomic_bool& cancelled)
{
    if (source.isNull())
        throw OcrError(QStringLiteral("no image"));
    if (!tuned_) {
        const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
        setImage(*api_, rgb, 96);
        return recognizeSetImage(cancelled);
    }

    QImage gray = toGrayscale(source);
    if (gray.width() > kMaxSide)
        gray = gray.scaledToWidth(kMaxSide, Qt::SmoothTransformation);
    makeTextDark(gray);
    std::vector<QString> lines;
    for (const QImage& band : horizontalBands(gray)) {
        const std::vector<QString> found = recognizeGray(band, cancelled);
        lines.insert(lines.end(), found.begin(), found.end());
        if (cancelled)
            break;
    }
    return lines;
}

std::vector<QString> TesseractEngine::recognizeGray(QImage image, const std::atomic_bool& cancelled)
{
    api_->SetPageSegMode(tesseract::PSM_AUTO);
    setImage(*api_, image, kAssumedPpi);
    const int lineHeight = medianLineHeight(*api_);
    bool analysed = true;
    double scale = 1;
    if (lineHeight > 0 && lineHeight < kTargetLineHeight) {
        const double area = double(image.width()) * image.height();
        scale = std::min({kMaxUpscale, double(kTargetLineHeight) / lineHeight,
                          std::sqrt(double(kMaxScaledPixels) / area),
                          double(kMaxSide) / std::max(image.width(), image.height())});
        if (scale > 1.05) {
            image = image.scaled(int(image.width() * scale), int(image.height() * scale), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
            analysed = false;
        }
    }
    // Automatic layout drops short texts that stand alone, which is all a capture of a button
    // or a label holds: room for a few lines at most is read as one block.
    if (lineHeight == 0 || image.height() < kFewLines * lineHeight * scale) {
        api_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        analysed = false;
    }
    // Otherwise recognition reuses the layout analysis just made.
    if (!analysed)
        setImage(*api_, image, kAssumedPpi);
    return recognizeSetImage(cancelled);
}

std::vector<QString> TesseractEngine::recognizeSetImage(const std::atomic_bool& cancelled)
{
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelRequested;
    monitor.cancel_this = const_cast<std::atomic_bool*>(&cancelled);
    const bool recognised = api_->Recognize(&monitor) == 0;
    std::vector<QString> lines;
    if (recognised) {
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE))
                    continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text)
                    appendSplitLine(lines, QString::fromUtf8(text.get()));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api_->Clear();
    if (!recognised && !cancelled)
        throw OcrError(QStringLiteral("Tesseract could not recognise the image"));
    return lines;
}

OcrEngineFactory TesseractEngine::systemFactory()
{
    return []() -> std::unique_ptr<OcrEngine> {
        const std::optional<QString> folder = findTessdataFolder();
        if (!folder)
            throw OcrError(QStringLiteral("no Tesseract language data is installed"));
        return std::make_unique<TesseractEngine>(TesseractSettings{*folder, preferredOcrLanguages(*folder), true});
    };
}

} // namespace kelvaro
