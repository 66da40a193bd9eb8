#pragma once

#include "platform/ocrengine.h"

#include <optional>

namespace kelvaro::ocr {

// The folder of the prepared PP-OCR models (detection.onnx, recognition.onnx, keys.txt), which
// scripts/install-deps makes: $KELVARO_OCR_MODELS when set, else $XDG_DATA_HOME/Kelvaro/models,
// else Kelvaro/models under one of $XDG_DATA_DIRS (an installed copy). None when no such
// folder exists; the files in it are checked when an engine loads them.
std::optional<QString> findOcrModelsFolder();

struct PaddleSettings {
    QString modelsFolder;
    // How many strips of lines are read at once, each by a network of its own on a thread of
    // its own.
    int workers = 4;
};

// PaddleOCR's PP-OCRv4 detection and recognition networks on OpenCV's DNN module: text lines
// are found on the picture scaled to at most 960 pixels on its longer side, and each line is
// read from the picture itself at a height of 48 pixels. Every worker has a recognition
// network of its own, one of them the detection network too; they are loaded with the engine,
// freed when it rests and loaded again by the next recognition.
class PaddleEngine : public OcrEngine {
public:
    // Throws OcrError when a model file is missing or damaged.
    explicit PaddleEngine(const PaddleSettings& settings);
    ~PaddleEngine() override;

    std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool& cancelled) override;
    void rest() override;

    // An engine on the models of findOcrModelsFolder(); throws OcrError when there are none.
    static OcrEngineFactory systemFactory();

private:
    struct Networks;
    void load();

    PaddleSettings settings_;
    std::unique_ptr<Networks> networks_; // null while resting
};

} // namespace kelvaro::ocr
