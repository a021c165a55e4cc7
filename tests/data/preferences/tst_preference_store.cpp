#include "data/preferences/sqlite_preference_store.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/test_main/test_main.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Runs `statement` on the store's file through a connection of its own, as
// another program would, and answers the first column of its rows.
QStringList onFile(const QString &path, const QString &statement, const QStringList &values = {})
{
    QStringList rows;
    {
        // The query and the connection object live in this inner block because Qt wants both gone
        // before removeDatabase; otherwise it warns that the connection is still in use. The rows
        // are declared outside it to outlive them.
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"behind"_s);
        database.setDatabaseName(path);
        database.open();
        QSqlQuery query(database);
        query.prepare(statement);
        for (const QString &value : values)
            query.addBindValue(value);
        // An UPDATE yields no rows, so the loop below ends at once and the answer is an empty
        // list.
        query.exec();
        while (query.next())
            rows.append(query.value(0).toString());
    }
    QSqlDatabase::removeDatabase(u"behind"_s);
    return rows;
}

} // namespace

// Each test makes its own temporary directory, so no test sees another's file and their order does
// not matter.
class PreferenceStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesSurviveReopeningWithTheirKinds()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"data"_s);
        {
            // This store is destroyed at the end of the block, before the second one opens the
            // folder, so the values compared below can only come from the file.
            SqlitePreferenceStore store(folder);
            await(store.load());
            await(store.setText(u"settings.local"_s, u"{\"theme\":\"dark\"}"_s));
            await(store.setBoolean(u"close-to-tray"_s, false));
            await(store.setInteger(u"count"_s, 42));
            await(store.setNumber(u"microphone-gain:7"_s, 1.25));
            await(store.setText(u"gone"_s, u"x"_s));
            await(store.remove(u"gone"_s));
        }
        SqlitePreferenceStore store(folder);
        await(store.load());
        QCOMPARE(store.text(u"settings.local"_s), u"{\"theme\":\"dark\"}"_s);
        // A stored false is a value of its own, distinct from the nullopt that stands for no
        // boolean under the key.
        QCOMPARE(store.boolean(u"close-to-tray"_s), false);
        QCOMPARE(store.integer(u"count"_s), 42);
        // An integer may also be read as a number, 42 as 42.0, although reading it as a boolean
        // below answers nothing.
        QCOMPARE(store.number(u"count"_s), 42.0);
        QCOMPARE(store.number(u"microphone-gain:7"_s), 1.25);
        // A value reads only as the kind it was written with.
        QCOMPARE(store.text(u"close-to-tray"_s), std::nullopt);
        QCOMPARE(store.boolean(u"count"_s), std::nullopt);
        QVERIFY(!store.contains(u"gone"_s));
    }

    void folderAndFileArePrivateToTheUser()
    {
        QTemporaryDir dir;
        // Neither level exists inside the fresh directory, so the store has to create both.
        const QString folder = dir.filePath(u"nested/data"_s);
        SqlitePreferenceStore store(folder);
        await(store.load());
        await(store.setText(u"k"_s, u"v"_s));
        // Masking with these bits must leave nothing: mode 0700 passes, while 0750 would leave
        // ReadGroup and ExeGroup behind.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        const QFile::Permissions folderMode = QFileInfo(folder).permissions();
        QCOMPARE(folderMode & others, QFile::Permissions());
        QVERIFY(folderMode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QFile::Permissions fileMode = QFileInfo(store.filePath()).permissions();
        QCOMPARE(fileMode & others, QFile::Permissions());
        QVERIFY(fileMode.testFlags(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(!fileMode.testFlag(QFile::ExeOwner));
    }

    void theQaProfileKeepsItsOwnKeys()
    {
        QTemporaryDir dir;
        SqlitePreferenceStore user(dir.path());
        await(user.load());
        await(user.setText(u"settings.local"_s, u"user"_s));

        SqlitePreferenceStore qa(dir.path());
        // The prefix is set before load, and both stores share one file. The user's value is
        // therefore present in it but not visible under the same key here.
        qa.setKeyPrefix(qaPreferencePrefix);
        await(qa.load());
        QCOMPARE(qa.text(u"settings.local"_s), std::nullopt);
        await(qa.setText(u"settings.local"_s, u"qa"_s));
        QCOMPARE(qa.text(u"settings.local"_s), u"qa"_s);

        SqlitePreferenceStore reread(dir.path());
        await(reread.load());
        QCOMPARE(reread.text(u"settings.local"_s), u"user"_s);
        // Without a prefix the other profile's entry shows under its full key, "plimor.qa."
        // followed by "settings.local".
        QCOMPARE(reread.text(u"plimor.qa.settings.local"_s), u"qa"_s);
    }

    void aLongTextIsReadFromTheFileOnlyWhenAsked_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("readFromFile");
        // The limit itself already counts as long: a text of heldTextLimit - 1 characters is kept
        // in memory, one of heldTextLimit is not.
        QTest::newRow("a short text is held") << SqlitePreferenceStore::heldTextLimit - 1 << false;
        QTest::newRow("a stored history is not") << SqlitePreferenceStore::heldTextLimit << true;
    }

    void aLongTextIsReadFromTheFileOnlyWhenAsked()
    {
        QFETCH(qsizetype, length);
        QFETCH(bool, readFromFile);
        QTemporaryDir dir;
        const QString copy(length, u'x');
        const QString key = u"messages.7.2"_s;
        {
            SqlitePreferenceStore store(dir.path());
            await(store.load());
            await(store.setText(key, copy));
            // A key outside the removed prefix, which must be the only row left at the end.
            await(store.setText(u"settings.local"_s, u"{}"_s));
        }
        SqlitePreferenceStore store(dir.path());
        await(store.load());
        // Changed behind the store once it has loaded: only a value read
        // from the file when asked shows the change.
        onFile(store.filePath(), u"UPDATE preferences SET value = ? WHERE key = ?"_s, {u"y"_s + copy, key});
        QVERIFY(store.contains(key));
        QCOMPARE(store.keysStartingWith(u"messages.7."_s), QStringList{key});
        QCOMPARE(store.text(key), readFromFile ? u"y"_s + copy : copy);
        QCOMPARE(store.boolean(key), std::nullopt);

        // What sign-out removes leaves nothing of it in the file.
        await(store.removeStartingWith(u"messages.7."_s));
        QVERIFY(!store.contains(key));
        QCOMPARE(store.text(key), std::nullopt);
        QCOMPARE(onFile(store.filePath(), u"SELECT key FROM preferences"_s), QStringList{u"settings.local"_s});
    }

    void aWriteThatCannotBeKeptFailsForItsCaller()
    {
        QTemporaryDir dir;
        SqlitePreferenceStore unopened(dir.path());
        // This store was never loaded, so the write has to fail by an exception that reaches the
        // awaiting caller instead of being dropped.
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(unopened.setText(u"k"_s, u"v"_s)));

        MemoryPreferenceStore memory;
        await(memory.load());
        // The entry is only the beginning of the key written next, yet that write fails; a key
        // that does not contain it is still accepted.
        memory.failingKeys = {u"device-settings:"_s};
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(memory.setText(u"device-settings:7"_s, u"{}"_s)));
        QVERIFY(!memory.contains(u"device-settings:7"_s));
        await(memory.setText(u"settings.local"_s, u"{}"_s));
        QVERIFY(memory.contains(u"settings.local"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PreferenceStoreTest)
#include "tst_preference_store.moc"
