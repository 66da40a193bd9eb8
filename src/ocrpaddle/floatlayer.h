#pragma once

// The base of the recognizer's layers that take float tensors (attention.cpp, plainlayers.cpp),
// and the bias of any of its layers' weights, for their sources only.

#include <opencv2/dnn.hpp>

#include <vector>

namespace kelvaro::ocr {

// The matrices of `arrays`, each dense float.
inline std::vector<cv::Mat> floatMats(cv::InputArrayOfArrays arrays)
{
    std::vector<cv::Mat> all;
    arrays.getMatVector(all);
    for (const cv::Mat& m : all)
        CV_Assert(m.type() == CV_32F && m.isContinuous());
    return all;
}

// The bias of a layer's weights (its second blob, `count` floats), or zeros.
std::vector<float> biasOf(const std::vector<cv::Mat>& blobs, int count);

// A layer of float inputs and one float output, which computes `out` from `inputs`.
class FloatLayer : public cv::dnn::Layer {
public:
    void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
                 cv::OutputArrayOfArrays) override
    {
        std::vector<cv::Mat> outputs = floatMats(outputsArray);
        compute(floatMats(inputsArray), outputs.at(0));
    }

protected:
    virtual void compute(const std::vector<cv::Mat>& inputs, cv::Mat& out) = 0;
};

// A float layer of one input whose output has the input's shape.
class SameShapeLayer : public FloatLayer {
public:
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        CV_Assert(inputs.size() == 1);
        outputs.assign(1, inputs[0]);
        return false;
    }
};

} // namespace kelvaro::ocr
