#pragma once

// Layers of the program's own that the prepared PP-OCR graphs use (scripts/ocr-models.py
// writes them): OpenCV 4.6 computes a hard swish in three to five passes over a tensor and a
// depthwise convolution in another, where these take one.
//   AffineHardSwish:     y = x · clamp(x + 3, 0, 6) · scale + shift
//   DepthwiseHardSwish:  the same of a depthwise convolution (odd square kernel, padding of
//                        half the kernel, strides stride_y and stride_x) with its bias.
//   Pointwise:           a 1x1 convolution (weights, bias) and its activation: none, ReLU
//                        (activation 1) or the hard swish above (activation 2, scale, shift).
//   Linear:              x · W + b over the last axis of x (W of depth × width, b optional).
// OpenCV 4.6's own kernels reach 25–60% of what these machines' vector units do on the
// recognizer's 1x1 convolutions and its classifier, the bulk of its work.
namespace kelvaro::ocrlayers {

enum class Activation { none = 0, relu = 1, hardSwish = 2 };

// Makes them known to OpenCV's importers; safe to call more than once, from any thread.
void registerLayers();

// The computations themselves, for tests; the first two on one plane of rows × columns floats.
void hardSwish(const float* in, float* out, long count, float scale, float shift);
void depthwiseHardSwishPlane(const float* in, int rows, int columns, const float* kernel, int size,
                             float bias, int strideY, int strideX, float scale, float shift, float* out);
// out (rows × columns) = activation(a (rows × depth) · b (depth × columns) + rowBias[row] +
// columnBias[column]), all row-major; either bias may be null.
void matrixProduct(const float* a, int rows, int depth, const float* b, int columns, const float* rowBias,
                   const float* columnBias, Activation activation, float scale, float shift, float* out);

} // namespace kelvaro::ocrlayers
