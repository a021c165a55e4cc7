#pragma once

#include "media_plugin/camera/tflite_model.h"

#include <opencv2/dnn.hpp>

namespace plimor {

struct SegmentationNet {
    cv::dnn::Net net;
    QString outputName;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// The model as an OpenCV net over NCHW blobs: the file's NHWC weights are
// laid out anew, SAME padding becomes the explicit (possibly uneven) pads
// that the format implies, and fused activations become layers of their own.
SegmentationNet buildSegmentationNet(const TfliteModel &model);

} // namespace plimor
