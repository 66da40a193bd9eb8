#include "ocrpaddle/convolutionlayers.h"

#include "ocrpaddle/floatlayer.h"
#include "ocrpaddle/plainlayers.h"
#include "ocrpaddle/products.h"

#include <opencv2/dnn/all_layers.hpp>

#include <algorithm>
#include <vector>

namespace kelvaro::ocr {

namespace {

// Output rows [from, to) of stemConvolution in blocks of L columns, G output channels at a time.
// Each input row the kernel reaches is first split into its even columns (2x, under the kernel's
// middle tap) and the odd ones before them (2x - 1, under its first; 2x + 1, under its last, is
// the next of those), zero off the row, so that every tap reads whole vectors.
//
// Each output is summed as OpenCV's own layer sums it (on processors with AVX2), to the bit: the
// taps in the weights' order (channel, row, column), each the product of the picture where the
// next layers weigh small differences heavily (a stem of different rounding moved two fixtures'
// characters): eight partial sums of every eighth tap (the 27 padded with zeros to 32), added
// pairwise, then the bias.
template <int L, int G>
KELVARO_INLINE void stemRows(const float* in, int rows, int columns, const float* weights, int outputs,
                             const float* bias, float* out, int from, int to)
{
    typedef float Lanes __attribute__((vector_size(L * sizeof(float))));
    constexpr int channels = 3, taps = channels * 9, padded = (taps + 7) / 8 * 8;
    const int outColumns = (columns - 1) / 2 + 1;
    const long outPlane = long((rows - 1) / 2 + 1) * outColumns;
    // Room for whole vectors past the last column and the last tap's one more.
    const int width = (outColumns + L - 1) / L * L + L;
    std::vector<float> split(std::size_t(channels) * 3 * 2 * std::size_t(width));
    for (int oy = from; oy < to; ++oy) {
        // For each channel and kernel row, its even columns, then its odd ones.
        const float* halves[channels * 3 * 2];
        for (int c = 0; c < channels; ++c) {
            for (int ky = 0; ky < 3; ++ky) {
                float* even = split.data() + long((c * 3 + ky) * 2) * width;
                float* odd = even + width;
                halves[(c * 3 + ky) * 2] = even;
                halves[(c * 3 + ky) * 2 + 1] = odd;
                const int iy = 2 * oy - 1 + ky;
                if (iy < 0 || iy >= rows) {
                    std::fill(even, even + 2 * width, 0.0f);
                    continue;
                }
                const float* row = in + (long(c) * rows + iy) * columns;
                // Columns 1 … inside - 1 have both inside the row.
                const int inside = columns / 2;
                odd[0] = 0.0f;
                even[0] = row[0];
                for (int x = 1; x < inside; ++x) {
                    even[x] = row[2 * x];
                    odd[x] = row[2 * x - 1];
                }
                for (int x = std::max(inside, 1); x < width; ++x) {
                    even[x] = 2 * x < columns ? row[2 * x] : 0.0f;
                    odd[x] = 2 * x - 1 < columns ? row[2 * x - 1] : 0.0f;
                }
            }
        }
        for (int first = 0; first < outputs; first += G) {
            const int count = std::min(G, outputs - first);
            // Past the last output channel the group repeats it, and does not store it again.
            const float* kernels[G];
            for (int g = 0; g < G; ++g)
                kernels[g] = weights + long(first + std::min(g, count - 1)) * taps;
            for (int x = 0; x < outColumns; x += L) {
                Lanes partial[G][8] = {};
#pragma GCC unroll 32
                for (int k = 0; k < padded; ++k) {
                    if (k < taps) {
                        const int c = k / 9, ky = k % 9 / 3, kx = k % 3;
                        Lanes tap;
                        std::memcpy(&tap,
                                    halves[(c * 3 + ky) * 2 + (kx == 1 ? 0 : 1)] + x + (kx == 2 ? 1 : 0),
                                    sizeof tap);
                        for (int g = 0; g < G; ++g)
                            partial[g][k % 8] += kernels[g][k] * tap;
                    } else {
                        for (int g = 0; g < G; ++g)
                            partial[g][k % 8] += 0.0f;
                    }
                }
                const int stored = std::min(L, outColumns - x);
                for (int g = 0; g < count; ++g) {
                    const Lanes* p = partial[g];
                    const Lanes sum = (((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]))) +
                                      (bias ? bias[first + g] : 0.0f);
                    float* target = out + long(first + g) * outPlane + long(oy) * outColumns + x;
                    // A whole vector as one store (a copy of a length known only at run time
                    // became a string instruction slow to start).
                    if (stored == L) {
                        std::memcpy(target, &sum, sizeof sum);
                    } else {
                        float sums[L];
                        std::memcpy(sums, &sum, sizeof sums);
                        for (int i = 0; i < stored; ++i)
                            target[i] = sums[i];
                    }
                }
            }
        }
    }
}

// One version for each vector width, as the depthwise layer's (depthwise.cpp): two output
// channels' partial sums in AVX-512's registers, one's in AVX2's or SSE's.
#if defined(__x86_64__)
#if !defined(KELVARO_NO_AVX512)
__attribute__((target("arch=x86-64-v4"))) void stemBand(const float* in, int rows, int columns,
                                                        const float* weights, int outputs, const float* bias,
                                                        float* out, int from, int to)
{
    stemRows<16, 2>(in, rows, columns, weights, outputs, bias, out, from, to);
}
#endif

__attribute__((target("arch=x86-64-v3"))) void stemBand(const float* in, int rows, int columns,
                                                        const float* weights, int outputs, const float* bias,
                                                        float* out, int from, int to)
{
    stemRows<8, 1>(in, rows, columns, weights, outputs, bias, out, from, to);
}

__attribute__((target("default")))
#endif
void stemBand(const float* in, int rows, int columns, const float* weights, int outputs,
              const float* bias, float* out, int from, int to)
{
    stemRows<4, 1>(in, rows, columns, weights, outputs, bias, out, from, to);
}

// The stems' convolution (see stemConvolution).
class StemConvolutionLayer : public FloatLayer {
public:
    explicit StemConvolutionLayer(const cv::dnn::LayerParams& params)
    {
        setParamsFrom(params);
        CV_Assert(!blobs.empty() && blobs[0].dims == 4 && blobs[0].type() == CV_32F &&
                  blobs[0].isContinuous() && blobs[0].size[2] == 3 && blobs[0].size[3] == 3);
        bias_ = biasOf(blobs, blobs[0].size[0]);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        const cv::dnn::MatShape& in = inputs.at(0);
        CV_Assert(in.size() == 4 && in[1] == blobs[0].size[1] && in[2] > 0 && in[3] > 0);
        outputs.assign(1, {in[0], blobs[0].size[0], (in[2] - 1) / 2 + 1, (in[3] - 1) / 2 + 1});
        return false;
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        const cv::Mat& in = inputs.at(0);
        const int outputs = blobs[0].size[0];
        const long inPlane = 3L * in.size[2] * in.size[3];
        const long outPlane = long(outputs) * out.size[2] * out.size[3];
        for (int n = 0; n < in.size[0]; ++n)
            stemConvolution(in.ptr<float>() + n * inPlane, in.size[2], in.size[3], blobs[0].ptr<float>(),
                            outputs, bias_.data(), out.ptr<float>() + n * outPlane);
    }

private:
    std::vector<float> bias_;
};

// A convolution without groups or dilation on the products' panels: the recognizer's 1x3
// convolutions of its neck, at 1.6 times the speed of OpenCV's own.
class PanelConvolutionLayer : public FloatLayer {
public:
    PanelConvolutionLayer(const cv::dnn::LayerParams& params, const ConvolutionGeometry& geometry)
        : geometry_(geometry)
    {
        setParamsFrom(params);
        CV_Assert(!blobs.empty() && blobs[0].dims == 4 && blobs[0].type() == CV_32F &&
                  blobs[0].isContinuous() && blobs[0].size[2] == geometry.kernelRows &&
                  blobs[0].size[3] == geometry.kernelColumns);
        bias_ = biasOf(blobs, blobs[0].size[0]);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        const cv::dnn::MatShape& in = inputs.at(0);
        CV_Assert(in.size() == 4 && in[1] == blobs[0].size[1]);
        const int rows = geometry_.outputRows(in[2]), columns = geometry_.outputColumns(in[3]);
        CV_Assert(rows > 0 && columns > 0);
        outputs.assign(1, {in[0], blobs[0].size[0], rows, columns});
        return false;
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        const cv::Mat& in = inputs.at(0);
        const int outputs = blobs[0].size[0], rows = in.size[2], columns = in.size[3];
        const long inPlane = long(in.size[1]) * rows * columns;
        const long outPlane = long(outputs) * out.size[2] * out.size[3];
        for (int n = 0; n < in.size[0]; ++n) {
            const Product product{blobs[0].ptr<float>(),
                                  outputs,
                                  int(blobs[0].total() / std::size_t(outputs)),
                                  bias_.data(),
                                  nullptr,
                                  Activation::none,
                                  1.0f,
                                  0.0f,
                                  out.ptr<float>() + n * outPlane,
                                  long(out.size[2]) * out.size[3]};
            convolve(product, in.ptr<float>() + n * inPlane, rows, columns, geometry_);
        }
    }

private:
    ConvolutionGeometry geometry_;
    std::vector<float> bias_;
    KernelsUse kernels_;
};

} // namespace

cv::Ptr<cv::dnn::Layer> convolutionLayer(cv::dnn::LayerParams& params)
{
    // OpenCV's own layer reads the parameters; it stays where the panels do not fit.
    cv::Ptr<cv::dnn::BaseConvolutionLayer> own = cv::dnn::ConvolutionLayer::create(params);
    const auto ones = [](const std::vector<std::size_t>& values) {
        return std::all_of(values.begin(), values.end(), [](std::size_t v) { return v == 1; });
    };
    if (params.blobs.empty() || params.blobs[0].dims != 4 || params.blobs[0].type() != CV_32F ||
        params.get<int>("group", 1) != 1 || !own->padMode.empty() || own->kernel_size.size() != 2 ||
        own->strides.size() != 2 || own->pads_begin.size() != 2 || own->pads_end.size() != 2 ||
        !ones(own->dilations))
        return own;
    // The stems, which read the picture's three channels, stay in float and sum as OpenCV's own
    // layer does: in bfloat16 the picture moved the recognizer's steps enough to part "Help" into
    // "Hel p", and on the products' panels in float they were no faster.
    if (params.blobs[0].size[1] <= 4) {
        const auto all = [](const std::vector<std::size_t>& values, std::size_t value) {
            return std::all_of(values.begin(), values.end(), [=](std::size_t v) { return v == value; });
        };
        if (params.blobs[0].size[1] == 3 && all(own->kernel_size, 3) && all(own->strides, 2) &&
            all(own->pads_begin, 1) && all(own->pads_end, 1))
            return cv::makePtr<StemConvolutionLayer>(params);
        return own;
    }
    ConvolutionGeometry geometry;
    geometry.kernelRows = int(own->kernel_size[0]);
    geometry.kernelColumns = int(own->kernel_size[1]);
    geometry.strideY = int(own->strides[0]);
    geometry.strideX = int(own->strides[1]);
    geometry.padTop = int(own->pads_begin[0]);
    geometry.padLeft = int(own->pads_begin[1]);
    geometry.padBottom = int(own->pads_end[0]);
    geometry.padRight = int(own->pads_end[1]);
    return cv::makePtr<PanelConvolutionLayer>(params, geometry);
}

void stemConvolution(const float* in, int rows, int columns, const float* weights, int outputs,
                     const float* bias, float* out)
{
    const int outRows = (rows - 1) / 2 + 1;
    stemBand(in, rows, columns, weights, outputs, bias, out, 0, outRows);
}

} // namespace kelvaro::ocr
