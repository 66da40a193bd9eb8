#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvaro {

// A failure of a text-recognition engine. The message is for logs; users never see it.
class OcrError : public std::runtime_error {
public:
    explicit OcrError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One on-device text-recognition engine. An engine is used by one thread at a time.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;

    // The text lines found in `image`, in reading order, one entry per line and without line
    // breaks; throws OcrError. Once `cancelled` becomes true the engine stops as soon as it
    // can and returns what it has; the caller discards that.
    virtual std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool& cancelled) = 0;

    // Frees what the engine can make again, after a while without work; the next recognition
    // may take longer.
    virtual void rest() {}
};

// Makes a ready engine; throws OcrError when the engine cannot start.
using OcrEngineFactory = std::function<std::unique_ptr<OcrEngine>()>;

} // namespace kelvaro
