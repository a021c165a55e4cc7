#pragma once

#include "data/preferences/preference_store.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace plimor {

// Preferences in one SQLite file inside the user's data folder. The folder
// is made private to the user (0700) and the file readable by the user alone
// (0600): preferences hold account ids, cached messages and choices.
class SqlitePreferenceStore final : public PreferenceStore {
public:
    // `folder` empty: the application's data folder of this user.
    explicit SqlitePreferenceStore(QString folder = {});
    ~SqlitePreferenceStore() override;

    static inline const QString fileName = QStringLiteral("preferences.sqlite");
    // A text at least this long stays in the file until it is read, and is
    // read from the file each time: a channel's stored history is read once,
    // when the channel first opens, and holding every channel's copy for the
    // whole run cost megabytes.
    static constexpr qsizetype heldTextLimit = 2048;

    QCoro::Task<> load() override;
    bool isLoaded() const override { return _loaded; }
    QString filePath() const;

protected:
    std::optional<PreferenceValue> readValue(const QString &storedKey) const override;
    QStringList storedKeys() const override { return _values.keys() + _onDisk.values(); }
    QCoro::Task<> writeValue(QString storedKey, PreferenceValue value) override;
    QCoro::Task<> removeValue(QString storedKey) override;

private:
    void open();
    void write(const QString &storedKey, const PreferenceValue &value);
    void erase(const QString &storedKey);
    std::optional<QString> readText(const QString &storedKey) const;

    QString _folder;
    QString _connection;
    bool _loaded = false;
    QHash<QString, PreferenceValue> _values;
    // Keys of the long texts, whose values are only in the file.
    QSet<QString> _onDisk;
};

} // namespace plimor
