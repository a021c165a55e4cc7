#pragma once

// The part of the TensorFlow Lite model format that the person segmentation
// model uses: one subgraph of float tensors and the operators between them.
// The file is read with our own bounds-checked reader of its flatbuffer, so
// a damaged or hostile file gives an error, never a read outside it.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace plimor {

enum class TfliteOperatorKind {
    conv2d,
    depthwiseConv2d,
    transposeConvBias,
    relu,
    hardSwish,
    logistic,
    add,
    mul,
    mean,
    resizeBilinear,
};

enum class TflitePadding { same, valid };

struct TfliteTensor {
    // NHWC for activations; OHWI for convolution weights, 1HWC for
    // depthwise weights.
    std::vector<int> shape;
    // Constant float data (float16 already widened); empty for activations.
    std::vector<float> values;
    // Constant integer data (axes, sizes).
    std::vector<std::int32_t> integers;
    bool constant() const { return !values.empty() || !integers.empty(); }
};

struct TfliteOperator {
    TfliteOperatorKind kind = TfliteOperatorKind::relu;
    std::vector<int> inputs;
    std::vector<int> outputs;
    TflitePadding padding = TflitePadding::same;
    int strideW = 1;
    int strideH = 1;
    bool fusedRelu = false;
    bool keepDims = false;
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

struct TfliteModel {
    std::vector<TfliteTensor> tensors;
    std::vector<TfliteOperator> operators;
    int input = -1;
    int output = -1;
};

struct TfliteReadResult {
    std::optional<TfliteModel> model;
    QString error;
};

// The model in the file's bytes, or why it cannot be used: a damaged file,
// an operator outside the ten kinds above, a tensor type other than float32,
// float16 and int32, or more than one input or output.
TfliteReadResult readTfliteModel(const QByteArray &bytes);

} // namespace plimor
