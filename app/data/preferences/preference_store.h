#pragma once

// The device's key-value preferences. Reads answer at once, from memory or,
// for a long text such as a channel's stored history, from the file; writes
// complete once the value is on disk and fail when it is not, so a caller
// never believes a choice was kept when it was lost.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>

namespace plimor {

class PreferenceWriteError : public std::runtime_error {
public:
    explicit PreferenceWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// One stored value keeps the kind it was written with: a boolean read as a
// number is absent, as it would be for a key never written.
using PreferenceValue = std::variant<QString, bool, std::int64_t, double>;

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The key prefix of a separate profile (the QA profile's "plimor.qa.").
    // Set before `load`; every key read or written then carries it.
    void setKeyPrefix(QString prefix) { _prefix = std::move(prefix); }
    const QString &keyPrefix() const { return _prefix; }

    // Opens the store and reads every value into memory but the long texts,
    // which only their readers need.
    virtual QCoro::Task<> load() = 0;
    virtual bool isLoaded() const = 0;

    bool contains(const QString &key) const { return readValue(_prefix + key).has_value(); }
    std::optional<QString> text(const QString &key) const { return read<QString>(key); }
    std::optional<bool> boolean(const QString &key) const { return read<bool>(key); }
    std::optional<std::int64_t> integer(const QString &key) const { return read<std::int64_t>(key); }
    // Integers written as such also read as numbers.
    std::optional<double> number(const QString &key) const;

    QCoro::Task<> setText(QString key, QString value) { return writeValue(_prefix + key, std::move(value)); }
    QCoro::Task<> setBoolean(QString key, bool value) { return writeValue(_prefix + key, value); }
    QCoro::Task<> setInteger(QString key, std::int64_t value) { return writeValue(_prefix + key, value); }
    QCoro::Task<> setNumber(QString key, double value) { return writeValue(_prefix + key, value); }
    QCoro::Task<> remove(QString key) { return removeValue(_prefix + key); }
    // The keys of this profile that begin with `start`, without the
    // profile's prefix, in no particular order.
    QStringList keysStartingWith(const QString &start) const;
    // Removes every key of this profile that begins with `start`, one after
    // another; the first removal that fails is raised after the others.
    QCoro::Task<> removeStartingWith(QString start);

protected:
    // Stored keys, prefix included.
    virtual std::optional<PreferenceValue> readValue(const QString &storedKey) const = 0;
    virtual QCoro::Task<> writeValue(QString storedKey, PreferenceValue value) = 0;
    virtual QCoro::Task<> removeValue(QString storedKey) = 0;
    // Every stored key, prefix included.
    virtual QStringList storedKeys() const = 0;

private:
    template <typename T>
    std::optional<T> read(const QString &key) const
    {
        const std::optional<PreferenceValue> value = readValue(_prefix + key);
        if (!value || !std::holds_alternative<T>(*value))
            return std::nullopt;
        return std::get<T>(*value);
    }

    QString _prefix;
};

inline std::optional<double> PreferenceStore::number(const QString &key) const
{
    const std::optional<PreferenceValue> value = readValue(_prefix + key);
    if (!value)
        return std::nullopt;
    if (const double *fractional = std::get_if<double>(&*value))
        return *fractional;
    if (const std::int64_t *whole = std::get_if<std::int64_t>(&*value))
        return static_cast<double>(*whole);
    return std::nullopt;
}

inline QStringList PreferenceStore::keysStartingWith(const QString &start) const
{
    QStringList keys;
    const QString stored = _prefix + start;
    for (const QString &key : storedKeys()) {
        if (key.startsWith(stored))
            keys.append(key.mid(_prefix.size()));
    }
    return keys;
}

inline QCoro::Task<> PreferenceStore::removeStartingWith(QString start)
{
    std::exception_ptr failure;
    for (const QString &key : keysStartingWith(start)) {
        try {
            co_await remove(key);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The QA profile keeps its preferences apart from the user's own.
inline const QString qaPreferencePrefix = QStringLiteral("plimor.qa.");

} // namespace plimor
