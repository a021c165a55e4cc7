#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace plimor {

class Json;
class JsonList;
class JsonMap;

namespace detail {
struct ListData;
struct MapData;
} // namespace detail

// A handle to a shared, mutable list. Copying the handle shares the list, as a
// decoded record is shared by every cache and view that holds it; `copy()`
// makes a new list holding the same elements.
class JsonList {
public:
    JsonList();
    JsonList(std::initializer_list<Json> values);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // The element at `index`, or an absent value when out of range.
    const Json &at(qsizetype index) const;
    const Json &operator[](qsizetype index) const { return at(index); }
    // Replaces the element at `index`; out-of-range indices are ignored.
    void set(qsizetype index, Json value);
    void append(Json value);
    void insert(qsizetype index, Json value);
    void removeAt(qsizetype index);
    void clear();

    std::vector<Json>::const_iterator begin() const;
    std::vector<Json>::const_iterator end() const;
    const std::vector<Json> &values() const;

    JsonList copy() const;
    bool isSameAs(const JsonList &other) const { return _data == other._data; }
    friend bool operator==(const JsonList &a, const JsonList &b);

private:
    friend class JsonBuilder;
    explicit JsonList(std::shared_ptr<detail::ListData> data);
    std::shared_ptr<detail::ListData> _data;
};

struct JsonEntry;

// A handle to a shared, mutable map whose keys keep their insertion order.
// Lookups are linear for small records and hashed for large maps.
class JsonMap {
public:
    JsonMap();
    JsonMap(std::initializer_list<std::pair<QString, Json>> entries);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    bool contains(QStringView key) const;
    // The value under `key`, or an absent value when the key is missing.
    const Json &value(QStringView key) const;
    const Json &operator[](QStringView key) const { return value(key); }
    // A literal key's length is known here; through QStringView it would be
    // measured again at every lookup.
    template <std::size_t N>
    const Json &operator[](const char16_t (&key)[N]) const
    {
        return value(QStringView(key, qsizetype(N - 1)));
    }
    // A new key goes last; an existing key keeps its place.
    void insert(const QString &key, Json value);
    bool remove(QStringView key);
    void clear();
    QList<QString> keys() const;

    std::vector<JsonEntry>::const_iterator begin() const;
    std::vector<JsonEntry>::const_iterator end() const;
    const std::vector<JsonEntry> &entries() const;

    JsonMap copy() const;
    bool isSameAs(const JsonMap &other) const { return _data == other._data; }
    friend bool operator==(const JsonMap &a, const JsonMap &b);

private:
    friend class JsonBuilder;
    explicit JsonMap(std::shared_ptr<detail::MapData> data);
    std::shared_ptr<detail::MapData> _data;
};

// One decoded JSON value. Integers (written without fraction or exponent) and
// fractional numbers (3.0 included) stay apart, because the service's records
// give them different meanings.
class Json {
public:
    enum class Kind : std::uint8_t { Absent, Null, Bool, Integer, Fractional, Text, List, Map };

    Json() = default;
    Json(std::nullptr_t) : _value(std::nullptr_t{}) {}
    Json(bool value) : _value(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Json(T value) : _value(static_cast<std::int64_t>(value))
    {}
    template <std::floating_point T>
    Json(T value) : _value(static_cast<double>(value))
    {}
    Json(QString text) : _value(std::move(text)) {}
    Json(QStringView text) : _value(text.toString()) {}
    Json(QLatin1StringView text) : _value(QString(text)) {}
    Json(const char16_t *text) : _value(QString::fromUtf16(text)) {}
    // Narrow literals are UTF-8; without this overload they would become bool.
    Json(const char *utf8) : _value(QString::fromUtf8(utf8)) {}
    Json(JsonList list) : _value(std::move(list)) {}
    Json(JsonMap map) : _value(std::move(map)) {}

    static const Json &absent();

    Kind kind() const { return static_cast<Kind>(_value.index()); }
    bool isAbsent() const { return kind() == Kind::Absent; }
    bool isNull() const { return kind() == Kind::Null; }
    // Absent or JSON null: what every reader treats as "nothing stored".
    bool isMissing() const { return _value.index() <= 1; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isFractional() const { return kind() == Kind::Fractional; }
    bool isNumber() const { return isInteger() || isFractional(); }
    bool isText() const { return kind() == Kind::Text; }
    bool isList() const { return kind() == Kind::List; }
    bool isMap() const { return kind() == Kind::Map; }

    // Exactly the JSON true: the flag convention of the service's records.
    bool isTrue() const { return isBool() && std::get<bool>(_value); }
    bool isFalse() const { return isBool() && !std::get<bool>(_value); }

    bool toBool(bool fallback = false) const { return isBool() ? std::get<bool>(_value) : fallback; }
    std::int64_t toInteger(std::int64_t fallback = 0) const;
    // Either number kind as a double.
    double toNumber(double fallback = 0) const;
    // The text, or an empty text for any other kind.
    const QString &toText() const;
    // The shared list or map; a new empty container for any other kind.
    JsonList toList() const;
    JsonMap toMap() const;
    const JsonList *asList() const { return std::get_if<JsonList>(&_value); }
    const JsonMap *asMap() const { return std::get_if<JsonMap>(&_value); }

    friend bool operator==(const Json &a, const Json &b);

private:
    std::variant<std::monostate, std::nullptr_t, bool, std::int64_t, double, QString, JsonList, JsonMap> _value;
};

struct JsonEntry {
    QString key;
    Json value;
};

// A hash of the value's content in its order: values that encode to the same
// text hash alike. It walks the tree without writing it out, for change
// checks that run over many records.
size_t qHash(const Json &value, size_t seed = 0);

class JsonDecodeError : public std::runtime_error {
public:
    JsonDecodeError(const std::string &message, std::size_t offset) : std::runtime_error(message), _offset(offset) {}
    // Byte offset in the input where decoding stopped.
    std::size_t offset() const { return _offset; }

private:
    std::size_t _offset;
};

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr std::size_t jsonMaxDepth = 512;

// Decodes one JSON document; throws JsonDecodeError on malformed, truncated,
// invalid UTF-8 or over-deep input.
Json decodeJson(QByteArrayView utf8);
// Compact UTF-8 encoding, keys in insertion order. Non-finite numbers, which
// JSON cannot hold, are written as null.
QByteArray encodeJson(const Json &value);
// The shortest text that reads back as the same double, always with a point
// or an exponent: 3.0, 2.5, 1e+21, 1e-7.
QString fractionalText(double value);

} // namespace plimor

// As QVariant payloads and table cells. Declared here, beside the types, so
// that no unit can use them as meta-types before the declaration: a batch in
// which one file did would see the later declaration as a redefinition.
Q_DECLARE_METATYPE(plimor::Json)
Q_DECLARE_METATYPE(plimor::JsonList)
Q_DECLARE_METATYPE(plimor::JsonMap)
