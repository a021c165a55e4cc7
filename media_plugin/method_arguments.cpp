/*
 * Turns the loosely typed values of a channel call into checked C++ values. The constructor
 * normalises the arguments into one map, and the readers look their key up there. A reader tests
 * the stored type before converting, so a missing key, whose QVariant is invalid, ends the same
 * way as a value of the wrong type: as nothing, a fallback or an empty list. Integers pass through
 * one shared whole-number check before the range test of their own type.
 */
#include "media_plugin/method_arguments.h"

#include <cmath>
#include <limits>

namespace plimor {

bool isChannelNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Not zero means true, so 0.5 and -1 are true; the text "true" is no number and gives nothing, not
// false.
std::optional<bool> channelTruth(const QVariant &value)
{
    if (!isChannelNumber(value))
        return std::nullopt;
    return value.toDouble() != 0.0;
}

// A hash is copied entry by entry into a sorted map; a value that toMap() cannot convert gives an
// empty map.
QVariantMap toChannelMap(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return value.toMap();
}

static bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// Arguments that are not a map, such as null or a list, leave the map empty, so each key then
// reads as missing.
MethodArguments::MethodArguments(const QVariant &arguments)
    : _map(isMap(arguments) ? toChannelMap(arguments) : QVariantMap{})
{}

std::optional<QString> MethodArguments::text(const QString &key) const
{
    const QVariant value = _map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString MethodArguments::textOr(const QString &key, const QString &fallback) const
{
    return text(key).value_or(fallback);
}

std::optional<QVariantMap> MethodArguments::mapAt(const QString &key) const
{
    const QVariant value = _map.value(key);
    if (!isMap(value))
        return std::nullopt;
    return toChannelMap(value);
}

// A QStringList has its own type id, so it is accepted by name and widened to a list of variants.
std::optional<QVariantList> MethodArguments::listAt(const QString &key) const
{
    const QVariant value = _map.value(key);
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    return value.toList();
}

std::optional<QByteArray> MethodArguments::bytes(const QString &key) const
{
    const QVariant value = _map.value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<double> MethodArguments::number(const QString &key) const
{
    const QVariant value = _map.value(key);
    if (!isChannelNumber(value))
        return std::nullopt;
    return value.toDouble();
}

std::optional<bool> MethodArguments::truth(const QString &key) const
{
    return channelTruth(_map.value(key));
}

static std::optional<qint64> wholeNumber(const QVariant &value)
{
    if (!isChannelNumber(value))
        return std::nullopt;
    // Floating values are tested before the cast: 3.0 gives 3, while 2.5, NaN and infinity give
    // nothing instead of being rounded or cast out of range.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        // Beyond 2^53 a double is not a count of anything the channel means.
        if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > 9007199254740992.0)
            return std::nullopt;
        return qint64(number);
    }
    // Above the signed maximum, toLongLong() would wrap to a negative number.
    if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value.toLongLong();
}

std::optional<qint32> MethodArguments::int32(const QString &key) const
{
    const std::optional<qint64> number = wholeNumber(_map.value(key));
    if (!number || *number < std::numeric_limits<qint32>::min() || *number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*number);
}

// The range is compared in 64 bits, before narrowing: 4294967295 passes, 4294967296 and -1 give
// nothing.
std::optional<quint32> MethodArguments::uint32(const QString &key) const
{
    const std::optional<qint64> number = wholeNumber(_map.value(key));
    if (!number || *number < 0 || *number > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(*number);
}

// Items that are not text are skipped, so ["a", 1, "b"] gives two texts and positions can shift; a
// missing list looks the same as an empty one.
QStringList MethodArguments::texts(const QString &key) const
{
    QStringList result;
    for (const QVariant &item : listAt(key).value_or(QVariantList{}))
        if (item.typeId() == QMetaType::QString)
            result.append(item.toString());
    return result;
}

} // namespace plimor
