/*
 * Turns the bytes of a binary glTF file into a list of vertices and triangle indices, centred and
 * scaled for drawing. Control runs straight down `readModel`: the header and chunk lengths are
 * proved first, then the JSON is decoded, and its accessors lead to the numbers in the BIN chunk.
 * `layout` stands between the two, turning an accessor into a start, a stride and a count already
 * known to lie inside the file, so the reading loops do no bounds checks of their own. A failed
 * check throws the private `Unsupported`, which the public function turns into a `FormatError`.
 */
#include "services/chat_model.h"

#include "core/format_error.h"
#include "core/json/json.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

namespace plimor {

namespace {

constexpr qint64 modelJsonChunkLimit = 524288;
constexpr qint64 modelMaximumVertices = 30000;
constexpr qint64 modelMaximumIndices = 45000;
// Besides refusing odd files, this keeps the span computed in `layout` far from overflow.
constexpr qint64 modelMaximumStride = 252;
// A 12-byte file header plus two 8-byte chunk headers; the JSON sits between the two, so BIN data
// starts at this size plus the JSON length.
constexpr qint64 modelHeaderSize = 28;

// Every refusal is the same to the caller: the dialog shows one text.
struct Unsupported {};

[[noreturn]] void refuse()
{
    throw Unsupported{};
}

void require(bool holds)
{
    if (!holds)
        refuse();
}

// Does no bounds check: the caller must already have shown that four bytes exist at `offset`.
quint32 word(const QByteArray &bytes, qint64 offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// The array of 5 is four characters and the literal's terminator; only the four are compared, and
// they must lie inside `bytes`.
bool tagAt(const QByteArray &bytes, qint64 offset, const char (&tag)[5])
{
    return std::memcmp(bytes.constData() + offset, tag, 4) == 0;
}

// A whole JSON number within the 64-bit range; fractional numbers (4.0)
// are not whole numbers here.
std::optional<qint64> wholeNumber(const Json &value)
{
    if (!value.isInteger())
        return std::nullopt;
    return value.toInteger();
}

// An index into a list: whole and within it.
const Json &entryAt(const JsonList &list, const Json &index)
{
    const std::optional<qint64> at = wholeNumber(index);
    require(at && *at >= 0 && *at < list.size());
    return list.at(*at);
}

// `start` counts from the beginning of the file, not of the BIN chunk. The accessor comes along so
// that callers can check its type.
struct Layout {
    JsonMap accessor;
    qint64 count = 0;
    qint64 start = 0;
    qint64 stride = 0;
};

struct ModelDocument {
    JsonList accessors;
    JsonList bufferViews;
    qint64 binStart = 0;
    qint64 binLength = 0;

    // Checks that `count` elements of `elementSize` bytes, `stride` apart,
    // lie inside the view and the view inside the BIN chunk, before any of
    // them is read. Every figure comes from the file, so no sum may wrap:
    // each is bounded before it is added.
    Layout layout(const Json &accessorIndex, qint64 elementSize, qint64 maximumCount) const
    {
        Layout result;
        result.accessor = entryAt(accessors, accessorIndex).toMap();
        // A sparse accessor replaces some elements with values stored elsewhere, which the plain
        // stride walk would miss.
        require(!result.accessor.contains(u"sparse"));
        const JsonMap view = entryAt(bufferViews, result.accessor[u"bufferView"]).toMap();

        require(wholeNumber(view[u"buffer"]) == 0);
        // Without a stride the elements are packed, so the step is the element size, 12 for a
        // position.
        const std::optional<qint64> stride =
            view.contains(u"byteStride") ? wholeNumber(view[u"byteStride"]) : std::optional<qint64>(elementSize);
        require(stride && *stride >= elementSize && *stride <= modelMaximumStride);
        const std::optional<qint64> viewOffset =
            view.contains(u"byteOffset") ? wholeNumber(view[u"byteOffset"]) : std::optional<qint64>(0);
        const std::optional<qint64> viewLength = wholeNumber(view[u"byteLength"]);
        require(viewOffset && *viewOffset >= 0 && viewLength && *viewLength >= 0);
        // The length is compared first so that the subtraction cannot go negative: with a 100-byte
        // chunk and a 40-byte view, the offset may be at most 60.
        require(*viewLength <= binLength && *viewOffset <= binLength - *viewLength);

        const std::optional<qint64> accessorOffset = result.accessor.contains(u"byteOffset")
                                                         ? wholeNumber(result.accessor[u"byteOffset"])
                                                         : std::optional<qint64>(0);
        require(accessorOffset && *accessorOffset >= 0);
        const std::optional<qint64> count = wholeNumber(result.accessor[u"count"]);
        require(count && *count > 0 && *count <= maximumCount);
        // Small by the bounds above: at most 252 × 45000.
        const qint64 span = *stride * (*count - 1) + elementSize;
        // The last element needs no padding after it: 3 positions of 12 bytes at stride 16 span 16
        // × 2 + 12 = 44 bytes, not 48.
        require(*accessorOffset <= *viewLength && span <= *viewLength - *accessorOffset);

        result.count = *count;
        result.stride = *stride;
        result.start = binStart + *viewOffset + *accessorOffset;
        return result;
    }
};

ChatModel readModel(const QByteArray &bytes)
{
    // 1. The header and both chunk headers.
    const qint64 size = bytes.size();
    require(size >= modelHeaderSize);
    // The stated length must equal the real one, so both cut-off files and trailing bytes are
    // refused.
    require(tagAt(bytes, 0, "glTF") && word(bytes, 4) == 2 && word(bytes, 8) == size);
    const qint64 jsonLength = word(bytes, 12);
    require(jsonLength <= modelJsonChunkLimit && jsonLength % 4 == 0);
    require(tagAt(bytes, 16, "JSON"));
    // Must come before the BIN header is read: with 400 bytes of JSON, its length is at 420, its
    // tag at 424 and its data at 428.
    require(size >= jsonLength + modelHeaderSize);
    const qint64 binLength = word(bytes, 20 + jsonLength);
    // The BIN chunk has to end the file, so a further chunk is refused.
    require(binLength == size - jsonLength - modelHeaderSize);
    require(std::memcmp(bytes.constData() + 24 + jsonLength, "BIN\0", 4) == 0);

    // 2. The document, its version and its one embedded buffer.
    Json decoded;
    try {
        decoded = decodeJson(QByteArrayView(bytes).sliced(20, jsonLength));
    } catch (const JsonDecodeError &) {
        refuse();
    }
    const JsonMap document = decoded.toMap();
    const Json version = document[u"asset"].toMap()[u"version"];
    require(version.isText() && version.toText() == u"2.0");
    const JsonList buffers = document[u"buffers"].toList();
    // A buffer without a `uri` is the one held in the BIN chunk; nothing is loaded from elsewhere.
    require(buffers.size() == 1 && !buffers.at(0).toMap().contains(u"uri"));

    // 3. The first triangle primitive of the first mesh.
    const JsonList meshes = document[u"meshes"].toList();
    require(!meshes.isEmpty());
    std::optional<JsonMap> primitive;
    for (const Json &candidate : meshes.at(0).toMap()[u"primitives"].toList()) {
        const JsonMap map = candidate.toMap();
        // glTF takes a missing mode as 4, triangles. Primitives of other modes are passed over
        // rather than refused.
        if (!map.contains(u"mode") || wholeNumber(map[u"mode"]) == 4) {
            primitive = map;
            break;
        }
    }
    require(primitive.has_value());

    ModelDocument model{document[u"accessors"].toList(), document[u"bufferViews"].toList(),
                        modelHeaderSize + jsonLength, binLength};

    // 5. Positions.
    const Layout positions = model.layout((*primitive)[u"attributes"].toMap()[u"POSITION"], 12, modelMaximumVertices);
    require(positions.accessor[u"type"].isText() && positions.accessor[u"type"].toText() == u"VEC3");
    require(wholeNumber(positions.accessor[u"componentType"]) == 5126);
    ChatModel result;
    // Written in place: appending element by element costs more than the
    // reading itself.
    result.vertices.resize(positions.count);
    ChatModelVertex *vertex = result.vertices.data();
    for (qint64 i = 0; i < positions.count; ++i) {
        // The address may be unaligned, which `qFromLittleEndian` allows and a plain float load
        // would not.
        const char *at = bytes.constData() + positions.start + i * positions.stride;
        const double x = qFromLittleEndian<float>(at);
        const double y = qFromLittleEndian<float>(at + 4);
        const double z = qFromLittleEndian<float>(at + 8);
        // One NaN or infinity would spoil the bounding box and, through it, every vertex.
        require(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
        vertex[i] = {x, y, z};
    }

    // 6. Indices: listed, or every three vertices in order.
    const qint64 vertexCount = positions.count;
    if (!primitive->contains(u"indices")) {
        result.indices.resize(vertexCount);
        std::iota(result.indices.begin(), result.indices.end(), quint32(0));
    } else {
        const Json indexAccessor = (*primitive)[u"indices"];
        // Looked up ahead of `layout`, which needs the element size that the component type
        // decides.
        const JsonMap accessor = entryAt(model.accessors, indexAccessor).toMap();
        const std::optional<qint64> componentType = wholeNumber(accessor[u"componentType"]);
        const qint64 width = componentType == 5121 ? 1 : componentType == 5123 ? 2 : componentType == 5125 ? 4 : 0;
        require(width != 0);
        const Layout indices = model.layout(indexAccessor, width, modelMaximumIndices);
        require(indices.accessor[u"type"].isText() && indices.accessor[u"type"].toText() == u"SCALAR");
        result.indices.resize(indices.count);
        quint32 *out = result.indices.data();
        for (qint64 i = 0; i < indices.count; ++i) {
            const char *at = bytes.constData() + indices.start + i * indices.stride;
            // The cast matters where `char` is signed: byte 200 would otherwise become −56 and
            // then a huge index.
            const quint32 index = width == 1   ? quint8(*at)
                                  : width == 2 ? qFromLittleEndian<quint16>(at)
                                               : qFromLittleEndian<quint32>(at);
            require(index < vertexCount);
            out[i] = index;
        }
    }

    // 7. Whole triangles only.
    require(result.indices.size() % 3 == 0);

    // 8. The bounding box of every vertex, used or not.
    ChatModelVertex low = result.vertices.first(), high = low;
    // Starting from the first vertex is valid because `layout` refuses a count of zero.
    for (const ChatModelVertex &v : std::as_const(result.vertices)) {
        low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
        high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
    }
    const double extent = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
    // All vertices in one point would mean dividing by zero below; a model flat along one axis
    // still passes.
    require(extent > 0);

    // 9. Centred on the box, its largest side 1.
    const ChatModelVertex centre{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
    // One divisor for all axes keeps the proportions: x from 2 to 6 and y from 0 to 2 give extent
    // 4, so x becomes −0.5 to 0.5 and y −0.25 to 0.25.
    for (ChatModelVertex &v : result.vertices)
        v = {(v.x - centre.x) / extent, (v.y - centre.y) / extent, (v.z - centre.z) / extent};
    return result;
}

} // namespace

ChatModel readChatModel(const QByteArray &bytes)
{
    try {
        return readModel(bytes);
    } catch (const Unsupported &) {
        throw FormatError(QStringLiteral("Unsupported GLB preview"));
    }
}

} // namespace plimor
