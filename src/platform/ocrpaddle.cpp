#include "platform/ocrpaddle.h"

#include "platform/ocrlayers.h"

#include "platform/fsutil.h"
#include "platform/ocrtext.h"
#include "platform/parallel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <tuple>

namespace kelvaro {

namespace {

// The networks' fixed sizes: the recognizer reads lines 48 pixels high and tells 6625
// classes apart (the CTC blank, the 6623 characters of keys.txt, a space).
constexpr int kLineHeight = 48;
constexpr int kKeyLines = 6623;
constexpr int kClasses = kKeyLines + 2;
// The detector sees the picture at most this large (larger was slower and read no better on a
// 1280×720 window), but never smaller than three quarters: at half size, lines of 15-pixel text
// ran together (a CER of 18%).
constexpr int kDetectionSide = 960;
constexpr double kMinDetectionScale = 0.75;
// DB post-processing: a pixel is text above 0.3, a box is kept when its mean is 0.6, and the
// shrunk text region is grown back by 1.5 times its area over its perimeter.
constexpr float kPixelThreshold = 0.3f, kBoxThreshold = 0.6f;
// The probability map is kept in 255ths (a quarter of the memory of floats: 14 MB less for a
// 3840×2160 screen).
constexpr double kMapScale = 255;
constexpr double kUnclipRatio = 1.5;
constexpr int kMaxCandidates = 1000;
// A line read with less confidence is noise (an icon, a rule, a textured background).
constexpr double kMinConfidence = 0.5;
// Lines are read side by side in strips, a blank gap between them: short lines padded to a
// width of their own were mostly padding. Strips are at most kStripWidth wide (a network's
// buffers grow with its input) and at least PaddleOCR's least width for a line. A line wider
// than a strip is read alone at one of a few widths; a longer one is squeezed into the widest.
constexpr int kStripWidth = 1120;
constexpr int kMinStripWidth = 320;
constexpr int kStripGap = 32;
constexpr int kWidthBuckets[] = {1280, 1600, 1920, 2560, 3200};
// The recognizer gives one step for every 8 columns of its input.
constexpr int kStepWidth = 8;
// Detection tiles overlap by this much on each side (pixels of the scaled picture, a multiple
// of 32), enough for the network to see a line cut by a tile's edge whole.
constexpr int kTileMargin = 64;
// A detection network's buffers take about 235 MB for each million pixels of its input, and
// tiles overlap. One network detects: its layers share the thread pool with the readers', so a
// second one made a 1280×720 window only about 10 ms faster and held 70 MB more. Tiles are kept
// below this many pixels. A picture wider than kMaxTileWidth is cut into columns as well; its own
// memory (it, its scaled copy, the map) leaves less for the network, so its columns are at
// most kMaxColumnWidth wide and its tiles within the smaller bound: a 3840×2160 screen peaked
// at 271–273 MB in 704×320 tiles, 285–298 MB in larger ones, 0.1–0.15 s sooner.
constexpr int kLayerThreads = 4;
constexpr long kMaxTileArea = 340'000, kMaxWideTileArea = 240'000;
constexpr int kMaxTileWidth = 1024, kMaxColumnWidth = 576;
// The boxes fit the text tightly, and the recognizer drops spaces and misreads letters at the
// edges of a tight crop: each line gets a margin of the picture around it, in box heights.
constexpr double kMarginY = 0.15, kMarginX = 0.25;

QString modelPath(const QString& folder, const char* name)
{
    return QDir(folder).filePath(QLatin1String(name));
}

QByteArray readModelFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OcrError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        throw OcrError(QStringLiteral("%1 is empty").arg(path));
    return bytes;
}

cv::dnn::Net readNetwork(const QByteArray& bytes, const QString& path)
{
    try {
        ocrlayers::registerLayers();
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.constData(), std::size_t(bytes.size()));
        if (net.empty())
            throw OcrError(QStringLiteral("%1 holds no network").arg(path));
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const cv::Exception& e) {
        throw OcrError(QStringLiteral("%1 is damaged: %2").arg(path, QString::fromStdString(e.msg)));
    }
}

// Whether every pixel of a 32-bit picture with alpha is opaque.
bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (!std::all_of(line, line + image.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; }))
            return false;
    }
    return true;
}

// A picture as 8-bit BGR pixels, which the networks were trained on, or as BGRA: the pixels of
// an opaque 32-bit picture (a screenshot) are used where they are, without a copy (25 MB for a
// 3840×2160 screen); any other picture is converted into `storage`, which the Mat shares.
cv::Mat bgrPixels(const QImage& image, QImage& storage)
{
    const bool bgra =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian &&
        (image.format() == QImage::Format_RGB32 || ((image.format() == QImage::Format_ARGB32 ||
                                                     image.format() == QImage::Format_ARGB32_Premultiplied) &&
                                                    isOpaque(image)));
    if (bgra)
        return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       std::size_t(image.bytesPerLine()));
    storage = image.convertToFormat(QImage::Format_BGR888);
    return cv::Mat(storage.height(), storage.width(), CV_8UC3, storage.bits(),
                   std::size_t(storage.bytesPerLine()));
}

// `pixels` (BGR or BGRA) as BGR, shared when it is BGR.
cv::Mat asBgr(const cv::Mat& pixels)
{
    if (pixels.channels() == 3)
        return pixels;
    cv::Mat bgr;
    cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Writes `bgr` into the 1×3×H×W blob `blob` from column `left` on: each channel's value times
// `scale[c]` plus `shift[c]`.
void writePlanar(cv::Mat& blob, int left, const cv::Mat& bgr, const float scale[3], const float shift[3])
{
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < bgr.rows; ++y) {
            const auto* in = bgr.ptr<cv::Vec3b>(y);
            float* out = blob.ptr<float>(0, c, y) + left;
            for (int x = 0; x < bgr.cols; ++x)
                out[x] = float(in[x][c]) * scale[c] + shift[c];
        }
    }
}

int roundUp32(double side)
{
    return std::max(32, int(std::lround(side / 32.0)) * 32);
}

// Mean of `map` inside the quadrilateral `corners`.
double boxScore(const cv::Mat& map, const cv::Point2f corners[4])
{
    cv::Rect bounds = cv::boundingRect(std::vector<cv::Point2f>(corners, corners + 4));
    bounds &= cv::Rect(0, 0, map.cols, map.rows);
    if (bounds.empty())
        return 0;
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
    std::vector<cv::Point> polygon;
    for (int i = 0; i < 4; ++i)
        polygon.emplace_back(int(std::lround(corners[i].x)) - bounds.x,
                             int(std::lround(corners[i].y)) - bounds.y);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
    return cv::mean(map(bounds), mask)[0] / kMapScale;
}

// The text box of the contour `contour` of the detector's probability map `map`, in the
// coordinates of a picture `scaleX`, `scaleY` times as large; none when it is no text.
std::optional<QRect> textBox(const cv::Mat& map, const std::vector<cv::Point>& contour, double scaleX,
                             double scaleY, QSize imageSize)
{
    const cv::RotatedRect shrunk = cv::minAreaRect(contour);
    if (std::min(shrunk.size.width, shrunk.size.height) < 3)
        return std::nullopt;
    cv::Point2f corners[4];
    shrunk.points(corners);
    if (boxScore(map, corners) < kBoxThreshold)
        return std::nullopt;
    // Growing a rectangle by d on every side (as the offset polygon does) adds 2d to each side
    // length.
    const double width = shrunk.size.width, height = shrunk.size.height;
    const double distance = width * height * kUnclipRatio / (2 * (width + height));
    const cv::RotatedRect grown(
        shrunk.center, cv::Size2f(float(width + 2 * distance), float(height + 2 * distance)), shrunk.angle);
    if (std::min(grown.size.width, grown.size.height) < 5)
        return std::nullopt;
    grown.points(corners);
    // Every corner goes back to the picture's pixels; the line is the box around them.
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const cv::Point2f& corner : corners) {
        left = std::min(left, corner.x * scaleX);
        right = std::max(right, corner.x * scaleX);
        top = std::min(top, corner.y * scaleY);
        bottom = std::max(bottom, corner.y * scaleY);
    }
    const QRect box = QRect(QPoint(int(std::floor(left)), int(std::floor(top))),
                            QPoint(int(std::ceil(right)) - 1, int(std::ceil(bottom)) - 1)) &
                      QRect(QPoint(0, 0), imageSize);
    if (box.width() < 2 || box.height() < 2)
        return std::nullopt;
    return box;
}

struct Reading {
    QString text;
    double confidence = 0;
};

} // namespace

struct PaddleEngine::Networks {
    cv::dnn::Net detection;                // the first worker's
    std::vector<cv::dnn::Net> recognition; // one for each worker
    std::vector<QString> keys;             // by class, the blank's empty
    // Whether the recognizer gives logits (scripts/ocr-models.py drops its softmax) rather than
    // probabilities (as a folder prepared by an older version of the script has it).
    bool logits = true;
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
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // Failures reach the log as our own OcrError. OpenCV's layers share one pool of four
        // threads (TBB): a worker waiting for lines, or done with its last strip, then helps the
        // others' layers instead of idling. A 3840×2160 screen took 2.1–2.5 s where each network
        // on one thread took 2.9–3.0, a 1280×720 window 0.30–0.36 s instead of 0.39–0.46; a
        // pool of two, three, five, six or eight did no better.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(kLayerThreads);
    });
    auto networks = std::make_unique<Networks>();
    const QString detectionPath = modelPath(settings_.modelsFolder, "detection.onnx");
    const QString recognitionPath = modelPath(settings_.modelsFolder, "recognition.onnx");
    const QString keysPath = modelPath(settings_.modelsFolder, "keys.txt");
    const QByteArray keys = readModelFile(keysPath);
    networks->keys.reserve(kClasses);
    networks->keys.emplace_back();
    for (const QByteArray& line : keys.split('\n')) {
        if (!line.isEmpty())
            networks->keys.push_back(QString::fromUtf8(line));
    }
    if (networks->keys.size() != std::size_t(kKeyLines) + 1)
        throw OcrError(QStringLiteral("%1 holds %2 characters, not %3")
                           .arg(keysPath)
                           .arg(networks->keys.size() - 1)
                           .arg(kKeyLines));
    networks->keys.emplace_back(QStringLiteral(" "));

    const QByteArray detection = readModelFile(detectionPath);
    const QByteArray recognition = readModelFile(recognitionPath);
    networks->recognition.resize(std::size_t(settings_.workers));
    // Each worker imports its own networks at once; importing is most of the loading time.
    parallel::forEachIndex(networks->recognition.size(), unsigned(networks->recognition.size()),
                           [&](std::size_t i) {
                               if (i == 0)
                                   networks->detection = readNetwork(detection, detectionPath);
                               networks->recognition[i] = readNetwork(recognition, recognitionPath);
                           });
    // A network that imports may still fail on its first input or have other classes. The
    // inputs are tiny, so that no network holds large buffers before its first recognition.
    try {
        const int lineSize[] = {1, 3, kLineHeight, 32};
        networks->recognition.front().setInput(cv::Mat(4, lineSize, CV_32F, cv::Scalar(0)));
        const cv::Mat out = networks->recognition.front().forward();
        if (out.dims != 3 || out.size[2] != kClasses)
            throw OcrError(
                QStringLiteral("%1 does not tell %2 characters apart").arg(recognitionPath).arg(kClasses));
        // The output is an Identity layer after the one that computes it.
        const cv::dnn::Net& recognizer = networks->recognition.front();
        const std::vector<cv::String> layers = recognizer.getLayerNames();
        auto last = layers.rbegin();
        while (last != layers.rend() && recognizer.getLayer(*last)->type == "Identity")
            ++last;
        networks->logits = last == layers.rend() || recognizer.getLayer(*last)->type != "Softmax";
        const int pageSize[] = {1, 3, 32, 32};
        networks->detection.setInput(cv::Mat(4, pageSize, CV_32F, cv::Scalar(0)));
        const cv::Mat map = networks->detection.forward();
        if (map.dims != 4 || map.size[1] != 1 || map.size[2] != 32 || map.size[3] != 32)
            throw OcrError(QStringLiteral("%1 is not a text detector").arg(detectionPath));
    } catch (const cv::Exception& e) {
        throw OcrError(QStringLiteral("the models in %1 do not run: %2")
                           .arg(settings_.modelsFolder, QString::fromStdString(e.msg)));
    }
    networks_ = std::move(networks);
}

void PaddleEngine::rest()
{
    networks_.reset();
    malloc_trim(0);
}

namespace {

// Sets `net` up for a tiny input, which frees the buffers of its last input size to the heap,
// where the other kind of network finds them: detection and recognition take turns, and the
// networks of one kind need only as much memory as those of the other already had. Setting a
// network up again for a size it had is quick when its memory comes from the heap.
void shrink(cv::dnn::Net& net, int height)
{
    const int size[] = {1, 3, height, 32};
    net.setInput(cv::Mat(4, size, CV_32F, cv::Scalar(0)));
    net.forward();
}

// Where detection tiles go along one side of the scaled picture: the cores that partition it
// (a multiple of 32 each, so that every tile starts on the network's grid), and the tile length
// that holds any core with the margins on its inner sides.
struct TileAxis {
    std::vector<int> cores; // count + 1 boundaries
    int length = 0;

    TileAxis(int side, int count)
    {
        for (int i = 0; i <= count; ++i)
            cores.push_back(i == count ? side : side / 32 * i / count * 32);
        for (int i = 0; i < count; ++i)
            length = std::max(length, cores[i + 1] + (i + 1 < count ? kTileMargin : 0) -
                                          (cores[i] - (i > 0 ? kTileMargin : 0)));
        length = std::min(side, length);
    }
    // The first pixel of tile i: its margin before the core, moved in to stay on the picture.
    int start(int i, int side) const { return std::min(side - length, std::max(0, cores[i] - kTileMargin)); }
    int count() const { return int(cores.size()) - 1; }
};

// Tiles for the detection network. A line cut lengthwise by the edge between two tiles
// came out as two boxes ("Edi" and "t": each tile weighs its features by its own averages),
// so the picture is cut into rows of tiles as wide as it is, and into columns only when it is
// wider than kMaxTileWidth. The rows: the least work among those whose tiles are within the
// memory bound; else the smallest tiles.
std::pair<TileAxis, TileAxis> detectionTiles(cv::Size size)
{
    const bool wide = size.width > kMaxTileWidth;
    const int columns = wide ? (size.width + kMaxColumnWidth - 1) / kMaxColumnWidth : 1;
    const long bound = wide ? kMaxWideTileArea : kMaxTileArea;
    std::optional<std::pair<TileAxis, TileAxis>> best;
    std::pair<long, long> bestCost;
    for (int rows = 1; rows <= std::max(1, size.height / (2 * kTileMargin)); ++rows) {
        TileAxis x(size.width, columns), y(size.height, rows);
        const long tileArea = long(x.length) * y.length;
        // Tiles above the bound: the smallest.
        const std::pair<long, long> cost(tileArea > bound ? tileArea : 0, columns * rows * tileArea);
        if (!best || cost < bestCost) {
            best.emplace(std::move(x), std::move(y));
            bestCost = cost;
        }
    }
    return *best;
}

// Computes the detector's probabilities of tile `tile` of `scaled` with `net` into the tile's
// core in `map`; `input` is the network's input blob, one tile large. A tile of one colour holds
// no text and is not computed (false).
bool detectTile(const cv::Mat& scaled, const TileAxis& xs, const TileAxis& ys, int tile, cv::dnn::Net& net,
                cv::Mat& input, cv::Mat& map)
{
    // ImageNet's mean and deviation, in the networks' BGR order.
    static const float mean[3] = {0.485f, 0.456f, 0.406f}, deviation[3] = {0.229f, 0.224f, 0.225f};
    float scale[3], shift[3];
    for (int c = 0; c < 3; ++c) {
        scale[c] = 1.0f / (255.0f * deviation[c]);
        shift[c] = -mean[c] / deviation[c];
    }
    const int column = tile % xs.count(), row = tile / xs.count();
    const cv::Rect window(xs.start(column, scaled.cols), ys.start(row, scaled.rows), xs.length, ys.length);
    const cv::Mat pixels = scaled(window);
    cv::Mat mask;
    cv::inRange(pixels, pixels.at<cv::Vec3b>(0, 0), pixels.at<cv::Vec3b>(0, 0), mask);
    if (cv::countNonZero(mask) == mask.rows * mask.cols)
        return false;
    writePlanar(input, 0, pixels, scale, shift);
    net.setInput(input);
    const cv::Mat out = net.forward();
    const cv::Mat probabilities(ys.length, xs.length, CV_32F, const_cast<float*>(out.ptr<float>()));
    const cv::Rect core(xs.cores[std::size_t(column)], ys.cores[std::size_t(row)],
                        xs.cores[std::size_t(column) + 1] - xs.cores[std::size_t(column)],
                        ys.cores[std::size_t(row) + 1] - ys.cores[std::size_t(row)]);
    cv::Mat target = map(core);
    probabilities(core - window.tl()).convertTo(target, CV_8U, kMapScale);
    return true;
}

// One character the recognizer read, and the steps (8-pixel columns of the line) it spans.
struct Glyph {
    QString text;
    int first, last;
};

// The probability the recognizer gives class `best` at a step: the softmax of its logits (the
// rewritten network leaves the softmax out, as the most likely class is that of the largest
// logit; only the steps of characters kept need it).
double probability(const float* logits, int classes, int best)
{
    const float top = logits[best];
    double sum = 0;
    for (int c = 0; c < classes; ++c)
        sum += std::exp(logits[c] - top);
    return 1 / sum;
}

// Greedy CTC over the steps [from, to) of `out`, logits or probabilities: the most likely class
// at each step, repeats and blanks dropped; the confidence is the mean probability of the
// characters kept. Steps count from `from`.
std::vector<Glyph> decode(const cv::Mat& out, int from, int to, const std::vector<QString>& keys, bool logits,
                          double& confidence)
{
    std::vector<Glyph> glyphs;
    const int classes = out.size[2];
    int previous = 0;
    double sum = 0;
    for (int t = from; t < to; ++t) {
        const float* p = out.ptr<float>(0, t);
        const int best = int(std::max_element(p, p + classes) - p);
        if (best != 0 && best == previous) {
            glyphs.back().last = t - from;
        } else if (best != 0) {
            glyphs.push_back({keys[std::size_t(best)], t - from, t - from});
            sum += logits ? probability(p, classes, best) : p[best];
        }
        previous = best;
    }
    confidence = glyphs.empty() ? 0 : sum / double(glyphs.size());
    return glyphs;
}

bool isHanGlyph(const QString& text)
{
    return !text.isEmpty() && text.front().script() == QChar::Script_Han;
}

bool isWideMark(const QString& text)
{
    const char16_t c = text.isEmpty() ? 0 : text.front().unicode();
    return (c >= 0x3000 && c < 0x3040) || (c >= 0xff00 && c < 0xff66 && !text.front().isLetterOrNumber());
}

bool isClosingMark(const QString& text)
{
    return text.size() == 1 && QStringLiteral(".,;:!?)").contains(text.front());
}

// Spaces the recognizer leaves out (between words of small text, often between Chinese and
// Latin): a blank gap in the picture between two characters wider than letters or characters
// stand apart, measured in text heights, is a space. Full-width marks bring their own blank, so
// none goes beside them.
QString spacedText(const std::vector<Glyph>& glyphs, const cv::Mat& line, cv::Scalar ground, double stepWidth)
{
    cv::Mat gray;
    cv::cvtColor(line, gray, cv::COLOR_BGR2GRAY);
    const double groundGray = 0.114 * ground[0] + 0.587 * ground[1] + 0.299 * ground[2];
    cv::Mat ink;
    cv::absdiff(gray, cv::Scalar(groundGray), ink);
    // Faint text (a light title on a tinted bar) has thin strokes above a fixed threshold, and the
    // blanks between its letters looked like spaces: its ink is what differs by a third of its
    // contrast.
    double contrast = 0;
    cv::minMaxLoc(ink, nullptr, &contrast);
    ink = ink > std::min(60.0, contrast / 3);
    std::vector<bool> blankColumn(std::size_t(line.cols));
    int top = line.rows, bottom = -1;
    for (int x = 0; x < line.cols; ++x)
        blankColumn[std::size_t(x)] = cv::countNonZero(ink.col(x)) == 0;
    for (int y = 0; y < line.rows; ++y) {
        if (cv::countNonZero(ink.row(y)) > 0) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    const double height = std::max(1, bottom - top + 1);
    // Chinese characters stand further apart than letters; between a Chinese character and a
    // letter or digit there is hardly any blank without a space. A comma or full stop between
    // digits is narrow and leaves a blank after it inside a figure ("1,150.00"); a space after
    // it adds a whole space's width ("in 2019, 300").
    constexpr double latinGap = 0.25, hanGap = 0.31, scriptGap = 0.15, figureGap = 0.45;
    const auto isDigit = [&](std::size_t i) {
        return glyphs[i].text.size() == 1 && glyphs[i].text[0].isDigit();
    };
    QString text;
    bool delayed = false;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (i > 0 && glyphs[i].text != u" " && glyphs[i - 1].text != u" " && !isWideMark(glyphs[i].text) &&
            !isWideMark(glyphs[i - 1].text)) {
            const int from = int((glyphs[i - 1].first + glyphs[i - 1].last + 1) * stepWidth / 2);
            const int to = std::min(line.cols, int((glyphs[i].first + glyphs[i].last + 1) * stepWidth / 2));
            int run = 0, longest = 0;
            for (int x = std::max(0, from); x < to; ++x) {
                run = blankColumn[std::size_t(x)] ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            const bool before = isHanGlyph(glyphs[i - 1].text);
            // A mark that closes a clause keeps to a Chinese character before it as another
            // Chinese character would: the blank between them is the character's own.
            const bool after = isHanGlyph(glyphs[i].text) || (before && isClosingMark(glyphs[i].text));
            const bool inFigure = i >= 2 && isDigit(i) && isDigit(i - 2) &&
                                  (glyphs[i - 1].text == u"," || glyphs[i - 1].text == u".");
            const double gap = inFigure          ? figureGap
                               : before && after ? hanGap
                               : before != after ? scriptGap
                                                 : latinGap;
            if (longest >= gap * height) {
                // CTC needs a blank step between two equal characters, so the second of a
                // pair ("ll") is often read after the gap that follows it.
                if (glyphs[i].text == glyphs[i - 1].text)
                    delayed = true;
                else
                    text += u' ';
            }
        }
        text += glyphs[i].text;
        if (delayed && glyphs[i].text == glyphs[i - 1].text) {
            text += u' ';
            delayed = false;
        }
    }
    return text.simplified();
}

// The colour around the text of `crop`: the median of its outermost pixels, channel by channel.
cv::Scalar groundColour(const cv::Mat& crop)
{
    std::vector<uchar> channels[3];
    const auto add = [&](int x, int y) {
        const cv::Vec3b& pixel = crop.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c)
            channels[c].push_back(pixel[c]);
    };
    for (int x = 0; x < crop.cols; ++x) {
        add(x, 0);
        add(x, crop.rows - 1);
    }
    for (int y = 0; y < crop.rows; ++y) {
        add(0, y);
        add(crop.cols - 1, y);
    }
    cv::Scalar colour;
    for (int c = 0; c < 3; ++c) {
        auto middle = channels[c].begin() + std::ptrdiff_t(channels[c].size() / 2);
        std::nth_element(channels[c].begin(), middle, channels[c].end());
        colour[c] = *middle;
    }
    return colour;
}

// A text line cut from the picture with a margin around it (of its ground colour beyond the
// picture's edges), at the recognizer's height.
struct Line {
    cv::Mat pixels; // kLineHeight rows
    cv::Scalar ground;
};

// The margins around a box, in pixels of the picture.
QMargins lineMargins(const QRect& box)
{
    const int dy = int(std::lround(box.height() * kMarginY)), dx = int(std::lround(box.height() * kMarginX));
    return QMargins(dx, dy, dx, dy);
}

// How wide the line of `box` is at the recognizer's height.
int naturalWidth(const QRect& box)
{
    const QRect grown = box.marginsAdded(lineMargins(box));
    return int(std::ceil(double(kLineHeight) * grown.width() / grown.height()));
}

Line cutLine(const cv::Mat& bgr, const QRect& box, int width)
{
    const QRect grown = box.marginsAdded(lineMargins(box));
    const QRect inside = grown & QRect(0, 0, bgr.cols, bgr.rows);
    Line line;
    // The box lies inside: its pixels are made BGR once with the margin's.
    const cv::Mat pixels = asBgr(bgr(cv::Rect(inside.x(), inside.y(), inside.width(), inside.height())));
    line.ground =
        groundColour(pixels(cv::Rect(box.x() - inside.x(), box.y() - inside.y(), box.width(), box.height())));
    cv::Mat crop;
    cv::copyMakeBorder(pixels, crop, inside.top() - grown.top(), grown.bottom() - inside.bottom(),
                       inside.left() - grown.left(), grown.right() - inside.right(),
                       cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, line.ground);
    cv::resize(crop, line.pixels, cv::Size(width, kLineHeight), 0, 0, cv::INTER_LINEAR);
    return line;
}

// One input of the recognizer: lines side by side, each from a column of its own.
struct Strip {
    int width = kStripWidth;
    struct Place {
        std::size_t line;
        int left, width;
    };
    std::vector<Place> places;
};

// The columns a line takes in a strip: its width and the gap after it, rounded up to whole
// steps so that each line starts on a step of its own.
int stripColumns(int width)
{
    return (width + kStripGap + kStepWidth - 1) / kStepWidth * kStepWidth;
}

// Puts the lines `order` lists, in that order, into `count` strips `width` columns wide, each
// into the first with room. None when they do not fit.
std::optional<std::vector<Strip>> fitLines(const std::vector<std::size_t>& order,
                                           const std::vector<int>& widths, int count, int width)
{
    std::vector<Strip> strips(std::size_t(count), Strip{width, {}});
    std::vector<int> fill(std::size_t(count), 0); // first free column of each strip
    for (const std::size_t i : order) {
        std::size_t s = 0;
        while (s < strips.size() && fill[s] + widths[i] > width)
            ++s;
        if (s == strips.size())
            return std::nullopt;
        strips[s].places.push_back({i, fill[s], widths[i]});
        fill[s] += stripColumns(widths[i]);
    }
    // Strips left empty are not read.
    std::erase_if(strips, [](const Strip& strip) { return strip.places.empty(); });
    return strips;
}

// A line wider than a strip has a strip of its own, one of a few widths, first. The others go
// into strips of one width, as many as the workers or a multiple of that, so that the workers
// have the same work (nine full strips for four workers left three idle while the last was
// read): the narrowest width, in steps of 32 columns, that takes them all. They go in reading
// order, so that the lines of a strip are neighbours of one panel: the recognizer's attention
// spans its whole input, and a short word among unlike neighbours could read otherwise ("OK"
// among English words of another size came back as "ok").
//
// Lines found while detection goes on (`balanced` false) fill strips of the full width instead,
// as few as take them.
std::vector<Strip> packLines(const std::vector<QRect>& boxes, int workers, bool balanced)
{
    std::vector<std::size_t> order;
    std::vector<int> widths(boxes.size());
    std::vector<Strip> strips;
    long columns = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        widths[i] = naturalWidth(boxes[i]);
        if (widths[i] <= kStripWidth) {
            order.push_back(i);
            columns += stripColumns(widths[i]);
            continue;
        }
        const int* bucket = std::find_if(std::begin(kWidthBuckets), std::end(kWidthBuckets),
                                         [&](int width) { return width >= widths[i]; });
        const int width =
            bucket == std::end(kWidthBuckets) ? kWidthBuckets[std::size(kWidthBuckets) - 1] : *bucket;
        strips.push_back({width, {{i, 0, std::min(widths[i], width)}}});
    }
    std::sort(strips.begin(), strips.end(), [](const Strip& a, const Strip& b) { return a.width > b.width; });
    if (order.empty())
        return strips;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(boxes[a].top(), boxes[a].left()) < std::pair(boxes[b].top(), boxes[b].left());
    });
    if (!balanced) {
        std::vector<Strip> full = *fitLines(order, widths, int(order.size()), kStripWidth);
        for (Strip& strip : full) {
            const Strip::Place& last = strip.places.back();
            strip.width = std::max(kMinStripWidth, (last.left + last.width + 31) / 32 * 32);
        }
        strips.insert(strips.end(), full.begin(), full.end());
        return strips;
    }
    const int widest = widths[*std::max_element(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; })];
    for (int rounds = 1;; ++rounds) {
        const int count = std::min(int(order.size()), rounds * workers);
        const int narrowest = std::max(widest, int((columns + count - 1) / count));
        for (int width = std::max(kMinStripWidth, (narrowest + 31) / 32 * 32); width < kStripWidth + 32;
             width += 32) {
            if (auto fitted = fitLines(order, widths, count, std::min(width, kStripWidth))) {
                strips.insert(strips.end(), fitted->begin(), fitted->end());
                return strips;
            }
        }
    }
}

// Reads the lines of `strip` with `net` into `readings`.
void readStrip(const cv::Mat& bgr, const std::vector<QRect>& boxes, const Strip& strip, cv::dnn::Net& net,
               const std::vector<QString>& keys, bool logits, std::vector<Reading>& readings)
{
    static const float scale[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f}, shift[3] = {-1, -1, -1};
    const int size[] = {1, 3, kLineHeight, strip.width};
    cv::Mat blob(4, size, CV_32F, cv::Scalar(0));
    std::vector<Line> lines;
    for (const Strip::Place& place : strip.places) {
        lines.push_back(cutLine(bgr, boxes[place.line], place.width));
        writePlanar(blob, place.left, lines.back().pixels, scale, shift);
    }
    net.setInput(blob);
    const cv::Mat out = net.forward();
    const int steps = out.size[1];
    const double stepWidth = double(strip.width) / steps;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Strip::Place& place = strip.places[k];
        // A character at the edge of a line may be read a step into the gap beside it.
        const int from = std::max(0, int((place.left - kStripGap / 2) / stepWidth));
        const int to =
            std::min(steps, int(std::ceil((place.left + place.width + kStripGap / 2) / stepWidth)));
        Reading& r = readings[place.line];
        const std::vector<Glyph> glyphs = decode(out, from, to, keys, logits, r.confidence);
        // Glyph steps count from `from`, the picture of the line from place.left.
        cv::Mat shifted(kLineHeight, int((to - from) * stepWidth), CV_8UC3, lines[k].ground);
        const int offset = place.left - int(from * stepWidth);
        lines[k]
            .pixels.colRange(0, std::min(place.width, shifted.cols - offset))
            .copyTo(shifted.colRange(offset, offset + std::min(place.width, shifted.cols - offset)));
        r.text = withThousandsCommas(
            withChinesePunctuation(spacedText(glyphs, shifted, lines[k].ground, stepWidth)));
    }
}

// Detection and recognition at once. The detection network computes the probability map in
// tiles, row by row; once the rows above a line are all computed and the line ends within them,
// its box is found and the line is read by whichever worker is free, while the rest of the map
// is still computed (otherwise the other workers had nothing to do until the whole map was
// done). A line cut by a row's edge waits for the next row.
class Pipeline {
public:
    Pipeline(const cv::Mat& bgr, cv::Size detectionSize, cv::dnn::Net& detector,
             std::vector<cv::dnn::Net>& recognizers, const std::vector<QString>& keys, bool logits,
             const std::atomic_bool& cancelled)
        : bgr_(bgr), detector_(detector), recognizers_(recognizers), keys_(keys), logits_(logits),
          cancelled_(cancelled), tiles_(detectionTiles(detectionSize)),
          map_(detectionSize, CV_8U, cv::Scalar(0))
    {
        // Scaled as it is (four channels scale to the same values as three), then made BGR.
        cv::Mat scaled;
        cv::resize(bgr, scaled, detectionSize, 0, 0, cv::INTER_LINEAR);
        scaled_ = asBgr(scaled);
        tileCount_ = tiles_.first.count() * tiles_.second.count();
        rowTilesLeft_.assign(std::size_t(tiles_.second.count()), tiles_.first.count());
    }

    std::vector<ocrlayout::TextBox> run()
    {
        parallel::runOnThreads(unsigned(recognizers_.size()), [this] { work(); });
        std::vector<ocrlayout::TextBox> found;
        for (const auto& batch : batches_) {
            for (std::size_t i = 0; i < batch->boxes.size(); ++i) {
                const Reading& r = batch->readings[i];
                if (r.confidence >= kMinConfidence && !r.text.isEmpty())
                    found.push_back({batch->boxes[i], r.text});
            }
        }
        return found;
    }

private:
    // Lines found at one time, and what was read of them.
    struct Batch {
        std::vector<QRect> boxes;
        std::vector<Reading> readings;
    };

    void work()
    {
        const std::size_t worker = nextWorker_++;
        try {
            // The first worker detects, then reads too.
            if (worker == 0)
                detect();
            read(recognizers_[worker]);
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                detectionOver_ = failed_ = true;
            }
            changed_.notify_all();
            throw;
        }
    }

    void detect()
    {
        const auto& [xs, ys] = tiles_;
        const int blobSize[] = {1, 3, ys.length, xs.length};
        cv::Mat input(4, blobSize, CV_32F);
        bool used = false;
        for (int tile = 0; tile < tileCount_ && !cancelled_ && !failed_; ++tile) {
            used = detectTile(scaled_, xs, ys, tile, detector_, input, map_) || used;
            // After the last tile the network gives its buffers back before the lines of that
            // tile are queued, so that the readers taking them do not add to its memory.
            if (tile + 1 == tileCount_ && used) {
                shrink(detector_, 32);
                used = false;
            }
            tileDone(tile);
        }
        if (used)
            shrink(detector_, 32);
        if (cancelled_) {
            {
                const std::lock_guard lock(mutex_);
                detectionOver_ = true;
            }
            changed_.notify_all();
        }
    }

    void read(cv::dnn::Net& net)
    {
        bool used = false;
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || detectionOver_; });
            if (queue_.empty() || cancelled_ || failed_)
                break;
            const auto [batch, strip] = queue_.front();
            queue_.pop_front();
            lock.unlock();
            readStrip(bgr_, batch->boxes, strip, net, keys_, logits_, batch->readings);
            used = true;
        }
        if (used)
            shrink(net, kLineHeight);
    }

    void tileDone(int tile)
    {
        {
            const std::lock_guard lock(mutex_);
            const int rows = tiles_.second.count();
            --rowTilesLeft_[std::size_t(tile / tiles_.first.count())];
            while (rowsDone_ < rows && rowTilesLeft_[std::size_t(rowsDone_)] == 0)
                ++rowsDone_;
            if (rowsDone_ == rows) {
                findLines(true);
                detectionOver_ = true;
            } else if (rowsDone_ > rowsSearched_ && tile + 2 < tileCount_) {
                // When only the last tile is left, these lines wait for its lines and are read
                // with them, in strips shared evenly among the workers.
                findLines(false);
            } else {
                return;
            }
        }
        changed_.notify_all();
    }

    // Finds the lines that end in the rows of the map computed so far and were not found before,
    // and queues their strips. Called with mutex_ held.
    void findLines(bool last)
    {
        const cv::Mat& map = map_;
        const int done = last ? map.rows : tiles_.second.cores[std::size_t(rowsDone_)];
        rowsSearched_ = rowsDone_;
        // A contour that reaches the last computed row may go on below it: it is found again,
        // whole, when the next rows are done; the search then starts at its top. One that ends
        // above the last row searched before was found then.
        cv::Mat mask = map.rowRange(searchTop_, done) > kPixelThreshold * kMapScale;
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, searchTop_));
        std::vector<QRect> boxes = std::move(carried_);
        carried_.clear();
        int nextTop = done;
        const double scaleX = double(bgr_.cols) / map.cols, scaleY = double(bgr_.rows) / map.rows;
        for (std::size_t i = 0; i < contours.size() && i < std::size_t(kMaxCandidates); ++i) {
            const cv::Rect bounds = cv::boundingRect(contours[i]);
            const int bottom = bounds.y + bounds.height - 1;
            if (!last && bottom >= done - 1) {
                nextTop = std::min(nextTop, bounds.y);
                continue;
            }
            if (bottom < searchedTo_ - 1)
                continue;
            if (const auto box = textBox(map, contours[i], scaleX, scaleY, QSize(bgr_.cols, bgr_.rows)))
                boxes.push_back(*box);
        }
        searchTop_ = nextTop;
        searchedTo_ = done;
        if (boxes.empty())
            return;
        std::vector<Strip> strips = packLines(boxes, int(recognizers_.size()), last);
        // The last strip, often short, waits for the lines of the next rows (it would be read as
        // wide as the others).
        if (!last && strips.size() > 1 && strips.back().places.size() < boxes.size()) {
            for (const Strip::Place& place : strips.back().places)
                carried_.push_back(boxes[place.line]);
            strips.pop_back();
        }
        auto batch = std::make_unique<Batch>();
        batch->readings.resize(boxes.size());
        batch->boxes = std::move(boxes);
        for (Strip& strip : strips)
            queue_.emplace_back(batch.get(), std::move(strip));
        batches_.push_back(std::move(batch));
    }

    const cv::Mat& bgr_;
    cv::dnn::Net& detector_;
    std::vector<cv::dnn::Net>& recognizers_;
    const std::vector<QString>& keys_;
    const bool logits_;
    const std::atomic_bool& cancelled_;
    const std::pair<TileAxis, TileAxis> tiles_;
    cv::Mat scaled_, map_;
    int tileCount_ = 0;
    std::atomic<std::size_t> nextWorker_{0};
    std::atomic_bool failed_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> rowTilesLeft_;
    int rowsDone_ = 0, rowsSearched_ = 0;
    int searchTop_ = 0, searchedTo_ = 0;
    std::vector<QRect> carried_;
    std::vector<std::unique_ptr<Batch>> batches_;
    std::deque<std::pair<Batch*, Strip>> queue_;
    bool detectionOver_ = false;
};

} // namespace

std::vector<QString> PaddleEngine::recognizeLines(const QImage& image, const std::atomic_bool& cancelled)
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return {};
    if (!networks_)
        load();
    QImage storage;
    const cv::Mat bgr = bgrPixels(image, storage);
    const double factor =
        std::clamp(double(kDetectionSide) / std::max(image.width(), image.height()), kMinDetectionScale, 1.0);
    const cv::Size detectionSize(roundUp32(image.width() * factor), roundUp32(image.height() * factor));
    std::vector<ocrlayout::TextBox> found;
    try {
        found = Pipeline(bgr, detectionSize, networks_->detection, networks_->recognition, networks_->keys,
                         networks_->logits, cancelled)
                    .run();
    } catch (const cv::Exception& e) {
        throw OcrError(QStringLiteral("text recognition failed: %1").arg(QString::fromStdString(e.msg)));
    }
    if (cancelled)
        return {};
    return ocrlayout::readingOrder(std::move(found));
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

} // namespace kelvaro
