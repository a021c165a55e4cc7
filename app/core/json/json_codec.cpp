#include "core/json/json.h"

#include "core/json/json_data.h"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The allocator's heaps, where the program runs on mimalloc (the program and
// the benchmarks link it, and it takes over malloc). Tests, fuzzing and
// sanitizer builds do not link it, and these stay null.
extern "C" {
struct mi_heap_s;
__attribute__((weak)) mi_heap_s *mi_heap_new();
__attribute__((weak)) mi_heap_s *mi_heap_set_default(mi_heap_s *heap);
__attribute__((weak)) void mi_heap_delete(mi_heap_s *heap);
}

namespace plimor {

namespace {

// Records repeat the same keys ("id", "name", …) and short values
// ("text", "online") thousands of times; a small direct-mapped cache
// shares one QString for each instead of converting and allocating anew.
constexpr std::size_t cacheableLength = 24;

// One cache line a slot.
struct alignas(64) CacheSlot {
    std::uint64_t hash = 0;
    QString text;
    char bytes[cacheableLength];
    std::uint32_t size = cacheableLength + 1;
    // Texts are kept from their second sighting on: most values of a
    // record are met once (ids, times), and holding each of those would
    // count and release a shared block for nothing.
    bool repeated = false;
};
static_assert(sizeof(CacheSlot) == 64);
using TextCache = std::array<CacheSlot, 512>;

// Equal bytes give equal hashes; the top bits depend on every byte, so they
// pick the cache slot.
std::uint64_t hashBytes(std::string_view bytes)
{
    constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15U;
    const auto load = [](const char *p, auto word) {
        std::memcpy(&word, p, sizeof word);
        return std::uint64_t(word);
    };
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t hash = (n + 1) * multiplier;
    for (; n >= 8; p += 8, n -= 8)
        hash = (hash ^ load(p, std::uint64_t())) * multiplier;
    std::uint64_t tail = 0;
    if (n >= 4)
        tail = load(p, std::uint32_t()) | load(p + n - 4, std::uint32_t()) << 32;
    else if (n > 0)
        tail = load(p, std::uint8_t()) | load(p + n / 2, std::uint8_t()) << 8 | load(p + n - 1, std::uint8_t()) << 16;
    return (hash ^ tail) * multiplier;
}

// QString::fromUtf8 drops a leading byte-order mark, which in a decoded
// text is a character of the text like any other.
QString textOf(std::string_view bytes)
{
    qsizetype marks = 0;
    while (bytes.starts_with("\xef\xbb\xbf")) {
        bytes.remove_prefix(3);
        ++marks;
    }
    if (marks == 0)
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QString text(marks, QChar(0xfeff));
    text.append(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    return text;
}

bool holds(const CacheSlot &slot, std::string_view bytes, std::uint64_t hash)
{
    return slot.hash == hash && slot.size == bytes.size() && std::memcmp(slot.bytes, bytes.data(), bytes.size()) == 0;
}

void take(CacheSlot &slot, std::string_view bytes, std::uint64_t hash)
{
    slot.hash = hash;
    slot.size = std::uint32_t(bytes.size());
    std::memcpy(slot.bytes, bytes.data(), bytes.size());
    slot.repeated = false;
    slot.text = QString();
}

QString cachedText(std::string_view bytes, std::uint64_t hash, TextCache &cache)
{
    CacheSlot &slot = cache[hash >> 55];
    if (!holds(slot, bytes, hash)) {
        take(slot, bytes, hash);
        return textOf(bytes);
    }
    if (!slot.repeated) {
        slot.text = textOf(bytes);
        slot.repeated = true;
    }
    return slot.text;
}

// The field names of the service's records: a few hundred texts that every
// record repeats. Each is converted once per process, and every key made of
// it views that permanent copy, so that copying and dropping a key counts
// no shared block (in a large payload those counts cost as much as the
// parse). Only names are kept, never keys that carry data (ids, which start
// with a digit), and at most `keptNames` of them, so outside input cannot
// grow the pool without bound.
class NamePool {
public:
    static constexpr std::size_t keptNames = 4096;

    static bool isName(std::string_view bytes)
    {
        if (bytes.empty() || bytes.size() > cacheableLength)
            return false;
        const unsigned char first = static_cast<unsigned char>(bytes.front());
        return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_';
    }

    // A view of the pool's copy, or a text of its own once the pool is full.
    QString name(std::string_view bytes)
    {
        const std::lock_guard lock(_mutex);
        const std::string key(bytes);
        auto found = _names.find(key);
        if (found == _names.end()) {
            if (_names.size() >= keptNames)
                return textOf(bytes);
            found = _names.emplace(key, textOf(bytes)).first;
        }
        const QString &kept = found->second;
        return QString::fromRawData(kept.constData(), kept.size());
    }

    // Never destroyed: keys viewing it may outlive every static object.
    static NamePool &instance()
    {
        static NamePool *const pool = new NamePool;
        return *pool;
    }

private:
    std::mutex _mutex;
    std::unordered_map<std::string, QString> _names;
};

QString cachedKey(std::string_view bytes, std::uint64_t hash, TextCache &cache)
{
    CacheSlot &slot = cache[hash >> 55];
    if (!holds(slot, bytes, hash)) {
        take(slot, bytes, hash);
        slot.text = NamePool::isName(bytes) ? NamePool::instance().name(bytes) : textOf(bytes);
        slot.repeated = true;
    }
    return slot.text;
}

struct PendingKey {
    QString text;
    std::uint64_t hash;
};

// What a decode needs besides the parser, kept per thread between
// documents: a small event then pays for no stack growth or cache set-up,
// and the next document starts with its keys converted.
struct DecodeState {
    TextCache keyCache;
    TextCache textCache;
    std::vector<Json> values;
    std::vector<PendingKey> keys;
    std::string pending;
    std::string pendingNumber;
    std::array<std::uint32_t, 1024> keyStamps{};
    std::uint32_t keySerial = 0;
};

// Stacks grown past this by a large document are let go afterwards, so one
// such document does not pin its peak memory to the thread.
constexpr std::size_t keptStackSize = 16384;

// Each decode takes the thread's state and gives it back emptied, so a
// decode nested inside another (or one on another thread) never shares
// stacks, and one that failed midway leaves nothing behind.
thread_local std::unique_ptr<DecodeState> spareState;

class StateLease {
public:
    StateLease() : _state(std::move(spareState))
    {
        if (!_state)
            _state = std::make_unique<DecodeState>();
    }
    ~StateLease()
    {
        _state->values.clear();
        _state->keys.clear();
        _state->pending.clear();
        _state->pendingNumber.clear();
        if (_state->values.capacity() > keptStackSize)
            std::vector<Json>().swap(_state->values);
        if (_state->keys.capacity() > keptStackSize)
            std::vector<PendingKey>().swap(_state->keys);
        spareState = std::move(_state);
    }
    StateLease(const StateLease &) = delete;
    StateLease &operator=(const StateLease &) = delete;

    DecodeState &state() { return *_state; }

private:
    std::unique_ptr<DecodeState> _state;
};

// A large document (the start-up payload above all) is decoded into a heap
// of its own, whose pages then hold nothing but its records: built, read
// and released, its records are walked in the order they lie in memory.
// Made among the blocks the last payload's release left scattered over the
// common heap, the same records took twice as long to build, to apply and
// to release. When the decode ends the heap's pages pass to the thread's
// own heap with the records still in them, so the records live and go as
// any others.
constexpr qsizetype ownHeapSize = 64 * 1024;

class OwnHeap {
public:
    explicit OwnHeap(qsizetype documentSize)
    {
        if (documentSize < ownHeapSize || !mi_heap_new || !mi_heap_set_default || !mi_heap_delete)
            return;
        _heap = mi_heap_new();
        if (_heap)
            _previous = mi_heap_set_default(_heap);
    }
    ~OwnHeap()
    {
        if (!_heap)
            return;
        mi_heap_set_default(_previous);
        mi_heap_delete(_heap);
    }
    OwnHeap(const OwnHeap &) = delete;
    OwnHeap &operator=(const OwnHeap &) = delete;

private:
    mi_heap_s *_heap = nullptr;
    mi_heap_s *_previous = nullptr;
};

} // namespace

// Builds values bottom-up on two flat stacks, the way Boost.JSON's own value
// builder does: a finished list or map takes its last n values (and keys) off
// the stacks in one move, so no container is ever resized while nested.
class JsonBuilder {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    using error_code = boost::system::error_code;
    using string_view = boost::json::string_view;

    explicit JsonBuilder(DecodeState &state)
        : _values(state.values),
          _keys(state.keys),
          _pending(state.pending),
          _pendingNumber(state.pendingNumber),
          _keyCache(state.keyCache),
          _textCache(state.textCache),
          _stamps(state.keyStamps),
          _serial(state.keySerial)
    {}

    Json take()
    {
        Json result = std::move(_values.back());
        _values.clear();
        return result;
    }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }
    bool on_array_begin(error_code &) { return true; }
    bool on_object_begin(error_code &) { return true; }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }
    bool on_number_part(string_view part, error_code &)
    {
        _pendingNumber.append(part.data(), part.size());
        return true;
    }

    bool on_array_end(std::size_t n, error_code &)
    {
        auto data = std::make_shared<detail::ListData>();
        auto first = _values.end() - static_cast<std::ptrdiff_t>(n);
        data->values.assign(std::make_move_iterator(first), std::make_move_iterator(_values.end()));
        _values.erase(first, _values.end());
        _values.emplace_back(JsonList(std::move(data)));
        return true;
    }

    bool on_object_end(std::size_t n, error_code &)
    {
        auto data = std::make_shared<detail::MapData>();
        data->entries.reserve(n);
        const auto count = static_cast<std::ptrdiff_t>(n);
        auto firstValue = _values.end() - count;
        auto firstKey = _keys.end() - count;
        if (keysAreDistinct(_keys.data() + (_keys.size() - n), n)) {
            // Made in place and then filled: a braced entry would be moved
            // once more, each value through its kind's switch.
            for (std::ptrdiff_t i = 0; i < count; ++i) {
                JsonEntry &entry = data->entries.emplace_back();
                entry.key = std::move(firstKey[i].text);
                entry.value = std::move(firstValue[i]);
            }
        } else {
            // A repeated key keeps its first place and its last value.
            for (std::ptrdiff_t i = 0; i < count; ++i)
                data->insert(firstKey[i].text, std::move(firstValue[i]));
        }
        _values.erase(firstValue, _values.end());
        _keys.erase(firstKey, _keys.end());
        _values.emplace_back(JsonMap(std::move(data)));
        return true;
    }

    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        _pending.append(part.data(), part.size());
        return true;
    }

    bool on_string(string_view part, std::size_t, error_code &)
    {
        const std::string_view bytes = finishBytes(part);
        _values.emplace_back(bytes.size() <= cacheableLength ? cachedText(bytes, hashBytes(bytes), _textCache)
                                                             : textOf(bytes));
        _pending.clear();
        return true;
    }

    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        _pending.append(part.data(), part.size());
        return true;
    }

    bool on_key(string_view part, std::size_t, error_code &)
    {
        const std::string_view bytes = finishBytes(part);
        const std::uint64_t hash = hashBytes(bytes);
        _keys.push_back(
            PendingKey{bytes.size() <= cacheableLength ? cachedKey(bytes, hash, _keyCache) : textOf(bytes), hash});
        _pending.clear();
        return true;
    }

    bool on_int64(std::int64_t value, string_view, error_code &)
    {
        _pendingNumber.clear();
        _values.emplace_back(value);
        return true;
    }

    // Only an unsigned value beyond the signed range lands here: it does not
    // fit an integer, so it is kept as the nearest fractional number.
    bool on_uint64(std::uint64_t value, string_view, error_code &)
    {
        _pendingNumber.clear();
        _values.emplace_back(static_cast<double>(value));
        return true;
    }

    // A number beyond the double range is refused: read as infinity it would
    // be written back as null, which is no longer the value received.
    bool on_double(double value, string_view last, error_code &error)
    {
        const double exact = exactDouble(value, last);
        if (!std::isfinite(exact)) {
            error = boost::json::error::exponent_overflow;
            return false;
        }
        _values.emplace_back(exact);
        return true;
    }

    bool on_bool(bool value, error_code &)
    {
        _values.emplace_back(value);
        return true;
    }

    bool on_null(error_code &)
    {
        _values.emplace_back(nullptr);
        return true;
    }

private:
    // This Boost.JSON multiplies the integer mantissa by a power of ten from
    // a table, so its result is exact only while both factors are: at most
    // 15 significant digits (below 2^53) and a power from 1e-22 to 1e22, a
    // single rounding of exact values. Otherwise it can be a unit in the
    // last place off and a written double would not read back as itself, so
    // the standard reader, which rounds exactly, reads the text again; only
    // where that fails (beyond the double range) Boost's value stands.
    double exactDouble(double approximate, string_view last)
    {
        std::string_view text(last.data(), last.size());
        if (!_pendingNumber.empty()) {
            _pendingNumber.append(text);
            text = _pendingNumber;
        }
        double exact = approximate;
        if (!productIsExact(text)) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exact);
            if (error != std::errc() || end != text.data() + text.size())
                exact = approximate;
        }
        _pendingNumber.clear();
        return exact;
    }

    // `text` is a valid JSON number: the parser has read it already.
    static bool productIsExact(std::string_view text)
    {
        const char *p = text.data();
        const char *const end = p + text.size();
        if (p != end && *p == '-')
            ++p;
        int significant = 0;
        std::ptrdiff_t fractionDigits = 0;
        bool fraction = false;
        for (; p != end && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                fraction = true;
                continue;
            }
            if ((significant > 0 || *p != '0') && ++significant > 15)
                return false;
            fractionDigits += fraction;
        }
        std::ptrdiff_t exponent = 0;
        if (p != end) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+')
                ++p;
            for (; p != end; ++p) {
                exponent = 10 * exponent + (*p - '0');
                if (exponent > 1000)
                    return false;
            }
            if (negative)
                exponent = -exponent;
        }
        const std::ptrdiff_t power = exponent - fractionDigits;
        return power >= -22 && power <= 22;
    }

    // The whole text of a string or key, whether it came in one piece or in
    // several (around escapes).
    std::string_view finishBytes(string_view last)
    {
        if (_pending.empty())
            return std::string_view(last.data(), last.size());
        _pending.append(last.data(), last.size());
        return _pending;
    }

    // The service's records are small: comparing every pair of hashes costs
    // less than a map's index, and most records need not compare at all.
    // Each key marks one of 1024 hash ranges with the record's serial; keys
    // whose marks never meet are distinct, and only a meeting (rare at a
    // record's size) has the hashes compared pair by pair. A hash met
    // twice, or a larger map, takes the path that looks each key up.
    bool keysAreDistinct(const PendingKey *keys, std::size_t n)
    {
        if (n > 32)
            return false;
        if (++_serial == 0) {
            _stamps.fill(0);
            _serial = 1;
        }
        std::size_t i = 0;
        for (; i < n; ++i) {
            std::uint32_t &stamp = _stamps[(keys[i].hash >> 44) & 1023];
            if (stamp == _serial)
                break;
            stamp = _serial;
        }
        if (i == n)
            return true;
        for (i = 1; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (keys[j].hash == keys[i].hash)
                    return false;
        return true;
    }

    std::vector<Json> &_values;
    std::vector<PendingKey> &_keys;
    std::string &_pending;
    std::string &_pendingNumber;
    TextCache &_keyCache;
    TextCache &_textCache;
    std::array<std::uint32_t, 1024> &_stamps;
    std::uint32_t &_serial;
};

Json decodeJson(QByteArrayView utf8)
{
    const OwnHeap heap(utf8.size());
    StateLease lease;
    boost::json::parse_options options;
    options.max_depth = jsonMaxDepth;
    boost::json::basic_parser<JsonBuilder> parser(options, lease.state());
    boost::system::error_code error;
    const std::size_t used = parser.write_some(false, utf8.data(), std::size_t(utf8.size()), error);
    if (!error && used != std::size_t(utf8.size()))
        error = boost::json::error::extra_data;
    if (error)
        throw JsonDecodeError("Invalid JSON: " + error.message(), used);
    return parser.handler().take();
}

// ---- encoding

namespace {

void appendText(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendValue(QByteArray &out, const Json &value)
{
    switch (value.kind()) {
    case Json::Kind::Absent:
    case Json::Kind::Null:
        out.append("null");
        break;
    case Json::Kind::Bool:
        out.append(value.isTrue() ? "true" : "false");
        break;
    case Json::Kind::Integer:
        out.append(QByteArray::number(qint64(value.toInteger())));
        break;
    case Json::Kind::Fractional: {
        const double number = value.toNumber();
        if (std::isfinite(number))
            out.append(fractionalText(number).toLatin1());
        else
            out.append("null");
        break;
    }
    case Json::Kind::Text:
        appendText(out, value.toText());
        break;
    case Json::Kind::List: {
        out.append('[');
        bool first = true;
        for (const Json &element : *value.asList()) {
            if (!first)
                out.append(',');
            first = false;
            appendValue(out, element);
        }
        out.append(']');
        break;
    }
    case Json::Kind::Map: {
        out.append('{');
        bool first = true;
        for (const JsonEntry &entry : *value.asMap()) {
            if (!first)
                out.append(',');
            first = false;
            appendText(out, entry.key);
            out.append(':');
            appendValue(out, entry.value);
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

QByteArray encodeJson(const Json &value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

// Number-to-text in the manner of ECMAScript: the shortest round-trip digits,
// plain notation for decimal exponents from -7 to 20, exponent notation
// outside that range; whole numbers then get ".0" so they still read as
// fractional.
QString fractionalText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, std::size_t(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string mantissa(scientific.substr(0, e));
    const int exponent = std::stoi(std::string(scientific.substr(e + 1)));

    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.')
            digits.push_back(c);

    std::string out = sign;
    const int digitCount = int(digits.size());
    if (exponent >= 21 || exponent < -6) {
        out += digits.substr(0, 1);
        if (digitCount > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent > 0 ? "+" : "-";
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        if (digitCount <= exponent + 1) {
            out += digits;
            out.append(std::size_t(exponent + 1 - digitCount), '0');
            out += ".0";
        } else {
            out += digits.substr(0, std::size_t(exponent + 1));
            out += '.';
            out += digits.substr(std::size_t(exponent + 1));
        }
    } else {
        out += "0.";
        out.append(std::size_t(-exponent - 1), '0');
        out += digits;
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

} // namespace plimor
