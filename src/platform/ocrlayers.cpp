#include "platform/ocrlayers.h"

#include "platform/ocrpaddleproducts.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kelvaro::ocrlayers {

namespace {

// In place too, where OpenCV gives the layer its input's memory as its output.
KELVARO_VECTOR_CLONES
void hardSwishLoop(const float* in, float* out, long count, float scale, float shift)
{
    for (long i = 0; i < count; ++i)
        out[i] = hardSwishOf(in[i], scale, shift);
}

// Adds weight · in[ix] to acc[ox] for the output columns whose input column ix = ox · stride +
// offset lies on the row.
KELVARO_INLINE void accumulateRow(const float* __restrict row, int columns, float weight, int offset,
                                  int stride, float* __restrict acc, int outColumns)
{
    // The first and last output columns that read inside the row.
    const int first = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
    const int last = offset < columns ? std::min(outColumns, (columns - 1 - offset) / stride + 1) : 0;
    if (stride == 1) {
        const float* source = row + offset;
        for (int ox = first; ox < last; ++ox)
            acc[ox] += weight * source[ox];
    } else {
        for (int ox = first; ox < last; ++ox)
            acc[ox] += weight * row[ox * stride + offset];
    }
}

KELVARO_INLINE void finishRow(const float* __restrict acc, float* __restrict out, int count, float scale,
                              float shift)
{
    for (int i = 0; i < count; ++i)
        out[i] = hardSwishOf(acc[i], scale, shift);
}

int outputSide(int side, int size, int stride)
{
    return (side + 2 * (size / 2) - size) / stride + 1;
}

// A layer of one float input and one output, which computes `out` from `in`.
class SimpleLayer : public cv::dnn::Layer {
public:
    void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
                 cv::OutputArrayOfArrays) override
    {
        std::vector<cv::Mat> inputs, outputs;
        inputsArray.getMatVector(inputs);
        outputsArray.getMatVector(outputs);
        const cv::Mat& in = inputs.at(0);
        cv::Mat& out = outputs.at(0);
        CV_Assert(in.type() == CV_32F && in.isContinuous() && out.isContinuous());
        compute(in, out);
    }

protected:
    virtual void compute(const cv::Mat& in, cv::Mat& out) = 0;
};

class HardSwishLayer : public SimpleLayer {
public:
    explicit HardSwishLayer(const cv::dnn::LayerParams& params)
        : scale_(params.get<float>("scale", 1.0f)), shift_(params.get<float>("shift", 0.0f))
    {
        setParamsFrom(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        outputs.assign(1, inputs.at(0));
        return true; // may work in place
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        CV_Assert(in.total() == out.total());
        hardSwishLoop(in.ptr<float>(), out.ptr<float>(), long(in.total()), scale_, shift_);
    }

private:
    float scale_, shift_;
};

// The weights of a 2x2 transposed convolution (inputs × outputs × 2 × 2) and its bias as the
// rows of a product: row o·4 + t holds tap t of output o for each input, and output o's bias.
struct TransposedTaps {
    std::vector<float> taps, bias;
    int inputs, outputs;

    TransposedTaps(const float* weights, const float* outputBias, int inputs, int outputs)
        : taps(std::size_t(inputs) * std::size_t(outputs) * 4), bias(std::size_t(outputs) * 4),
          inputs(inputs), outputs(outputs)
    {
        for (int t = 0; t < 4 * outputs; ++t) {
            for (int c = 0; c < inputs; ++c)
                taps[std::size_t(t) * std::size_t(inputs) + std::size_t(c)] =
                    weights[long(c) * outputs * 4 + t];
            bias[std::size_t(t)] = outputBias[t / 4];
        }
    }

    Product product(Activation activation, float scale, float shift) const
    {
        return {taps.data(), 4 * outputs, inputs, bias.data(), nullptr, activation, scale, shift, nullptr, 0};
    }
};

class DepthwiseHardSwishLayer : public SimpleLayer {
public:
    explicit DepthwiseHardSwishLayer(const cv::dnn::LayerParams& params)
        : strideY_(params.get<int>("stride_y", 1)), strideX_(params.get<int>("stride_x", 1)),
          scale_(params.get<float>("scale", 1.0f)), shift_(params.get<float>("shift", 0.0f))
    {
        setParamsFrom(params);
        CV_Assert(!blobs.empty() && blobs[0].dims == 4 && blobs[0].size[1] == 1 &&
                  blobs[0].size[2] == blobs[0].size[3] && blobs[0].size[2] % 2 == 1 &&
                  blobs[0].type() == CV_32F && strideY_ >= 1 && strideX_ >= 1);
        size_ = blobs[0].size[2];
        bias_ = biasOf(blobs, blobs[0].size[0]);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        const cv::dnn::MatShape& in = inputs.at(0);
        CV_Assert(in.size() == 4 && in[1] == blobs[0].size[0]);
        outputs.assign(
            1, {in[0], in[1], outputSide(in[2], size_, strideY_), outputSide(in[3], size_, strideX_)});
        return false;
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        const int channels = in.size[1], rows = in.size[2], columns = in.size[3];
        const int planes = in.size[0] * channels;
        const long inPlane = long(rows) * columns, outPlane = long(out.size[2]) * out.size[3];
        share(planes, double(outPlane) * planes * size_ * size_, [&](const cv::Range& range) {
            for (int plane = range.start; plane < range.end; ++plane) {
                const int c = plane % channels;
                depthwiseHardSwishPlane(in.ptr<float>() + plane * inPlane, rows, columns,
                                        blobs[0].ptr<float>() + long(c) * size_ * size_, size_,
                                        bias_[std::size_t(c)], strideY_, strideX_, scale_, shift_,
                                        out.ptr<float>() + plane * outPlane);
            }
        });
    }

private:
    int size_ = 3;
    int strideY_, strideX_;
    float scale_, shift_;
    std::vector<float> bias_;
};

// A layer with an activation after it: none, ReLU (1) or the hard swish (2, scale, shift).
class ActivatedLayer : public SimpleLayer {
protected:
    explicit ActivatedLayer(const cv::dnn::LayerParams& params)
        : activation_(Activation(params.get<int>("activation", 0))), scale_(params.get<float>("scale", 1.0f)),
          shift_(params.get<float>("shift", 0.0f))
    {
        setParamsFrom(params);
        CV_Assert(activation_ >= Activation::none && activation_ <= Activation::hardSwish);
    }

    Activation activation_;
    float scale_, shift_;
};

// A 1x1 or 3x3 convolution (stride 1, padding of half the kernel, no groups) as a matrix product.
class MatrixConvLayer : public ActivatedLayer {
public:
    explicit MatrixConvLayer(const cv::dnn::LayerParams& params) : ActivatedLayer(params)
    {
        CV_Assert(!blobs.empty() && blobs[0].dims == 4 && (blobs[0].size[2] == 1 || blobs[0].size[2] == 3) &&
                  blobs[0].size[3] == blobs[0].size[2] && blobs[0].type() == CV_32F &&
                  blobs[0].isContinuous());
        bias_ = biasOf(blobs, blobs[0].size[0]);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        const cv::dnn::MatShape& in = inputs.at(0);
        CV_Assert(in.size() == 4 && in[1] == blobs[0].size[1]);
        outputs.assign(1, {in[0], blobs[0].size[0], in[2], in[3]});
        return false;
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        const int outputs = blobs[0].size[0], inputs = blobs[0].size[1], rows = in.size[2],
                  columns = in.size[3];
        const long positions = long(rows) * columns;
        for (int n = 0; n < in.size[0]; ++n) {
            const float* plane = in.ptr<float>() + n * inputs * positions;
            const Product product{blobs[0].ptr<float>(),
                                  outputs,
                                  int(blobs[0].total() / std::size_t(outputs)),
                                  bias_.data(),
                                  nullptr,
                                  activation_,
                                  scale_,
                                  shift_,
                                  out.ptr<float>() + n * outputs * positions,
                                  positions};
            if (blobs[0].size[2] == 1)
                multiply(product, plane, positions, int(positions));
            else
                convolve(product, plane, rows, columns, ConvolutionGeometry{});
        }
    }

private:
    std::vector<float> bias_;
    KernelsUse kernels_;
};

// A transposed convolution with a 2x2 kernel, a stride of 2 and no padding, and its activation.
class TransposedConv2x2Layer : public ActivatedLayer {
public:
    explicit TransposedConv2x2Layer(const cv::dnn::LayerParams& params)
        : ActivatedLayer(params), taps_(tapsOf(blobs))
    {
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        const cv::dnn::MatShape& in = inputs.at(0);
        CV_Assert(in.size() == 4 && in[1] == taps_.inputs);
        outputs.assign(1, {in[0], taps_.outputs, 2 * in[2], 2 * in[3]});
        return false;
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        const int rows = in.size[2], columns = in.size[3];
        const long plane = long(rows) * columns;
        for (int n = 0; n < in.size[0]; ++n) {
            transposedConvolve2x2(taps_.product(activation_, scale_, shift_),
                                  in.ptr<float>() + n * taps_.inputs * plane, rows, columns,
                                  out.ptr<float>() + n * taps_.outputs * 4 * plane);
        }
    }

private:
    static TransposedTaps tapsOf(const std::vector<cv::Mat>& blobs)
    {
        CV_Assert(!blobs.empty() && blobs[0].dims == 4 && blobs[0].size[2] == 2 && blobs[0].size[3] == 2 &&
                  blobs[0].type() == CV_32F && blobs[0].isContinuous());
        const int inputs = blobs[0].size[0], outputs = blobs[0].size[1];
        return TransposedTaps(blobs[0].ptr<float>(), biasOf(blobs, outputs).data(), inputs, outputs);
    }

    TransposedTaps taps_;
    KernelsUse kernels_;
};

class LinearLayer : public SimpleLayer {
public:
    explicit LinearLayer(const cv::dnn::LayerParams& params)
    {
        setParamsFrom(params);
        CV_Assert(!blobs.empty() && blobs[0].dims == 2 && blobs[0].type() == CV_32F &&
                  blobs[0].isContinuous());
        bias_ = biasOf(blobs, blobs[0].size[1]);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        cv::dnn::MatShape shape = inputs.at(0);
        CV_Assert(shape.size() >= 2 && shape.back() == blobs[0].size[0]);
        shape.back() = blobs[0].size[1];
        outputs.assign(1, shape);
        return false;
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        const int depth = blobs[0].size[0], width = blobs[0].size[1];
        multiply({in.ptr<float>(), int(in.total() / std::size_t(depth)), depth, nullptr, bias_.data(),
                  Activation::none, 1.0f, 0.0f, out.ptr<float>(), width},
                 blobs[0].ptr<float>(), width, width);
    }

private:
    std::vector<float> bias_;
    KernelsUse kernels_;
};

} // namespace

std::vector<float> biasOf(const std::vector<cv::Mat>& blobs, int count)
{
    std::vector<float> bias(std::size_t(count), 0.0f);
    if (blobs.size() > 1) {
        CV_Assert(int(blobs[1].total()) == count && blobs[1].type() == CV_32F && blobs[1].isContinuous());
        std::copy(blobs[1].ptr<float>(), blobs[1].ptr<float>() + count, bias.begin());
    }
    return bias;
}

void hardSwish(const float* in, float* out, long count, float scale, float shift)
{
    hardSwishLoop(in, out, count, scale, shift);
}

namespace {

// A vector of L floats: the processor's own width (a wider one, which the compiler splits, is
// several times slower where it spills).
template <int L> struct LanesOf {
    typedef float Type __attribute__((vector_size(L * sizeof(float))));
};

// The offsets of V blocks of L columns side by side.
template <int L, int V> constexpr std::array<int, V> blockSteps()
{
    std::array<int, V> steps{};
    for (int v = 0; v < V; ++v)
        steps[std::size_t(v)] = v * L;
    return steps;
}

// V blocks of L output columns of one row, block v at out + column[v]: the sums of each kernel
// row's taps over its source row from sources[r] + from + at[v] on, kept in registers over all
// taps (several blocks at once, for the processor to work on the next while a sum waits on
// the one before) and stored once, after their hard swish. Of the last block only its first
// lastCount are stored, and blocks at the last block's column are not stored apart (a short
// run repeats its last block to fill V). Split: the source row is in two halves, its even
// columns in sources and its odd ones in odds (a column stride of 2). The taps are added in
// the order of the general loop below, so both give the same sums.
template <int Size, int L, int V, bool Split>
KELVARO_INLINE void depthwiseBlocks(const float* const* sources, const float* const* odds,
                                    const float* const* weights, int sourceCount, int from, const int* at,
                                    float bias, float scale, float shift, float* out, const int* column,
                                    int lastCount = L)
{
    using Lanes = typename LanesOf<L>::Type;
    static_assert(sizeof(Lanes) == L * sizeof(float));
    Lanes acc[V];
    for (int v = 0; v < V; ++v)
        acc[v] = Lanes{} + bias;
    for (int r = 0; r < sourceCount; ++r) {
        const float* weight = weights[r];
        for (int kx = 0; kx < Size; ++kx) {
            const float* source = (Split ? (kx % 2 ? odds[r] : sources[r]) + kx / 2 : sources[r] + kx) + from;
            for (int v = 0; v < V; ++v) {
                Lanes x;
                std::memcpy(&x, source + at[v], sizeof x);
                acc[v] += weight[kx] * x;
            }
        }
    }
    const Lanes zero{}, six = zero + 6.0f;
    for (int v = 0; v < V; ++v) {
        Lanes gate = acc[v] + 3.0f;
        gate = gate < zero ? zero : gate;
        gate = six < gate ? six : gate;
        acc[v] = acc[v] * gate * scale + shift;
    }
    for (int v = 0; v < V - 1; ++v) {
        if (column[v] != column[V - 1])
            std::memcpy(out + column[v], &acc[v], sizeof acc[v]);
    }
    if (lastCount == L) {
        std::memcpy(out + column[V - 1], &acc[V - 1], sizeof acc[V - 1]);
    } else {
        float last[L];
        std::memcpy(last, &acc[V - 1], sizeof last);
        for (int i = 0; i < lastCount; ++i)
            out[column[V - 1] + i] = last[i];
    }
}

// Fewer than V blocks of L output columns from from on: the blocks at at[0 … W - 1], the last
// only its first lastCount.
template <int Size, int L, int W, bool Split>
KELVARO_INLINE void depthwiseRest(const float* const* sources, const float* const* odds,
                                  const float* const* weights, int sourceCount, int from, const int* at,
                                  float bias, float scale, float shift, float* out, int lastCount)
{
    depthwiseBlocks<Size, L, W, Split>(sources, odds, weights, sourceCount, from, at, bias, scale, shift,
                                       out + from, at, lastCount);
}

// Output columns 0 … count - 1 of one row from padded source rows (column 0 of the output at
// their start), whole vectors past count readable: V · L at a time, then the rest in 1, 2, 4 or
// V blocks (the last repeated to fill them).
template <int Size, int L, int V, bool Split>
KELVARO_INLINE void depthwiseRow(const float* const* sources, const float* const* odds,
                                 const float* const* weights, int sourceCount, float bias, float scale,
                                 float shift, float* out, int count)
{
    static constexpr std::array<int, V> steps = blockSteps<L, V>();
    int ox = 0;
    for (; ox + V * L <= count; ox += V * L)
        depthwiseBlocks<Size, L, V, Split>(sources, odds, weights, sourceCount, ox, steps.data(), bias, scale,
                                           shift, out + ox, steps.data());
    if (ox == count)
        return;
    const int vectors = (count - ox - 1) / L + 1, lastCount = count - ox - (vectors - 1) * L;
    int at[V];
    for (int v = 0; v < V; ++v)
        at[v] = std::min(v, vectors - 1) * L;
    if (vectors == 1)
        depthwiseRest<Size, L, 1, Split>(sources, odds, weights, sourceCount, ox, at, bias, scale, shift, out,
                                         lastCount);
    else if (vectors == 2)
        depthwiseRest<Size, L, 2, Split>(sources, odds, weights, sourceCount, ox, at, bias, scale, shift, out,
                                         lastCount);
    else if (vectors <= 4 && V > 4)
        depthwiseRest<Size, L, 4, Split>(sources, odds, weights, sourceCount, ox, at, bias, scale, shift, out,
                                         lastCount);
    else
        depthwiseRest<Size, L, V, Split>(sources, odds, weights, sourceCount, ox, at, bias, scale, shift, out,
                                         lastCount);
}

// A Size × Size kernel at a column stride of 1 or 2, in blocks of V · L columns. Each input row
// the kernel reaches is kept in a ring of Size rows, copied with its zero padding and room for
// whole vectors past its end, its even and odd columns apart at a stride of 2; so every block
// reads whole vectors and the edges need no loop of their own. At a stride of 1 the blocks
// inside a wide row read the input where it is, and only its first L + pad and last 2 · L + pad
// columns are copied; the last block inside may overlap the one before it (it computes the
// same sums again).
template <int Size, int L, int V>
KELVARO_INLINE void depthwiseBlocked(const float* in, int rows, int columns, const float* kernel, float bias,
                                     int strideY, int strideX, float scale, float shift, float* out)
{
    constexpr int pad = Size / 2, wide = V * L;
    constexpr int leftWidth = L + Size - 1, rightWidth = 2 * L + Size - 1;
    static constexpr std::array<int, V> steps = blockSteps<L, V>();
    static constexpr int edgeAt[4] = {0, leftWidth, leftWidth + L, leftWidth + L};
    const int outRows = outputSide(rows, Size, strideY), outColumns = outputSide(columns, Size, strideX);
    const bool split = strideX == 2, narrow = !split && columns < wide;
    const int rightStart = columns - 2 * L;
    // Half a padded row at a stride of 2: the even or the odd columns.
    const int half = (outColumns + L - 1) / L * L + pad;
    const int width = split ? 2 * half : narrow ? wide + Size - 1 : leftWidth + rightWidth;
    // One ring for each thread (a few tens of kilobytes), reused from plane to plane: four
    // networks side by side asking the one heap for it each plane waited on its lock.
    thread_local std::vector<float> ring;
    ring.assign(static_cast<std::size_t>(Size * width), 0.0f);
    int held[Size];
    std::fill(held, held + Size, -1);
    for (int oy = 0; oy < outRows; ++oy) {
        const float* rowsIn[Size];
        const float* edges[Size];
        const float* odds[Size];
        const float* weights[Size];
        int sourceCount = 0;
        for (int ky = 0; ky < Size; ++ky) {
            const int iy = oy * strideY - pad + ky;
            if (iy < 0 || iy >= rows)
                continue;
            const float* row = in + long(iy) * columns;
            float* slot = ring.data() + (iy % Size) * width;
            if (held[iy % Size] != iy) {
                if (split) {
                    // Padded column j (input column j - pad) to slot[j / 2], or odds' when odd; a
                    // loop of whole pairs inside the row, for the compiler to vectorize.
                    const int inside = (pad + 1) / 2, end = std::max(inside, (columns + pad) / 2);
                    const auto edge = [&](int i) {
                        const int ix = 2 * i - pad;
                        slot[i] = ix >= 0 && ix < columns ? row[ix] : 0.0f;
                        slot[half + i] = ix + 1 >= 0 && ix + 1 < columns ? row[ix + 1] : 0.0f;
                    };
                    for (int i = 0; i < inside; ++i)
                        edge(i);
                    for (int i = end; i < half; ++i)
                        edge(i);
                    for (int i = inside; i < end; ++i) {
                        slot[i] = row[2 * i - pad];
                        slot[half + i] = row[2 * i + 1 - pad];
                    }
                } else if (narrow) {
                    std::copy(row, row + columns, slot + pad);
                } else {
                    std::copy(row, row + leftWidth - pad, slot + pad);
                    float* right = slot + leftWidth;
                    for (int j = 0; j < rightWidth; ++j)
                        right[j] = rightStart - pad + j < columns ? row[rightStart - pad + j] : 0.0f;
                }
                held[iy % Size] = iy;
            }
            rowsIn[sourceCount] = row;
            edges[sourceCount] = slot;
            odds[sourceCount] = slot + half;
            weights[sourceCount++] = kernel + ky * Size;
        }
        float* outRow = out + long(oy) * outColumns;
        if (split) {
            depthwiseRow<Size, L, V, true>(edges, odds, weights, sourceCount, bias, scale, shift, outRow,
                                           outColumns);
            continue;
        }
        if (narrow) {
            depthwiseRow<Size, L, V, false>(edges, edges, weights, sourceCount, bias, scale, shift, outRow,
                                            columns);
            continue;
        }
        // Both ends at once: the first L columns and the last 2 · L (the last again as the fourth).
        const int edgeColumn[4] = {0, rightStart, rightStart + L, rightStart + L};
        depthwiseBlocks<Size, L, 4, false>(edges, edges, weights, sourceCount, 0, edgeAt, bias, scale, shift,
                                           outRow, edgeColumn);
        // Columns L … rightStart - 1 between them, at least L of them: the last block of V may
        // overlap the one before; with fewer than V · L columns, blocks at the end repeat.
        if (rightStart - L >= wide) {
            for (int ox = L; ox < rightStart; ox += wide) {
                const int first = std::min(ox, rightStart - wide);
                depthwiseBlocks<Size, L, V, false>(rowsIn, rowsIn, weights, sourceCount, first - pad,
                                                   steps.data(), bias, scale, shift, outRow + first,
                                                   steps.data());
            }
        } else {
            int at[V];
            for (int v = 0; v < V; ++v)
                at[v] = std::min(v * L, rightStart - 2 * L);
            depthwiseBlocks<Size, L, V, false>(rowsIn, rowsIn, weights, sourceCount, L - pad, at, bias, scale,
                                               shift, outRow + L, at);
        }
    }
}

// Any odd kernel and stride: adds one tap at a time to a row of sums.
KELVARO_INLINE void depthwiseGeneral(const float* in, int rows, int columns, const float* kernel, int size,
                                     float bias, int strideY, int strideX, float scale, float shift,
                                     float* out)
{
    const int pad = size / 2;
    const int outRows = outputSide(rows, size, strideY), outColumns = outputSide(columns, size, strideX);
    std::vector<float> acc(static_cast<std::size_t>(outColumns));
    for (int oy = 0; oy < outRows; ++oy) {
        std::fill(acc.begin(), acc.end(), bias);
        for (int ky = 0; ky < size; ++ky) {
            const int iy = oy * strideY - pad + ky;
            if (iy < 0 || iy >= rows)
                continue;
            const float* row = in + long(iy) * columns;
            for (int kx = 0; kx < size; ++kx)
                accumulateRow(row, columns, kernel[ky * size + kx], kx - pad, strideX, acc.data(),
                              outColumns);
        }
        finishRow(acc.data(), out + long(oy) * outColumns, outColumns, scale, shift);
    }
}

template <int L, int V>
KELVARO_INLINE void depthwiseSized(const float* in, int rows, int columns, const float* kernel, int size,
                                   float bias, int strideY, int strideX, float scale, float shift, float* out)
{
    if (strideX <= 2 && size == 3)
        depthwiseBlocked<3, L, V>(in, rows, columns, kernel, bias, strideY, strideX, scale, shift, out);
    else if (strideX <= 2 && size == 5)
        depthwiseBlocked<5, L, V>(in, rows, columns, kernel, bias, strideY, strideX, scale, shift, out);
    else
        depthwiseGeneral(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

// One version for each vector width, as KELVARO_VECTOR_CLONES chooses them: four blocks of
// AVX-512's 16 floats, four of AVX2's 8 (eight were slower), eight of the 4 of SSE or NEON
// (sums enough in flight for the latency of the processor's multiply-adds, few enough for its
// registers).
#if defined(__x86_64__)
#if !defined(KELVARO_NO_AVX512)
__attribute__((target("arch=x86-64-v4"))) void depthwisePlane(const float* in, int rows, int columns,
                                                              const float* kernel, int size, float bias,
                                                              int strideY, int strideX, float scale,
                                                              float shift, float* out)
{
    depthwiseSized<16, 4>(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}
#endif

__attribute__((target("arch=x86-64-v3"))) void depthwisePlane(const float* in, int rows, int columns,
                                                              const float* kernel, int size, float bias,
                                                              int strideY, int strideX, float scale,
                                                              float shift, float* out)
{
    depthwiseSized<8, 4>(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

__attribute__((target("default")))
#endif
void depthwisePlane(const float* in, int rows, int columns, const float* kernel, int size, float bias,
                    int strideY, int strideX, float scale, float shift, float* out)
{
    depthwiseSized<4, 8>(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

KELVARO_VECTOR_CLONES
void depthwiseByTaps(const float* in, int rows, int columns, const float* kernel, int size, float bias,
                     int strideY, int strideX, float scale, float shift, float* out)
{
    depthwiseGeneral(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

} // namespace

void depthwiseHardSwishPlaneByTaps(const float* in, int rows, int columns, const float* kernel, int size,
                                   float bias, int strideY, int strideX, float scale, float shift, float* out)
{
    depthwiseByTaps(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

void depthwiseHardSwishPlane(const float* in, int rows, int columns, const float* kernel, int size,
                             float bias, int strideY, int strideX, float scale, float shift, float* out)
{
    depthwisePlane(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

void matrixProduct(const float* a, int rows, int depth, const float* b, int columns, const float* rowBias,
                   const float* columnBias, Activation activation, float scale, float shift, float* out)
{
    const KernelsUse kernels;
    multiply({a, rows, depth, rowBias, columnBias, activation, scale, shift, out, columns}, b, columns,
             columns);
}

void convolution(const float* in, int channels, int rows, int columns, const float* weights, int outputs,
                 const ConvolutionGeometry& geometry, const float* bias, Activation activation, float scale,
                 float shift, float* out)
{
    const KernelsUse kernels;
    convolve({weights, outputs, channels * geometry.kernelRows * geometry.kernelColumns, bias, nullptr,
              activation, scale, shift, out,
              long(geometry.outputRows(rows)) * geometry.outputColumns(columns)},
             in, rows, columns, geometry);
}

void transposedConvolution2x2(const float* in, int channels, int rows, int columns, const float* weights,
                              int outputs, const float* bias, Activation activation, float scale, float shift,
                              float* out)
{
    const KernelsUse kernels;
    transposedConvolve2x2(TransposedTaps(weights, bias, channels, outputs).product(activation, scale, shift),
                          in, rows, columns, out);
}

namespace {

template <typename Layer> cv::Ptr<cv::dnn::Layer> createLayer(cv::dnn::LayerParams& params)
{
    return cv::makePtr<Layer>(params);
}

} // namespace

void registerLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("AffineHardSwish", createLayer<HardSwishLayer>);
        cv::dnn::LayerFactory::registerLayer("DepthwiseHardSwish", createLayer<DepthwiseHardSwishLayer>);
        cv::dnn::LayerFactory::registerLayer("MatrixConv", createLayer<MatrixConvLayer>);
        cv::dnn::LayerFactory::registerLayer("Linear", createLayer<LinearLayer>);
        cv::dnn::LayerFactory::registerLayer("TransposedConv2x2", createLayer<TransposedConv2x2Layer>);
    });
}

} // namespace kelvaro::ocrlayers
