#pragma once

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
namespace kelvaro::ocrlayers {

enum class Activation { none = 0, relu = 1, hardSwish = 2 };

// Makes them known to OpenCV's importers; safe to call more than once, from any thread.
void registerLayers();

// The computations themselves, for tests; the first two on one plane of rows × columns floats.
void hardSwish(const float* in, float* out, long count, float scale, float shift);
void depthwiseHardSwishPlane(const float* in, int rows, int columns, const float* kernel, int size,
                             float bias, int strideY, int strideX, float scale, float shift, float* out);
// The same one tap at a time over a row of sums, as other kernels and strides are computed:
// the reference of bench/ocr_depthwise.
void depthwiseHardSwishPlaneByTaps(const float* in, int rows, int columns, const float* kernel, int size,
                                   float bias, int strideY, int strideX, float scale, float shift,
                                   float* out);
// Whether the products below read their two matrices rounded to bfloat16 (where the processor
// multiplies those at twice the speed of float), the sums kept in float.
bool productsTakeHalves();
// out (rows × columns) = activation(a (rows × depth) · b (depth × columns) + rowBias[row] +
// columnBias[column]), all row-major; either bias may be null.
void matrixProduct(const float* a, int rows, int depth, const float* b, int columns, const float* rowBias,
                   const float* columnBias, Activation activation, float scale, float shift, float* out);
// A convolution's kernel, its strides and the zeros around its input (no dilation, no groups).
struct ConvolutionGeometry {
    int kernelRows = 3, kernelColumns = 3;
    int strideY = 1, strideX = 1;
    int padTop = 1, padLeft = 1, padBottom = 1, padRight = 1;

    int outputRows(int rows) const { return (rows + padTop + padBottom - kernelRows) / strideY + 1; }
    int outputColumns(int columns) const
    {
        return (columns + padLeft + padRight - kernelColumns) / strideX + 1;
    }
};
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

} // namespace kelvaro::ocrlayers
