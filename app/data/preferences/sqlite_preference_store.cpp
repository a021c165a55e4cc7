/*
 * Keeps preferences in an SQLite table and mirrors them in memory, so that most reads need no
 * query. Loading prepares the folder and file, opens a named connection and sorts each row into
 * `_values`, or into `_onDisk` when its text is long. Reads look in those two containers in that
 * order and query the file only for a key in `_onDisk`. Writes and removals need a finished load;
 * they change the file first and the containers after, so a failed statement leaves memory as it
 * was.
 */
#include "data/preferences/sqlite_preference_store.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Gives each store its own connection name, since Qt replaces a connection when another is added
// under the same name. Only uniqueness matters here, so relaxed ordering is enough.
QAtomicInteger<quint64> connectionCounter;

// Stored kinds, so that a value reads back as the kind it was written with.
enum Kind { TextKind = 0, BoolKind = 1, IntegerKind = 2, NumberKind = 3 };

QString failure(const QString &what, const QSqlError &error)
{
    return what + u": "_s + error.text();
}

} // namespace

SqlitePreferenceStore::SqlitePreferenceStore(QString folder)
    : _folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : std::move(folder)),
      _connection(u"plimor-preferences-%1"_s.arg(connectionCounter.fetchAndAddRelaxed(1)))
{}

SqlitePreferenceStore::~SqlitePreferenceStore()
{
    // A store that was never opened has registered no connection. The handle used for closing is a
    // temporary that is gone before the removal; Qt warns of a connection still in use when a
    // handle outlives it.
    if (QSqlDatabase::contains(_connection)) {
        QSqlDatabase::database(_connection, false).close();
        QSqlDatabase::removeDatabase(_connection);
    }
}

QString SqlitePreferenceStore::filePath() const
{
    return QDir(_folder).filePath(fileName);
}

QCoro::Task<> SqlitePreferenceStore::load()
{
    // A repeated load does nothing. When `open` throws, `_loaded` stays false and the error
    // reaches whoever awaits the task.
    if (!_loaded)
        open();
    co_return;
}

void SqlitePreferenceStore::open()
{
    constexpr QFile::Permissions folderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    constexpr QFile::Permissions fileMode = QFile::ReadOwner | QFile::WriteOwner;
    if (!QDir().mkpath(_folder) || !QFile::setPermissions(_folder, folderMode))
        throw PreferenceWriteError(u"Cannot prepare the preferences folder "_s + _folder);
    // Created private before SQLite opens it, so it is never readable by
    // others, not even for a moment.
    QFile file(filePath());
    // Opening with WriteOnly truncates, so an existing file must skip this step or its preferences
    // would be lost.
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            throw PreferenceWriteError(u"Cannot create "_s + filePath());
        file.close();
    }
    // Applied to an existing file too, so a mode widened since the last run is narrowed again.
    if (!QFile::setPermissions(filePath(), fileMode))
        throw PreferenceWriteError(u"Cannot protect "_s + filePath());

    QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, _connection);
    database.setDatabaseName(filePath());
    if (!database.open())
        throw PreferenceWriteError(failure(u"Cannot open the preferences"_s, database.lastError()));
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS preferences ("
                                   "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL)")))
        throw PreferenceWriteError(failure(u"Cannot prepare the preferences"_s, query.lastError()));
    // The long texts' values are not even read here.
    if (!query.exec(
            u"SELECT key, kind, CASE WHEN length(value) < %1 THEN value END FROM preferences"_s.arg(heldTextLimit)))
        throw PreferenceWriteError(failure(u"Cannot read the preferences"_s, query.lastError()));
    while (query.next()) {
        const QString key = query.value(0).toString();
        // The column is NOT NULL, so a null here comes only from the CASE: the value has reached
        // the limit, and just its key is kept.
        if (query.isNull(2)) {
            _onDisk.insert(key);
            continue;
        }
        const QString stored = query.value(2).toString();
        switch (query.value(1).toInt()) {
        case BoolKind:
            _values.insert(key, stored == u"1");
            break;
        case IntegerKind:
            _values.insert(key, static_cast<std::int64_t>(stored.toLongLong()));
            break;
        case NumberKind:
            _values.insert(key, stored.toDouble());
            break;
        // Text, and also a kind this code does not know, is kept as the stored string.
        default:
            _values.insert(key, stored);
        }
    }
    _loaded = true;
}

std::optional<PreferenceValue> SqlitePreferenceStore::readValue(const QString &storedKey) const
{
    // A key is in at most one of the two containers, and before loading both are empty, so every
    // key reads as absent.
    const auto found = _values.constFind(storedKey);
    if (found != _values.constEnd())
        return *found;
    if (_onDisk.contains(storedKey))
        return readText(storedKey);
    return std::nullopt;
}

std::optional<QString> SqlitePreferenceStore::readText(const QString &storedKey) const
{
    QSqlQuery query(QSqlDatabase::database(_connection, false));
    query.prepare(u"SELECT value FROM preferences WHERE key = ?"_s);
    query.addBindValue(storedKey);
    // A file that cannot be read now answers as a key never written: the
    // reader falls back as it would without a stored value.
    if (!query.exec() || !query.next())
        return std::nullopt;
    return query.value(0).toString();
}

QCoro::Task<> SqlitePreferenceStore::writeValue(QString storedKey, PreferenceValue value)
{
    write(storedKey, value);
    co_return;
}

QCoro::Task<> SqlitePreferenceStore::removeValue(QString storedKey)
{
    erase(storedKey);
    co_return;
}

void SqlitePreferenceStore::write(const QString &storedKey, const PreferenceValue &value)
{
    if (!_loaded)
        throw PreferenceWriteError(u"The preferences are not open"_s);
    int kind = TextKind;
    QString stored;
    if (const QString *text = std::get_if<QString>(&value)) {
        stored = *text;
    } else if (const bool *flag = std::get_if<bool>(&value)) {
        kind = BoolKind;
        stored = *flag ? u"1"_s : u"0"_s;
    } else if (const std::int64_t *whole = std::get_if<std::int64_t>(&value)) {
        kind = IntegerKind;
        stored = QString::number(*whole);
    } else {
        kind = NumberKind;
        // Seventeen significant digits bring back the same double: 0.1 is stored as
        // 0.10000000000000001 and parses to 0.1 again.
        stored = QString::number(std::get<double>(value), 'g', 17);
    }
    QSqlQuery query(QSqlDatabase::database(_connection, false));
    query.prepare(u"INSERT OR REPLACE INTO preferences (key, kind, value) VALUES (?, ?, ?)"_s);
    query.addBindValue(storedKey);
    query.addBindValue(kind);
    query.addBindValue(stored);
    if (!query.exec())
        throw PreferenceWriteError(failure(u"Cannot store "_s + storedKey, query.lastError()));
    // A text of 2047 units stays in memory, one of 2048 only in the file. The key must leave the
    // other container: an old short value left in `_values` would be found first and hide the new
    // long one.
    if (kind == TextKind && stored.size() >= heldTextLimit) {
        _values.remove(storedKey);
        _onDisk.insert(storedKey);
    } else {
        _onDisk.remove(storedKey);
        _values.insert(storedKey, value);
    }
}

void SqlitePreferenceStore::erase(const QString &storedKey)
{
    if (!_loaded)
        throw PreferenceWriteError(u"The preferences are not open"_s);
    QSqlQuery query(QSqlDatabase::database(_connection, false));
    query.prepare(u"DELETE FROM preferences WHERE key = ?"_s);
    query.addBindValue(storedKey);
    // Removing a key that was never stored succeeds, as a DELETE that matches no row is no error.
    if (!query.exec())
        throw PreferenceWriteError(failure(u"Cannot remove "_s + storedKey, query.lastError()));
    _values.remove(storedKey);
    _onDisk.remove(storedKey);
}

} // namespace plimor
