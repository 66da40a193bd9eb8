#include "ocrpaddle/depthwise.h"
#include "ocrpaddle/fusedlayers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kelvaro;

namespace {

float hardSwishOf(float x, float scale, float shift)
{
    return x * std::clamp(x + 3.0f, 0.0f, 6.0f) * scale + shift;
}

// Between -1 and 1.
std::vector<float> randomValues(std::mt19937& random, int count)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& x : values)
        x = value(random);
    return values;
}

// A matrix as the products read it: rounded to the nearest bfloat16, ties to even, where they
// take their inputs so.
std::vector<float> asProductsRead(std::vector<float> values)
{
    if (!ocr::productsTakeBfloat16())
        return values;
    for (float& x : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits = (bits + 0x7fffu + ((bits >> 16) & 1u)) & 0xffff0000u;
        std::memcpy(&x, &bits, sizeof bits);
    }
    return values;
}

float activated(double sum, ocr::Activation activation, float scale, float shift)
{
    switch (activation) {
    case ocr::Activation::relu:
        return std::max(float(sum), 0.0f);
    case ocr::Activation::hardSwish:
        return hardSwishOf(float(sum), scale, shift);
    case ocr::Activation::none:
        break;
    }
    return float(sum);
}

// The bytes of this process's memory that is both writable and executable: code generated at
// run time.
long generatedCodeBytes()
{
    std::ifstream maps("/proc/self/maps");
    long bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        if (permissions.size() >= 3 && permissions[1] == 'w' && permissions[2] == 'x') {
            const std::size_t dash = range.find('-');
            bytes += long(std::stoul(range.substr(dash + 1), nullptr, 16) -
                          std::stoul(range.substr(0, dash), nullptr, 16));
        }
    }
    return bytes;
}

} // namespace

// Against the convolution written out tap by tap with zero padding, on planes smaller than the
// kernel, odd and even sides, and every stride the networks use; on rows of whole blocks of 16,
// 32 and 64 columns, a column more or less, and a partial last block; and a 7x7 kernel and a
// stride of 3, which only the tap-by-tap loop takes. Both the layer and that loop.
TEST(OcrLayers, DepthwiseHardSwishEqualsTheConvolutionWrittenOut)
{
    struct Case {
        int rows, columns, size, strideY, strideX;
    };
    const Case cases[] = {{1, 1, 3, 1, 1},    {2, 3, 5, 1, 1},   {7, 9, 3, 1, 1},   {6, 40, 5, 1, 1},
                          {12, 35, 3, 2, 1},  {12, 35, 3, 1, 2}, {9, 17, 5, 2, 2},  {3, 70, 5, 1, 2},
                          {1, 1, 3, 2, 2},    {2, 1, 5, 1, 2},   {3, 3, 5, 2, 2},   {2, 16, 5, 1, 1},
                          {4, 15, 3, 1, 1},   {3, 64, 3, 1, 1},  {5, 65, 5, 1, 1},  {3, 147, 5, 1, 1},
                          {12, 128, 3, 2, 1}, {13, 83, 5, 2, 1}, {6, 130, 3, 1, 2}, {1, 200, 5, 1, 1},
                          {4, 32, 3, 1, 1},   {2, 33, 5, 1, 1},  {8, 23, 7, 1, 1},  {10, 40, 3, 3, 3}};
    const auto plane = ocr::depthwiseHardSwishPlane, byTaps = ocr::depthwiseHardSwishPlaneByTaps;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    for (const Case& c : cases) {
        std::vector<float> in(std::size_t(c.rows * c.columns)), kernel(std::size_t(c.size * c.size));
        for (float& v : in)
            v = value(random);
        for (float& v : kernel)
            v = value(random) / 4;
        const float bias = 0.5f, scale = 1.0f / 6, shift = -0.25f;
        const int pad = c.size / 2;
        const int outRows = (c.rows + 2 * pad - c.size) / c.strideY + 1;
        const int outColumns = (c.columns + 2 * pad - c.size) / c.strideX + 1;
        for (const auto compute : {plane, byTaps}) {
            std::vector<float> out(std::size_t(outRows * outColumns), 1e9f);
            compute(in.data(), c.rows, c.columns, kernel.data(), c.size, bias, c.strideY, c.strideX, scale,
                    shift, out.data());
            for (int oy = 0; oy < outRows; ++oy) {
                for (int ox = 0; ox < outColumns; ++ox) {
                    float sum = bias;
                    for (int ky = 0; ky < c.size; ++ky) {
                        for (int kx = 0; kx < c.size; ++kx) {
                            const int iy = oy * c.strideY - pad + ky, ix = ox * c.strideX - pad + kx;
                            if (iy >= 0 && iy < c.rows && ix >= 0 && ix < c.columns)
                                sum += kernel[std::size_t(ky * c.size + kx)] *
                                       in[std::size_t(iy * c.columns + ix)];
                        }
                    }
                    ASSERT_NEAR(out[std::size_t(oy * outColumns + ox)], hardSwishOf(sum, scale, shift), 1e-4)
                        << (compute == byTaps ? "by taps " : "") << c.rows << "x" << c.columns << " kernel "
                        << c.size << " strides " << c.strideY << "," << c.strideX << " at " << oy << ","
                        << ox;
                }
            }
        }
    }
}

TEST(OcrLayers, AffineHardSwishInPlaceAndApart)
{
    // Both bends of the clamp, and a length that is no multiple of any vector width.
    std::vector<float> in;
    for (float x = -5.0f; x <= 5.0f; x += 0.125f)
        in.push_back(x);
    in.push_back(-3.0f);
    in.push_back(3.0f);
    std::vector<float> apart(in.size()), inPlace = in;
    ocr::hardSwish(in.data(), apart.data(), long(in.size()), 0.5f, 2.0f);
    ocr::hardSwish(inPlace.data(), inPlace.data(), long(in.size()), 0.5f, 2.0f);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_FLOAT_EQ(apart[i], hardSwishOf(in[i], 0.5f, 2.0f)) << in[i];
        EXPECT_FLOAT_EQ(inPlace[i], apart[i]) << in[i];
    }
    EXPECT_FLOAT_EQ(apart[apart.size() - 2], 2.0f); // -3 · 0
    EXPECT_FLOAT_EQ(apart.back(), 3.0f * 6.0f * 0.5f + 2.0f);
}

// Against the product written out, on odd shapes, a depth of one, and products large enough to
// be shared among threads in unequal groups of columns.
TEST(OcrLayers, MatrixProductEqualsTheSumsWrittenOut)
{
    struct Case {
        int rows, depth, columns;
        bool rowBias, columnBias;
        ocr::Activation activation;
    };
    using ocr::Activation;
    const Case cases[] = {
        {1, 1, 1, false, false, Activation::none},          {5, 3, 7, true, false, Activation::relu},
        {6, 16, 32, false, true, Activation::hardSwish},    {7, 33, 65, true, true, Activation::none},
        {13, 120, 200, false, true, Activation::none},      {50, 96, 1000, true, false, Activation::relu},
        {100, 100, 161, true, false, Activation::hardSwish}};
    std::mt19937 random(11);
    const auto values = [&](int count) { return randomValues(random, count); };
    for (const Case& c : cases) {
        const std::vector<float> a = values(c.rows * c.depth), b = values(c.depth * c.columns),
                                 rowBias = values(c.rows), columnBias = values(c.columns);
        const float scale = 1.0f / 6, shift = 0.5f;
        std::vector<float> out(std::size_t(c.rows * c.columns), 1e9f);
        ocr::matrixProduct(a.data(), c.rows, c.depth, b.data(), c.columns,
                           c.rowBias ? rowBias.data() : nullptr, c.columnBias ? columnBias.data() : nullptr,
                           c.activation, scale, shift, out.data());
        const std::vector<float> readA = asProductsRead(a), readB = asProductsRead(b);
        for (int i = 0; i < c.rows; ++i) {
            for (int j = 0; j < c.columns; ++j) {
                double sum = (c.rowBias ? rowBias[std::size_t(i)] : 0.0) +
                             (c.columnBias ? columnBias[std::size_t(j)] : 0.0);
                for (int k = 0; k < c.depth; ++k)
                    sum +=
                        double(readA[std::size_t(i * c.depth + k)]) * readB[std::size_t(k * c.columns + j)];
                ASSERT_NEAR(out[std::size_t(i * c.columns + j)], activated(sum, c.activation, scale, shift),
                            1e-4)
                    << c.rows << "x" << c.depth << "x" << c.columns << " at " << i << "," << j;
            }
        }
    }
}

// Against the convolution written out, on one row or column, odd sides, and a plane large enough
// to be shared among threads in bands of rows; 3x3 kernels with padding 1 (the products' layers,
// computed from pairs of channels in blocks of 16 columns where the processor has bfloat16 dot
// products: an odd number of channels, outputs in groups of 12 and a part of one, rows of whole
// blocks and a partial last one, the detector's 96 channels to 24), a stride of 2 with even and
// odd sides (the networks' stems), 1x3 kernels padded at the sides only (the recognizer's neck),
// and uneven padding.
TEST(OcrLayers, ConvolutionEqualsTheSumsWrittenOut)
{
    struct Case {
        int channels, rows, columns, outputs;
        ocr::ConvolutionGeometry geometry;
        ocr::Activation activation;
    };
    using ocr::Activation;
    const ocr::ConvolutionGeometry plain, stem{3, 3, 2, 2, 1, 1, 1, 1}, neck{1, 3, 1, 1, 0, 1, 0, 1},
        uneven{2, 3, 1, 2, 0, 2, 1, 0};
    const Case cases[] = {
        {1, 1, 1, 1, plain, Activation::none},         {2, 1, 5, 3, plain, Activation::relu},
        {3, 4, 1, 7, plain, Activation::none},         {5, 6, 33, 6, plain, Activation::hardSwish},
        {4, 9, 70, 13, plain, Activation::relu},       {16, 20, 40, 24, plain, Activation::none},
        {7, 17, 32, 30, plain, Activation::hardSwish}, {96, 9, 35, 24, plain, Activation::relu},
        {24, 40, 48, 25, plain, Activation::relu},     {1, 3, 17, 12, plain, Activation::none},
        {3, 48, 64, 16, stem, Activation::none},       {3, 7, 9, 5, stem, Activation::relu},
        {3, 1, 2, 2, stem, Activation::none},          {20, 1, 37, 6, neck, Activation::none},
        {4, 5, 11, 3, uneven, Activation::none}};
    std::mt19937 random(13);
    const auto values = [&](int count) { return randomValues(random, count); };
    for (const Case& c : cases) {
        const ocr::ConvolutionGeometry& g = c.geometry;
        const int rows = g.outputRows(c.rows), columns = g.outputColumns(c.columns);
        const std::vector<float> in = values(c.channels * c.rows * c.columns),
                                 weights = values(c.outputs * c.channels * g.kernelRows * g.kernelColumns),
                                 bias = values(c.outputs);
        const float scale = 1.0f / 6, shift = 0.5f;
        std::vector<float> out(std::size_t(c.outputs * rows * columns), 1e9f);
        ocr::convolution(in.data(), c.channels, c.rows, c.columns, weights.data(), c.outputs, g, bias.data(),
                         c.activation, scale, shift, out.data());
        const std::vector<float> readIn = asProductsRead(in), readWeights = asProductsRead(weights);
        for (int o = 0; o < c.outputs; ++o) {
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    double sum = bias[std::size_t(o)];
                    for (int ch = 0; ch < c.channels; ++ch) {
                        for (int ky = 0; ky < g.kernelRows; ++ky) {
                            for (int kx = 0; kx < g.kernelColumns; ++kx) {
                                const int iy = y * g.strideY + ky - g.padTop,
                                          ix = x * g.strideX + kx - g.padLeft;
                                if (iy >= 0 && iy < c.rows && ix >= 0 && ix < c.columns)
                                    sum += double(readWeights[std::size_t(
                                               ((o * c.channels + ch) * g.kernelRows + ky) * g.kernelColumns +
                                               kx)]) *
                                           readIn[std::size_t((ch * c.rows + iy) * c.columns + ix)];
                            }
                        }
                    }
                    ASSERT_NEAR(out[std::size_t((o * rows + y) * columns + x)],
                                activated(sum, c.activation, scale, shift), 1e-4)
                        << c.channels << "x" << c.rows << "x" << c.columns << " → " << c.outputs
                        << ", kernel " << g.kernelRows << "x" << g.kernelColumns << ", stride " << g.strideY
                        << " at " << o << "," << y << "," << x;
                }
            }
        }
    }
}

// Against the transposed convolution written out: each input pixel's 2x2 block of the output.
TEST(OcrLayers, TransposedConvolution2x2EqualsTheSumsWrittenOut)
{
    struct Case {
        int channels, rows, columns, outputs;
        ocr::Activation activation;
    };
    using ocr::Activation;
    const Case cases[] = {{1, 1, 1, 1, Activation::none},
                          {3, 2, 5, 2, Activation::relu},
                          {7, 5, 40, 3, Activation::hardSwish},
                          {24, 20, 70, 24, Activation::relu}};
    std::mt19937 random(17);
    const auto values = [&](int count) { return randomValues(random, count); };
    for (const Case& c : cases) {
        const std::vector<float> in = values(c.channels * c.rows * c.columns),
                                 weights = values(c.channels * c.outputs * 4), bias = values(c.outputs);
        const float scale = 1.0f / 6, shift = 0.5f;
        const int outRows = 2 * c.rows, outColumns = 2 * c.columns;
        std::vector<float> out(std::size_t(c.outputs * outRows * outColumns), 1e9f);
        ocr::transposedConvolution2x2(in.data(), c.channels, c.rows, c.columns, weights.data(), c.outputs,
                                      bias.data(), c.activation, scale, shift, out.data());
        const std::vector<float> readIn = asProductsRead(in), readWeights = asProductsRead(weights);
        for (int o = 0; o < c.outputs; ++o) {
            for (int y = 0; y < outRows; ++y) {
                for (int x = 0; x < outColumns; ++x) {
                    double sum = bias[std::size_t(o)];
                    for (int ch = 0; ch < c.channels; ++ch)
                        sum +=
                            double(readWeights[std::size_t(((ch * c.outputs + o) * 2 + y % 2) * 2 + x % 2)]) *
                            readIn[std::size_t((ch * c.rows + y / 2) * c.columns + x / 2)];
                    ASSERT_NEAR(out[std::size_t((o * outRows + y) * outColumns + x)],
                                activated(sum, c.activation, scale, shift), 1e-4)
                        << c.channels << "x" << c.rows << "x" << c.columns << " → " << c.outputs << " at "
                        << o << "," << y << "," << x;
                }
            }
        }
    }
}

// The recognizer rests between recognitions: the code its products generate must go with them,
// not stay for the life of the process (it once kept 3.4 MB so). Where the products are in float
// (a processor without bfloat16 products), oneDNN's float matrix product makes its kernels once
// for the process (5.6 MB on AVX2): they must at least not grow from one recognition to the next.
TEST(OcrLayers, ProductsLeaveNoGeneratedCodeBehind)
{
    std::mt19937 random(19);
    const std::vector<float> a = randomValues(random, 96 * 864), b = randomValues(random, 864 * 700);
    std::vector<float> out(std::size_t(96) * 700);
    const auto multiply = [&] {
        ocr::matrixProduct(a.data(), 96, 864, b.data(), 700, nullptr, nullptr, ocr::Activation::none, 1.0f,
                           0.0f, out.data());
        ocr::convolution(b.data(), 96, 7, 100, a.data(), 96, {}, b.data(), ocr::Activation::relu, 1.0f, 0.0f,
                         out.data());
    };
    multiply();
    const long first = generatedCodeBytes();
    if (ocr::productsTakeBfloat16()) {
        EXPECT_EQ(first, 0);
    }
    multiply();
    EXPECT_EQ(generatedCodeBytes(), first);
}
