#pragma once

// Layers of the program's own that the prepared PP-OCR graphs use (scripts/ocr-models.py
// writes them): OpenCV 4.6 computes a hard swish in three to five passes over a tensor and a
// depthwise convolution in another, where these take one.
//   AffineHardSwish:     y = x · clamp(x + 3, 0, 6) · scale + shift
//   DepthwiseHardSwish:  the same of a depthwise convolution (odd square kernel, padding of
//                        half the kernel, strides stride_y and stride_x) with its bias.
namespace kelvaro::ocrlayers {

// Makes both known to OpenCV's importers; safe to call more than once, from any thread.
void registerLayers();

// The computations themselves, on one plane of rows × columns floats, for tests.
void hardSwish(const float* in, float* out, long count, float scale, float shift);
void depthwiseHardSwishPlane(const float* in, int rows, int columns, const float* kernel, int size,
                             float bias, int strideY, int strideX, float scale, float shift, float* out);

} // namespace kelvaro::ocrlayers
