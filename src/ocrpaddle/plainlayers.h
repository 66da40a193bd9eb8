#pragma once

#include <vector>

// The networks' plain layers that OpenCV 4.6 runs through a general path, one index computed for
// each element: the transposes around the recognizer's attention, its squares, and the
// squeeze-and-excitation blocks' global average pools took a tenth of a strip's time, the
// detector's upsampling a twentieth of a tile's. Convolutions without groups run on the products'
// panels.
namespace kelvaro::ocr {

// Makes OpenCV's importers build these layers for a transpose (Permute), a power (Power), a
// global average pool (Pooling), a sum of two tensors (Eltwise), factors along the channels
// (Scale), a convolution without groups or dilation (Convolution: on the products' panels, or
// the stems' 3x3 at a stride of 2 of three channels in float) and an upsampling to the nearest
// pixel by whole factors (Resize); others of those kinds still get OpenCV's own. Safe to call
// more than once, from any thread, before a network is read.
void registerPlainLayers();

// For tests and the layers: out = in (of sizes `shape`, dense) with its axes in `order`: out's
// axis i is in's axis order[i].
void permute(const float* in, const std::vector<int>& shape, const std::vector<int>& order, float* out);

// out = (shift + scale·in)^power, element by element (in may be out).
void raise(const float* in, float* out, long count, float power, float scale, float shift);

// out (planes × rows·factorY × columns·factorX) = in (planes × rows × columns) upsampled to the
// nearest pixel: out's (y, x) is in's (y / factorY, x / factorX).
void upsample(const float* in, long planes, int rows, int columns, int factorY, int factorX, float* out);

// out[i] = the mean of the i-th of `planes` runs of `size` floats.
void planeMeans(const float* in, long planes, long size, float* out);

// out = a + b, element by element (out may be a or b): the sums of two tensors of one shape
// (Eltwise) the layers take; OpenCV's own gets other sums and weighted ones.
void addTensors(const float* a, const float* b, float* out, long count);

// out (channels × plane) = in (channels × plane) with each channel times its factor (out may be
// in): the factors along the channels given as a second input (Scale) the layers take.
void scaleChannels(const float* in, const float* factors, int channels, long plane, float* out);

// out (outputs × (rows + 1) / 2 × (columns + 1) / 2) = the convolution of in (3 × rows × columns,
// zero beyond its edges) with weights (outputs × 3 × 3 × 3) at a stride of 2 + bias (null: none),
// in float, each output summed as OpenCV's own layer sums it where the processor has AVX2: the
// networks' stems, on the picture's three channels.
void stemConvolution(const float* in, int rows, int columns, const float* weights, int outputs,
                     const float* bias, float* out);

} // namespace kelvaro::ocr
