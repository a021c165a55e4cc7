#pragma once

#include "data/preferences/preference_store.h"

#include <QHash>
#include <QStringList>

namespace plimor::test {

// Preferences in memory, for state tests. A test may make writes fail, all
// of them or only those of keys with a given start, to see how a caller
// reports a choice that could not be kept.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    QCoro::Task<> load() override
    {
        _loaded = true;
        co_return;
    }
    bool isLoaded() const override { return _loaded; }

    // Writes (and removals) of keys starting with one of these fail; an empty
    // text makes every write fail.
    QStringList failingKeys;
    // Every stored key written, in order, prefix included.
    QStringList writes;
    QHash<QString, PreferenceValue> values;

    void seed(const QString &storedKey, PreferenceValue value) { values.insert(storedKey, std::move(value)); }

protected:
    std::optional<PreferenceValue> readValue(const QString &storedKey) const override
    {
        const auto found = values.constFind(storedKey);
        if (found == values.constEnd())
            return std::nullopt;
        return *found;
    }
    QCoro::Task<> writeValue(QString storedKey, PreferenceValue value) override
    {
        fail(storedKey);
        writes.append(storedKey);
        values.insert(storedKey, std::move(value));
        co_return;
    }
    QStringList storedKeys() const override { return values.keys(); }
    QCoro::Task<> removeValue(QString storedKey) override
    {
        fail(storedKey);
        writes.append(storedKey);
        values.remove(storedKey);
        co_return;
    }

private:
    void fail(const QString &storedKey) const
    {
        for (const QString &start : failingKeys)
            if (storedKey.startsWith(start))
                throw PreferenceWriteError(QStringLiteral("Cannot store ") + storedKey);
    }

    bool _loaded = false;
};

} // namespace plimor::test
