#pragma once

// The depthwise convolutions of the DepthwiseHardSwish layer (fusedlayers.h) on one plane of
// rows × columns floats: an odd square kernel, padding of half the kernel, strides strideY and
// strideX, its bias, then y = x · clamp(x + 3, 0, 6) · scale + shift.
namespace kelvaro::ocr {

// The output rows (or columns) of `side` input rows at a stride of `stride`.
inline int depthwiseOutputSide(int side, int size, int stride)
{
    return (side + 2 * (size / 2) - size) / stride + 1;
}

void depthwiseHardSwishPlane(const float* in, int rows, int columns, const float* kernel, int size,
                             float bias, int strideY, int strideX, float scale, float shift, float* out);
// The same one tap at a time over a row of sums, as other kernels and strides are computed:
// the reference of bench/ocr_depthwise.
void depthwiseHardSwishPlaneByTaps(const float* in, int rows, int columns, const float* kernel, int size,
                                   float bias, int strideY, int strideX, float scale, float shift,
                                   float* out);

} // namespace kelvaro::ocr
