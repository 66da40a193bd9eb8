#include "ocrpaddle/plainlayers.h"

#include "ocrpaddle/convolutionlayers.h"
#include "ocrpaddle/floatlayer.h"
#include "ocrpaddle/products.h"

#include <opencv2/dnn/all_layers.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kelvaro::ocr {

namespace {

constexpr int kLanes = 16;

template <typename Op> KELVARO_INLINE void eachOf(const float* in, float* out, long count, Op op)
{
    for (long i = 0; i < count; ++i)
        out[i] = op(in[i]);
}

KELVARO_VECTOR_CLONES
void raiseLoop(const float* in, float* out, long count, float power, float scale, float shift)
{
    // The networks square and take roots; other powers keep the library's pow.
    if (power == 1.0f) {
        eachOf(in, out, count, [=](float x) { return shift + scale * x; });
    } else if (power == 2.0f) {
        eachOf(in, out, count, [=](float x) {
            const float v = shift + scale * x;
            return v * v;
        });
    } else if (power == 0.5f) {
        eachOf(in, out, count, [=](float x) { return std::sqrt(shift + scale * x); });
    } else {
        eachOf(in, out, count, [=](float x) { return std::pow(shift + scale * x, power); });
    }
}

KELVARO_VECTOR_CLONES
float sumOf(const float* in, long count)
{
    // Partial sums in lanes, so that the loop vectorizes without reassociating a float sum.
    float sums[kLanes] = {};
    long i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (int k = 0; k < kLanes; ++k)
            sums[k] += in[i + k];
    }
    float sum = 0;
    for (; i < count; ++i)
        sum += in[i];
    for (float s : sums)
        sum += s;
    return sum;
}

// Each of `count` floats `factor` times over.
KELVARO_VECTOR_CLONES
void spread(const float* __restrict in, float* __restrict out, int count, int factor)
{
    if (factor == 2) {
        for (int x = 0; x < count; ++x) {
            out[2 * x] = in[x];
            out[2 * x + 1] = in[x];
        }
        return;
    }
    for (int x = 0; x < count; ++x)
        std::fill(out + long(x) * factor, out + long(x + 1) * factor, in[x]);
}

std::vector<int> shapeOf(const cv::Mat& m)
{
    return std::vector<int>(m.size.p, m.size.p + m.dims);
}

class PermuteLayer : public FloatLayer {
public:
    explicit PermuteLayer(const cv::dnn::LayerParams& params)
    {
        setParamsFrom(params);
        const cv::dnn::DictValue& order = params.get("order");
        for (int i = 0; i < order.size(); ++i)
            order_.push_back(order.get<int>(i));
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == order_.size());
        cv::dnn::MatShape out(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            out[i] = inputs[0].at(std::size_t(order_[i]));
        outputs.assign(1, out);
        return false;
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        permute(inputs.at(0).ptr<float>(), shapeOf(inputs.at(0)), order_, out.ptr<float>());
    }

private:
    std::vector<int> order_;
};

class PowerLayer : public SameShapeLayer {
public:
    explicit PowerLayer(const cv::dnn::LayerParams& params)
        : power_(params.get<float>("power", 1.0f)), scale_(params.get<float>("scale", 1.0f)),
          shift_(params.get<float>("shift", 0.0f))
    {
        setParamsFrom(params);
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        CV_Assert(inputs.at(0).total() == out.total());
        raise(inputs[0].ptr<float>(), out.ptr<float>(), long(out.total()), power_, scale_, shift_);
    }

private:
    float power_, scale_, shift_;
};

// The mean of each channel's plane: N × C × H × W in, N × C × 1 × 1 out.
class GlobalAverageLayer : public FloatLayer {
public:
    explicit GlobalAverageLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4);
        outputs.assign(1, cv::dnn::MatShape{inputs[0][0], inputs[0][1], 1, 1});
        return false;
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        const cv::Mat& in = inputs.at(0);
        planeMeans(in.ptr<float>(), long(in.total(0, 2)), long(in.total(2, 4)), out.ptr<float>());
    }
};

// Nearest-neighbour upsampling by whole factors (output pixel (y, x) is input pixel
// (y / factorY, x / factorX)): the detector's pyramid.
class UpsampleLayer : public FloatLayer {
public:
    UpsampleLayer(const cv::dnn::LayerParams& params, int factorY, int factorX)
        : factorY_(factorY), factorX_(factorX)
    {
        setParamsFrom(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4);
        const cv::dnn::MatShape& in = inputs[0];
        outputs.assign(1, cv::dnn::MatShape{in[0], in[1], in[2] * factorY_, in[3] * factorX_});
        return false;
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        const cv::Mat& in = inputs.at(0);
        upsample(in.ptr<float>(), long(in.total(0, 2)), in.size[2], in.size[3], factorY_, factorX_,
                 out.ptr<float>());
    }

private:
    int factorY_, factorX_;
};

KELVARO_VECTOR_CLONES
void addLoop(const float* a, const float* b, float* out, long count)
{
    for (long i = 0; i < count; ++i)
        out[i] = a[i] + b[i];
}

KELVARO_VECTOR_CLONES
void scaleLoop(const float* in, float factor, float* out, long count)
{
    for (long i = 0; i < count; ++i)
        out[i] = in[i] * factor;
}

// A layer of the program's own for some forms of a kind, OpenCV's own (made from the same
// parameters, set up and asked for shapes alongside) for the others. The forms taken compute
// each element as one addition or multiplication, so the values are OpenCV's to the bit.
class OwnFormsLayer : public cv::dnn::Layer {
public:
    explicit OwnFormsLayer(const cv::dnn::LayerParams& params, cv::Ptr<cv::dnn::Layer> own)
        : own_(std::move(own))
    {
        setParamsFrom(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& internals) const override
    {
        own_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
        // Never in place: OpenCV's layer may say so, and the forms below write out apart.
        return false;
    }

    void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override
    {
        own_->finalize(inputs, outputs);
    }

    void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
                 cv::OutputArrayOfArrays internals) override
    {
        std::vector<cv::Mat> inputs, outputs;
        inputsArray.getMatVector(inputs);
        outputsArray.getMatVector(outputs);
        if (!computed(inputs, outputs))
            own_->forward(inputsArray, outputsArray, internals);
    }

protected:
    // Computes outputs from inputs and says so where it takes their form.
    virtual bool computed(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) = 0;

    // Two dense float inputs and one dense output of the first's shape.
    static bool pairOfDense(const std::vector<cv::Mat>& inputs, const std::vector<cv::Mat>& outputs)
    {
        const auto dense = [](const cv::Mat& m) { return m.type() == CV_32F && m.isContinuous(); };
        return inputs.size() == 2 && outputs.size() == 1 && dense(inputs[0]) && dense(inputs[1]) &&
               dense(outputs[0]) && inputs[0].size == outputs[0].size;
    }

private:
    cv::Ptr<cv::dnn::Layer> own_;
};

// The sum of two tensors of one shape (the detector's neck adds its upsampled levels so, a
// twelfth of a tile's time in OpenCV's general loop).
class PairSumLayer : public OwnFormsLayer {
public:
    using OwnFormsLayer::OwnFormsLayer;

protected:
    bool computed(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override
    {
        if (!pairOfDense(inputs, outputs) || inputs[0].size != inputs[1].size)
            return false;
        addTensors(inputs[0].ptr<float>(), inputs[1].ptr<float>(), outputs[0].ptr<float>(),
                   long(inputs[0].total()));
        return true;
    }
};

// A tensor of one batch times a factor for each channel (axis 1), given as a second input of as
// many elements: the squeeze-and-excitation blocks' scaling.
class ChannelScaleLayer : public OwnFormsLayer {
public:
    using OwnFormsLayer::OwnFormsLayer;

protected:
    bool computed(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override
    {
        if (!pairOfDense(inputs, outputs) || inputs[0].dims < 2 || inputs[0].size[0] != 1 ||
            long(inputs[1].total()) != inputs[0].size[1])
            return false;
        const int channels = inputs[0].size[1];
        scaleChannels(inputs[0].ptr<float>(), inputs[1].ptr<float>(), channels,
                      long(inputs[0].total()) / channels, outputs[0].ptr<float>());
        return true;
    }
};

cv::Ptr<cv::dnn::Layer> resizeLayer(cv::dnn::LayerParams& params)
{
    // Only whole factors given as such, the nearest pixel taken at or before the scaled place.
    const float factorY = params.get<float>("zoom_factor_y", 0.0f),
                factorX = params.get<float>("zoom_factor_x", 0.0f);
    const bool whole = factorY >= 1 && factorX >= 1 && factorY == std::floor(factorY) &&
                       factorX == std::floor(factorX) && factorY <= 64 && factorX <= 64;
    if (!whole || params.has("width") || params.has("height") ||
        params.get<cv::String>("interpolation", "") != "nearest" ||
        params.get<cv::String>("coordinate_transformation_mode", "") != "asymmetric" ||
        params.get<cv::String>("nearest_mode", "") != "floor" || params.get<bool>("align_corners", false) ||
        params.get<bool>("half_pixel_centers", false))
        return cv::dnn::ResizeLayer::create(params);
    return cv::makePtr<UpsampleLayer>(params, int(factorY), int(factorX));
}

cv::Ptr<cv::dnn::Layer> permuteLayer(cv::dnn::LayerParams& params)
{
    if (!params.has("order"))
        return cv::dnn::PermuteLayer::create(params);
    return cv::makePtr<PermuteLayer>(params);
}

cv::Ptr<cv::dnn::Layer> powerLayer(cv::dnn::LayerParams& params)
{
    return cv::makePtr<PowerLayer>(params);
}

cv::Ptr<cv::dnn::Layer> eltwiseLayer(cv::dnn::LayerParams& params)
{
    cv::Ptr<cv::dnn::Layer> own = cv::dnn::EltwiseLayer::create(params);
    // Sums without coefficients; the others (products, quotients, weighted sums) stay OpenCV's.
    if (cv::toLowerCase(params.get<cv::String>("operation", "sum")) != "sum" || params.has("coeff"))
        return own;
    return cv::makePtr<PairSumLayer>(params, own);
}

cv::Ptr<cv::dnn::Layer> scaleLayer(cv::dnn::LayerParams& params)
{
    cv::Ptr<cv::dnn::Layer> own = cv::dnn::ScaleLayer::create(params);
    // Factors from a second input along the channels, without a bias.
    if (!params.blobs.empty() || params.get<bool>("bias_term", false) || params.get<int>("axis", 1) != 1)
        return own;
    return cv::makePtr<ChannelScaleLayer>(params, own);
}

cv::Ptr<cv::dnn::Layer> poolingLayer(cv::dnn::LayerParams& params)
{
    // Only the whole plane's mean; windows, maxima and partial global pools stay OpenCV's.
    const bool global = params.get<bool>("global_pooling", false) && !params.has("global_pooling_d") &&
                        !params.has("global_pooling_h") && !params.has("global_pooling_w");
    if (!global || cv::toLowerCase(params.get<cv::String>("pool", "max")) != "ave")
        return cv::dnn::PoolingLayer::create(params);
    return cv::makePtr<GlobalAverageLayer>(params);
}

} // namespace

void registerPlainLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("Permute", permuteLayer);
        cv::dnn::LayerFactory::registerLayer("Power", powerLayer);
        cv::dnn::LayerFactory::registerLayer("Pooling", poolingLayer);
        cv::dnn::LayerFactory::registerLayer("Convolution", convolutionLayer);
        cv::dnn::LayerFactory::registerLayer("Resize", resizeLayer);
        cv::dnn::LayerFactory::registerLayer("Eltwise", eltwiseLayer);
        cv::dnn::LayerFactory::registerLayer("Scale", scaleLayer);
    });
}

void permute(const float* in, const std::vector<int>& shape, const std::vector<int>& order, float* out)
{
    const std::size_t dims = shape.size();
    CV_Assert(order.size() == dims && dims > 0);
    std::vector<long> inStrides(dims, 1);
    for (std::size_t a = dims - 1; a > 0; --a)
        inStrides[a - 1] = inStrides[a] * shape[a];
    // Output axis i steps through the input by `strides[i]`.
    std::vector<long> strides(dims);
    std::vector<int> sizes(dims);
    std::vector<bool> seen(dims, false);
    for (std::size_t i = 0; i < dims; ++i) {
        const int a = order[i];
        CV_Assert(a >= 0 && std::size_t(a) < dims && !seen[std::size_t(a)]);
        seen[std::size_t(a)] = true;
        strides[i] = inStrides[std::size_t(a)];
        sizes[i] = shape[std::size_t(a)];
    }
    long total = 1;
    for (int s : shape)
        total *= s;
    if (total == 0)
        return;
    // Each run along the output's last axis at once; the outer axes counted like an odometer.
    const int run = sizes.back();
    const long step = strides.back();
    std::vector<int> index(dims, 0);
    long from = 0;
    for (long done = 0; done < total; done += run) {
        if (step == 1) {
            std::memcpy(out + done, in + from, sizeof(float) * std::size_t(run));
        } else {
            for (int k = 0; k < run; ++k)
                out[done + k] = in[from + k * step];
        }
        for (std::size_t i = dims - 1; i-- > 0;) {
            from += strides[i];
            if (++index[i] < sizes[i])
                break;
            from -= strides[i] * sizes[i];
            index[i] = 0;
        }
    }
}

void upsample(const float* in, long planes, int rows, int columns, int factorY, int factorX, float* out)
{
    const long outColumns = long(columns) * factorX;
    for (long p = 0; p < planes; ++p) {
        for (int y = 0; y < rows; ++y) {
            const float* source = in + (p * rows + y) * columns;
            float* target = out + (p * rows + y) * factorY * outColumns;
            spread(source, target, columns, factorX);
            // The other rows of the block repeat the first.
            for (int r = 1; r < factorY; ++r)
                std::memcpy(target + r * outColumns, target, sizeof(float) * std::size_t(outColumns));
        }
    }
}

void raise(const float* in, float* out, long count, float power, float scale, float shift)
{
    raiseLoop(in, out, count, power, scale, shift);
}

void planeMeans(const float* in, long planes, long size, float* out)
{
    for (long i = 0; i < planes; ++i)
        out[i] = size > 0 ? sumOf(in + i * size, size) / float(size) : 0.0f;
}

void addTensors(const float* a, const float* b, float* out, long count)
{
    addLoop(a, b, out, count);
}

void scaleChannels(const float* in, const float* factors, int channels, long plane, float* out)
{
    for (int c = 0; c < channels; ++c)
        scaleLoop(in + c * plane, factors[c], out + c * plane, plane);
}

} // namespace kelvaro::ocr
