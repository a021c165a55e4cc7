/*
 * Turns the bytes of a TensorFlow Lite file into a TfliteModel, or into an error text. Buffer
 * checks the bounds of each read, and Table finds fields, vectors and nested tables on top of it.
 * readTfliteModel reads the operator codes, subgraph and buffers first, then the tensors, then the
 * operators, because operators refer to tensors by index and may need constants already decoded.
 * Helpers give up by throwing Malformed or Failure, and readTfliteModel turns both into the
 * result's error, so neither leaves it.
 */
#include "media_plugin/camera/tflite_model.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace plimor {

namespace {

// Far above what the segmentation model holds (some 370 tensors, 250
// operators, 250 KB of weights), so that a file claiming more is refused
// before anything is allocated for it.
constexpr std::uint32_t maxEntries = 4096;
// 2^24 is 16,777,216 elements for one tensor, which is 64 MiB once they are held as floats.
constexpr std::int64_t maxElements = std::int64_t(1) << 24;
constexpr std::size_t maxDims = 6;

// The builtin operator codes of the format.
enum BuiltinCode : int {
    builtinAdd = 0,
    builtinConv2d = 3,
    builtinDepthwiseConv2d = 4,
    builtinDequantize = 6,
    builtinLogistic = 14,
    builtinMul = 18,
    builtinRelu = 19,
    builtinResizeBilinear = 23,
    // This code stands for a whole family of operators; which one is meant is told by the name
    // stored beside the code.
    builtinCustom = 32,
    builtinMean = 40,
    builtinHardSwish = 117,
};

// An unscoped enum, so that its values compare directly with the plain int read from the file,
// which may hold a number not listed here.
enum TensorType : int { typeFloat32 = 0, typeFloat16 = 1, typeInt32 = 2 };

// Thrown when the file contradicts itself or leaves its bounds. It carries no detail, as the
// caller reports one fixed text for it.
struct Malformed {};

// A flatbuffer over the file's bytes: every read checks its bounds and
// throws Malformed when it would leave them.
class Buffer {
public:
    // Keeps a pointer into `bytes` without a copy, so the array must outlive this object and stay
    // unchanged meanwhile.
    explicit Buffer(const QByteArray &bytes)
        : _data(reinterpret_cast<const unsigned char *>(bytes.constData())),
          _size(std::size_t(bytes.size()))
    {}

    void need(std::size_t at, std::size_t length) const
    {
        // Compares by subtraction because `at + length` could wrap round and pass. With 100 bytes,
        // at 98 and length 4, only 2 bytes remain and the read is refused.
        if (at > _size || length > _size - at)
            throw Malformed{};
    }
    template <typename T>
    T read(std::size_t at) const
    {
        need(at, sizeof(T));
        // The format is little-endian and a damaged file may place a value at an odd address; this
        // Qt function handles both, where a plain pointer cast would not.
        return qFromLittleEndian<T>(_data + at);
    }
    const unsigned char *bytes(std::size_t at, std::size_t length) const
    {
        need(at, length);
        return _data + at;
    }
    // The position an offset at `at` points to.
    std::size_t follow(std::size_t at) const
    {
        // Offsets count from their own position, not from the start of the file: the value 12
        // stored at 40 leads to 52.
        const std::size_t target = at + read<std::uint32_t>(at);
        // A length of 0 lets the target equal the file's size; whatever is read there next is
        // checked again.
        need(target, 0);
        return target;
    }

private:
    const unsigned char *_data;
    std::size_t _size;
};

class Table {
public:
    Table(const Buffer &buffer, std::size_t at) : _buffer(buffer), _at(at)
    {
        // A table begins with a signed distance back to its vtable, so the vtable can lie before
        // or after it. The sum is made in 64 signed bits to catch a position below zero.
        const std::int64_t vtable = std::int64_t(at) - buffer.read<std::int32_t>(at);
        if (vtable < 0)
            throw Malformed{};
        _vtable = std::size_t(vtable);
        _vtableSize = buffer.read<std::uint16_t>(_vtable);
        // A vtable begins with two 16-bit numbers, its own size and the table's, followed by
        // 16-bit slots; hence at least 4 bytes and an even size.
        if (_vtableSize < 4 || _vtableSize % 2)
            throw Malformed{};
        buffer.need(_vtable, _vtableSize);
    }

    // Where field `index` sits, or 0 when the table leaves it out.
    std::size_t field(int index) const
    {
        // Slots follow the 4-byte head: field 3 has its slot at 10, so a vtable of 10 bytes ends
        // before it and the field counts as absent. That is how files written before a field
        // existed stay readable.
        const std::size_t slot = 4 + 2 * std::size_t(index);
        if (slot + 2 > _vtableSize)
            return 0;
        const std::uint16_t offset = _buffer.read<std::uint16_t>(_vtable + slot);
        // A stored offset of 0 also means absent. A present field has a nonzero offset, so its
        // position cannot be mistaken for the 0 returned here.
        return offset ? _at + offset : 0;
    }
    template <typename T>
    T scalar(int index, T fallback) const
    {
        // T must match the width stored in the file, since it decides how many bytes are read.
        static_assert(!std::is_same_v<T, bool>, "flags are read with flag()");
        const std::size_t at = field(index);
        return at ? _buffer.read<T>(at) : fallback;
    }
    // A flag is stored as a byte and any byte but 0 means true: loading
    // the byte as a bool would take a value a bool cannot hold.
    bool flag(int index, bool fallback) const
    {
        const std::size_t at = field(index);
        return at ? _buffer.read<std::uint8_t>(at) != 0 : fallback;
    }
    std::optional<Table> table(int index) const
    {
        const std::size_t at = field(index);
        if (!at)
            return std::nullopt;
        return Table(_buffer, _buffer.follow(at));
    }
    // A vector's first element and its length; an absent vector is empty.
    std::pair<std::size_t, std::uint32_t> vector(int index, std::size_t elementSize) const
    {
        const std::size_t at = field(index);
        if (!at)
            return {0, 0};
        const std::size_t start = _buffer.follow(at);
        const std::uint32_t length = _buffer.read<std::uint32_t>(start);
        // Checks the whole vector at once, so a length that runs past the file is refused before
        // callers allocate for it.
        _buffer.need(start + 4, std::size_t(length) * elementSize);
        return {start + 4, length};
    }
    std::vector<Table> tables(int index) const
    {
        const auto [start, length] = vector(index, 4);
        // The limit comes before the reserve, so the file cannot dictate a large allocation.
        if (length > maxEntries)
            throw Malformed{};
        std::vector<Table> result;
        result.reserve(length);
        // The elements are offsets, each counted from its own slot, so the slot's position and not
        // the vector's start goes to follow().
        for (std::uint32_t i = 0; i < length; ++i)
            result.emplace_back(_buffer, _buffer.follow(start + 4 * std::size_t(i)));
        return result;
    }
    std::vector<int> integers(int index) const
    {
        const auto [start, length] = vector(index, 4);
        if (length > maxEntries)
            throw Malformed{};
        std::vector<int> result(length);
        for (std::uint32_t i = 0; i < length; ++i)
            result[i] = _buffer.read<std::int32_t>(start + 4 * std::size_t(i));
        return result;
    }
    QByteArray text(int index) const
    {
        const auto [start, length] = vector(index, 1);
        return length ? QByteArray(reinterpret_cast<const char *>(_buffer.bytes(start, length)), length) : QByteArray();
    }

private:
    // A reference, so the Buffer must outlive its tables; copies of a table share it.
    const Buffer &_buffer;
    std::size_t _at;
    std::size_t _vtable = 0;
    std::uint16_t _vtableSize = 0;
};

// Widens a 16-bit float to 32 bits by moving its fields. 0x3c00 has exponent 15 and mantissa 0;
// the new exponent is 15 - 15 + 127 = 127, giving 0x3f800000, which is 1.0.
float widenHalf(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
    const int exponent = (half >> 10) & 0x1f;
    const std::uint32_t mantissa = half & 0x3ff;
    // Exponent 0 means zero or a subnormal, which has no implicit leading 1, so the value is the
    // mantissa times 2^-24. Multiplying by the sign keeps a negative zero.
    if (exponent == 0)
        return (sign ? -1.0f : 1.0f) * std::ldexp(float(mantissa), -24);
    std::uint32_t bits;
    // Exponent 31 is infinity or NaN and must become the all-ones exponent of a float; the rebias
    // below would make it an ordinary number.
    if (exponent == 31)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else
        bits = sign | (std::uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The product of the dimensions: 1 for an empty shape (a scalar), 0 once a dimension is 0.
std::int64_t elementCount(const std::vector<int> &shape)
{
    std::int64_t count = 1;
    for (const int dimension : shape) {
        // Dividing the limit first keeps the product from overflowing: with a count of 2^20 and a
        // dimension of 32, 2^20 exceeds 2^24 / 32 = 2^19 and the shape is refused.
        if (dimension < 0 || (dimension > 0 && count > maxElements / dimension))
            throw Malformed{};
        count *= dimension;
    }
    return count;
}

// Thrown when the file is readable but needs something this reader does not support; the reason
// completes the sentence "The model uses ...".
struct Failure {
    QString reason;
};

// Reads the shape and type and checks the constant data's size, but leaves the data itself to the
// caller, which needs `type` to decode it.
TfliteTensor readTensor(const Table &tensor, const std::vector<Table> &buffers, int &type)
{
    TfliteTensor result;
    result.shape = tensor.integers(0);
    if (result.shape.size() > maxDims)
        throw Malformed{};
    const std::int64_t count = elementCount(result.shape);
    type = tensor.scalar<std::int8_t>(1, typeFloat32);
    if (type != typeFloat32 && type != typeFloat16 && type != typeInt32)
        throw Failure{QStringLiteral("a tensor of type %1").arg(type)};
    const std::uint32_t bufferIndex = tensor.scalar<std::uint32_t>(2, 0);
    if (bufferIndex >= buffers.size())
        throw Malformed{};
    const std::uint32_t length = buffers[bufferIndex].vector(0, 1).second;
    // No bytes in the buffer marks a tensor without constant data, such as an activation computed
    // at run time.
    if (length == 0)
        return result;
    const std::size_t width = type == typeFloat16 ? 2 : 4;
    // The caller's decoding loops run over the element count, so this equality keeps them inside
    // the buffer. A float16 shape of 16 × 3 × 3 × 3 has 432 elements and needs exactly 864 bytes.
    if (std::int64_t(length) != count * std::int64_t(width))
        throw Malformed{};
    return result;
}

} // namespace

TfliteReadResult readTfliteModel(const QByteArray &bytes)
{
    TfliteReadResult result;
    try {
        const Buffer buffer(bytes);
        // The first four bytes are the root table's offset and the next four the format's
        // identifier; the size test comes first so that a short file gets this answer, not the one
        // for damage.
        if (bytes.size() < 8 || std::memcmp(buffer.bytes(4, 4), "TFL3", 4) != 0)
            throw Failure{QStringLiteral("not a TensorFlow Lite model")};
        const Table model(buffer, buffer.follow(0));
        const std::vector<Table> codes = model.tables(1);
        const std::vector<Table> subgraphs = model.tables(2);
        const std::vector<Table> buffers = model.tables(4);
        if (subgraphs.size() != 1)
            throw Failure{QStringLiteral("%1 subgraphs").arg(subgraphs.size())};
        const Table &graph = subgraphs.front();

        TfliteModel out;
        std::vector<Table> tensorTables = graph.tables(0);
        out.tensors.reserve(tensorTables.size());
        for (const Table &tensor : tensorTables) {
            int type = typeFloat32;
            TfliteTensor read = readTensor(tensor, buffers, type);
            const std::uint32_t bufferIndex = tensor.scalar<std::uint32_t>(2, 0);
            // Indexing is in range here because readTensor has already checked the same buffer
            // index.
            const auto [start, length] = buffers[bufferIndex].vector(0, 1);
            const unsigned char *data = length ? buffer.bytes(start, length) : nullptr;
            const std::size_t count = std::size_t(elementCount(read.shape));
            if (data && type == typeFloat32) {
                read.values.resize(count);
                for (std::size_t i = 0; i < count; ++i)
                    read.values[i] = qFromLittleEndian<float>(data + 4 * i);
            } else if (data && type == typeFloat16) {
                read.values.resize(count);
                for (std::size_t i = 0; i < count; ++i)
                    read.values[i] = widenHalf(qFromLittleEndian<std::uint16_t>(data + 2 * i));
            } else if (data) {
                read.integers.resize(count);
                for (std::size_t i = 0; i < count; ++i)
                    read.integers[i] = qFromLittleEndian<std::int32_t>(data + 4 * i);
            }
            // Every tensor is pushed, constant or not, so that positions in `out.tensors` equal
            // the indices used by the file.
            out.tensors.push_back(std::move(read));
        }
        // Checks an index against the tensors read above, so it may be used only once that list is
        // complete.
        const auto tensorIndex = [&out](int index) {
            if (index < 0 || std::size_t(index) >= out.tensors.size())
                throw Malformed{};
            return index;
        };

        const std::vector<int> inputs = graph.integers(1);
        const std::vector<int> outputs = graph.integers(2);
        if (inputs.size() != 1 || outputs.size() != 1)
            throw Failure{QStringLiteral("a model of %1 inputs and %2 outputs").arg(inputs.size()).arg(outputs.size())};
        out.input = tensorIndex(inputs.front());
        out.output = tensorIndex(outputs.front());

        for (const Table &op : graph.tables(3)) {
            const std::uint32_t codeIndex = op.scalar<std::uint32_t>(0, 0);
            if (codeIndex >= codes.size())
                throw Malformed{};
            const Table &code = codes[codeIndex];
            // Newer files keep the code in a 32-bit field and leave the old
            // byte at a placeholder; the larger of the two is the code.
            const int builtin = std::max<int>(code.scalar<std::int8_t>(0, 0), code.scalar<std::int32_t>(3, 0));
            TfliteOperator read;
            // A negative index marks an optional input left out. It is kept so that later inputs
            // hold their places: 5, -1, 7 stays three entries.
            for (const int index : op.integers(1))
                read.inputs.push_back(index < 0 ? index : tensorIndex(index));
            for (const int index : op.integers(2))
                read.outputs.push_back(tensorIndex(index));
            // The first input must be present, as the dequantize case below indexes with it
            // directly.
            if (read.outputs.size() != 1 || read.inputs.empty() || read.inputs.front() < 0)
                throw Failure{QStringLiteral("an operator of %1 outputs").arg(read.outputs.size())};
            const std::optional<Table> options = op.table(4);
            // The type of `fallback` also sets the width read from the file, so callers pass
            // std::int8_t for byte enums and std::int32_t for numbers. Without an options table
            // the fallback is the answer.
            const auto option = [&options](int index, auto fallback) {
                return options ? options->scalar<decltype(fallback)>(index, fallback) : fallback;
            };
            const auto flag = [&options](int index) { return options && options->flag(index, false); };
            switch (builtin) {
            case builtinDequantize: {
                // Weights stored as float16 are widened once here, so the
                // net sees float32 constants and no dequantizing layer.
                TfliteTensor &source = out.tensors[std::size_t(read.inputs.front())];
                if (source.values.empty())
                    throw Failure{QStringLiteral("a dequantized activation")};
                TfliteTensor &target = out.tensors[std::size_t(read.outputs.front())];
                if (elementCount(target.shape) != std::int64_t(source.values.size()))
                    throw Malformed{};
                // Copied, not moved, because other operators may read the same source. The target
                // thereby becomes a constant, and `continue` skips adding an operator for it.
                target.values = source.values;
                continue;
            }
            case builtinConv2d:
            case builtinDepthwiseConv2d: {
                const bool depthwise = builtin == builtinDepthwiseConv2d;
                read.kind = depthwise ? TfliteOperatorKind::depthwiseConv2d : TfliteOperatorKind::conv2d;
                // Here 0 is same and 1 is valid, unlike the custom operator below, which counts
                // from 1.
                read.padding = option(0, std::int8_t(0)) == 1 ? TflitePadding::valid : TflitePadding::same;
                read.strideW = option(1, std::int32_t(1));
                read.strideH = option(2, std::int32_t(1));
                if (depthwise && option(3, std::int32_t(1)) != 1)
                    throw Failure{QStringLiteral("a depth multiplier above 1")};
                // The depthwise options have the multiplier as field 3, which pushes the later
                // fields up by one: activation is field 4 there and 3 in a plain convolution.
                const std::int8_t activation = option(depthwise ? 4 : 3, std::int8_t(0));
                const std::int32_t dilationW = option(depthwise ? 5 : 4, std::int32_t(1));
                const std::int32_t dilationH = option(depthwise ? 6 : 5, std::int32_t(1));
                // Activation 0 is none and 1 is ReLU. Higher codes and dilation have no place in
                // TfliteOperator, so dropping them silently would change the model's output.
                if (activation > 1 || dilationW != 1 || dilationH != 1)
                    throw Failure{QStringLiteral("a convolution with options this reader does not know")};
                read.fusedRelu = activation == 1;
                break;
            }
            case builtinCustom:
                if (code.text(1) != "Convolution2DTransposeBias")
                    throw Failure{QStringLiteral("the custom operator %1").arg(QString::fromUtf8(code.text(1)))};
                read.kind = TfliteOperatorKind::transposeConvBias;
                {
                    // The custom options are the raw parameter record:
                    // padding (1 same, 2 valid), stride across, stride down.
                    const auto [start, length] = op.vector(5, 1);
                    // Three 32-bit numbers take 12 bytes; a longer record is accepted and its rest
                    // ignored.
                    if (length < 12)
                        throw Malformed{};
                    const std::int32_t padding = buffer.read<std::int32_t>(start);
                    read.padding = padding == 2 ? TflitePadding::valid : TflitePadding::same;
                    read.strideW = buffer.read<std::int32_t>(start + 4);
                    read.strideH = buffer.read<std::int32_t>(start + 8);
                }
                break;
            case builtinRelu:
                read.kind = TfliteOperatorKind::relu;
                break;
            case builtinHardSwish:
                read.kind = TfliteOperatorKind::hardSwish;
                break;
            case builtinLogistic:
                read.kind = TfliteOperatorKind::logistic;
                break;
            case builtinAdd:
            case builtinMul: {
                read.kind = builtin == builtinAdd ? TfliteOperatorKind::add : TfliteOperatorKind::mul;
                const std::int8_t activation = option(0, std::int8_t(0));
                if (activation > 1)
                    throw Failure{QStringLiteral("an activation this reader does not know")};
                read.fusedRelu = activation == 1;
                break;
            }
            case builtinMean:
                read.kind = TfliteOperatorKind::mean;
                // Only the flag is an option; the axes come as an input tensor of integers.
                read.keepDims = flag(0);
                break;
            case builtinResizeBilinear:
                read.kind = TfliteOperatorKind::resizeBilinear;
                // Fields 0 and 1 are not read: the output size comes as an input tensor. The two
                // flags decide how output pixels map to input positions.
                read.alignCorners = flag(2);
                read.halfPixelCenters = flag(3);
                break;
            default:
                // An unknown operator refuses the whole model, since leaving it out would break
                // the chain of tensors.
                throw Failure{QStringLiteral("the operator %1").arg(builtin)};
            }
            // Checked once for all kinds; those without strides keep the default 1 and pass.
            if (read.strideW < 1 || read.strideH < 1 || read.strideW > 16 || read.strideH > 16)
                throw Malformed{};
            out.operators.push_back(std::move(read));
        }
        // Set only after everything was read, so a throw at any earlier point leaves `model` empty
        // and no half-read model gets out.
        result.model = std::move(out);
    } catch (const Malformed &) {
        result.error = QStringLiteral("The model file is damaged");
    } catch (const Failure &failure) {
        result.error = QStringLiteral("The model uses %1").arg(failure.reason);
    }
    return result;
}

} // namespace plimor
