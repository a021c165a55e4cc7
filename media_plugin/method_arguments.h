#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace plimor {

// Is the channel value a number? Booleans travel as numbers on the channel,
// so they count as one.
bool isChannelNumber(const QVariant &value);
// The truth value of a number, or nothing for any other value.
std::optional<bool> channelTruth(const QVariant &value);
QVariantMap toChannelMap(const QVariant &value);

// The arguments of one channel call: a map whose missing keys read as null.
// The readers never throw; each says what it found so that the method can
// answer with its own error.
class MethodArguments {
public:
    explicit MethodArguments(const QVariant &arguments);

    const QVariantMap &map() const { return _map; }
    QVariant value(const QString &key) const { return _map.value(key); }
    bool has(const QString &key) const { return _map.contains(key) && !_map.value(key).isNull(); }

    std::optional<QString> text(const QString &key) const;
    // Text or nothing; the empty text when the value is not text.
    QString textOr(const QString &key, const QString &fallback = {}) const;
    std::optional<QVariantMap> mapAt(const QString &key) const;
    std::optional<QVariantList> listAt(const QString &key) const;
    std::optional<QByteArray> bytes(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<bool> truth(const QString &key) const;
    // A whole number that fits the type, or nothing (fractions and numbers
    // out of range included).
    std::optional<qint32> int32(const QString &key) const;
    std::optional<quint32> uint32(const QString &key) const;
    QStringList texts(const QString &key) const;

private:
    QVariantMap _map;
};

} // namespace plimor
