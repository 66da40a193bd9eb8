#include "platform/ocrpaddleattention.h"

#include "platform/ocrpaddlefloatlayer.h"
#include "platform/ocrpaddleproducts.h"

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvaro::paddle {

namespace {

constexpr int kLanes = 16;

// e^x for x ≤ 0 (a softmax's arguments less their largest) within a few units in the last
// place, in arithmetic the compiler vectorizes: x = n·ln 2 + r, e^r by its series.
KELVARO_INLINE float expOfNonPositive(float x)
{
    x = std::max(x, -87.0f);
    const float n = std::floor(x * 1.44269504088896341f + 0.5f);
    const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float e = p * r * r + r + 1.0f;
    const std::int32_t bits = (std::int32_t(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return e * scale;
}

KELVARO_VECTOR_CLONES
void softmaxRow(const float* in, float* out, int length)
{
    float top = in[0];
    for (int i = 1; i < length; ++i)
        top = std::max(top, in[i]);
    // Partial sums in lanes, so that the loop vectorizes without reassociating a float sum.
    float sums[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= length; i += kLanes) {
        for (int k = 0; k < kLanes; ++k) {
            const float e = expOfNonPositive(in[i + k] - top);
            out[i + k] = e;
            sums[k] += e;
        }
    }
    float sum = 0;
    for (; i < length; ++i) {
        out[i] = expOfNonPositive(in[i] - top);
        sum += out[i];
    }
    for (float s : sums)
        sum += s;
    const float inverse = 1.0f / sum;
    for (int j = 0; j < length; ++j)
        out[j] *= inverse;
}

KELVARO_VECTOR_CLONES
float largestValue(const float* values, int count)
{
    // A maximum in lanes, which the compiler vectorizes, then across them.
    float lanes[kLanes];
    std::fill(lanes, lanes + kLanes, values[0]);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] = std::max(lanes[k], values[i + k]);
    float top = lanes[0];
    for (float lane : lanes)
        top = std::max(top, lane);
    for (; i < count; ++i)
        top = std::max(top, values[i]);
    return top;
}

KELVARO_VECTOR_CLONES
float sumOfExponentials(const float* values, int count, float top)
{
    float sums[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            sums[k] += expOfNonPositive(values[i + k] - top);
    float sum = 0;
    for (; i < count; ++i)
        sum += expOfNonPositive(values[i] - top);
    for (float s : sums)
        sum += s;
    return sum;
}

// R rows by V vectors of L columns of a times b kept in registers over the whole depth (each of
// b's vectors read once for R rows, each of a's values once for V vectors), the sums in the
// order of the products written out. b is read from a copy whose rows are whole blocks of
// V · L columns (the attention's 15 or 140 are not), zero past its columns.
template <int L, int R, int V>
KELVARO_INLINE void productBlocks(const float* __restrict a, const float* __restrict b, int rows, int depth,
                                  int columns, float* __restrict out)
{
    typedef float Lanes __attribute__((vector_size(L * sizeof(float))));
    constexpr int block = L * V;
    const int width = (columns + block - 1) / block * block;
    thread_local std::vector<float> padded;
    padded.assign(std::size_t(depth) * std::size_t(width), 0.0f);
    for (int k = 0; k < depth; ++k)
        std::copy(b + long(k) * columns, b + long(k + 1) * columns, padded.begin() + long(k) * width);
    for (int i = 0; i < rows; i += R) {
        // A last block of fewer rows repeats its last row, which is not stored again.
        const float* rowOf[R];
        for (int r = 0; r < R; ++r)
            rowOf[r] = a + long(std::min(i + r, rows - 1)) * depth;
        for (int j = 0; j < width; j += block) {
            Lanes acc[R][V] = {};
            for (int k = 0; k < depth; ++k) {
                Lanes x[V];
                for (int v = 0; v < V; ++v)
                    std::memcpy(&x[v], padded.data() + long(k) * width + j + v * L, sizeof x[v]);
                for (int r = 0; r < R; ++r) {
                    const float weight = rowOf[r][k];
                    for (int v = 0; v < V; ++v)
                        acc[r][v] += weight * x[v];
                }
            }
            const int count = std::min(block, columns - j);
            for (int r = 0; r < R && i + r < rows; ++r) {
                float sums[block];
                std::memcpy(sums, acc[r], sizeof sums);
                std::copy(sums, sums + count, out + long(i + r) * columns + j);
            }
        }
    }
}

// Rows narrower than a vector (the attention's 15 values a head) in one vector of more rows.
template <int L, int R, int V>
KELVARO_INLINE void productRowsSized(const float* a, const float* b, int rows, int depth, int columns,
                                     float* out)
{
    if (columns <= L)
        productBlocks<L, 2 * R, 1>(a, b, rows, depth, columns, out);
    else
        productBlocks<L, R, V>(a, b, rows, depth, columns, out);
}

// One version for each vector width, as the depthwise layer's (ocrlayers.cpp).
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

} // namespace

void registerAttentionLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("InnerProduct", productLayer);
        cv::dnn::LayerFactory::registerLayer("Softmax", softmaxLayer);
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

} // namespace kelvaro::paddle
