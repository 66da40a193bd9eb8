#include "ocrpaddle/products.h"

#include <opencv2/core.hpp>

#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kelvaro::ocr {

namespace {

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
        // Both matrices in bfloat16, where the products take them so.
        std::unique_ptr<std::uint16_t[]> leftBfloat16, rightBfloat16;
        std::size_t leftBfloat16Size = 0, rightBfloat16Size = 0;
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
            const memory::data_type in = bfloat16_ ? memory::data_type::bf16 : memory::data_type::f32;
            const memory::desc a({rows, depth}, in, memory::format_tag::ab);
            const memory::desc b({depth, columns}, in, memory::format_tag::ab);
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

    bool takesBfloat16() const { return bfloat16_; }

    // Whether float products run on the engine's own AVX2 kernel: where AVX2 is the widest the
    // library may use, its only float product is its general one, whose kernels it generates
    // once and keeps for the life of the process (some 5 MB at rest).
    bool ownFloatKernel() const { return ownFloat_; }

private:
    static bool hasIsa(dnnl::cpu_isa isa)
    {
        return (int(dnnl::get_effective_cpu_isa()) & int(isa)) == int(isa);
    }

    ProductKernels()
    {
        // The library's own cache would keep every primitive (and its code) past its last use.
        dnnl::set_primitive_cache_capacity(0);
    }

    std::mutex mutex_;
    int users_ = 0;
    // Where the processor multiplies pairs of bfloat16 numbers (AVX512_BF16, AMX), the products
    // take their inputs so, at twice the speed of float: 8 bits of mantissa where the networks'
    // weights and activations carry far fewer that matter, the sums still in float.
    const bool bfloat16_ = (int(dnnl::get_effective_cpu_isa()) & int(dnnl::cpu_isa::avx512_core_bf16)) ==
                           int(dnnl::cpu_isa::avx512_core_bf16);
    const bool ownFloat_ = !bfloat16_ && hasIsa(dnnl::cpu_isa::avx2) && !hasIsa(dnnl::cpu_isa::avx512_core);
    dnnl::engine engine_{dnnl::engine::kind::cpu, 0};
    std::map<std::tuple<int, int, int>, std::unique_ptr<Kernel>> kernels_;
    std::vector<std::unique_ptr<Workspace>> workspaces_;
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

// A float rounded to the nearest bfloat16 (its upper 16 bits), ties to even.
KELVARO_INLINE std::uint16_t bfloat16Of(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return std::uint16_t((bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16);
}

KELVARO_VECTOR_CLONES
void toBfloat16(const float* __restrict in, std::uint16_t* __restrict out, long count)
{
    for (long i = 0; i < count; ++i)
        out[i] = bfloat16Of(in[i]);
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

#if defined(__x86_64__)
// out (rows × width) = a (rows × depth) times a dense panel b (depth × width, width a multiple of
// 16), on AVX2 and FMA.
__attribute__((target("arch=x86-64-v3"))) void panelProductAvx2(const float* a, const float* b, int rows,
                                                                int depth, int width, float* out)
{
    productBlocks<8, 6, 2>(a, b, rows, depth, width, width, out);
}
#else
void panelProductAvx2(const float*, const float*, int, int, int, float*) {}
#endif

// A panel's product (`width` columns of which `count` are the product's from column x) biased
// and activated into p.out.
void finishPanel(const Product& p, const float* result, int x, int count, int width)
{
    for (int i = 0; i < p.rows; ++i)
        finishProductRow(result + long(i) * width, p.out + long(i) * p.outStride + x, count,
                         p.rowBias ? p.rowBias[i] : 0.0f, p.columnBias ? p.columnBias + x : nullptr,
                         p.activation, p.scale, p.shift);
}

template <typename Fill> void productPanels(const Product& p, int from, int to, const Fill& fill)
{
    if (from >= to)
        return;
    omp_set_num_threads(1);
    ProductKernels& kernels = ProductKernels::instance();
    std::unique_ptr<ProductKernels::Workspace> workspace = kernels.takeWorkspace();
    const int widest = std::min(kPanelWidths[0], std::max(to - from, std::end(kPanelWidths)[-1]));
    const bool bfloat16 = kernels.takesBfloat16();
    // The panel in float only where the product reads it so.
    float* right = bfloat16 ? nullptr
                            : reserve(workspace->right, workspace->rightSize,
                                      std::size_t(p.depth) * std::size_t(widest));
    float* result =
        reserve(workspace->result, workspace->resultSize, std::size_t(p.rows) * std::size_t(widest));
    std::uint16_t* leftBfloat16 = nullptr;
    std::uint16_t* rightBfloat16 = nullptr;
    if (bfloat16) {
        // The left matrix once for all panels: a layer's weights are converted where they are
        // used rather than kept twice.
        leftBfloat16 = reserve(workspace->leftBfloat16, workspace->leftBfloat16Size,
                               std::size_t(p.rows) * std::size_t(p.depth));
        toBfloat16(p.a, leftBfloat16, long(p.rows) * p.depth);
        rightBfloat16 = reserve(workspace->rightBfloat16, workspace->rightBfloat16Size,
                                std::size_t(p.depth) * std::size_t(widest));
    }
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
            fill(right, rightBfloat16, x, count, width);
            if (kernels.ownFloatKernel()) {
                panelProductAvx2(p.a, right, p.rows, p.depth, width, result);
                finishPanel(p, result, x, count, width);
                x += count;
                continue;
            }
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
            arguments[DNNL_ARG_SRC].set_data_handle(bfloat16 ? static_cast<void*>(leftBfloat16)
                                                             : static_cast<void*>(const_cast<float*>(p.a)));
            arguments[DNNL_ARG_WEIGHTS].set_data_handle(bfloat16 ? static_cast<void*>(rightBfloat16)
                                                                 : static_cast<void*>(right));
            arguments[DNNL_ARG_DST].set_data_handle(result);
            arguments[DNNL_ARG_SCRATCHPAD].set_data_handle(scratchpad);
            kernel.primitive.execute(workspace->stream, arguments);
            finishPanel(p, result, x, count, width);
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
    productPanels(p, from, to, [&](float* panel, std::uint16_t* bfloat16Panel, int x, int count, int width) {
        for (int k = 0; k < p.depth; ++k) {
            if (bfloat16Panel) {
                std::uint16_t* row = bfloat16Panel + long(k) * width;
                toBfloat16(b + long(k) * bStride + x, row, count);
                std::fill(row + count, row + width, std::uint16_t(0));
            } else {
                float* row = panel + long(k) * width;
                std::memcpy(row, b + long(k) * bStride + x, sizeof(float) * std::size_t(count));
                std::fill(row + count, row + width, 0.0f);
            }
        }
    });
}

} // namespace

void multiply(const Product& p, const float* b, long bStride, int columns)
{
    productColumns(p, b, bStride, 0, columns);
}

namespace {

// Writes `count` floats to `out`, as bfloat16 where out is.
KELVARO_INLINE void copyAs(const float* in, float* out, int count)
{
    std::memcpy(out, in, sizeof(float) * std::size_t(count));
}

KELVARO_INLINE void copyAs(const float* in, std::uint16_t* out, int count)
{
    toBfloat16(in, out, count);
}

KELVARO_INLINE float as(float value, float*)
{
    return value;
}

KELVARO_INLINE std::uint16_t as(float value, std::uint16_t*)
{
    return bfloat16Of(value);
}

// The columns of a convolution's right matrix for output pixels [from, from + count) of a plane
// of output columns `outColumns` wide, into panel (rows width apart, zero beyond count): row
// (c·kernelRows + ky)·kernelColumns + kx holds, for each of those pixels, the input pixel under
// tap (ky, kx) of channel c, zero off the plane. Written straight as bfloat16 where the product
// takes them so: the taps are several times the input, and a second pass over them cost as much
// as the first.
template <typename T>
void kernelColumns(const float* in, int channels, int rows, int columns, const ConvolutionGeometry& g,
                   int outColumns, int from, int count, int width, T* panel)
{
    const int taps = g.kernelRows * g.kernelColumns;
    for (int k = 0; k < channels * taps; ++k) {
        const int tap = k % taps, ky = tap / g.kernelColumns, kx = tap % g.kernelColumns;
        const float* plane = in + long(k / taps) * rows * columns;
        // Output column x reads input column x·strideX + offset.
        const int offset = kx - g.padLeft;
        const int inside = offset >= 0 ? 0 : (g.strideX - 1 - offset) / g.strideX;
        const int beyond = columns - 1 - offset < 0 ? 0 : (columns - 1 - offset) / g.strideX + 1;
        // Each stretch of the pixels that lies on one output row.
        for (int pixel = from; pixel < from + count;) {
            const int y = pixel / outColumns, start = pixel % outColumns;
            const int end = std::min(outColumns, start + (from + count - pixel));
            // Output column x goes to target[x - start].
            T* target = panel + long(k) * width + (pixel - from);
            const int iy = y * g.strideY + ky - g.padTop;
            if (iy < 0 || iy >= rows) {
                std::fill(target, target + (end - start), T(0));
            } else {
                const int first = std::clamp(inside, start, end), last = std::clamp(beyond, first, end);
                std::fill(target, target + (first - start), T(0));
                const float* source = plane + long(iy) * columns + offset;
                if (g.strideX == 1) {
                    copyAs(source + first, target + (first - start), last - first);
                } else {
                    for (int x = first; x < last; ++x)
                        target[x - start] = as(source[long(x) * g.strideX], target);
                }
                std::fill(target + (last - start), target + (end - start), T(0));
            }
            pixel += end - start;
        }
        std::fill(panel + long(k) * width + count, panel + long(k + 1) * width, T(0));
    }
}

} // namespace

void convolve(const Product& p, const float* in, int rows, int columns, const ConvolutionGeometry& g)
{
    if (g.kernelRows == 3 && g.kernelColumns == 3 && g.strideY == 1 && g.strideX == 1 && g.padTop == 1 &&
        g.padLeft == 1 && g.padBottom == 1 && g.padRight == 1 && convolve3x3Directly(p, in, rows, columns))
        return;
    const int outColumns = g.outputColumns(columns);
    const int channels = p.depth / (g.kernelRows * g.kernelColumns);
    productPanels(p, 0, g.outputRows(rows) * outColumns,
                  [&](float* panel, std::uint16_t* bfloat16Panel, int x, int count, int width) {
                      if (bfloat16Panel)
                          kernelColumns(in, channels, rows, columns, g, outColumns, x, count, width,
                                        bfloat16Panel);
                      else
                          kernelColumns(in, channels, rows, columns, g, outColumns, x, count, width, panel);
                  });
}

void transposedConvolve2x2(const Product& p, const float* in, int rows, int columns, float* out)
{
    std::vector<float> taps(std::size_t(p.rows) * std::size_t(columns));
    Product row = p;
    row.out = taps.data();
    row.outStride = columns;
    for (int y = 0; y < rows; ++y) {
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
}

bool productsTakeBfloat16()
{
    return ProductKernels::instance().takesBfloat16();
}

KernelsUse::KernelsUse()
{
    ProductKernels::instance().acquire();
}

KernelsUse::KernelsUse(const KernelsUse&) : KernelsUse() {}

KernelsUse::~KernelsUse()
{
    ProductKernels::instance().release();
}

} // namespace kelvaro::ocr
