#include "ocrpaddle/attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kelvaro;

// Against the products written out: one batch of one element, odd sizes (rows past a whole block
// of rows, columns past whole blocks of vectors), and the attention's own shapes (eight heads of
// 140 tokens of 15 values, both ways round).
TEST(OcrAttention, BatchedProductEqualsTheSumsWrittenOut)
{
    struct Case {
        int batches, rows, depth, columns;
    } cases[] = {{1, 1, 1, 1}, {3, 5, 7, 17}, {2, 13, 33, 70}, {8, 140, 15, 140}, {8, 140, 140, 15}};
    std::mt19937 random(19);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const Case& c : cases) {
        std::vector<float> a(std::size_t(c.batches * c.rows * c.depth)),
            b(std::size_t(c.batches * c.depth * c.columns));
        for (float& x : a)
            x = value(random);
        for (float& x : b)
            x = value(random);
        std::vector<float> out(std::size_t(c.batches * c.rows * c.columns), 1e9f);
        ocr::batchedProduct(a.data(), b.data(), c.batches, c.rows, c.depth, c.columns, out.data());
        for (int n = 0; n < c.batches; ++n) {
            for (int i = 0; i < c.rows; ++i) {
                for (int j = 0; j < c.columns; ++j) {
                    double sum = 0;
                    for (int k = 0; k < c.depth; ++k)
                        sum += double(a[std::size_t((n * c.rows + i) * c.depth + k)]) *
                               b[std::size_t((n * c.depth + k) * c.columns + j)];
                    ASSERT_NEAR(out[std::size_t((n * c.rows + i) * c.columns + j)], sum, 1e-4)
                        << c.batches << "x" << c.rows << "x" << c.depth << "x" << c.columns << " at " << n
                        << "," << i << "," << j;
                }
            }
        }
    }
}

// Against the softmax written out: rows shorter and longer than a vector, in place, logits far
// apart (the largest alone is near 1, the others underflow to 0 without harm) and all equal.
TEST(OcrAttention, SoftmaxRowsEqualTheSoftmaxWrittenOut)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<float> value(-30.0f, 30.0f);
    for (const int length : {1, 5, 16, 140, 141}) {
        const int rows = 3;
        std::vector<float> in(std::size_t(rows * length));
        for (float& x : in)
            x = value(random);
        in[0] = 200.0f; // the first row: one logit far above the rest
        for (int k = 0; k < length; ++k)
            in[std::size_t(2 * length + k)] = 1.5f; // the last row: all equal
        std::vector<float> out(in.size(), -1.0f);
        ocr::softmaxRows(in.data(), out.data(), rows, length);
        std::vector<float> inPlace = in;
        ocr::softmaxRows(inPlace.data(), inPlace.data(), rows, length);
        for (int r = 0; r < rows; ++r) {
            double top = in[std::size_t(r * length)];
            for (int k = 0; k < length; ++k)
                top = std::max(top, double(in[std::size_t(r * length + k)]));
            double sum = 0;
            for (int k = 0; k < length; ++k)
                sum += std::exp(double(in[std::size_t(r * length + k)]) - top);
            for (int k = 0; k < length; ++k) {
                const std::size_t i = std::size_t(r * length + k);
                const double expected = std::exp(double(in[i]) - top) / sum;
                ASSERT_NEAR(out[i], expected, 1e-6 + 1e-5 * expected) << length << " at " << r << "," << k;
                ASSERT_EQ(inPlace[i], out[i]) << length << " at " << r << "," << k;
            }
        }
    }
}

// A step of the recognizer's output: the first of equal largest logits wherever it lies (in a
// whole vector, in the tail), and its probability as the softmax of the row gives it.
TEST(OcrAttention, StepsReadTheirLargestLogitAndItsProbability)
{
    std::mt19937 random(29);
    std::uniform_real_distribution<float> value(-20.0f, 20.0f);
    for (const int count : {1, 7, 16, 6625}) {
        std::vector<float> logits(static_cast<std::size_t>(count));
        for (float& x : logits)
            x = value(random);
        for (const int at : {0, count / 2, count - 1}) {
            std::vector<float> step = logits;
            step[std::size_t(at)] = 25.0f;
            if (at + 3 < count)
                step[std::size_t(at + 3)] = 25.0f; // a tie after it: the first one counts
            ASSERT_EQ(ocr::largestOf(step.data(), count), at) << count;
            std::vector<float> softmax(step.size());
            ocr::softmaxRows(step.data(), softmax.data(), 1, count);
            EXPECT_NEAR(ocr::softmaxAt(step.data(), count, at), softmax[std::size_t(at)], 1e-6) << count;
        }
    }
}

// Against 1 / (1 + e^-x) written out in double: rows shorter and longer than the layer's chunk,
// in place, values far out on both sides (0 and 1 without overflow), zero and signed zero.
TEST(OcrAttention, SigmoidEqualsTheLogisticWrittenOut)
{
    std::mt19937 random(29);
    std::uniform_real_distribution<float> value(-20.0f, 20.0f);
    for (const int count : {1, 15, 16, 17, 700}) {
        std::vector<float> in(static_cast<std::size_t>(count));
        for (float& x : in)
            x = value(random);
        in[0] = count == 1 ? 0.0f : -200.0f;
        in[std::size_t(count / 2)] = count > 2 ? 200.0f : -0.0f;
        std::vector<float> out(in.size(), -1.0f), inPlace = in;
        ocr::sigmoid(in.data(), out.data(), count);
        ocr::sigmoid(inPlace.data(), inPlace.data(), count);
        for (int i = 0; i < count; ++i) {
            const double expected = 1.0 / (1.0 + std::exp(-double(in[std::size_t(i)])));
            ASSERT_NEAR(out[std::size_t(i)], expected, 2e-7 + 2e-6 * expected) << count << " at " << i;
            ASSERT_EQ(inPlace[std::size_t(i)], out[std::size_t(i)]) << count << " at " << i;
        }
    }
}
