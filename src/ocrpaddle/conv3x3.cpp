#include "ocrpaddle/products.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && !defined(KELVARO_NO_AVX512)
#include <immintrin.h>
#define KELVARO_DIRECT_3X3 1
#endif

namespace kelvaro::ocr {

#ifdef KELVARO_DIRECT_3X3

namespace {

#define KELVARO_BF16_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512bf16,fma")))

// Output channels summed at once, and blocks of 16 output columns: 24 sums in registers, each
// pair of channels read once for 12 of them, each weight for two blocks.
constexpr int kGroup = 12, kBlocks = 2, kLanes = 16;

// GCC's vector types rather than the intrinsics for plain arithmetic: GCC 12's intrinsics for
// shifts, minima and maxima read an undefined value it then warns of.
typedef std::uint32_t Words __attribute__((vector_size(64)));
typedef float Floats __attribute__((vector_size(64)));

// Floats' bits rounded to the nearest bfloat16 in their upper half, ties to even.
KELVARO_BF16_TARGET inline Words roundedToBfloat16(__m512i bits)
{
    const Words words = Words(bits);
    return words + 0x7fffu + ((words >> 16) & 1u);
}

// An input row of every pair of channels as the processor's bfloat16 dot products read them:
// pair p's columns at p · stride + 1 on, each 32 bits holding channel 2p (low half) and 2p + 1
// (high half) rounded to bfloat16, ties to even, as the products round them; zeros at column 0
// (the padding) and from `columns` + 1 on, so that whole vectors can be read past the row's end.
KELVARO_BF16_TARGET void pairRow(const float* in, int channels, long plane, int columns, long stride,
                                 std::uint32_t* out)
{
    for (int c = 0; c < channels; c += 2) {
        const float* even = in + long(c) * plane;
        const float* odd = c + 1 < channels ? even + plane : nullptr;
        std::uint32_t* target = out + long(c / 2) * stride;
        target[0] = 0;
        for (int x = 0; x < columns; x += kLanes) {
            const __mmask16 mask =
                columns - x >= kLanes ? __mmask16(0xffff) : __mmask16((1u << (columns - x)) - 1);
            const Words low = roundedToBfloat16(_mm512_maskz_loadu_epi32(mask, even + x)) >> 16;
            const Words up =
                odd ? roundedToBfloat16(_mm512_maskz_loadu_epi32(mask, odd + x)) & 0xffff0000u : Words{};
            _mm512_storeu_si512(target + 1 + x, __m512i(low | up));
        }
        // Past the last whole vector written above, to the row's end.
        const long written = 1 + (columns + kLanes - 1) / kLanes * kLanes;
        std::fill(target + written, target + stride, 0u);
    }
}

template <Activation kind>
KELVARO_BF16_TARGET inline Floats activatedLanes(Floats x, float scale, float shift)
{
    if constexpr (kind == Activation::relu) {
        return x < 0.0f ? Floats{} : x;
    } else if constexpr (kind == Activation::hardSwish) {
        Floats gate = x + 3.0f;
        gate = gate < 0.0f ? Floats{} : gate;
        gate = gate > 6.0f ? Floats{} + 6.0f : gate;
        return x * gate * scale + shift;
    } else {
        return x;
    }
}

// Output channels [first, first + count) of Blocks blocks of 16 columns from column x on, of one
// output row: rows[ky] is the paired input row ky - 1 above it; weights hold, for each pair of
// channels and tap, the pairs of kGroup output channels (zero past count).
template <int Blocks, Activation kind>
KELVARO_BF16_TARGET void blockSums(const std::uint32_t* const* rows, int pairs, long stride, int x,
                                   const std::uint32_t* weights, const float* bias, int count, float scale,
                                   float shift, float* out, long outStride, int columns)
{
    __m512 acc[kGroup][Blocks];
    for (int o = 0; o < kGroup; ++o)
        for (int b = 0; b < Blocks; ++b)
            acc[o][b] = _mm512_setzero_ps();
    for (int p = 0; p < pairs; ++p) {
        for (int ky = 0; ky < 3; ++ky) {
            const std::uint32_t* source = rows[ky] + long(p) * stride + x;
            for (int kx = 0; kx < 3; ++kx) {
                __m512bh in[Blocks];
                for (int b = 0; b < Blocks; ++b)
                    in[b] = __m512bh(_mm512_loadu_si512(source + kx + b * kLanes));
                const std::uint32_t* tap = weights + ((p * 3 + ky) * 3 + kx) * kGroup;
                for (int o = 0; o < kGroup; ++o) {
                    const __m512bh weight = __m512bh(_mm512_set1_epi32(int(tap[o])));
                    for (int b = 0; b < Blocks; ++b)
                        acc[o][b] = _mm512_dpbf16_ps(acc[o][b], in[b], weight);
                }
            }
        }
    }
    for (int b = 0; b < Blocks; ++b) {
        const int left = columns - (x + b * kLanes);
        const __mmask16 mask = left >= kLanes ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
        for (int o = 0; o < count; ++o) {
            const Floats sum = Floats(acc[o][b]) + (bias ? bias[o] : 0.0f);
            _mm512_mask_storeu_ps(out + long(o) * outStride + x + b * kLanes, mask,
                                  __m512(activatedLanes<kind>(sum, scale, shift)));
        }
    }
}

// Output rows [from, to) of the convolution; rows of paired input kept in a ring of three.
template <Activation kind>
KELVARO_BF16_TARGET void convolveRows(const Product& p, const float* in, int channels, int rows, int columns,
                                      const std::vector<std::uint32_t>& weights, int from, int to)
{
    const int pairs = (channels + 1) / 2, blocks = (columns + kLanes - 1) / kLanes;
    // Room for the last block's taps past the row's end.
    const long stride = long(blocks) * kLanes + kLanes;
    const long plane = long(rows) * columns;
    std::vector<std::uint32_t> ring(std::size_t(4 * pairs * stride), 0u);
    // The fourth slot stays zero: the rows above and below the plane.
    const std::uint32_t* zero = ring.data() + 3 * pairs * stride;
    int held[3] = {-1, -1, -1};
    const int groups = (p.rows + kGroup - 1) / kGroup;
    for (int y = from; y < to; ++y) {
        const std::uint32_t* source[3];
        for (int ky = 0; ky < 3; ++ky) {
            const int iy = y + ky - 1;
            if (iy < 0 || iy >= rows) {
                source[ky] = zero;
                continue;
            }
            std::uint32_t* slot = ring.data() + (iy % 3) * pairs * stride;
            if (held[iy % 3] != iy) {
                pairRow(in + long(iy) * columns, channels, plane, columns, stride, slot);
                held[iy % 3] = iy;
            }
            source[ky] = slot;
        }
        float* outRow = p.out + long(y) * columns;
        int b = 0;
        for (; b + kBlocks <= blocks; b += kBlocks) {
            for (int g = 0; g < groups; ++g) {
                const int first = g * kGroup, count = std::min(kGroup, p.rows - first);
                blockSums<kBlocks, kind>(source, pairs, stride, b * kLanes,
                                         weights.data() + long(g) * pairs * 9 * kGroup,
                                         p.rowBias ? p.rowBias + first : nullptr, count, p.scale, p.shift,
                                         outRow + long(first) * p.outStride, p.outStride, columns);
            }
        }
        for (; b < blocks; ++b) {
            for (int g = 0; g < groups; ++g) {
                const int first = g * kGroup, count = std::min(kGroup, p.rows - first);
                blockSums<1, kind>(source, pairs, stride, b * kLanes,
                                   weights.data() + long(g) * pairs * 9 * kGroup,
                                   p.rowBias ? p.rowBias + first : nullptr, count, p.scale, p.shift,
                                   outRow + long(first) * p.outStride, p.outStride, columns);
            }
        }
    }
}

KELVARO_INLINE std::uint32_t bfloat16Bits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16;
}

} // namespace

bool convolve3x3Directly(const Product& p, const float* in, int rows, int columns)
{
    static const bool available = productsTakeBfloat16() && __builtin_cpu_supports("avx512bf16") &&
                                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                                  __builtin_cpu_supports("avx512vl");
    if (!available || p.columnBias || p.depth % 9 != 0)
        return false;
    const int channels = p.depth / 9, pairs = (channels + 1) / 2;
    const int groups = (p.rows + kGroup - 1) / kGroup;
    // For each group of output channels, pair of input channels and tap, the group's weights of
    // the pair as one 32-bit word each (zero for channels past the last).
    std::vector<std::uint32_t> weights(std::size_t(groups) * std::size_t(pairs) * 9 * kGroup, 0u);
    for (int o = 0; o < p.rows; ++o) {
        for (int c = 0; c < channels; ++c) {
            for (int tap = 0; tap < 9; ++tap) {
                const std::uint32_t bits = bfloat16Bits(p.a[long(o) * p.depth + c * 9 + tap]);
                std::uint32_t& word = weights[std::size_t(
                    ((long(o / kGroup) * pairs + c / 2) * 9 + tap) * kGroup + o % kGroup)];
                word |= c % 2 ? bits << 16 : bits;
            }
        }
    }
    switch (p.activation) {
    case Activation::none:
        convolveRows<Activation::none>(p, in, channels, rows, columns, weights, 0, rows);
        break;
    case Activation::relu:
        convolveRows<Activation::relu>(p, in, channels, rows, columns, weights, 0, rows);
        break;
    case Activation::hardSwish:
        convolveRows<Activation::hardSwish>(p, in, channels, rows, columns, weights, 0, rows);
        break;
    }
    return true;
}

#else

bool convolve3x3Directly(const Product&, const float*, int, int)
{
    return false;
}

#endif

} // namespace kelvaro::ocr
