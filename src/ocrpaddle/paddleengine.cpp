#include "ocrpaddle/paddleengine.h"
#include "ocrpaddle/layout.h"

#include "ocrpaddle/models.h"
#include "ocrpaddle/pipeline.h"
#include "ocrpaddle/pixels.h"
#include "platform/fsutil.h"

#include <QFileInfo>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <utility>

namespace kelvaro::ocr {

namespace {

// The detector sees the picture at most this large (larger was slower and read no better on a
// 1280×720 window), but never smaller than three quarters: at half size, lines of 15-pixel text
// ran together (a CER of 18%).
constexpr int kDetectionSide = 960;
constexpr double kMinDetectionScale = 0.75;
// A region drawn tight around text gets margins where ink comes close to its edges, when the
// detector sees it whole. Windows and screens do not: their edges hold frames and panels, the
// margins would change the scale the detector sees them at, and they would cost time.
constexpr int kMargin = 16;

int roundUp32(double side)
{
    return std::max(32, int(std::lround(side / 32.0)) * 32);
}

} // namespace

// The networks of a loaded engine.
struct PaddleEngine::Networks : Models {
    explicit Networks(Models models) : Models(std::move(models)) {}
};

std::optional<QString> findOcrModelsFolder()
{
    QStringList candidates;
    if (const QString env = qEnvironmentVariable("KELVARO_OCR_MODELS"); !env.isEmpty())
        candidates << env;
    candidates << fsutil::xdgDataHome() + QStringLiteral("/Kelvaro/models");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        candidates << dir + QStringLiteral("/Kelvaro/models");
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return std::nullopt;
}

PaddleEngine::PaddleEngine(const PaddleSettings& settings) : settings_(settings)
{
    settings_.workers = std::max(1, settings_.workers);
    load();
}

PaddleEngine::~PaddleEngine() = default;

void PaddleEngine::load()
{
    networks_ = std::make_unique<Networks>(loadModels(settings_.modelsFolder, settings_.workers));
}

void PaddleEngine::rest()
{
    networks_.reset();
    malloc_trim(0);
}

std::vector<QString> PaddleEngine::recognizeLines(const QImage& image, const std::atomic_bool& cancelled)
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return {};
    if (!networks_)
        load();
    QImage storage;
    cv::Mat bgr = bgrPixels(image, storage);
    if (std::max(image.width(), image.height()) <= kDetectionSide)
        bgr = withMarginsAtInkedEdges(bgr, kMargin);
    const double factor =
        std::clamp(double(kDetectionSide) / std::max(bgr.cols, bgr.rows), kMinDetectionScale, 1.0);
    const cv::Size detectionSize(roundUp32(bgr.cols * factor), roundUp32(bgr.rows * factor));
    std::vector<TextBox> found;
    try {
        found = Pipeline(bgr, detectionSize, *networks_, cancelled).run();
    } catch (const cv::Exception& e) {
        throw OcrError(QStringLiteral("text recognition failed: %1").arg(QString::fromStdString(e.msg)));
    }
    if (cancelled)
        return {};
    return readingOrder(std::move(found));
}

OcrEngineFactory PaddleEngine::systemFactory()
{
    return []() -> std::unique_ptr<OcrEngine> {
        const std::optional<QString> folder = findOcrModelsFolder();
        if (!folder)
            throw OcrError(QStringLiteral("no text-recognition models are installed (scripts/install-deps)"));
        // The recognition that asked logs the failure, once.
        return std::make_unique<PaddleEngine>(PaddleSettings{*folder});
    };
}

} // namespace kelvaro::ocr
