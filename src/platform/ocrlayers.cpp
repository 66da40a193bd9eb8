#include "platform/ocrlayers.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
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

// The loops below are written for the compiler to vectorize; x86-64 machines have AVX2 or
// AVX-512 more often than not, which the generic build does not assume.
#if defined(__x86_64__)
#define KELVARO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KELVARO_VECTOR_CLONES
#endif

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

// The matrix products run on oneDNN's matmul primitive, on the thread that asks: the layers
// share their work among OpenCV's pool themselves, and the library, built on OpenMP, would
// otherwise start a team of its own on each of the pool's threads. A primitive of fixed sizes
// generates a few kilobytes of code of its own, freed with it; the library's general product
// (dnnl_sgemm, or a primitive with sizes given at run time) generates 3.4 MB of kernels at its
// first call and keeps them for the life of the process, though the recognizer frees all else
// when it rests. The fast primitive takes dense matrices only, so each product is done in
// panels of columns of a few fixed widths, each copied into a buffer of its width, and the
// primitives live while a layer does.
struct Product {
    const float* a; // rows × depth, rows depth apart
    int rows, depth;
    const float* rowBias;
    const float* columnBias;
    Activation activation;
    float scale, shift;
    float* out; // rows × the right matrix's columns, rows outStride apart
    long outStride;
};

// The widths of the panels, widest first; a narrower rest is padded to the last.
constexpr int kPanelWidths[] = {256, 64, 16};

// The primitives for each product size met and the buffers the products work in, kept while
// anything uses them: every layer holds a use, and so does each product the tests ask for; the
// last use to go destroys them all.
class ProductKernels {
public:
    struct Kernel {
        dnnl::matmul primitive;
        dnnl::memory::desc a, b, out, scratchpad;
    };

    // A primitive and the library's handles on a workspace's buffers for it.
    struct BoundKernel {
        const Kernel* kernel;
        std::unordered_map<int, dnnl::memory> arguments;
    };

    // A thread's buffers for one product: a panel of the right matrix, its product, the
    // primitive's scratchpad, and the primitives it has used (looked up without the lock).
    struct Workspace {
        std::unique_ptr<float[]> right, result;
        std::size_t rightSize = 0, resultSize = 0;
        std::unique_ptr<char[]> scratchpad;
        std::size_t scratchpadSize = 0;
        std::map<std::tuple<int, int, int>, BoundKernel> kernels;
        dnnl::stream stream;
    };

    static ProductKernels& instance()
    {
        // Never destroyed: layers of networks freed at exit may still give their uses back.
        static ProductKernels* kernels = new ProductKernels;
        return *kernels;
    }

    void acquire()
    {
        std::lock_guard lock(mutex_);
        ++users_;
    }

    void release()
    {
        std::map<std::tuple<int, int, int>, std::unique_ptr<Kernel>> kernels;
        std::vector<std::unique_ptr<Workspace>> workspaces;
        std::lock_guard lock(mutex_);
        if (--users_ == 0) {
            // The handles go before the primitives they were made for.
            workspaces.swap(workspaces_);
            workspaces.clear();
            kernels.swap(kernels_);
        }
    }

    // The primitive for rows × depth by depth × columns, all dense; made on the first call (on
    // a thread that runs one OpenMP thread, so that it plans for one).
    const Kernel& kernel(int rows, int depth, int columns)
    {
        std::lock_guard lock(mutex_);
        std::unique_ptr<Kernel>& kernel = kernels_[{rows, depth, columns}];
        if (!kernel) {
            using dnnl::memory;
            const memory::desc a({rows, depth}, memory::data_type::f32, memory::format_tag::ab);
            const memory::desc b({depth, columns}, memory::data_type::f32, memory::format_tag::ab);
            const memory::desc out({rows, columns}, memory::data_type::f32, memory::format_tag::ab);
            dnnl::primitive_attr attributes;
            attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(a, b, out), attributes,
                                                           engine_);
            kernel = std::make_unique<Kernel>(
                Kernel{dnnl::matmul(description), a, b, out, description.scratchpad_desc()});
        }
        return *kernel;
    }

    std::unique_ptr<Workspace> takeWorkspace()
    {
        std::lock_guard lock(mutex_);
        if (workspaces_.empty()) {
            auto workspace = std::make_unique<Workspace>();
            workspace->stream = dnnl::stream(engine_);
            return workspace;
        }
        std::unique_ptr<Workspace> workspace = std::move(workspaces_.back());
        workspaces_.pop_back();
        return workspace;
    }

    void giveBack(std::unique_ptr<Workspace> workspace)
    {
        std::lock_guard lock(mutex_);
        workspaces_.push_back(std::move(workspace));
    }

    const dnnl::engine& engine() const { return engine_; }

private:
    ProductKernels()
    {
        // The library's own cache would keep every primitive (and its code) past its last use.
        dnnl::set_primitive_cache_capacity(0);
    }

    std::mutex mutex_;
    int users_ = 0;
    dnnl::engine engine_{dnnl::engine::kind::cpu, 0};
    std::map<std::tuple<int, int, int>, std::unique_ptr<Kernel>> kernels_;
    std::vector<std::unique_ptr<Workspace>> workspaces_;
};

// A use of the products' primitives, for as long as it lives.
class KernelsUse {
public:
    KernelsUse() { ProductKernels::instance().acquire(); }
    KernelsUse(const KernelsUse&) : KernelsUse() {}
    KernelsUse& operator=(const KernelsUse&) { return *this; }
    ~KernelsUse() { ProductKernels::instance().release(); }
};

template <Activation kind> KELVARO_INLINE float activated(float x, float scale, float shift)
{
    if constexpr (kind == Activation::relu)
        return std::max(x, 0.0f);
    else if constexpr (kind == Activation::hardSwish)
        return hardSwishOf(x, scale, shift);
    else
        return x;
}

template <Activation kind>
KELVARO_INLINE void finishPanelRow(const float* __restrict panel, float* __restrict out, int count,
                                   float rowBias, const float* __restrict columnBias, float scale,
                                   float shift)
{
    if (columnBias) {
        for (int i = 0; i < count; ++i)
            out[i] = activated<kind>(panel[i] + rowBias + columnBias[i], scale, shift);
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = activated<kind>(panel[i] + rowBias, scale, shift);
    }
}

// out[i] = activation(panel[i] + rowBias + columnBias[i]); columnBias may be null.
KELVARO_VECTOR_CLONES
void finishProductRow(const float* __restrict panel, float* __restrict out, int count, float rowBias,
                      const float* __restrict columnBias, Activation activation, float scale, float shift)
{
    switch (activation) {
    case Activation::none:
        finishPanelRow<Activation::none>(panel, out, count, rowBias, columnBias, scale, shift);
        break;
    case Activation::relu:
        finishPanelRow<Activation::relu>(panel, out, count, rowBias, columnBias, scale, shift);
        break;
    case Activation::hardSwish:
        finishPanelRow<Activation::hardSwish>(panel, out, count, rowBias, columnBias, scale, shift);
        break;
    }
}

// Grows a buffer to at least `size` elements; what it held is not kept.
template <typename T> T* reserve(std::unique_ptr<T[]>& buffer, std::size_t& capacity, std::size_t size)
{
    if (capacity < size) {
        buffer = std::make_unique_for_overwrite<T[]>(size);
        capacity = size;
    }
    return buffer.get();
}

// Columns [from, to) of p times a right matrix of depth rows, bias and activation, in panels:
// fill(panel, x, count, width) writes columns [x, x + count) of the right matrix into panel
// (depth × width, dense), zero beyond count.
template <typename Fill> void productPanels(const Product& p, int from, int to, const Fill& fill)
{
    if (from >= to)
        return;
    omp_set_num_threads(1);
    ProductKernels& kernels = ProductKernels::instance();
    std::unique_ptr<ProductKernels::Workspace> workspace = kernels.takeWorkspace();
    const int widest = std::min(kPanelWidths[0], std::max(to - from, std::end(kPanelWidths)[-1]));
    float* right =
        reserve(workspace->right, workspace->rightSize, std::size_t(p.depth) * std::size_t(widest));
    float* result =
        reserve(workspace->result, workspace->resultSize, std::size_t(p.rows) * std::size_t(widest));
    try {
        for (int x = from; x < to;) {
            const int rest = to - x;
            int width = std::end(kPanelWidths)[-1];
            for (int w : kPanelWidths) {
                if (w <= rest) {
                    width = w;
                    break;
                }
            }
            const int count = std::min(width, rest);
            fill(right, x, count, width);
            ProductKernels::BoundKernel& bound = workspace->kernels[{p.rows, p.depth, width}];
            if (!bound.kernel) {
                const ProductKernels::Kernel& kernel = kernels.kernel(p.rows, p.depth, width);
                const dnnl::engine& engine = kernels.engine();
                bound = {&kernel,
                         {{DNNL_ARG_SRC, dnnl::memory(kernel.a, engine, nullptr)},
                          {DNNL_ARG_WEIGHTS, dnnl::memory(kernel.b, engine, nullptr)},
                          {DNNL_ARG_DST, dnnl::memory(kernel.out, engine, nullptr)},
                          {DNNL_ARG_SCRATCHPAD, dnnl::memory(kernel.scratchpad, engine, nullptr)}}};
            }
            const ProductKernels::Kernel& kernel = *bound.kernel;
            std::unordered_map<int, dnnl::memory>& arguments = bound.arguments;
            char* scratchpad = reserve(workspace->scratchpad, workspace->scratchpadSize,
                                       std::max<std::size_t>(kernel.scratchpad.get_size(), 1));
            arguments[DNNL_ARG_SRC].set_data_handle(const_cast<float*>(p.a));
            arguments[DNNL_ARG_WEIGHTS].set_data_handle(right);
            arguments[DNNL_ARG_DST].set_data_handle(result);
            arguments[DNNL_ARG_SCRATCHPAD].set_data_handle(scratchpad);
            kernel.primitive.execute(workspace->stream, arguments);
            for (int i = 0; i < p.rows; ++i)
                finishProductRow(result + long(i) * width, p.out + long(i) * p.outStride + x, count,
                                 p.rowBias ? p.rowBias[i] : 0.0f, p.columnBias ? p.columnBias + x : nullptr,
                                 p.activation, p.scale, p.shift);
            x += count;
        }
    } catch (const dnnl::error& error) {
        CV_Error(cv::Error::StsError, std::string("oneDNN's matrix product failed: ") + error.what());
    }
    kernels.giveBack(std::move(workspace));
}

// Columns [from, to) of p times b (depth × columns, rows bStride apart), bias and activation.
void productColumns(const Product& p, const float* b, long bStride, int from, int to)
{
    productPanels(p, from, to, [&](float* panel, int x, int count, int width) {
        for (int k = 0; k < p.depth; ++k) {
            float* row = panel + long(k) * width;
            std::memcpy(row, b + long(k) * bStride + x, sizeof(float) * std::size_t(count));
            std::fill(row + count, row + width, 0.0f);
        }
    });
}

// Runs body over [0, count), shared among OpenCV's pool when there is `work` (multiplications
// and additions) enough to be worth waking other threads for.
void share(int count, double work, const std::function<void(const cv::Range&)>& body)
{
    if (count < 2 || work < 1e6)
        body(cv::Range(0, count));
    else
        cv::parallel_for_(cv::Range(0, count), body, std::min(count, 16));
}

// The work of p times a matrix of `columns` columns.
double workOf(const Product& p, long columns)
{
    return double(p.rows) * p.depth * double(columns);
}

// Columns are shared among threads in groups of at least this many, each a whole number of the
// narrowest panels: the library reads the whole left matrix again for each panel.
constexpr int kColumnGroup = 256;

// Runs body(from, to) over [0, columns) in groups of columns shared among OpenCV's pool.
template <typename Body> void shareColumns(const Product& p, int columns, const Body& body)
{
    const int groups = std::clamp(columns / kColumnGroup, 1, 16);
    constexpr int step = std::end(kPanelWidths)[-1];
    const int width = ((columns + groups - 1) / groups + step - 1) / step * step;
    share(groups, workOf(p, columns),
          [&](const cv::Range& range) { body(range.start * width, std::min(columns, range.end * width)); });
}

// p times a stored matrix b of depth × columns, rows bStride apart.
void multiply(const Product& p, const float* b, long bStride, int columns)
{
    shareColumns(p, columns, [&](int from, int to) { productColumns(p, b, bStride, from, to); });
}

// The columns of a 3x3 convolution's right matrix (stride 1, padding 1) for output pixels
// [from, from + count) of a plane, into panel (rows width apart, zero beyond count): row
// c·9 + ky·3 + kx holds input channel c moved by ky − 1 rows and kx − 1 columns, zero off the
// plane, for each of those pixels.
void convolutionColumns(const float* in, int channels, int rows, int columns, int from, int count, int width,
                        float* panel)
{
    for (int k = 0; k < channels * 9; ++k) {
        const int tap = k % 9, dy = tap / 3 - 1, dx = tap % 3 - 1;
        const float* plane = in + long(k / 9) * rows * columns;
        // Each stretch of the pixels that lies on one output row.
        for (int pixel = from; pixel < from + count;) {
            const int y = pixel / columns, start = pixel % columns;
            const int end = std::min(columns, start + (from + count - pixel));
            // Output column x goes to target[x - start].
            float* target = panel + long(k) * width + (pixel - from);
            const int iy = y + dy;
            if (iy < 0 || iy >= rows) {
                std::fill(target, target + (end - start), 0.0f);
            } else {
                // Output column x reads input column x + dx.
                const int first = std::clamp(-dx, start, end), last = std::clamp(columns - dx, first, end);
                std::fill(target, target + (first - start), 0.0f);
                std::memcpy(target + (first - start), plane + long(iy) * columns + first + dx,
                            sizeof(float) * std::size_t(last - first));
                std::fill(target + (last - start), target + (end - start), 0.0f);
            }
            pixel += end - start;
        }
        std::fill(panel + long(k) * width + count, panel + long(k + 1) * width, 0.0f);
    }
}

// The 3x3 convolution of a plane of channels × rows × columns with p's weights (each output
// channel's row of a holds its input channels' 3x3 kernels), its taps written out a panel of
// output pixels at a time (for a whole plane they would take nine times the input's memory);
// p.out is the output's first plane.
void convolve3x3(const Product& p, const float* in, int rows, int columns)
{
    shareColumns(p, rows * columns, [&](int from, int to) {
        productPanels(p, from, to, [&](float* panel, int x, int count, int width) {
            convolutionColumns(in, p.depth / 9, rows, columns, x, count, width, panel);
        });
    });
}

// The transposed convolution with a 2x2 kernel and a stride of 2 (each input pixel spreads over
// a 2x2 block of the output) of a plane of channels × rows × columns into out: row o·4 + dy·2 +
// dx of p's weights holds output channel o's tap (dy, dx) of each input channel. Each input row
// is multiplied into a buffer and spread from there.
void transposedConvolve2x2(const Product& p, const float* in, int rows, int columns, float* out)
{
    share(rows, workOf(p, long(rows) * columns), [&](const cv::Range& range) {
        std::vector<float> taps(std::size_t(p.rows) * std::size_t(columns));
        Product row = p;
        row.out = taps.data();
        row.outStride = columns;
        for (int y = range.start; y < range.end; ++y) {
            productColumns(row, in + long(y) * columns, long(rows) * columns, 0, columns);
            for (int o = 0; o < p.rows / 4; ++o) {
                for (int dy = 0; dy < 2; ++dy) {
                    float* target = out + (long(o) * 2 * rows + 2 * y + dy) * 2 * columns;
                    const float* left = taps.data() + long(o * 4 + dy * 2) * columns;
                    const float* right = left + columns;
                    for (int x = 0; x < columns; ++x) {
                        target[2 * x] = left[x];
                        target[2 * x + 1] = right[x];
                    }
                }
            }
        }
    });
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
                convolve3x3(product, plane, rows, columns);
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

} // namespace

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

void convolution3x3(const float* in, int channels, int rows, int columns, const float* weights, int outputs,
                    const float* bias, Activation activation, float scale, float shift, float* out)
{
    const KernelsUse kernels;
    convolve3x3(
        {weights, outputs, channels * 9, bias, nullptr, activation, scale, shift, out, long(rows) * columns},
        in, rows, columns);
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
