#pragma once

#include <QString>

#include <opencv2/dnn.hpp>

#include <vector>

// The PP-OCR networks an engine reads with, loaded from a folder of prepared models and checked,
// and the trimming of a network's buffers between recognitions.
namespace kelvaro::ocr {

struct Models {
    cv::dnn::Net detection;                // the first worker's
    std::vector<cv::dnn::Net> recognition; // one for each worker
    std::vector<QString> keys;             // by class, the blank's empty
    // Whether the recognizer gives logits (scripts/ocr-models.py drops its softmax) rather than
    // probabilities (as a folder prepared by an older version of the script has it).
    bool logits = true;
};

// Loads detection.onnx, `workers` copies of recognition.onnx and keys.txt from `folder`, each
// worker importing its own at once, and runs each kind once on a tiny input. Throws OcrError
// when a file is missing or damaged or a network does not run or has other classes.
Models loadModels(const QString& folder, int workers);

// Sets `net` up for a tiny input, which frees the buffers of its last input size to the heap,
// where the other kind of network finds them: detection and recognition take turns, and the
// networks of one kind need only as much memory as those of the other already had. Setting a
// network up again for a size it had is quick when its memory comes from the heap.
void shrink(cv::dnn::Net& net, int height);

} // namespace kelvaro::ocr
