// The depthwise convolution and hard swish of the recognizer's DepthwiseHardSwish layer
// (ocr::depthwiseHardSwishPlane) on one thread, on the planes the networks give it: the
// recognition networks' strips (48 rows at the input, 24/12/6/3 at these layers, hundreds of
// columns; the narrow ones of short lines) and the detection network's tiles. The reference
// is the loop the layer had before, which adds one tap at a time to a row of sums (loading and
// storing the row for each of the 9 or 25 taps) and which it keeps for other kernels and
// strides (ocr::depthwiseHardSwishPlaneByTaps). Times are per layer: all of its planes.
// The report prints the ratios and the largest difference between the two outputs.
#include "ocrpaddle/depthwise.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kelvaro;

namespace {

struct Shape {
    const char* name;
    int rows, columns, size, strideY, strideX, planes;
};

const Shape shapes[] = {
    {"recognizer 5x5 12x272", 12, 272, 5, 1, 1, 240},
    {"recognizer 5x5 12x272 stride 2,1", 12, 272, 5, 2, 1, 240},
    {"recognizer 5x5 3x272", 3, 272, 5, 1, 1, 480},
    {"recognizer 3x3 24x544", 24, 544, 3, 1, 1, 64},
    {"recognizer 3x3 24x544 stride 2,1", 24, 544, 3, 2, 1, 64},
    {"recognizer 3x3 12x544 stride 1,2", 12, 544, 3, 1, 2, 128},
    {"short line 5x5 24x38", 24, 38, 5, 1, 1, 192},
    {"short line 5x5 12x8", 12, 8, 5, 1, 1, 240},
    {"detector 3x3 192x304", 192, 304, 3, 1, 1, 16},
    {"detector 3x3 96x152", 96, 152, 3, 1, 1, 48},
};
constexpr int shapeCount = int(std::size(shapes));

int outputSide(int side, int size, int stride)
{
    return (side + 2 * (size / 2) - size) / stride + 1;
}

// A layer's input, weights and output.
struct Layer {
    Shape shape;
    std::vector<float> in, kernels, bias, out;

    explicit Layer(const Shape& s) : shape(s)
    {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        in.resize(std::size_t(s.planes) * std::size_t(s.rows * s.columns));
        kernels.resize(std::size_t(s.planes * s.size * s.size));
        bias.resize(std::size_t(s.planes));
        for (float& v : in)
            v = value(random);
        for (float& v : kernels)
            v = value(random) / 8;
        for (float& v : bias)
            v = value(random) / 4;
        out.resize(std::size_t(s.planes) * std::size_t(outputSide(s.rows, s.size, s.strideY) *
                                                       outputSide(s.columns, s.size, s.strideX)));
    }

    template <typename Plane> void run(Plane plane)
    {
        const Shape& s = shape;
        const long inPlane = long(s.rows) * s.columns, outPlane = long(out.size()) / s.planes;
        for (int p = 0; p < s.planes; ++p)
            plane(in.data() + p * inPlane, s.rows, s.columns, kernels.data() + p * s.size * s.size, s.size,
                  bias[std::size_t(p)], s.strideY, s.strideX, 1.0f / 6, 0.0f, out.data() + p * outPlane);
    }
};

Layer& layer(int index)
{
    static std::vector<Layer> layers(std::begin(shapes), std::end(shapes));
    return layers[std::size_t(index)];
}

void setLabel(benchmark::State& state, const Layer& l)
{
    state.SetLabel(l.shape.name);
    state.counters["outputs_M"] = double(l.out.size()) * 1e-6;
}

void BM_Depthwise(benchmark::State& state)
{
    Layer& l = layer(int(state.range(0)));
    for (auto _ : state) {
        l.run(ocr::depthwiseHardSwishPlane);
        benchmark::DoNotOptimize(l.out.data());
    }
    setLabel(state, l);
}
BENCHMARK(BM_Depthwise)->ArgNames({"shape"})->DenseRange(0, shapeCount - 1)->Unit(benchmark::kMicrosecond);

void BM_Reference_TapByTap(benchmark::State& state)
{
    Layer& l = layer(int(state.range(0)));
    for (auto _ : state) {
        l.run(ocr::depthwiseHardSwishPlaneByTaps);
        benchmark::DoNotOptimize(l.out.data());
    }
    setLabel(state, l);
}
BENCHMARK(BM_Reference_TapByTap)
    ->ArgNames({"shape"})
    ->DenseRange(0, shapeCount - 1)
    ->Unit(benchmark::kMicrosecond);

void report(const bench::RatioReporter& reporter)
{
    for (int i = 0; i < shapeCount; ++i) {
        const std::string args = "/shape:" + std::to_string(i);
        if (!reporter.milliseconds("BM_Depthwise" + args) ||
            !reporter.milliseconds("BM_Reference_TapByTap" + args))
            continue;
        reporter.printRatio(shapes[i].name, "BM_Depthwise" + args, "BM_Reference_TapByTap" + args);
        Layer& l = layer(i);
        l.run(ocr::depthwiseHardSwishPlane);
        const std::vector<float> ours = l.out;
        l.run(ocr::depthwiseHardSwishPlaneByTaps);
        float largest = 0.0f;
        for (std::size_t k = 0; k < ours.size(); ++k)
            largest = std::max(largest, std::abs(ours[k] - l.out[k]));
        std::printf("  largest difference from the reference: %g\n", double(largest));
    }
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, {}, report);
}
