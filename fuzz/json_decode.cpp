// The JSON decoder over any bytes, and the encoder over whatever it accepts:
// decoding, encoding and decoding again gives the same value, kinds included.

#include "fuzz_support.h"

#include <string_view>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The kind a lone number token must decode to: an integer when written
// without fraction or exponent and inside the signed 64-bit range, else a
// fractional number (a whole number beyond 64 bits included).
void checkNumberKind(std::string_view text, const Json &decoded)
{
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!decoded.isNumber())
        return;
    const bool written = text.find_first_of(".eE") == std::string_view::npos;
    if (!written) {
        check(decoded.isFractional(), "a number with fraction or exponent decodes as fractional");
        return;
    }
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    // Within range when shorter than the edge, or as long and not above it.
    const std::string_view edge = negative ? "9223372036854775808" : "9223372036854775807";
    const bool fits = digits.size() < edge.size() || (digits.size() == edge.size() && digits <= edge);
    check(fits ? decoded.isInteger() : decoded.isFractional(),
          "a whole number decodes as integer exactly when it fits 64 bits",
          QString::fromLatin1(text.data(), qsizetype(text.size())));
    if (!fits) {
        const double magnitude = decoded.toNumber();
        check(negative ? magnitude <= -9223372036854775808.0 : magnitude >= 9223372036854775807.0,
              "a whole number beyond 64 bits stays beyond the 64-bit range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Json first;
    try {
        first = decodeJson(bytes);
    } catch (const JsonDecodeError &error) {
        check(error.offset() <= size, "a decode error points inside the input");
        return 0;
    }
    check(!first.isAbsent(), "a decoded document holds a value");
    checkNumberKind(std::string_view(reinterpret_cast<const char *>(data), size), first);

    const QByteArray encoded = encodeJson(first);
    Json second;
    try {
        second = decodeJson(encoded);
    } catch (const JsonDecodeError &error) {
        fail("the encoder's output decodes", QString::fromUtf8(encoded));
    }
    check(sameJson(first, second), "decode, encode, decode gives the same value",
          QString::fromUtf8(bytes.toByteArray()) + u"\n -> "_s + QString::fromUtf8(encoded));
    check(encodeJson(second) == encoded, "encoding a decoded encoding gives the same text");
    return 0;
}
