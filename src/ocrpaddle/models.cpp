#include "ocrpaddle/models.h"

#include "ocrpaddle/attention.h"
#include "ocrpaddle/fusedlayers.h"
#include "ocrpaddle/plainlayers.h"
#include "ocrpaddle/strips.h"
#include "platform/ocrengine.h"
#include "platform/parallel.h"

#include <QDir>
#include <QFile>

#include <opencv2/core/utils/logger.hpp>

#include <mutex>

namespace kelvaro::ocr {

namespace {

// The recognizer tells 6625 classes apart (the CTC blank, the 6623 characters of keys.txt, a
// space).
constexpr int kKeyLines = 6623;
constexpr int kClasses = kKeyLines + 2;
// OpenCV's layers share one pool of this many threads (TBB); one runs each network's layers on
// the thread that runs the network.
constexpr int kLayerThreads = 1;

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
        registerLayers();
        registerAttentionLayers();
        registerPlainLayers();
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

} // namespace

Models loadModels(const QString& folder, int workers)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // Failures reach the log as our own OcrError. Each network runs its layers on its own
        // thread: the workers reading strips side by side keep the cores busy, and a pool of
        // four (TBB) that took up an idle worker's share cost a third more processor time in
        // threads spinning between layers for a fifth less wall time (a busy 1920×1080 screen
        // 2.3–2.5 s of processor time instead of 1.6–1.8; a pool of two, 1.9–2.0).
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(kLayerThreads);
    });
    Models networks;
    const QString detectionPath = modelPath(folder, "detection.onnx");
    const QString recognitionPath = modelPath(folder, "recognition.onnx");
    const QString keysPath = modelPath(folder, "keys.txt");
    const QByteArray keys = readModelFile(keysPath);
    networks.keys.reserve(kClasses);
    networks.keys.emplace_back();
    for (const QByteArray& line : keys.split('\n')) {
        if (!line.isEmpty())
            networks.keys.push_back(QString::fromUtf8(line));
    }
    if (networks.keys.size() != std::size_t(kKeyLines) + 1)
        throw OcrError(QStringLiteral("%1 holds %2 characters, not %3")
                           .arg(keysPath)
                           .arg(networks.keys.size() - 1)
                           .arg(kKeyLines));
    networks.keys.emplace_back(QStringLiteral(" "));

    const QByteArray detection = readModelFile(detectionPath);
    const QByteArray recognition = readModelFile(recognitionPath);
    networks.recognition.resize(std::size_t(workers));
    // Each worker imports its own networks at once; importing is most of the loading time.
    parallel::forEachIndex(networks.recognition.size(), unsigned(networks.recognition.size()),
                           [&](std::size_t i) {
                               if (i == 0)
                                   networks.detection = readNetwork(detection, detectionPath);
                               networks.recognition[i] = readNetwork(recognition, recognitionPath);
                           });
    // A network that imports may still fail on its first input or have other classes. The
    // inputs are tiny, so that no network holds large buffers before its first recognition.
    try {
        const int lineSize[] = {1, 3, kLineHeight, 32};
        networks.recognition.front().setInput(cv::Mat(4, lineSize, CV_32F, cv::Scalar(0)));
        const cv::Mat out = networks.recognition.front().forward();
        if (out.dims != 3 || out.size[2] != kClasses)
            throw OcrError(
                QStringLiteral("%1 does not tell %2 characters apart").arg(recognitionPath).arg(kClasses));
        // The output is an Identity layer after the one that computes it.
        const cv::dnn::Net& recognizer = networks.recognition.front();
        const std::vector<cv::String> layers = recognizer.getLayerNames();
        auto last = layers.rbegin();
        while (last != layers.rend() && recognizer.getLayer(*last)->type == "Identity")
            ++last;
        networks.logits = last == layers.rend() || recognizer.getLayer(*last)->type != "Softmax";
        const int pageSize[] = {1, 3, 32, 32};
        networks.detection.setInput(cv::Mat(4, pageSize, CV_32F, cv::Scalar(0)));
        const cv::Mat map = networks.detection.forward();
        if (map.dims != 4 || map.size[1] != 1 || map.size[2] != 32 || map.size[3] != 32)
            throw OcrError(QStringLiteral("%1 is not a text detector").arg(detectionPath));
    } catch (const cv::Exception& e) {
        throw OcrError(
            QStringLiteral("the models in %1 do not run: %2").arg(folder, QString::fromStdString(e.msg)));
    }
    return networks;
}

void shrink(cv::dnn::Net& net, int height)
{
    const int size[] = {1, 3, height, 32};
    net.setInput(cv::Mat(4, size, CV_32F, cv::Scalar(0)));
    net.forward();
}

} // namespace kelvaro::ocr
