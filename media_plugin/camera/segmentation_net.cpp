/*
 * Turns a parsed TensorFlow Lite model into an OpenCV net. Operators are taken in their listed
 * order, and a map from tensor index to the layer that fills it supplies the connections, so an
 * operator has to come after those whose results it reads. Weights, biases, axes and sizes are
 * read straight from the model's tensors and copied into layer parameters. Shapes and options that
 * the layers cannot express are thrown as Unsupported, and buildSegmentationNet turns that, like a
 * standard exception, into an error text.
 */
#include "media_plugin/camera/segmentation_net.h"

#include <map>

namespace plimor {

namespace {

struct Unsupported {
    QString reason;
};

struct Producer {
    int layer = 0;
    int output = 0;
};

// Good for one build: the model is held by reference and has to outlive the builder, and build()
// moves the net out.
class NetBuilder {
public:
    explicit NetBuilder(const TfliteModel &model) : _model(model)
    {
        // OpenCV's layer 0 stands for the net's inputs. Naming its one output gives the caller a
        // name to set the blob under, and the next line makes that layer the producer of the
        // model's input tensor.
        _net.setInputsNames({"input"});
        _producers[model.input] = Producer{0, 0};
    }

    SegmentationNet build()
    {
        for (const TfliteOperator &op : _model.operators)
            add(op);
        const auto found = _producers.find(_model.output);
        if (found == _producers.end())
            throw Unsupported{QStringLiteral("no operator gives the output")};
        SegmentationNet result;
        // Layer 0 has no entry in _names, so a model whose output is its own input makes at()
        // throw here, which also ends as an error text.
        result.outputName = _names.at(found->second.layer);
        result.net = std::move(_net);
        return result;
    }

private:
    // A negative index, which the reader keeps for an omitted optional input, becomes a huge
    // unsigned value here, so at() throws instead of reading outside the vector.
    const TfliteTensor &tensor(int index) const { return _model.tensors.at(std::size_t(index)); }

    Producer producer(int index) const
    {
        const auto found = _producers.find(index);
        if (found == _producers.end())
            throw Unsupported{QStringLiteral("an input that no operator gives")};
        return found->second;
    }

    // The inputs are tensor indices, connected in order to the layer's input slots. An empty list
    // leaves the layer for the caller to connect. The result tensor is registered by finish(), not
    // here.
    int addLayer(const char *type, cv::dnn::LayerParams &params, const std::vector<int> &inputs)
    {
        // Counting the layers so far keeps names distinct, as a net needs: Convolution_1 may be
        // followed by ReLU_2.
        const QString name = QStringLiteral("%1_%2").arg(QLatin1String(type)).arg(_names.size() + 1);
        params.name = name.toStdString();
        params.type = type;
        const int id = _net.addLayer(params.name, type, params);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const Producer from = producer(inputs[i]);
            _net.connect(from.layer, from.output, id, int(i));
        }
        _names[id] = name;
        return id;
    }

    // Takes a layer id where addLayer takes tensor indices, because a fused activation reads a
    // layer whose result is no tensor of the model.
    int addActivation(const char *type, int inputLayer)
    {
        cv::dnn::LayerParams params;
        const QString name = QStringLiteral("%1_%2").arg(QLatin1String(type)).arg(_names.size() + 1);
        params.name = name.toStdString();
        params.type = type;
        const int id = _net.addLayer(params.name, type, params);
        _net.connect(inputLayer, 0, id, 0);
        _names[id] = name;
        return id;
    }

    // Only the last layer is recorded for the tensor, so with a fused ReLU later operators read
    // the activated result.
    void finish(const TfliteOperator &op, int layer)
    {
        if (op.fusedRelu)
            layer = addActivation("ReLU", layer);
        _producers[op.outputs.front()] = Producer{layer, 0};
    }

    static void requireShape(const TfliteTensor &t, std::size_t dims)
    {
        if (t.shape.size() != dims)
            throw Unsupported{QStringLiteral("a tensor of %1 dimensions").arg(t.shape.size())};
    }

    // The pads before and after along one axis, as the format computes them.
    static std::pair<int, int> pads(TflitePadding padding, int in, int out, int kernel, int stride)
    {
        if (padding == TflitePadding::valid)
            return {0, 0};
        // The total is what the last window needs beyond the input. With in 256, out 128, kernel 3
        // and stride 2 it is 127 × 2 + 3 - 256 = 1, split into 0 before and 1 after; with stride 1
        // and out 256 it is 2, split evenly. A kernel smaller than the stride can make it
        // negative, hence the floor of 0.
        const int total = std::max((out - 1) * stride + kernel - in, 0);
        return {total / 2, total - total / 2};
    }

    void convolution(const TfliteOperator &op)
    {
        const bool depthwise = op.kind == TfliteOperatorKind::depthwiseConv2d;
        if (op.inputs.size() != 3)
            throw Unsupported{QStringLiteral("a convolution without bias")};
        const TfliteTensor &in = tensor(op.inputs[0]);
        const TfliteTensor &weights = tensor(op.inputs[1]);
        const TfliteTensor &bias = tensor(op.inputs[2]);
        const TfliteTensor &out = tensor(op.outputs[0]);
        requireShape(in, 4);
        requireShape(weights, 4);
        requireShape(out, 4);
        if (weights.values.empty() || bias.values.empty())
            throw Unsupported{QStringLiteral("weights that are not constant")};
        const int kh = weights.shape[1];
        const int kw = weights.shape[2];
        const int inChannels = in.shape[3];
        const int outChannels = out.shape[3];
        // OHWI (1HWC for depthwise) to OIHW.
        const int perGroup = depthwise ? 1 : inChannels;
        // The copy below indexes the weights by these sizes without further checks, so they have
        // to agree first. Depthwise weights hold one filter per channel, which also means as many
        // channels out as in.
        if ((depthwise && (weights.shape[0] != 1 || weights.shape[3] != outChannels || inChannels != outChannels)) ||
            (!depthwise && (weights.shape[0] != outChannels || weights.shape[3] != inChannels)) ||
            int(bias.values.size()) != outChannels)
            throw Unsupported{QStringLiteral("convolution weights of an unexpected shape")};
        cv::Mat blob({outChannels, perGroup, kh, kw}, CV_32F);
        auto *target = blob.ptr<float>();
        for (int o = 0; o < outChannels; ++o)
            for (int i = 0; i < perGroup; ++i)
                for (int y = 0; y < kh; ++y)
                    for (int x = 0; x < kw; ++x) {
                        // The target is filled straight through while the source index follows the
                        // old layout. For depthwise weights with kw 3 and 8 channels, y 1, x 2 and
                        // o 5 give (1 × 3 + 2) × 8 + 5 = 45.
                        const std::size_t from = depthwise ? std::size_t((y * kw + x) * outChannels + o)
                                                           : std::size_t(((o * kh + y) * kw + x) * inChannels + i);
                        *target++ = weights.values[from];
                    }
        const auto [top, bottom] = pads(op.padding, in.shape[1], out.shape[1], kh, op.strideH);
        const auto [left, right] = pads(op.padding, in.shape[2], out.shape[2], kw, op.strideW);
        // OpenCV's convolution pads evenly only; the format pads a strided
        // convolution one more after than before, so such a convolution
        // gets a padding layer of its own in front.
        int source = -1;
        int padTop = top, padBottom = bottom, padLeft = left, padRight = right;
        if (top != bottom || left != right) {
            cv::dnn::LayerParams padding;
            const int amounts[] = {0, 0, 0, 0, top, bottom, left, right};
            padding.set("paddings", cv::dnn::DictValue::arrayInt(amounts, 8));
            padding.set("type", "constant");
            padding.set("value", 0.0);
            source = addLayer("Padding", padding, {op.inputs[0]});
            // The padding layer has already enlarged the picture; padding again in the convolution
            // would make the output larger than the model states.
            padTop = padBottom = padLeft = padRight = 0;
        }
        cv::dnn::LayerParams params;
        params.set("kernel_h", kh);
        params.set("kernel_w", kw);
        params.set("stride_h", op.strideH);
        params.set("stride_w", op.strideW);
        params.set("pad_t", padTop);
        params.set("pad_b", padBottom);
        params.set("pad_l", padLeft);
        params.set("pad_r", padRight);
        params.set("num_output", outChannels);
        params.set("group", depthwise ? outChannels : 1);
        params.set("bias_term", true);
        // The Mat over the bias is only a view of the model's memory. clone() gives the net its
        // own copy, so the net does not depend on the model's lifetime.
        params.blobs = {blob, cv::Mat(outChannels, 1, CV_32F, const_cast<float *>(bias.values.data())).clone()};
        if (source < 0) {
            finish(op, addLayer("Convolution", params, {op.inputs[0]}));
            return;
        }
        // The padded picture has no tensor index to look up, so the layer is added without inputs
        // and joined to the padding layer by id.
        const int layer = addLayer("Convolution", params, {});
        _net.connect(source, 0, layer, 0);
        finish(op, layer);
    }

    void transposeConvolution(const TfliteOperator &op)
    {
        if (op.inputs.size() != 3)
            throw Unsupported{QStringLiteral("a transposed convolution without bias")};
        const TfliteTensor &in = tensor(op.inputs[0]);
        const TfliteTensor &weights = tensor(op.inputs[1]);
        const TfliteTensor &bias = tensor(op.inputs[2]);
        const TfliteTensor &out = tensor(op.outputs[0]);
        requireShape(in, 4);
        requireShape(weights, 4);
        requireShape(out, 4);
        const int outChannels = weights.shape[0];
        const int kh = weights.shape[1];
        const int kw = weights.shape[2];
        const int inChannels = weights.shape[3];
        // A bias that is not constant fails here too, since its size of 0 does not match the
        // channel count.
        if (weights.values.empty() || int(bias.values.size()) != outChannels || in.shape[3] != inChannels ||
            out.shape[3] != outChannels)
            throw Unsupported{QStringLiteral("transposed convolution weights of an unexpected shape")};
        // OHWI to the IOHW of OpenCV's deconvolution.
        cv::Mat blob({inChannels, outChannels, kh, kw}, CV_32F);
        auto *target = blob.ptr<float>();
        for (int i = 0; i < inChannels; ++i)
            for (int o = 0; o < outChannels; ++o)
                for (int y = 0; y < kh; ++y)
                    for (int x = 0; x < kw; ++x)
                        *target++ = weights.values[std::size_t(((o * kh + y) * kw + x) * inChannels + i)];
        // The output size is (in - 1) × stride + kernel less the pads, plus
        // an adjustment when the stated output is larger than that.
        const auto axis = [](int inSize, int outSize, int kernel, int stride) {
            const int total = (inSize - 1) * stride + kernel - outSize;
            if (total >= 0)
                return std::tuple{total / 2, total - total / 2, 0};
            if (-total >= stride)
                throw Unsupported{QStringLiteral("a transposed convolution of an unexpected output size")};
            return std::tuple{0, 0, -total};
        };
        const auto [top, bottom, adjustH] = axis(in.shape[1], out.shape[1], kh, op.strideH);
        const auto [left, right, adjustW] = axis(in.shape[2], out.shape[2], kw, op.strideW);
        cv::dnn::LayerParams params;
        params.set("kernel_h", kh);
        params.set("kernel_w", kw);
        params.set("stride_h", op.strideH);
        params.set("stride_w", op.strideW);
        params.set("pad_t", top);
        params.set("pad_b", bottom);
        params.set("pad_l", left);
        params.set("pad_r", right);
        params.set("adj_h", adjustH);
        params.set("adj_w", adjustW);
        params.set("num_output", outChannels);
        params.set("bias_term", true);
        params.blobs = {blob, cv::Mat(outChannels, 1, CV_32F, const_cast<float *>(bias.values.data())).clone()};
        finish(op, addLayer("Deconvolution", params, {op.inputs[0]}));
    }

    void binary(const TfliteOperator &op)
    {
        if (op.inputs.size() != 2)
            throw Unsupported{QStringLiteral("a binary operator of %1 inputs").arg(op.inputs.size())};
        int first = op.inputs[0];
        int second = op.inputs[1];
        // Both operands are connected as layer results, and a constant has no layer to come from.
        if (tensor(first).constant() || tensor(second).constant())
            throw Unsupported{QStringLiteral("arithmetic with a constant")};
        cv::dnn::LayerParams params;
        if (tensor(first).shape == tensor(second).shape) {
            params.set("operation", op.kind == TfliteOperatorKind::add ? "sum" : "prod");
            finish(op, addLayer("Eltwise", params, {first, second}));
            return;
        }
        if (op.kind != TfliteOperatorKind::mul)
            throw Unsupported{QStringLiteral("an addition that broadcasts")};
        // A per-channel factor (N×1×1×C) over a picture: a scale along the
        // channel axis.
        if (elementsOf(tensor(first)) < elementsOf(tensor(second)))
            std::swap(first, second);
        // After the swap the smaller operand is the factor, whichever came first in the file:
        // 1×1×1×16 has 16 elements against the 65536 of 1×64×64×16.
        const TfliteTensor &factor = tensor(second);
        if (factor.shape.size() != 4 || factor.shape[1] != 1 || factor.shape[2] != 1 ||
            factor.shape[3] != tensor(first).shape.back())
            throw Unsupported{QStringLiteral("a product that broadcasts other than per channel")};
        // Axis 1 is the channel in the net's NCHW blobs, although it comes last in the model's
        // shapes.
        params.set("axis", 1);
        params.set("bias_term", false);
        finish(op, addLayer("Scale", params, {first, second}));
    }

    static std::int64_t elementsOf(const TfliteTensor &t)
    {
        std::int64_t count = 1;
        for (const int dimension : t.shape)
            count *= dimension;
        return count;
    }

    void mean(const TfliteOperator &op)
    {
        // Axes 1 and 2 are height and width in NHWC, and the list has to hold them in this order.
        // keepDims is required because global pooling leaves a 1×1 picture and does not drop the
        // two axes.
        if (op.inputs.size() != 2 || tensor(op.inputs[1]).integers != std::vector<std::int32_t>{1, 2} || !op.keepDims)
            throw Unsupported{QStringLiteral("a mean other than over the picture")};
        cv::dnn::LayerParams params;
        params.set("pool", "ave");
        params.set("global_pooling", true);
        finish(op, addLayer("Pooling", params, {op.inputs[0]}));
    }

    void resize(const TfliteOperator &op)
    {
        // The conditional yields a temporary whose life the reference prolongs. Without a second
        // input it is empty, and the check below refuses it, as it does a size that is not
        // constant. Height comes first, then width.
        const auto &size = op.inputs.size() == 2 ? tensor(op.inputs[1]).integers : std::vector<std::int32_t>{};
        if (size.size() != 2 || size[0] < 1 || size[1] < 1)
            throw Unsupported{QStringLiteral("a resize without a constant size")};
        cv::dnn::LayerParams params;
        params.set("interpolation", "bilinear");
        params.set("height", size[0]);
        params.set("width", size[1]);
        params.set("align_corners", op.alignCorners);
        params.set("half_pixel_centers", op.halfPixelCenters);
        finish(op, addLayer("Resize", params, {op.inputs[0]}));
    }

    // Each branch ends in finish(), which is what makes the result visible to the operators after
    // it.
    void add(const TfliteOperator &op)
    {
        switch (op.kind) {
        case TfliteOperatorKind::conv2d:
        case TfliteOperatorKind::depthwiseConv2d:
            convolution(op);
            return;
        case TfliteOperatorKind::transposeConvBias:
            transposeConvolution(op);
            return;
        case TfliteOperatorKind::relu:
            finish(op, addActivation("ReLU", producer(op.inputs[0]).layer));
            return;
        case TfliteOperatorKind::hardSwish:
            finish(op, addActivation("HardSwish", producer(op.inputs[0]).layer));
            return;
        case TfliteOperatorKind::logistic:
            finish(op, addActivation("Sigmoid", producer(op.inputs[0]).layer));
            return;
        case TfliteOperatorKind::add:
        case TfliteOperatorKind::mul:
            binary(op);
            return;
        case TfliteOperatorKind::mean:
            mean(op);
            return;
        case TfliteOperatorKind::resizeBilinear:
            resize(op);
            return;
        }
    }

    const TfliteModel &_model;
    cv::dnn::Net _net;
    // Keyed by tensor index in the model, while _names is keyed by layer id in the net; both are
    // plain ints and easily mixed up.
    std::map<int, Producer> _producers;
    std::map<int, QString> _names;
};

} // namespace

SegmentationNet buildSegmentationNet(const TfliteModel &model)
{
    try {
        return NetBuilder(model).build();
    } catch (const Unsupported &unsupported) {
        SegmentationNet failed;
        failed.error = QStringLiteral("The model uses %1").arg(unsupported.reason);
        return failed;
    } catch (const std::exception &error) {
        // cv::Exception derives from std::exception, so a layer that OpenCV rejects lands here, as
        // do the errors of at(). Unsupported has no such base and needs its own handler.
        SegmentationNet failed;
        failed.error = QStringLiteral("The model does not fit OpenCV: %1").arg(QString::fromUtf8(error.what()));
        return failed;
    }
}

} // namespace plimor
