#include "platform/ocrlayers.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvaro::ocrlayers {

namespace {

// The loops below are written for the compiler to vectorize; these machines have AVX2 or
// AVX-512 more often than not, which the generic x86-64 build does not assume.
#define KELVARO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))

#define KELVARO_INLINE inline __attribute__((always_inline))

KELVARO_INLINE float hardSwishOf(float x, float scale, float shift)
{
    return x * std::clamp(x + 3.0f, 0.0f, 6.0f) * scale + shift;
}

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

// The matrix product: the right matrix is copied, a panel of columns at a time, into a buffer
// one row after another; the sums of a block of kBlockRows rows over one panel stay in vector
// registers for the whole depth. The left matrix is read where it lies (the layers' weights are
// kept by OpenCV as well: a packed copy would double them).
constexpr int kBlockRows = 6;
// Columns are shared among threads in groups of this many (a multiple of every panel width).
constexpr int kColumnGroup = 32;

struct Product {
    const float* a; // rows × depth, rows depth apart
    int rows, depth;
    const float* b; // depth × columns, rows bStride apart
    long bStride;
    int columns;
    const float* rowBias;
    const float* columnBias;
    Activation activation;
    float scale, shift;
    float* out; // rows × columns, rows outStride apart
    long outStride;
};

template <int Width>
struct VectorOf;
template <>
struct VectorOf<8> {
    typedef float type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<16> {
    typedef float type __attribute__((vector_size(64)));
};

KELVARO_INLINE void activate(float* values, int count, Activation activation, float scale, float shift)
{
    if (activation == Activation::relu) {
        for (int i = 0; i < count; ++i)
            values[i] = std::max(values[i], 0.0f);
    } else if (activation == Activation::hardSwish) {
        for (int i = 0; i < count; ++i)
            values[i] = hardSwishOf(values[i], scale, shift);
    }
}

// Columns [from, to) of the product, in panels of Width · Vectors columns.
template <int Width, int Vectors>
KELVARO_INLINE void productColumns(const Product& p, int from, int to)
{
    using Vector = typename VectorOf<Width>::type;
    constexpr int panelWidth = Width * Vectors;
    const int depth = p.depth;
    thread_local std::vector<float> buffer;
    buffer.resize(std::size_t(depth + 1) * panelWidth);
    float* const panel = buffer.data();
    float* const biasPanel = panel + long(depth) * panelWidth;
    for (int j = from; j < to; j += panelWidth) {
        const int width = std::min(panelWidth, to - j);
        for (int k = 0; k < depth; ++k) {
            float* row = panel + long(k) * panelWidth;
            std::memcpy(row, p.b + long(k) * p.bStride + j, sizeof(float) * std::size_t(width));
            std::fill(row + width, row + panelWidth, 0.0f);
        }
        std::fill(biasPanel, biasPanel + panelWidth, 0.0f);
        if (p.columnBias)
            std::memcpy(biasPanel, p.columnBias + j, sizeof(float) * std::size_t(width));
        for (int i = 0; i < p.rows; i += kBlockRows) {
            Vector sums[kBlockRows][Vectors];
            // A block past the last row computes that row again and drops it.
            const float* a[kBlockRows];
            for (int r = 0; r < kBlockRows; ++r)
                a[r] = p.a + long(std::min(i + r, p.rows - 1)) * depth;
            for (int r = 0; r < kBlockRows; ++r) {
                const float rowBias = p.rowBias && i + r < p.rows ? p.rowBias[i + r] : 0.0f;
                for (int v = 0; v < Vectors; ++v) {
                    Vector bias;
                    std::memcpy(&bias, biasPanel + v * Width, sizeof bias);
                    sums[r][v] = bias + rowBias;
                }
            }
            const float* b = panel;
            for (int k = 0; k < depth; ++k, b += panelWidth) {
                Vector column[Vectors];
                for (int v = 0; v < Vectors; ++v)
                    std::memcpy(&column[v], b + v * Width, sizeof(Vector));
                for (int r = 0; r < kBlockRows; ++r) {
                    const float factor = a[r][k];
                    for (int v = 0; v < Vectors; ++v)
                        sums[r][v] += factor * column[v];
                }
            }
            for (int r = 0; r < std::min(kBlockRows, p.rows - i); ++r) {
                float values[panelWidth];
                std::memcpy(values, sums[r], sizeof values);
                activate(values, width, p.activation, p.scale, p.shift);
                std::memcpy(p.out + long(i + r) * p.outStride + j, values, sizeof(float) * std::size_t(width));
            }
        }
    }
}

// Sixteen floats a vector where AVX-512 has 32 registers for the sums, eight with AVX2's 16.
__attribute__((target("arch=x86-64-v4"))) void productColumnsAvx512(const Product& p, int from, int to)
{
    productColumns<16, 2>(p, from, to);
}

__attribute__((target("arch=x86-64-v3"))) void productColumnsAvx2(const Product& p, int from, int to)
{
    productColumns<8, 2>(p, from, to);
}

void productColumnsGeneric(const Product& p, int from, int to)
{
    productColumns<8, 1>(p, from, to);
}

void multiply(const Product& p)
{
    using Columns = void (*)(const Product&, int, int);
    static const Columns columns = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("x86-64-v4"))
            return productColumnsAvx512;
        if (__builtin_cpu_supports("x86-64-v3"))
            return productColumnsAvx2;
        return productColumnsGeneric;
    }();
    const int groups = (p.columns + kColumnGroup - 1) / kColumnGroup;
    // Small products are not worth waking other threads for.
    if (groups < 2 || double(p.rows) * p.depth * p.columns < 1e6) {
        columns(p, 0, p.columns);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, groups),
        [&](const cv::Range& range) {
            columns(p, range.start * kColumnGroup, std::min(p.columns, range.end * kColumnGroup));
        },
        std::min(groups, 16));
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

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params)
    {
        return cv::makePtr<HardSwishLayer>(params);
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

// The bias of a layer's weights (its second blob), or zeros.
std::vector<float> biasOf(const std::vector<cv::Mat>& blobs, int count)
{
    std::vector<float> bias(std::size_t(count), 0.0f);
    if (blobs.size() > 1) {
        CV_Assert(int(blobs[1].total()) == count && blobs[1].type() == CV_32F && blobs[1].isContinuous());
        std::copy(blobs[1].ptr<float>(), blobs[1].ptr<float>() + count, bias.begin());
    }
    return bias;
}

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

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params)
    {
        return cv::makePtr<DepthwiseHardSwishLayer>(params);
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
        const int batch = in.size[0], channels = in.size[1], rows = in.size[2], columns = in.size[3];
        const long inPlane = long(rows) * columns, outPlane = long(out.size[2]) * out.size[3];
        for (int n = 0; n < batch; ++n) {
            for (int c = 0; c < channels; ++c) {
                const long plane = long(n) * channels + c;
                depthwiseHardSwishPlane(in.ptr<float>() + plane * inPlane, rows, columns,
                                        blobs[0].ptr<float>() + long(c) * size_ * size_, size_,
                                        bias_[std::size_t(c)], strideY_, strideX_, scale_, shift_,
                                        out.ptr<float>() + plane * outPlane);
            }
        }
    }

private:
    int size_ = 3;
    int strideY_, strideX_;
    float scale_, shift_;
    std::vector<float> bias_;
};

class PointwiseLayer : public SimpleLayer {
public:
    explicit PointwiseLayer(const cv::dnn::LayerParams& params)
        : activation_(Activation(params.get<int>("activation", 0))), scale_(params.get<float>("scale", 1.0f)),
          shift_(params.get<float>("shift", 0.0f))
    {
        setParamsFrom(params);
        CV_Assert(!blobs.empty() && blobs[0].dims == 4 && blobs[0].size[2] == 1 && blobs[0].size[3] == 1 &&
                  blobs[0].type() == CV_32F && blobs[0].isContinuous() && activation_ >= Activation::none &&
                  activation_ <= Activation::hardSwish);
        bias_ = biasOf(blobs, blobs[0].size[0]);
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params)
    {
        return cv::makePtr<PointwiseLayer>(params);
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
        const int outputs = blobs[0].size[0], inputs = blobs[0].size[1], positions = in.size[2] * in.size[3];
        for (int n = 0; n < in.size[0]; ++n) {
            multiply({blobs[0].ptr<float>(), outputs, inputs, in.ptr<float>() + long(n) * inputs * positions,
                      positions, positions, bias_.data(), nullptr, activation_, scale_, shift_,
                      out.ptr<float>() + long(n) * outputs * positions, positions});
        }
    }

private:
    Activation activation_;
    float scale_, shift_;
    std::vector<float> bias_;
};

class LinearLayer : public SimpleLayer {
public:
    explicit LinearLayer(const cv::dnn::LayerParams& params)
    {
        setParamsFrom(params);
        CV_Assert(!blobs.empty() && blobs[0].dims == 2 && blobs[0].type() == CV_32F && blobs[0].isContinuous());
        bias_ = biasOf(blobs, blobs[0].size[1]);
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params)
    {
        return cv::makePtr<LinearLayer>(params);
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
        multiply({in.ptr<float>(), int(in.total() / std::size_t(depth)), depth, blobs[0].ptr<float>(), width, width,
                  nullptr, bias_.data(), Activation::none, 1.0f, 0.0f, out.ptr<float>(), width});
    }

private:
    std::vector<float> bias_;
};

} // namespace

void hardSwish(const float* in, float* out, long count, float scale, float shift)
{
    hardSwishLoop(in, out, count, scale, shift);
}

namespace {

KELVARO_VECTOR_CLONES
void depthwisePlane(const float* in, int rows, int columns, const float* kernel, int size, float bias,
                    int strideY, int strideX, float scale, float shift, float* out)
{
    const int pad = size / 2;
    const int outRows = outputSide(rows, size, strideY), outColumns = outputSide(columns, size, strideX);
    thread_local std::vector<float> acc;
    acc.resize(std::size_t(outColumns));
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

} // namespace

void depthwiseHardSwishPlane(const float* in, int rows, int columns, const float* kernel, int size,
                             float bias, int strideY, int strideX, float scale, float shift, float* out)
{
    depthwisePlane(in, rows, columns, kernel, size, bias, strideY, strideX, scale, shift, out);
}

void matrixProduct(const float* a, int rows, int depth, const float* b, int columns, const float* rowBias,
                   const float* columnBias, Activation activation, float scale, float shift, float* out)
{
    multiply({a, rows, depth, b, columns, columns, rowBias, columnBias, activation, scale, shift, out, columns});
}

void registerLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("AffineHardSwish", HardSwishLayer::create);
        cv::dnn::LayerFactory::registerLayer("DepthwiseHardSwish", DepthwiseHardSwishLayer::create);
        cv::dnn::LayerFactory::registerLayer("Pointwise", PointwiseLayer::create);
        cv::dnn::LayerFactory::registerLayer("Linear", LinearLayer::create);
    });
}

} // namespace kelvaro::ocrlayers
