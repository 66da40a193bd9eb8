#include "ocrpaddle/depthwise.h"

#include "ocrpaddle/products.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kelvaro::ocr {

namespace {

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
    const int outRows = depthwiseOutputSide(rows, Size, strideY),
              outColumns = depthwiseOutputSide(columns, Size, strideX);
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
    const int outRows = depthwiseOutputSide(rows, size, strideY),
              outColumns = depthwiseOutputSide(columns, size, strideX);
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

} // namespace kelvaro::ocr
