#pragma once

#include "ocrpaddle/products.h"

// Layers of the program's own that the prepared PP-OCR graphs use (scripts/ocr-models.py
// writes them): OpenCV 4.6 computes a hard swish in three to five passes over a tensor and a
// depthwise convolution in another, where these take one.
//   AffineHardSwish:     y = x · clamp(x + 3, 0, 6) · scale + shift
//   DepthwiseHardSwish:  the same of a depthwise convolution (odd square kernel, padding of
//                        half the kernel, strides stride_y and stride_x) with its bias.
//   MatrixConv:          a 1x1 or 3x3 convolution (stride 1, padding of half the kernel, no
//                        groups; weights, bias) and its activation: none, ReLU (activation 1)
//                        or the hard swish above (activation 2, scale, shift).
//   Linear:              x · W + b over the last axis of x (W of depth × width, b optional).
//   TransposedConv2x2:   a transposed convolution with a 2x2 kernel, stride 2 and no padding
//                        (weights, bias) and its activation, as MatrixConv's.
// The 1x1 and 3x3 convolutions and the recognizer's classifier, the bulk of the work, are
// matrix products on oneDNN's: OpenCV 4.6's own kernels reach a quarter to half of its speed.
// Each runs on a matmul primitive of fixed sizes, in dense panels of columns: oneDNN's general
// product generates kernels it keeps for the process's life, a primitive's go with it. The
// primitives are shared while any layer lives and freed, generated code included, with the last.
namespace kelvaro::ocr {

// Makes them known to OpenCV's importers; safe to call more than once, from any thread.
void registerLayers();

// The computations themselves, for tests (the depthwise convolution's in depthwise.h).
void hardSwish(const float* in, float* out, long count, float scale, float shift);
// out (rows × columns) = activation(a (rows × depth) · b (depth × columns) + rowBias[row] +
// columnBias[column]), all row-major; either bias may be null.
void matrixProduct(const float* a, int rows, int depth, const float* b, int columns, const float* rowBias,
                   const float* columnBias, Activation activation, float scale, float shift, float* out);
// out (outputs × output rows × output columns) = activation(the convolution of in (channels ×
// rows × columns, zero beyond its edges) with weights (outputs × channels × kernel rows × kernel
// columns) + bias).
void convolution(const float* in, int channels, int rows, int columns, const float* weights, int outputs,
                 const ConvolutionGeometry& geometry, const float* bias, Activation activation, float scale,
                 float shift, float* out);
// out (outputs × 2·rows × 2·columns) = activation(the transposed convolution of in (channels ×
// rows × columns) with weights (channels × outputs × 2 × 2), stride 2, + bias).
void transposedConvolution2x2(const float* in, int channels, int rows, int columns, const float* weights,
                              int outputs, const float* bias, Activation activation, float scale, float shift,
                              float* out);

} // namespace kelvaro::ocr
