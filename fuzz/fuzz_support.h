#pragma once

// Shared by the fuzz targets: a property check that stops the run, a strict
// comparison of decoded values, and a reader that splits the fuzzer's bytes
// into the several arguments of one call.

#include "core/json/json.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plimor::fuzz {

// The application object, made once: image plugins and the decoders'
// worker pool are found through it.
inline void ensureApplication(const char *name)
{
    static int argc = 1;
    static QByteArray program(name);
    static char *argv[] = {program.data(), nullptr};
    static QCoreApplication *application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(application);
}

// A broken property is a finding like a crash: say which, then abort so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *property, const QString &detail = {})
{
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.toUtf8().constData());
    std::abort();
}

inline void check(bool holds, const char *property, const QString &detail = {})
{
    if (!holds)
        fail(property, detail);
}

// Equal kind by kind and in order: unlike Json's ==, an integer never equals
// a fractional number, -0.0 differs from 0.0, and map keys keep their order.
inline bool sameJson(const Json &a, const Json &b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Json::Kind::Absent:
    case Json::Kind::Null:
        return true;
    case Json::Kind::Bool:
        return a.isTrue() == b.isTrue();
    case Json::Kind::Integer:
        return a.toInteger() == b.toInteger();
    case Json::Kind::Fractional: {
        const double x = a.toNumber(), y = b.toNumber();
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        return x == y && std::signbit(x) == std::signbit(y);
    }
    case Json::Kind::Text:
        return a.toText() == b.toText();
    case Json::Kind::List: {
        const JsonList &x = *a.asList(), &y = *b.asList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameJson(x[i], y[i]))
                return false;
        return true;
    }
    case Json::Kind::Map: {
        const auto &x = a.asMap()->entries(), &y = b.asMap()->entries();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].key != y[i].key || !sameJson(x[i].value, y[i].value))
                return false;
        return true;
    }
    }
    return false;
}

// The decoded value, or absent when the bytes are no JSON.
inline Json decodedOrAbsent(QByteArrayView bytes)
{
    try {
        return decodeJson(bytes);
    } catch (const JsonDecodeError &) {
        return Json();
    }
}

// Takes arguments off the front of the fuzzer's bytes; once they run out,
// every take gives zero or the empty text.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : _data(data), _size(size) {}

    std::uint8_t byte()
    {
        if (_size == 0)
            return 0;
        --_size;
        return *_data++;
    }
    bool flag() { return byte() & 1; }
    std::uint64_t bits64()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }
    std::int64_t integer() { return static_cast<std::int64_t>(bits64()); }
    // A whole number from 0 to `bound` - 1 (0 for a bound of 0).
    std::uint32_t below(std::uint32_t bound) { return bound == 0 ? 0 : std::uint32_t(bits32() % bound); }
    double number()
    {
        const std::uint64_t raw = bits64();
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    // UTF-8 text up to the next 0 byte (or the end), at most `limit` bytes.
    QString text(std::size_t limit = 256)
    {
        std::size_t length = 0;
        while (length < _size && length < limit && _data[length] != 0)
            ++length;
        const QString result = QString::fromUtf8(reinterpret_cast<const char *>(_data), qsizetype(length));
        const std::size_t used = length < _size ? length + 1 : length;
        _data += used;
        _size -= used;
        return result;
    }
    QByteArrayView rest() const { return QByteArrayView(reinterpret_cast<const char *>(_data), qsizetype(_size)); }
    QString restText() const { return QString::fromUtf8(rest()); }
    bool empty() const { return _size == 0; }

private:
    std::uint32_t bits32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }

    const std::uint8_t *_data;
    std::size_t _size;
};

} // namespace plimor::fuzz
