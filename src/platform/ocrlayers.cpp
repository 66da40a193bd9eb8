#include "platform/ocrlayers.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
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
        const int channels = blobs[0].size[0];
        bias_.assign(std::size_t(channels), 0.0f);
        if (blobs.size() > 1) {
            const cv::Mat bias = blobs[1].reshape(1, 1);
            CV_Assert(int(bias.total()) == channels && bias.type() == CV_32F);
            std::copy(bias.ptr<float>(), bias.ptr<float>() + channels, bias_.begin());
        }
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

void registerLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("AffineHardSwish", HardSwishLayer::create);
        cv::dnn::LayerFactory::registerLayer("DepthwiseHardSwish", DepthwiseHardSwishLayer::create);
    });
}

} // namespace kelvaro::ocrlayers
