// The JSON encoder over values built from the fuzzer's bytes, with texts of
// any UTF-16 (lone surrogates included) and numbers of any bit pattern: the
// output always decodes, to the same value except where JSON cannot hold it
// (a non-finite number becomes null, text goes through UTF-8).

#include "fuzz_support.h"

#include <iterator>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

constexpr int maximumDepth = 24;

QString anyText(FuzzInput &input)
{
    QString text;
    const std::uint32_t length = input.below(24);
    for (std::uint32_t i = 0; i < length; ++i) {
        // Mostly ASCII (control characters and the escaped ones included),
        // sometimes any code unit.
        const std::uint8_t b = input.byte();
        text.append(b & 0x80 ? QChar(char16_t(b << 8 | input.byte())) : QChar(char16_t(b)));
    }
    return text;
}

Json anyValue(FuzzInput &input, int depth, int &budget)
{
    if (--budget < 0)
        return Json(nullptr);
    switch (input.below(depth < maximumDepth ? 9 : 7)) {
    case 0:
        return Json(nullptr);
    case 1:
        return Json(input.flag());
    case 2:
        return Json(input.integer());
    case 3:
        return Json(input.number());
    case 4: {
        // Whole and signed-zero fractions, which must keep their kind.
        static const double specials[] = {0.0,
                                          -0.0,
                                          1.0,
                                          -1.0,
                                          1e21,
                                          9223372036854775808.0,
                                          -9223372036854775808.0,
                                          18446744073709551616.0,
                                          5e-324,
                                          1.7976931348623157e308};
        return Json(specials[input.below(std::size(specials))]);
    }
    case 5:
    case 6:
        return Json(anyText(input));
    case 7: {
        JsonList list;
        const std::uint32_t count = input.below(6);
        for (std::uint32_t i = 0; i < count; ++i)
            list.append(anyValue(input, depth + 1, budget));
        return Json(list);
    }
    default: {
        JsonMap map;
        const std::uint32_t count = input.below(6);
        for (std::uint32_t i = 0; i < count; ++i) {
            QString key = anyText(input);
            map.insert(key, anyValue(input, depth + 1, budget));
        }
        return Json(map);
    }
    }
}

// Lone surrogates become replacement characters; leading byte-order marks
// stay characters of the text (QString::fromUtf8 alone would drop one).
QString throughUtf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArrayView utf8 = bytes;
    qsizetype marks = 0;
    while (utf8.startsWith("\xef\xbb\xbf")) {
        utf8 = utf8.sliced(3);
        ++marks;
    }
    return QString(marks, QChar(0xfeff)) + QString::fromUtf8(utf8);
}

// What the value must decode back to.
Json expected(const Json &value)
{
    switch (value.kind()) {
    case Json::Kind::Fractional:
        return std::isfinite(value.toNumber()) ? value : Json(nullptr);
    case Json::Kind::Text:
        return Json(throughUtf8(value.toText()));
    case Json::Kind::List: {
        JsonList list;
        for (const Json &element : *value.asList())
            list.append(expected(element));
        return Json(list);
    }
    case Json::Kind::Map: {
        // Keys that differ only in lone surrogates may meet through UTF-8;
        // the decoder keeps the first place and the last value.
        JsonMap map;
        for (const JsonEntry &entry : *value.asMap())
            map.insert(throughUtf8(entry.key), expected(entry.value));
        return Json(map);
    }
    default:
        return value;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    int budget = 512;
    const Json value = anyValue(input, 0, budget);
    const QByteArray encoded = encodeJson(value);
    Json decoded;
    try {
        decoded = decodeJson(encoded);
    } catch (const JsonDecodeError &error) {
        fail("the encoder's output decodes", QString::fromUtf8(encoded));
    }
    check(sameJson(decoded, expected(value)), "an encoded value decodes to itself", QString::fromUtf8(encoded));
    for (const char c : encoded)
        check(static_cast<unsigned char>(c) >= 0x20, "the encoding holds no raw control character");
    return 0;
}
