// The camera effects' model file as the reader takes it: reading never
// reads outside the bytes or fails other than with a reason, and a model it
// accepts names only tensors it holds, with constants of their full size,
// and flags that are false or true.

#include "fuzz_support.h"

#include "media_plugin/camera/tflite_model.h"

#include <cstring>

using namespace plimor;
using namespace plimor::fuzz;

namespace {

std::int64_t elements(const std::vector<int> &shape)
{
    std::int64_t count = 1;
    for (const int dimension : shape)
        count *= dimension;
    return count;
}

// A bool's own byte: one loaded from a byte other than 0 or 1 holds a value
// no bool may, which a comparison would not show.
unsigned char byteOf(const bool *flag)
{
    unsigned char byte = 0;
    std::memcpy(&byte, flag, 1);
    return byte;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TfliteReadResult read = readTfliteModel(bytes);
    if (!read.model) {
        check(!read.error.isEmpty(), "a refusal says why");
        return 0;
    }
    const TfliteModel &model = *read.model;
    const auto held = [&model](int index) { return index >= 0 && std::size_t(index) < model.tensors.size(); };
    check(held(model.input) && held(model.output), "the input and output are tensors of the model");
    for (const TfliteTensor &tensor : model.tensors) {
        check(tensor.values.empty() || std::int64_t(tensor.values.size()) == elements(tensor.shape),
              "a float constant fills its shape");
        check(tensor.integers.empty() || std::int64_t(tensor.integers.size()) == elements(tensor.shape),
              "an integer constant fills its shape");
    }
    for (const TfliteOperator &op : model.operators) {
        check(op.outputs.size() == 1 && held(op.outputs.front()), "an operator gives one tensor of the model");
        check(!op.inputs.empty() && held(op.inputs.front()), "an operator's first input is a tensor of the model");
        for (const int input : op.inputs)
            check(input < 0 || held(input), "an operator's inputs are tensors of the model or left out");
        check(op.strideW >= 1 && op.strideH >= 1, "strides are positive");
        for (const bool *flag : {&op.fusedRelu, &op.keepDims, &op.alignCorners, &op.halfPixelCenters})
            check(byteOf(flag) <= 1, "a flag holds false or true");
    }
    return 0;
}
