#pragma once

// The recognizer's attention, its products of two activations and its softmax, the networks'
// sigmoids, and the reading of its output's steps, on loops of our own: OpenCV 4.6 runs the
// products one small matrix at a time through the system's BLAS (the reference one on Debian) and
// its softmax through a general path, which took a sixth of a strip's time for a few million
// multiplications, and its sigmoid through the library's expf one element at a time.
namespace kelvaro::ocr {

// Makes OpenCV's importers build these layers where a network multiplies two activations (an
// ONNX MatMul without constant weights), takes a softmax or a sigmoid; others still get OpenCV's
// own. Safe to call more than once, from any thread, before a network is read.
void registerAttentionLayers();

// The index of the largest of `count` floats, the first if several are; the reading of each step
// of a strip's output, over its 6625 classes.
int largestOf(const float* values, int count);

// The softmax's value at `index` of `count` logits: the probability of that class.
float softmaxAt(const float* logits, int count, int index);

// For tests: out (batches × rows × columns) = a (batches × rows × depth) · b (batches × depth ×
// columns), all dense.
void batchedProduct(const float* a, const float* b, int batches, int rows, int depth, int columns,
                    float* out);

// For tests: out = 1 / (1 + e^-in), element by element (in may be out).
void sigmoid(const float* in, float* out, long count);

// For tests: each of `rows` runs of `length` floats replaced by its softmax (in may be out).
void softmaxRows(const float* in, float* out, long rows, int length);

} // namespace kelvaro::ocr
