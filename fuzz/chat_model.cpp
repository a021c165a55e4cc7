// The GLB model reader over any bytes: it fails only with its one format
// error, and a model it gives is whole triangles of valid indices, centred
// and of unit size.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "services/chat_model.h"

#include <algorithm>
#include <cmath>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ChatModel model;
    try {
        model = readChatModel(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const FormatError &error) {
        check(error.message() == u"Unsupported GLB preview"_s, "the reader fails with its one text", error.message());
        return 0;
    }
    check(!model.vertices.isEmpty() && model.vertices.size() <= 30000, "a model has 1 to 30000 vertices");
    check(model.indices.size() % 3 == 0 && model.indices.size() <= 45000, "whole triangles, at most 15000");
    for (const quint32 index : model.indices)
        check(index < quint32(model.vertices.size()), "every index names a vertex");
    double largest = 0;
    for (const ChatModelVertex &v : model.vertices)
        for (const double c : {v.x, v.y, v.z}) {
            check(std::isfinite(c) && c >= -0.5 - 1e-9 && c <= 0.5 + 1e-9, "coordinates lie within -0.5..0.5");
            largest = std::max(largest, std::abs(c));
        }
    check(largest >= 0.5 - 1e-9, "the largest side reaches unit size");
    return 0;
}
