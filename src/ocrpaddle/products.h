#pragma once

// The matrix products of the recognizer's layers (fusedlayers.cpp, plainlayers.cpp, attention.cpp),
// the only oneDNN code.

#include <algorithm>
#include <cstring>

namespace kelvaro::ocr {

enum class Activation { none = 0, relu = 1, hardSwish = 2 };

// A convolution's kernel, its strides and the zeros around its input (no dilation, no groups).
struct ConvolutionGeometry {
    int kernelRows = 3, kernelColumns = 3;
    int strideY = 1, strideX = 1;
    int padTop = 1, padLeft = 1, padBottom = 1, padRight = 1;

    int outputRows(int rows) const { return (rows + padTop + padBottom - kernelRows) / strideY + 1; }
    int outputColumns(int columns) const
    {
        return (columns + padLeft + padRight - kernelColumns) / strideX + 1;
    }
};

// Whether the products below read their two matrices rounded to bfloat16 (where the processor
// multiplies those at twice the speed of float), the sums kept in float.
bool productsTakeBfloat16();

// The loops below are written for the compiler to vectorize; x86-64 machines have AVX2 or
// AVX-512 more often than not, which the generic build does not assume.
#if defined(__x86_64__) && !defined(KELVARO_NO_AVX512)
#define KELVARO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#elif defined(__x86_64__)
// A build that stands for a processor without AVX-512.
#define KELVARO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KELVARO_VECTOR_CLONES
#endif

#define KELVARO_INLINE inline __attribute__((always_inline))

// The hard swish of the layers (fusedlayers.h), scaled and shifted.
KELVARO_INLINE float hardSwishOf(float x, float scale, float shift)
{
    return x * std::clamp(x + 3.0f, 0.0f, 6.0f) * scale + shift;
}

// R rows by V vectors of L columns of a (rows × depth) times b (depth × width, width a whole
// number of blocks of V · L columns) kept in registers over the whole depth: each of b's vectors
// read once for R rows, each of a's values once for V vectors, the sums in the order of the
// products written out. The first `columns` of each row go to out (rows × columns).
template <int L, int R, int V>
KELVARO_INLINE void productBlocks(const float* __restrict a, const float* __restrict b, int rows, int depth,
                                  int width, int columns, float* __restrict out)
{
    typedef float Lanes __attribute__((vector_size(L * sizeof(float))));
    constexpr int block = L * V;
    for (int j = 0; j < width; j += block) {
        for (int i = 0; i < rows; i += R) {
            // A last block of fewer rows repeats its last row, which is not stored again.
            const float* rowOf[R];
            for (int r = 0; r < R; ++r)
                rowOf[r] = a + long(std::min(i + r, rows - 1)) * depth;
            Lanes acc[R][V] = {};
            for (int k = 0; k < depth; ++k) {
                Lanes x[V];
                for (int v = 0; v < V; ++v)
                    std::memcpy(&x[v], b + long(k) * width + j + v * L, sizeof x[v]);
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

// The matrix products run on oneDNN's matmul primitive, on the thread that asks: each network
// runs its layers on the worker that runs it, and the library, built on OpenMP, would otherwise
// start a team of its own on each worker. A primitive of fixed sizes
// generates a few kilobytes of code of its own, freed with it; the library's general product
// (dnnl_sgemm, or a primitive with sizes given at run time) generates 3.4 MB of kernels at its
// first call and keeps them for the life of the process, though the recognizer frees all else
// when it rests. The fast primitive takes dense matrices only, so each product is done in
// panels of columns of a few fixed widths, each copied into a buffer of its width, and the
// primitives live while a layer does. Where AVX2 is the widest the library may use, it has no
// float product but its general one: there the engine's own kernel multiplies the panels.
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

// A use of the products' primitives, for as long as it lives.
class KernelsUse {
public:
    KernelsUse();
    KernelsUse(const KernelsUse&);
    KernelsUse& operator=(const KernelsUse&) { return *this; }
    ~KernelsUse();
};

// p times a stored matrix b of depth × columns, rows bStride apart.
void multiply(const Product& p, const float* b, long bStride, int columns);

// The convolution of a plane of channels × rows × columns with p's weights (each output
// channel's row of a holds its input channels' kernels), its taps written out a panel of output
// pixels at a time (for a whole plane they would take several times the input's memory); p.out
// is the output's first plane.
void convolve(const Product& p, const float* in, int rows, int columns, const ConvolutionGeometry& g);

// The convolution above for a 3x3 kernel, a stride of 1 and padding of 1, computed straight from
// the input's pairs of channels by the processor's bfloat16 dot products where it has them (no
// taps written out); false, and nothing done, elsewhere.
bool convolve3x3Directly(const Product& p, const float* in, int rows, int columns);

// The transposed convolution with a 2x2 kernel and a stride of 2 (each input pixel spreads over
// a 2x2 block of the output) of a plane of channels × rows × columns into out: row o·4 + dy·2 +
// dx of p's weights holds output channel o's tap (dy, dx) of each input channel. Each input row
// is multiplied into a buffer and spread from there.
void transposedConvolve2x2(const Product& p, const float* in, int rows, int columns, float* out);

} // namespace kelvaro::ocr
