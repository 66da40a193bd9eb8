#include "ocrpaddle/plainlayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kelvaro;

namespace {

std::vector<float> randomValues(std::size_t count, float low, float high)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(count);
    for (float& v : values)
        v = value(random);
    return values;
}

} // namespace

// Against each element's index written out, for the attention's own transposes (its heads split
// out of the tokens, a matrix turned round) and orders that keep or move the last axis.
TEST(OcrPlainLayers, PermuteMovesEveryElementWhereItsIndexSays)
{
    struct Case {
        std::vector<int> shape, order;
    };
    const Case cases[] = {
        {{1, 140, 3, 8, 15}, {2, 0, 3, 1, 4}}, {{1, 120, 140}, {0, 2, 1}}, {{2, 3, 4}, {0, 1, 2}},
        {{2, 3, 4, 5}, {3, 2, 1, 0}},          {{5, 1, 7}, {1, 0, 2}},     {{6}, {0}},
    };
    for (const Case& c : cases) {
        const std::size_t dims = c.shape.size();
        std::size_t total = 1;
        for (int s : c.shape)
            total *= std::size_t(s);
        std::vector<float> in(total);
        for (std::size_t i = 0; i < total; ++i)
            in[i] = float(i);
        std::vector<float> out(total, -1.0f);
        ocr::permute(in.data(), c.shape, c.order, out.data());
        // Walk the output's indices; each names the input element it must hold.
        std::vector<int> index(dims, 0);
        for (std::size_t o = 0; o < total; ++o) {
            std::size_t source = 0;
            for (std::size_t a = 0; a < dims; ++a) {
                // The input's index along axis a is the output's along the axis that took it.
                std::size_t i = 0;
                while (c.order[i] != int(a))
                    ++i;
                source = source * std::size_t(c.shape[a]) + std::size_t(index[i]);
            }
            ASSERT_EQ(out[o], in[source]) << "shape of " << dims << " axes, output element " << o;
            for (std::size_t a = dims; a-- > 0;) {
                if (++index[a] < c.shape[std::size_t(c.order[a])])
                    break;
                index[a] = 0;
            }
        }
    }
}

// The squares and roots the networks take have loops of their own; each power against pow.
TEST(OcrPlainLayers, RaiseEqualsPowOfTheScaledAndShiftedValue)
{
    const std::vector<float> in = randomValues(1001, 0.0f, 4.0f);
    struct Case {
        float power, scale, shift;
    };
    for (const Case c : {Case{1, 0.5f, -1}, Case{2, 1, 0}, Case{2, -2, 0.25f}, Case{0.5f, 1, 1e-5f},
                         Case{3, 1, 0}, Case{-1, 1, 1}}) {
        std::vector<float> out(in.size());
        ocr::raise(in.data(), out.data(), long(in.size()), c.power, c.scale, c.shift);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float expected = std::pow(c.shift + c.scale * in[i], c.power);
            ASSERT_NEAR(out[i], expected, 1e-6f * std::max(1.0f, std::abs(expected)))
                << "power " << c.power << ", element " << i;
        }
    }
}

TEST(OcrPlainLayers, PlaneMeansAverageEachPlane)
{
    for (const long size : {1L, 17L, 19584L}) {
        const long planes = 3;
        const std::vector<float> in = randomValues(std::size_t(planes * size), -1.0f, 3.0f);
        std::vector<float> out(static_cast<std::size_t>(planes));
        ocr::planeMeans(in.data(), planes, size, out.data());
        for (long p = 0; p < planes; ++p) {
            double sum = 0;
            for (long i = 0; i < size; ++i)
                sum += in[std::size_t(p * size + i)];
            EXPECT_NEAR(out[std::size_t(p)], sum / double(size), 1e-5) << size << " values, plane " << p;
        }
    }
}

// The detector's pyramid doubles its planes and spreads the smallest by 4 and 8; one uneven pair
// of factors besides.
TEST(OcrPlainLayers, UpsampleRepeatsEachPixelOverItsBlock)
{
    const long planes = 2;
    const int rows = 3, columns = 5;
    const std::vector<float> in = randomValues(std::size_t(planes * rows * columns), -1.0f, 1.0f);
    for (const auto& [factorY, factorX] :
         {std::pair{2, 2}, std::pair{4, 4}, std::pair{8, 8}, std::pair{1, 3}}) {
        const int outRows = rows * factorY, outColumns = columns * factorX;
        std::vector<float> out(std::size_t(planes * outRows * outColumns), 1e9f);
        ocr::upsample(in.data(), planes, rows, columns, factorY, factorX, out.data());
        for (long p = 0; p < planes; ++p) {
            for (int y = 0; y < outRows; ++y) {
                for (int x = 0; x < outColumns; ++x) {
                    ASSERT_EQ(out[std::size_t((p * outRows + y) * outColumns + x)],
                              in[std::size_t((p * rows + y / factorY) * columns + x / factorX)])
                        << "factors " << factorY << "x" << factorX << " at " << p << "," << y << "," << x;
                }
            }
        }
    }
}

// Against the convolution written out: a plane of one pixel, odd and even sides, rows of whole
// vectors of output columns and a partial last one, output channels in whole groups and a part of
// one, without a bias, and a picture large enough to be shared among threads in bands of rows.
TEST(OcrPlainLayers, StemConvolutionEqualsTheSumsWrittenOut)
{
    struct Case {
        int rows, columns, outputs;
        bool bias;
    };
    const Case cases[] = {{1, 1, 1, true},   {2, 2, 16, true},  {5, 9, 3, false},   {7, 64, 16, true},
                          {48, 67, 5, true}, {9, 33, 8, false}, {96, 200, 16, true}};
    for (const Case& c : cases) {
        const std::vector<float> in = randomValues(std::size_t(3 * c.rows * c.columns), 0.0f, 1.0f),
                                 weights = randomValues(std::size_t(c.outputs * 27), -1.0f, 1.0f),
                                 bias = randomValues(std::size_t(c.outputs), -1.0f, 1.0f);
        const int rows = (c.rows + 1) / 2, columns = (c.columns + 1) / 2;
        std::vector<float> out(std::size_t(c.outputs * rows * columns), 1e9f);
        ocr::stemConvolution(in.data(), c.rows, c.columns, weights.data(), c.outputs,
                             c.bias ? bias.data() : nullptr, out.data());
        for (int o = 0; o < c.outputs; ++o) {
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    double sum = c.bias ? bias[std::size_t(o)] : 0.0;
                    for (int ch = 0; ch < 3; ++ch) {
                        for (int ky = 0; ky < 3; ++ky) {
                            for (int kx = 0; kx < 3; ++kx) {
                                const int iy = 2 * y + ky - 1, ix = 2 * x + kx - 1;
                                if (iy >= 0 && iy < c.rows && ix >= 0 && ix < c.columns)
                                    sum += double(weights[std::size_t(((o * 3 + ch) * 3 + ky) * 3 + kx)]) *
                                           in[std::size_t((ch * c.rows + iy) * c.columns + ix)];
                            }
                        }
                    }
                    ASSERT_NEAR(out[std::size_t((o * rows + y) * columns + x)], sum, 1e-5)
                        << c.rows << "x" << c.columns << " → " << c.outputs << " at " << o << "," << y << ","
                        << x;
                }
            }
        }
    }
}

// Each element one addition or one multiplication, as OpenCV's own layers compute them: equal
// to the bit; rows of whole vectors and a part of one, and in place.
TEST(OcrPlainLayers, SumsAndChannelFactorsEqualTheirElementsWrittenOut)
{
    for (const long plane : {1L, 16L, 63L}) {
        const int channels = 5;
        const std::size_t count = std::size_t(channels * plane);
        const std::vector<float> a = randomValues(count, -2.0f, 2.0f),
                                 b = randomValues(count + 1, -1.0f, 3.0f),
                                 factors = randomValues(std::size_t(channels), -1.0f, 1.0f);
        std::vector<float> sum(count, 1e9f), scaled(count, 1e9f), inPlace = a;
        ocr::addTensors(a.data(), b.data() + 1, sum.data(), long(count));
        ocr::scaleChannels(a.data(), factors.data(), channels, plane, scaled.data());
        ocr::scaleChannels(inPlace.data(), factors.data(), channels, plane, inPlace.data());
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(sum[i], a[i] + b[i + 1]) << plane << " at " << i;
            ASSERT_EQ(scaled[i], a[i] * factors[i / std::size_t(plane)]) << plane << " at " << i;
            ASSERT_EQ(inPlace[i], scaled[i]) << plane << " at " << i;
        }
    }
}
