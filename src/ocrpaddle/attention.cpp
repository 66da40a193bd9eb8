#include "ocrpaddle/attention.h"

#include "ocrpaddle/floatlayer.h"
#include "ocrpaddle/products.h"

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvaro::ocr {

namespace {

constexpr int kLanes = 16;

// kLanes floats, or one (a row's last few), in GCC's vector types: the loops below on them are
// vectors of the processor's width in each version KELVARO_VECTOR_CLONES makes (the compiler
// left the same loops on arrays of floats unvectorized). They are locals only, never passed:
// their calling convention differs between the versions.
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
typedef float Lane __attribute__((vector_size(sizeof(float))));

// out = e^(in - top) for one T of floats, where in ≤ top (a softmax's arguments less their
// largest), within a few units in the last place: x = n·ln 2 + r, e^r by its series.
template <typename T> KELVARO_INLINE void exponentials(const float* in, float top, float* out)
{
    typedef std::int32_t Ints __attribute__((vector_size(sizeof(T))));
    T x;
    std::memcpy(&x, in, sizeof x);
    x -= top;
    x = x < -87.0f ? T{} - 87.0f : x;
    // n = floor(x / ln 2 + 0.5): the conversion truncates towards zero.
    const T v = x * 1.44269504088896341f + 0.5f;
    T n = __builtin_convertvector(__builtin_convertvector(v, Ints), T);
    n = n > v ? n - 1.0f : n;
    const T r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    T p = T{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const Ints bits = (__builtin_convertvector(n, Ints) + 127) << 23;
    const T e = (p * r * r + r + 1.0f) * T(bits);
    std::memcpy(out, &e, sizeof e);
}

KELVARO_VECTOR_CLONES
float largestValue(const float* values, int count)
{
    // A maximum in lanes, then across them: one carried from element to element waits on the
    // one before.
    float top = values[0];
    int i = 0;
    if (count >= kLanes) {
        Lanes lanes;
        std::memcpy(&lanes, values, sizeof lanes);
        for (i = kLanes; i + kLanes <= count; i += kLanes) {
            Lanes x;
            std::memcpy(&x, values + i, sizeof x);
            lanes = x > lanes ? x : lanes;
        }
        float each[kLanes];
        std::memcpy(each, &lanes, sizeof each);
        for (float lane : each)
            top = std::max(top, lane);
    }
    for (; i < count; ++i)
        top = std::max(top, values[i]);
    return top;
}

// The sum of count floats: partial sums in lanes, then across them.
KELVARO_INLINE float sumOf(const float* values, int count)
{
    Lanes sums{};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Lanes x;
        std::memcpy(&x, values + i, sizeof x);
        sums += x;
    }
    float lanes[kLanes];
    std::memcpy(lanes, &sums, sizeof lanes);
    float sum = 0;
    for (float lane : lanes)
        sum += lane;
    for (; i < count; ++i)
        sum += values[i];
    return sum;
}

KELVARO_VECTOR_CLONES
void softmaxRow(const float* in, float* out, int length)
{
    const float top = largestValue(in, length);
    int i = 0;
    for (; i + kLanes <= length; i += kLanes)
        exponentials<Lanes>(in + i, top, out + i);
    for (; i < length; ++i)
        exponentials<Lane>(in + i, top, out + i);
    const float inverse = 1.0f / sumOf(out, length);
    for (int j = 0; j < length; ++j)
        out[j] *= inverse;
}

KELVARO_VECTOR_CLONES
float sumOfExponentials(const float* values, int count, float top)
{
    // A few hundred at a time through a buffer in the cache.
    constexpr int chunk = 32 * kLanes;
    float buffer[chunk];
    float sum = 0;
    for (int from = 0; from < count; from += chunk) {
        const int size = std::min(chunk, count - from);
        int i = 0;
        for (; i + kLanes <= size; i += kLanes)
            exponentials<Lanes>(values + from + i, top, buffer + i);
        for (; i < size; ++i)
            exponentials<Lane>(values + from + i, top, buffer + i);
        sum += sumOf(buffer, size);
    }
    return sum;
}

KELVARO_VECTOR_CLONES
void sigmoidLoop(const float* in, float* out, long count)
{
    // 1 / (1 + e^-x) from e^-|x|, which cannot overflow: e^-x for x ≥ 0, e^x / (1 + e^x) else.
    constexpr int chunk = 32 * kLanes;
    float e[chunk];
    for (long from = 0; from < count; from += chunk) {
        const int size = int(std::min<long>(chunk, count - from));
        const float* x = in + from;
        for (int i = 0; i < size; ++i)
            e[i] = -std::fabs(x[i]);
        int i = 0;
        for (; i + kLanes <= size; i += kLanes)
            exponentials<Lanes>(e + i, 0.0f, e + i);
        for (; i < size; ++i)
            exponentials<Lane>(e + i, 0.0f, e + i);
        for (i = 0; i < size; ++i)
            out[from + i] = (x[i] >= 0.0f ? 1.0f : e[i]) / (1.0f + e[i]);
    }
}

// a times b (productBlocks), b read from a copy whose rows are whole blocks of V · L columns
// (the attention's 15 or 140 are not), zero past its columns.
template <int L, int R, int V>
KELVARO_INLINE void paddedProductBlocks(const float* a, const float* b, int rows, int depth, int columns,
                                        float* out)
{
    constexpr int block = L * V;
    const int width = (columns + block - 1) / block * block;
    thread_local std::vector<float> padded;
    padded.assign(std::size_t(depth) * std::size_t(width), 0.0f);
    for (int k = 0; k < depth; ++k)
        std::copy(b + long(k) * columns, b + long(k + 1) * columns, padded.begin() + long(k) * width);
    productBlocks<L, R, V>(a, padded.data(), rows, depth, width, columns, out);
}

// Rows narrower than a vector (the attention's 15 values a head) in one vector of more rows.
template <int L, int R, int V>
KELVARO_INLINE void productRowsSized(const float* a, const float* b, int rows, int depth, int columns,
                                     float* out)
{
    if (columns <= L)
        paddedProductBlocks<L, 2 * R, 1>(a, b, rows, depth, columns, out);
    else
        paddedProductBlocks<L, R, V>(a, b, rows, depth, columns, out);
}

// One version for each vector width, as the depthwise layer's (depthwise.cpp).
#if defined(__x86_64__)
#if !defined(KELVARO_NO_AVX512)
__attribute__((target("arch=x86-64-v4"))) void productRows(const float* a, const float* b, int rows,
                                                           int depth, int columns, float* out)
{
    productRowsSized<16, 6, 2>(a, b, rows, depth, columns, out);
}
#endif

__attribute__((target("arch=x86-64-v3"))) void productRows(const float* a, const float* b, int rows,
                                                           int depth, int columns, float* out)
{
    productRowsSized<8, 4, 2>(a, b, rows, depth, columns, out);
}

__attribute__((target("default")))
#endif
void productRows(const float* a, const float* b, int rows, int depth, int columns, float* out)
{
    productRowsSized<4, 4, 2>(a, b, rows, depth, columns, out);
}

// A MatMul of two activations: the products of the matrices of their last two axes, batch by
// batch over the others (the attention's heads).
class ActivationProductLayer : public FloatLayer {
public:
    explicit ActivationProductLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        CV_Assert(inputs.size() == 2);
        const cv::dnn::MatShape& a = inputs[0];
        const cv::dnn::MatShape& b = inputs[1];
        CV_Assert(a.size() >= 2 && a.size() == b.size() && a.back() == b[b.size() - 2]);
        CV_Assert(std::equal(a.begin(), a.end() - 2, b.begin()));
        cv::dnn::MatShape out = a;
        out.back() = b.back();
        outputs.assign(1, out);
        return false;
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        const cv::Mat& a = inputs.at(0);
        const cv::Mat& b = inputs.at(1);
        const int dims = a.dims;
        batchedProduct(a.ptr<float>(), b.ptr<float>(), int(a.total(0, dims - 2)), a.size[dims - 2],
                       a.size[dims - 1], b.size[dims - 1], out.ptr<float>());
    }
};

// A softmax along one axis.
class SoftmaxAlongLayer : public SameShapeLayer {
public:
    explicit SoftmaxAlongLayer(const cv::dnn::LayerParams& params) : axis_(params.get<int>("axis"))
    {
        setParamsFrom(params);
    }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& output) override
    {
        const cv::Mat& in = inputs.at(0);
        const int axis = axis_ < 0 ? axis_ + in.dims : axis_;
        CV_Assert(axis >= 0 && axis < in.dims);
        const long inner = long(in.total(axis + 1, in.dims));
        const int length = in.size[axis];
        const long outer = long(in.total(0, axis));
        float* out = output.ptr<float>();
        if (inner == 1) {
            softmaxRows(in.ptr<float>(), out, outer, length);
            return;
        }
        // Along an axis other than the last: each run gathered, as the networks have none.
        std::vector<float> run(static_cast<std::size_t>(length));
        for (long o = 0; o < outer; ++o) {
            for (long i = 0; i < inner; ++i) {
                const float* source = in.ptr<float>() + o * length * inner + i;
                for (int k = 0; k < length; ++k)
                    run[std::size_t(k)] = source[k * inner];
                softmaxRow(run.data(), run.data(), length);
                for (int k = 0; k < length; ++k)
                    out[o * length * inner + i + k * inner] = run[std::size_t(k)];
            }
        }
    }

private:
    int axis_;
};

// The logistic function, element by element: the detector's map and the gates of the
// recognizer's mixers (OpenCV's calls the library's expf for each element).
class SigmoidLayer : public SameShapeLayer {
public:
    explicit SigmoidLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }

protected:
    void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) override
    {
        const cv::Mat& in = inputs.at(0);
        sigmoidLoop(in.ptr<float>(), out.ptr<float>(), long(in.total()));
    }
};

cv::Ptr<cv::dnn::Layer> productLayer(cv::dnn::LayerParams& params)
{
    // With constant weights the importer's InnerProduct is a layer of its own kind.
    if (!params.blobs.empty())
        return cv::dnn::InnerProductLayer::create(params);
    return cv::makePtr<ActivationProductLayer>(params);
}

cv::Ptr<cv::dnn::Layer> softmaxLayer(cv::dnn::LayerParams& params)
{
    if (params.get<bool>("log_softmax", false) || !params.has("axis"))
        return cv::dnn::SoftmaxLayer::create(params);
    return cv::makePtr<SoftmaxAlongLayer>(params);
}

cv::Ptr<cv::dnn::Layer> createSigmoid(cv::dnn::LayerParams& params)
{
    return cv::makePtr<SigmoidLayer>(params);
}

} // namespace

void registerAttentionLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("InnerProduct", productLayer);
        cv::dnn::LayerFactory::registerLayer("Softmax", softmaxLayer);
        cv::dnn::LayerFactory::registerLayer("Sigmoid", createSigmoid);
    });
}

int largestOf(const float* values, int count)
{
    const float top = largestValue(values, count);
    return int(std::find(values, values + count, top) - values);
}

float softmaxAt(const float* logits, int count, int index)
{
    return 1.0f / sumOfExponentials(logits, count, logits[index]);
}

void batchedProduct(const float* a, const float* b, int batches, int rows, int depth, int columns, float* out)
{
    for (int n = 0; n < batches; ++n)
        productRows(a + long(n) * rows * depth, b + long(n) * depth * columns, rows, depth, columns,
                    out + long(n) * rows * columns);
}

void softmaxRows(const float* in, float* out, long rows, int length)
{
    for (long r = 0; r < rows; ++r)
        softmaxRow(in + r * length, out + r * length, length);
}

void sigmoid(const float* in, float* out, long count)
{
    sigmoidLoop(in, out, count);
}

} // namespace kelvaro::ocr
