/*
 * Stores JSON values in handles that reach their contents through a shared pointer, with maps kept
 * as entries in insertion order. Every map operation that takes a key goes through one lookup,
 * which scans small maps and probes a hash index in larger ones. The index holds positions into
 * the entry vector, so it is either empty or covers every entry, and whatever shifts positions
 * must empty it. Reads that miss or ask for the wrong kind give an absent value or a fallback
 * instead of failing.
 */
#include "core/json/json.h"

#include "core/json/json_data.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plimor {

namespace detail {

namespace {

// Building and probing the index must hash alike, so both go through here; the seed is fixed
// because a different one would send lookups to the wrong slots.
std::size_t hashKey(QStringView key)
{
    return qHash(key, 0x9e3779b9U);
}

} // namespace

namespace {

// Keys are short and compared by the million; Qt's comparison is a call into
// the library for each, and so is memcmp, where comparing eight bytes at a
// time inline suffices: most names fit in two or three such words, and a
// name that is not the one sought nearly always differs in the first.
bool sameKey(const QString &candidate, QStringView key)
{
    if (candidate.size() != key.size())
        return false;
    const char *left = reinterpret_cast<const char *>(candidate.constData());
    const char *right = reinterpret_cast<const char *>(key.data());
    std::size_t bytes = std::size_t(key.size()) * sizeof(QChar);
    // An empty view may hold no pointer at all, which is never read.
    if (left == right || bytes == 0)
        return true;
    // The copy through memcpy makes the read legal at an address that is not eight-byte aligned,
    // as character data need not be.
    const auto word = [](const char *at) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    for (; bytes >= 8; left += 8, right += 8, bytes -= 8)
        if (word(left) != word(right))
            return false;
    // The rest, two or six bytes, read as the last eight of the key (the
    // key is at least that long) or char by char.
    if (bytes == 0)
        return true;
    // Overlaps bytes already compared instead of reading past the end. For five characters, ten
    // bytes, the loop checks bytes 0 to 7 and leaves two; stepping back six then reads bytes 2 to
    // 9.
    if (std::size_t(key.size()) * sizeof(QChar) >= 8)
        return word(left + bytes - 8) == word(right + bytes - 8);
    return std::memcmp(left, right, bytes) == 0;
}

} // namespace

// Returns the position in the entries, or -1. Although const, it may fill the index.
std::ptrdiff_t MapData::find(QStringView key) const
{
    if (entries.size() <= indexThreshold) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (sameKey(entries[i].key, key))
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    if (index.empty())
        rebuildIndex();
    const std::size_t mask = index.size() - 1;
    // Linear probing: a clash moves on to the next slot, wrapping at the end. The search stops
    // because at least half the slots are empty, and an empty slot proves the key is missing.
    for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
        const std::int32_t stored = index[slot];
        if (stored == 0)
            return -1;
        // Slots store the position plus one, leaving zero to mean empty.
        if (sameKey(entries[stored - 1].key, key))
            return stored - 1;
    }
}

void MapData::rebuildIndex() const
{
    // The capacity stays a power of two so that size minus one works as a bit mask, and at least
    // twice the entry count. For 17 entries it goes 16, 32, 64.
    std::size_t capacity = 16;
    while (capacity < entries.size() * 2)
        capacity *= 2;
    index.assign(capacity, 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        addToIndex(i);
}

// Expects a free slot and a key that is not indexed yet; it does not look for duplicates.
void MapData::addToIndex(std::size_t position) const
{
    const std::size_t mask = index.size() - 1;
    std::size_t slot = hashKey(entries[position].key) & mask;
    while (index[slot] != 0)
        slot = (slot + 1) & mask;
    index[slot] = static_cast<std::int32_t>(position + 1);
}

void MapData::insert(const QString &key, Json value)
{
    const std::ptrdiff_t found = find(key);
    if (found >= 0) {
        // A known key keeps its place in the order and its index slot; only the value changes.
        entries[found].value = std::move(value);
        return;
    }
    entries.push_back(JsonEntry{key, std::move(value)});
    if (index.empty())
        return;
    // The new entry is already counted here. With 32 slots the 16th entry is just added, while the
    // 17th makes 34 > 32 and rebuilds at 64.
    if (entries.size() * 2 > index.size())
        rebuildIndex();
    else
        addToIndex(entries.size() - 1);
}

bool MapData::remove(QStringView key)
{
    const std::ptrdiff_t found = find(key);
    if (found < 0)
        return false;
    entries.erase(entries.begin() + found);
    // Erasing moves every later entry down by one, so the stored positions no longer match. The
    // next lookup in a map still above the threshold rebuilds them.
    index.clear();
    return true;
}

} // namespace detail

// ---- JsonList

JsonList::JsonList() : _data(std::make_shared<detail::ListData>()) {}

JsonList::JsonList(std::initializer_list<Json> values) : JsonList()
{
    _data->values.assign(values.begin(), values.end());
}

// The pointer must not be null, as the other methods dereference it unchecked.
JsonList::JsonList(std::shared_ptr<detail::ListData> data) : _data(std::move(data)) {}

qsizetype JsonList::size() const
{
    return static_cast<qsizetype>(_data->values.size());
}

// The reference points into the vector, so an append, insert or removal can invalidate it. An
// index out of range gives the shared absent value.
const Json &JsonList::at(qsizetype index) const
{
    if (index < 0 || index >= size())
        return Json::absent();
    return _data->values[static_cast<std::size_t>(index)];
}

void JsonList::set(qsizetype index, Json value)
{
    if (index >= 0 && index < size())
        _data->values[static_cast<std::size_t>(index)] = std::move(value);
}

void JsonList::append(Json value)
{
    _data->values.push_back(std::move(value));
}

void JsonList::insert(qsizetype index, Json value)
{
    // Out-of-range positions are pulled to the nearest end: -1 inserts at the front, anything past
    // the size appends.
    index = std::clamp<qsizetype>(index, 0, size());
    _data->values.insert(_data->values.begin() + index, std::move(value));
}

void JsonList::removeAt(qsizetype index)
{
    if (index >= 0 && index < size())
        _data->values.erase(_data->values.begin() + index);
}

void JsonList::clear()
{
    _data->values.clear();
}

std::vector<Json>::const_iterator JsonList::begin() const
{
    return _data->values.cbegin();
}

std::vector<Json>::const_iterator JsonList::end() const
{
    return _data->values.cend();
}

const std::vector<Json> &JsonList::values() const
{
    return _data->values;
}

JsonList JsonList::copy() const
{
    auto data = std::make_shared<detail::ListData>();
    data->values = _data->values;
    return JsonList(std::move(data));
}

bool operator==(const JsonList &a, const JsonList &b)
{
    return a._data == b._data || a._data->values == b._data->values;
}

// ---- JsonMap

JsonMap::JsonMap() : _data(std::make_shared<detail::MapData>()) {}

JsonMap::JsonMap(std::initializer_list<std::pair<QString, Json>> entries) : JsonMap()
{
    // Goes through the keyed insert, so a repeated key keeps its first position and takes the last
    // value.
    for (const auto &[key, value] : entries)
        _data->insert(key, value);
}

JsonMap::JsonMap(std::shared_ptr<detail::MapData> data) : _data(std::move(data)) {}

qsizetype JsonMap::size() const
{
    return static_cast<qsizetype>(_data->entries.size());
}

bool JsonMap::contains(QStringView key) const
{
    return _data->find(key) >= 0;
}

const Json &JsonMap::value(QStringView key) const
{
    const std::ptrdiff_t found = _data->find(key);
    return found < 0 ? Json::absent() : _data->entries[found].value;
}

void JsonMap::insert(const QString &key, Json value)
{
    _data->insert(key, std::move(value));
}

bool JsonMap::remove(QStringView key)
{
    return _data->remove(key);
}

void JsonMap::clear()
{
    _data->entries.clear();
    // Left in place, the index would point at entries that are gone.
    _data->index.clear();
}

QList<QString> JsonMap::keys() const
{
    QList<QString> keys;
    keys.reserve(size());
    for (const JsonEntry &entry : _data->entries)
        keys.append(entry.key);
    return keys;
}

std::vector<JsonEntry>::const_iterator JsonMap::begin() const
{
    return _data->entries.cbegin();
}

std::vector<JsonEntry>::const_iterator JsonMap::end() const
{
    return _data->entries.cend();
}

const std::vector<JsonEntry> &JsonMap::entries() const
{
    return _data->entries;
}

JsonMap JsonMap::copy() const
{
    auto data = std::make_shared<detail::MapData>();
    // The index is not copied; the new map builds its own when a lookup first needs it.
    data->entries = _data->entries;
    return JsonMap(std::move(data));
}

// Key order does not matter for equality: two records with the same entries
// are the same record.
bool operator==(const JsonMap &a, const JsonMap &b)
{
    if (a._data == b._data)
        return true;
    if (a.size() != b.size())
        return false;
    // Checking one direction is enough: keys are unique and the sizes match, so finding every
    // entry of one map in the other leaves none over.
    for (const JsonEntry &entry : a._data->entries) {
        const std::ptrdiff_t found = b._data->find(entry.key);
        if (found < 0 || !(b._data->entries[found].value == entry.value))
            return false;
    }
    return true;
}

// ---- Json

const Json &Json::absent()
{
    // One static object, so that lookups returning a reference have something lasting to refer to
    // on a miss.
    static const Json value;
    return value;
}

// Only the integer kind counts; a fractional 3.0 yields the fallback.
std::int64_t Json::toInteger(std::int64_t fallback) const
{
    if (const auto *integer = std::get_if<std::int64_t>(&_value))
        return *integer;
    return fallback;
}

double Json::toNumber(double fallback) const
{
    // Integers beyond 2^53 may be rounded on the way to double.
    if (const auto *integer = std::get_if<std::int64_t>(&_value))
        return static_cast<double>(*integer);
    if (const auto *fractional = std::get_if<double>(&_value))
        return *fractional;
    return fallback;
}

const QString &Json::toText() const
{
    static const QString empty;
    if (const auto *text = std::get_if<QString>(&_value))
        return *text;
    return empty;
}

JsonList Json::toList() const
{
    if (const auto *list = std::get_if<JsonList>(&_value))
        return *list;
    // A new list unconnected to this value: what a caller appends to it is not stored here.
    return JsonList();
}

JsonMap Json::toMap() const
{
    if (const auto *map = std::get_if<JsonMap>(&_value))
        return *map;
    return JsonMap();
}

// An integer never equals a fractional number, even of the same value: the
// kinds carry meaning in the service's records.
bool operator==(const Json &a, const Json &b)
{
    return a._value == b._value;
}

size_t qHash(const Json &value, size_t seed)
{
    // The kind goes in first, so integer 1 and fractional 1.0, which are unequal, also start from
    // different seeds.
    seed = qHashMulti(seed, int(value.kind()));
    switch (value.kind()) {
    case Json::Kind::Absent:
    case Json::Kind::Null:
        return seed;
    case Json::Kind::Bool:
        return qHashMulti(seed, value.isTrue());
    case Json::Kind::Integer:
        return qHashMulti(seed, value.toInteger());
    case Json::Kind::Fractional:
        return qHashMulti(seed, value.toNumber());
    case Json::Kind::Text:
        return qHashMulti(seed, value.toText());
    case Json::Kind::List:
        // Each element's hash seeds the next, which makes the order of the list count.
        for (const Json &element : *value.asList())
            seed = qHash(element, seed);
        return qHashMulti(seed, value.asList()->size());
    case Json::Kind::Map:
        for (const JsonEntry &entry : *value.asMap())
            seed = qHash(entry.value, qHashMulti(seed, entry.key));
        return qHashMulti(seed, value.asMap()->size());
    }
    return seed;
}

} // namespace plimor
