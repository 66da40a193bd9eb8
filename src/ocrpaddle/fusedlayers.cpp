/*
 * Runs five kinds of neural network layer that OpenCV can create by name, four of which fold an
 * activation or a bias into the main computation so that a tensor is walked once. A layer takes
 * its numbers and weights from the graph's parameters, tells OpenCV its output shape, and then has
 * SimpleLayer::forward hand its first input and output to its compute. The convolutions and the
 * linear layer describe their work as a Product and leave the arithmetic to the shared kernels,
 * which a KernelsUse member or local accompanies. Free functions offer the same arithmetic on
 * plain arrays. registerLayers has to run before a graph naming these layers is imported.
 */
#include "ocrpaddle/fusedlayers.h"

#include "ocrpaddle/depthwise.h"
#include "ocrpaddle/floatlayer.h"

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

namespace kelvaro::ocr {

namespace {

// In place too, where OpenCV gives the layer its input's memory as its output.
KELVARO_VECTOR_CLONES
void hardSwishLoop(const float* in, float* out, long count, float scale, float shift)
{
    // Output i depends on input i alone, which is what lets `in` and `out` be the same memory.
    for (long i = 0; i < count; ++i)
        out[i] = hardSwishOf(in[i], scale, shift);
}

// A layer of one float input and one output, which computes `out` from `in`.
class SimpleLayer : public cv::dnn::Layer {
public:
    void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
                 cv::OutputArrayOfArrays) override
    {
        // These Mats are headers over the network's own buffers, so what compute writes to `out`
        // is the layer's result without a copy back.
        std::vector<cv::Mat> inputs, outputs;
        inputsArray.getMatVector(inputs);
        outputsArray.getMatVector(outputs);
        const cv::Mat& in = inputs.at(0);
        cv::Mat& out = outputs.at(0);
        // The layers step through the tensors with raw float pointers and computed offsets, which
        // a gap between rows or another element type would break.
        CV_Assert(in.type() == CV_32F && in.isContinuous() && out.isContinuous());
        compute(in, out);
    }

protected:
    // `out` already has the shape that getMemoryShapes gave; an implementation fills its memory
    // and must not reallocate it, or the result would never reach the network.
    virtual void compute(const cv::Mat& in, cv::Mat& out) = 0;
};

// Applies x · clamp(x + 3, 0, 6) · scale + shift to each element, whatever the tensor's shape.
// With a scale of 1/6 and no shift, x = 1 gives 1 · 4 / 6 ≈ 0.67, and x = -4 gives 0.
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
        // Only the element counts have to agree, since the loop sees both tensors as flat arrays.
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

    // In the initializers `inputs` and `outputs` are the parameters, not the members, so it does
    // no harm that taps and bias are initialized before those members. `outputBias` must hold a
    // value for each output; null is not accepted.
    TransposedTaps(const float* weights, const float* outputBias, int inputs, int outputs)
        : taps(std::size_t(inputs) * std::size_t(outputs) * 4), bias(std::size_t(outputs) * 4),
          inputs(inputs), outputs(outputs)
    {
        // Turns the weights from input-first to tap-first. With 2 inputs and 3 outputs, t = 5 is
        // tap 1 of output 1: for input c = 1 it is read from 1 · 3 · 4 + 5 = 17 and stored at 5 ·
        // 2 + 1 = 11, and its bias is outputBias[1].
        for (int t = 0; t < 4 * outputs; ++t) {
            for (int c = 0; c < inputs; ++c)
                taps[std::size_t(t) * std::size_t(inputs) + std::size_t(c)] =
                    weights[long(c) * outputs * 4 + t];
            bias[std::size_t(t)] = outputBias[t / 4];
        }
    }

    // The result points into this object's vectors, so the object must outlive its use. Its output
    // stays null with a step of 0 because transposedConvolve2x2 is given the destination
    // separately.
    Product product(Activation activation, float scale, float shift) const
    {
        return {taps.data(), 4 * outputs, inputs, bias.data(), nullptr, activation, scale, shift, nullptr, 0};
    }
};

// Filters each channel with its own kernel and applies the hard swish in the same call, plane by
// plane.
class DepthwiseHardSwishLayer : public SimpleLayer {
public:
    explicit DepthwiseHardSwishLayer(const cv::dnn::LayerParams& params)
        : strideY_(params.get<int>("stride_y", 1)), strideX_(params.get<int>("stride_x", 1)),
          scale_(params.get<float>("scale", 1.0f)), shift_(params.get<float>("shift", 0.0f))
    {
        // Fills `blobs`, which the check and the lines after it read, so it has to come first.
        setParamsFrom(params);
        // The weights are channels × 1 × side × side. An odd side gives the kernel a centre, which
        // a padding of half the kernel relies on.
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
        outputs.assign(1, {in[0], in[1], depthwiseOutputSide(in[2], size_, strideY_),
                           depthwiseOutputSide(in[3], size_, strideX_)});
        // Not in place: a pixel's neighbours still need its input value after its output has been
        // written.
        return false;
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        const int channels = in.size[1], rows = in.size[2], columns = in.size[3];
        const int planes = in.size[0] * channels;
        const long inPlane = long(rows) * columns, outPlane = long(out.size[2]) * out.size[3];
        // Batch and channels are walked as one row of planes, and the kernels repeat for each
        // image: with 3 channels, plane 4 is channel 1 of the second image and takes kernel 1.
        for (int plane = 0; plane < planes; ++plane) {
            const int c = plane % channels;
            depthwiseHardSwishPlane(in.ptr<float>() + plane * inPlane, rows, columns,
                                    blobs[0].ptr<float>() + long(c) * size_ * size_, size_,
                                    bias_[std::size_t(c)], strideY_, strideX_, scale_, shift_,
                                    out.ptr<float>() + plane * outPlane);
        }
    }

private:
    // The initial value never counts, as the constructor replaces it with the side of the weights.
    int size_ = 3;
    int strideY_, strideX_;
    float scale_, shift_;
    std::vector<float> bias_;
};

// A layer with an activation after it: none, ReLU (1) or the hard swish (2, scale, shift).
class ActivatedLayer : public SimpleLayer {
protected:
    // Fills `blobs` before a derived class's initializers and body run, and both derived layers
    // read them there. The activation is cast from a plain number, so the range check stops an
    // unknown one before it reaches the kernels.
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
        // Weights are outputs × inputs × side × side. They must be continuous because they serve
        // unchanged as the product's left matrix, one row for each output.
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
        // Stride 1 with a padding of half the kernel keeps rows and columns; only the channel
        // count changes.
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
            // A row of the left matrix is one output's whole kernel: 64 outputs over 32 inputs
            // with a 3x3 kernel make 64 rows of 32 · 9 = 288 values. The result has a column for
            // each position, hence `positions` as the step between output rows.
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
            // For a 1x1 kernel the image already is the right matrix, inputs × positions. A 3x3
            // kernel needs each position's neighbourhood as well, so convolve gets the image's
            // sides; the default geometry must stay the one that keeps the size, as
            // getMemoryShapes promises.
            if (blobs[0].size[2] == 1)
                multiply(product, plane, positions, int(positions));
            else
                convolve(product, plane, rows, columns, ConvolutionGeometry{});
        }
    }

private:
    std::vector<float> bias_;
    // Not read by the layer: it is held so that the shared kernels live on between forward calls.
    KernelsUse kernels_;
};

// A transposed convolution with a 2x2 kernel, a stride of 2 and no padding, and its activation.
class TransposedConv2x2Layer : public ActivatedLayer {
public:
    // The base class is constructed before taps_, so `blobs` is already filled when tapsOf reads
    // it.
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
        // With stride 2 and a 2x2 kernel the taps of neighbouring inputs neither overlap nor leave
        // gaps, so both sides exactly double.
        outputs.assign(1, {in[0], taps_.outputs, 2 * in[2], 2 * in[3]});
        return false;
    }

protected:
    void compute(const cv::Mat& in, cv::Mat& out) override
    {
        const int rows = in.size[2], columns = in.size[3];
        const long plane = long(rows) * columns;
        for (int n = 0; n < in.size[0]; ++n) {
            // An output image holds four times the input's positions, hence the factor 4 in its
            // offset. The product made here only borrows taps_ and copies no weights.
            transposedConvolve2x2(taps_.product(activation_, scale_, shift_),
                                  in.ptr<float>() + n * taps_.inputs * plane, rows, columns,
                                  out.ptr<float>() + n * taps_.outputs * 4 * plane);
        }
    }

private:
    // Static because it runs while the layer's own members are still being initialized. The
    // weights are inputs × outputs here, the reverse of MatrixConvLayer's. The temporary bias
    // lasts until the TransposedTaps constructor has copied it.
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

// Multiplies the last axis by the weights, treating all axes before it as one long list of rows.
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
        // Here the input is the left matrix and the weights the right one, so the bias goes in as
        // the column bias. An input of 1 × 40 × 120 with weights of 120 × 97 is a product of 40
        // rows and gives 40 × 97 values, already in the output's order.
        multiply({in.ptr<float>(), int(in.total() / std::size_t(depth)), depth, nullptr, bias_.data(),
                  Activation::none, 1.0f, 0.0f, out.ptr<float>(), width},
                 blobs[0].ptr<float>(), width, width);
    }

private:
    std::vector<float> bias_;
    KernelsUse kernels_;
};

} // namespace

// Without a second blob the bias is all zeros, so callers can pass or index it without a special
// case. A bias of another length or type fails the assertion.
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

void matrixProduct(const float* a, int rows, int depth, const float* b, int columns, const float* rowBias,
                   const float* columnBias, Activation activation, float scale, float shift, float* out)
{
    // Spans the call, so that the kernels have an owner even when no layer exists.
    const KernelsUse kernels;
    multiply({a, rows, depth, rowBias, columnBias, activation, scale, shift, out, columns}, b, columns,
             columns);
}

void convolution(const float* in, int channels, int rows, int columns, const float* weights, int outputs,
                 const ConvolutionGeometry& geometry, const float* bias, Activation activation, float scale,
                 float shift, float* out)
{
    const KernelsUse kernels;
    // A row of weights covers all channels of the kernel window: 8 channels and a 3x3 kernel give
    // 72 values. The step between output rows is the number of output positions, which the
    // geometry derives from the input's sides.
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
    // The temporary taps live until the end of this full expression, so the pointers in the
    // product hold for the whole call.
    transposedConvolve2x2(TransposedTaps(weights, bias, channels, outputs).product(activation, scale, shift),
                          in, rows, columns, out);
}

namespace {

// Gives each layer class a plain function of the signature that OpenCV's factory stores.
template <typename Layer> cv::Ptr<cv::dnn::Layer> createLayer(cv::dnn::LayerParams& params)
{
    return cv::makePtr<Layer>(params);
}

} // namespace

void registerLayers()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so none goes on to import a graph
    // with only some of the layers registered. The names must match the layer types written in the
    // graphs.
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("AffineHardSwish", createLayer<HardSwishLayer>);
        cv::dnn::LayerFactory::registerLayer("DepthwiseHardSwish", createLayer<DepthwiseHardSwishLayer>);
        cv::dnn::LayerFactory::registerLayer("MatrixConv", createLayer<MatrixConvLayer>);
        cv::dnn::LayerFactory::registerLayer("Linear", createLayer<LinearLayer>);
        cv::dnn::LayerFactory::registerLayer("TransposedConv2x2", createLayer<TransposedConv2x2Layer>);
    });
}

} // namespace kelvaro::ocr
