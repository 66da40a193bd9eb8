#pragma once

// The networks' convolutions without groups (plainlayers.h), for registerPlainLayers only.

#include <opencv2/dnn.hpp>

namespace kelvaro::ocr {

// The layer for a Convolution: the stems' in float (stemConvolution), one without groups or
// dilation on the products' panels, else OpenCV's own.
cv::Ptr<cv::dnn::Layer> convolutionLayer(cv::dnn::LayerParams& params);

} // namespace kelvaro::ocr
