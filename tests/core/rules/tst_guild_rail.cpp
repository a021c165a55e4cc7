/*
 * Checks the sidebar list of loose servers and folders: reading and writing its JSON, matching it
 * to the joined servers, and every move or edit a user can make. Most tests write a rail as short
 * text, build it with rail(), apply one operation and turn the result back with text(). Operations
 * return a rail and leave the given one alone. When nothing changes they return the same one,
 * which isSameAs detects, so many tests check identity as well as content.
 */
#include "core/rules/guild_rail.h"
#include "support/test_main/test_main.h"

#include <QRegularExpression>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Rails are written as text: "1 fa(2,3) 4" is the loose server 1, the folder
// fa holding 2 and 3, then the loose server 4. A folder made by a move has a
// fresh random id and is written "*".
Rail rail(const QString &text)
{
    QList<RailNodePtr> nodes;
    // Tokens are split at spaces first, so a folder must be written without any inside its
    // brackets. A token that does not match is taken as a loose server id.
    static const QRegularExpression folder(u"^(\\w+)\\((.*)\\)$"_s);
    for (const QString &token : text.split(u' ', Qt::SkipEmptyParts)) {
        if (const QRegularExpressionMatch match = folder.match(token); match.hasMatch())
            nodes.append(RailFolder::create(match.captured(1), QString(), std::nullopt,
                                            match.captured(2).split(u',', Qt::SkipEmptyParts)));
        else
            nodes.append(RailGuild::create(token));
    }
    return Rail(nodes);
}

bool isFreshFolderId(const QString &id)
{
    // The shape is the letter f and ten lower-case letters or digits. Short test ids such as fa
    // never match it, so text() shows them as they are.
    static const QRegularExpression pattern(u"^f[a-z0-9]{10}$"_s);
    return pattern.match(id).hasMatch();
}

QString text(const Rail &rail)
{
    // The reverse of rail(), except that random ids become "*". Folder names and colours are not
    // shown, so tests that care about them read the folder itself.
    QStringList tokens;
    for (const RailNodePtr &node : rail) {
        if (const RailFolder *folder = node->asFolder())
            tokens.append((isFreshFolderId(folder->id()) ? u"*"_s : folder->id()) + u'(' + folder->guilds().join(u',') +
                          u')');
        else
            tokens.append(node->id());
    }
    return tokens.join(u' ');
}

// "at 2", "in fa", "in fa 1", "on 3".
RailDrop drop(const QString &text)
{
    const QStringList parts = text.split(u' ');
    if (parts[0] == u"at")
        return DropAt{parts[1].toInt()};
    // The position is optional: "in fa" gives nullopt, which adds at the end, while "in fa 1" asks
    // for index 1.
    if (parts[0] == u"in")
        return DropInFolder{parts[1], parts.size() > 2 ? std::optional<qsizetype>(parts[2].toInt()) : std::nullopt};
    return DropOnGuild{parts[1]};
}

Guild guild(const QString &id, const QString &name)
{
    return Guild(JsonMap{{u"id"_s, id}, {u"name"_s, name}});
}

QString manyFolders(int count)
{
    QStringList folders;
    for (int i = 0; i < count; ++i)
        folders.append(u"g%1(x%1)"_s.arg(i));
    return folders.join(u' ');
}

} // namespace

class GuildRailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parseKeepsValidNodesOnly_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not a list") << QByteArray("{\"type\":\"guild\",\"id\":\"1\"}") << QString();
        QTest::newRow("junk elements") << QByteArray("[3, null, \"1\", {\"type\":\"channel\",\"id\":\"2\"},"
                                                     " {\"type\":\"guild\",\"id\":\"4\"}]")
                                       << u"4"_s;
        // A node without a usable id is dropped whole; the folder here takes its server 1 with it.
        QTest::newRow("missing and empty ids") << QByteArray("[{\"type\":\"guild\"}, {\"type\":\"guild\",\"id\":\"\"},"
                                                             " {\"type\":\"folder\",\"guilds\":[\"1\"]}]")
                                               << QString();
        QTest::newRow("numeric ids as text")
            << QByteArray("[{\"type\":\"guild\",\"id\":12},"
                          " {\"type\":\"folder\",\"id\":\"fa\",\"guilds\":[3,null,\"\",\"4\"]}]")
            << u"12 fa(3,4)"_s;
        // A bad guilds value costs the folder its servers but not its place: it stays, empty.
        QTest::newRow("guilds not a list")
            << QByteArray("[{\"type\":\"folder\",\"id\":\"fa\",\"guilds\":\"1\"}]") << u"fa()"_s;
        // Reading does not remove repeats. That is left to resolveRail, which knows the joined
        // servers.
        QTest::newRow("duplicates pass") << QByteArray("[{\"type\":\"guild\",\"id\":\"1\"},"
                                                       " {\"type\":\"folder\",\"id\":\"fa\",\"guilds\":[\"1\",\"1\"]}]")
                                         << u"1 fa(1,1)"_s;
    }

    void parseKeepsValidNodesOnly()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        QCOMPARE(text(parseRail(decodeJson(stored))), expected);
    }

    void parseFolderColor_data()
    {
        QTest::addColumn<QByteArray>("color");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("plain") << QByteArray("16711680") << std::optional<int>(0xFF0000);
        // 33554431 is 0x1FFFFFF, and keeping the low 24 bits gives 0xFFFFFF. For -1 those bits are
        // all ones too, so it gives the same colour.
        QTest::newRow("above 24 bits") << QByteArray("33554431") << std::optional<int>(0xFFFFFF);
        QTest::newRow("fractional truncated") << QByteArray("255.9") << std::optional<int>(255);
        QTest::newRow("negative") << QByteArray("-1") << std::optional<int>(0xFFFFFF);
        // A number too large for an integer must give 0. Clamping it to the largest 64-bit integer
        // would leave 0xFFFFFF after the mask.
        QTest::newRow("huge fractional") << QByteArray("1e300") << std::optional<int>(0);
        QTest::newRow("text") << QByteArray("\"255\"") << std::optional<int>();
        QTest::newRow("boolean") << QByteArray("true") << std::optional<int>();
        QTest::newRow("null") << QByteArray("null") << std::optional<int>();
    }

    void parseFolderColor()
    {
        QFETCH(QByteArray, color);
        QFETCH(std::optional<int>, expected);
        // The column holds raw JSON that is pasted in as the value, so a text colour must bring
        // its own quotes.
        const Rail parsed = parseRail(decodeJson(
            "[{\"type\":\"folder\",\"id\":\"fa\",\"name\":\"N\",\"guilds\":[\"1\"],\"color\":" + color + "}]"));
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(parsed.at(0)->asFolder()->color(), expected);
        QCOMPARE(parsed.at(0)->asFolder()->name(), u"N"_s);
    }

    void writesNodesInOrderWithoutEmptyFolders()
    {
        const Rail written(QList<RailNodePtr>{
            RailGuild::create(u"1"_s),
            RailFolder::create(u"fa"_s, u"Games"_s, 0x00FF00, {u"2"_s, u"3"_s}),
            RailFolder::create(u"fb"_s, QString(), std::nullopt, {}),
            RailFolder::create(u"fc"_s, QString(), std::nullopt, {u"4"_s}),
        });
        QCOMPARE(encodeJson(railToJson(written)),
                 QByteArray("[{\"type\":\"guild\",\"id\":\"1\"},"
                            "{\"type\":\"folder\",\"id\":\"fa\",\"name\":\"Games\",\"color\":65280,"
                            "\"guilds\":[\"2\",\"3\"]},"
                            "{\"type\":\"folder\",\"id\":\"fc\",\"name\":\"\",\"color\":null,\"guilds\":[\"4\"]}]"));
        QCOMPARE(text(parseRail(railToJson(written))), u"1 fa(2,3) fc(4)"_s);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("joined"); // "id:name"
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QString>("expected");
        const QStringList three{u"1:a"_s, u"2:b"_s, u"3:c"_s};
        QTest::newRow("all placed") << u"3 fa(1,2)"_s << three << QStringList() << u"3 fa(1,2)"_s;
        // Servers 9 and 8 are not joined, so they leave both the top level and the folder. The
        // folder stays because 1 is still in it.
        QTest::newRow("left servers drop out") << u"9 fa(1,8) 2 3"_s << three << QStringList() << u"fa(1) 2 3"_s;
        QTest::newRow("folder of gone servers vanishes") << u"1 fa(8,9) 2 3"_s << three << QStringList() << u"1 2 3"_s;
        QTest::newRow("pinned leave the rail") << u"fa(1,2) 3"_s << three << QStringList{u"1"_s, u"2"_s} << u"3"_s;
        // The rail is read from left to right and the first place wins: 2 stands loose, so fa
        // keeps only 1, and fb then loses 1 and keeps 3.
        QTest::newRow("repeated shown at first place")
            << u"2 fa(1,2) fb(1,3)"_s << three << QStringList() << u"2 fa(1) fb(3)"_s;
        // 4 and 5 are joined but not in the saved rail, so they go in front of it, sorted by name:
        // alpha before Zed.
        QTest::newRow("new servers first, sorted")
            << u"2"_s << QStringList{u"2:b"_s, u"5:Zed"_s, u"4:alpha"_s} << QStringList() << u"4 5 2"_s;
        QTest::newRow("joined twice gives one node")
            << QString() << QStringList{u"1:a"_s, u"1:a"_s} << QStringList() << u"1"_s;
    }

    void resolve()
    {
        QFETCH(QString, saved);
        QFETCH(QStringList, joined);
        QFETCH(QStringList, pinned);
        QFETCH(QString, expected);
        QList<Guild> guilds;
        for (const QString &entry : joined)
            guilds.append(guild(entry.section(u':', 0, 0), entry.section(u':', 1)));
        const Rail given = rail(saved);
        const Rail resolved = resolveRail(given, guilds, pinned, u"alphabetical"_s);
        QCOMPARE(text(resolved), expected);
        // Works in both directions: an unchanged rail must come back as the same one, and a
        // changed rail must not.
        QCOMPARE(resolved.isSameAs(given), text(given) == expected);
    }

    void keepOnlyFolders()
    {
        QCOMPARE(text(plimor::keepOnlyFolders(rail(u"1 fa(2) 3 fb(4)"_s))), u"fa(2) fb(4)"_s);
        const Rail folders = rail(u"fa(2) fb(4)"_s);
        // With no loose servers to remove, the given rail itself comes back.
        QVERIFY(plimor::keepOnlyFolders(folders).isSameAs(folders));
    }

    void moveGuild_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("unchanged");
        // An "at" index counts the gaps of the rail before the dragged server is taken out. For 2
        // at index 1, both gap 1 and gap 2 touch it, so neither moves it.
        QTest::newRow("at own index") << u"1 2 3"_s << u"2"_s << u"at 1"_s << u"1 2 3"_s << true;
        QTest::newRow("just after itself") << u"1 2 3"_s << u"2"_s << u"at 2"_s << u"1 2 3"_s << true;
        QTest::newRow("to the front") << u"1 2 3"_s << u"3"_s << u"at 0"_s << u"3 1 2"_s << false;
        // Gap 3 is the end of the old rail of three. Taking 1 out first leaves only two nodes, so
        // the index has to shift down by one.
        QTest::newRow("to the end") << u"1 2 3"_s << u"1"_s << u"at 3"_s << u"2 3 1"_s << false;
        QTest::newRow("out of a folder") << u"1 fa(2,3) 4"_s << u"2"_s << u"at 0"_s << u"2 1 fa(3) 4"_s << false;
        // The folder keeps its place because 3 stays in it, so gap 2 is still the one just after
        // the folder and needs no shift.
        QTest::newRow("out of a folder, after it")
            << u"1 fa(2,3) 4"_s << u"2"_s << u"at 2"_s << u"1 fa(3) 2 4"_s << false;
        QTest::newRow("last out removes the folder") << u"1 fa(2) 4"_s << u"2"_s << u"at 0"_s << u"2 1 4"_s << false;
        // The folder vanishes with its last server, and the server takes the place it leaves free.
        QTest::newRow("last out onto its folder's place")
            << u"1 fa(2) 4"_s << u"2"_s << u"at 1"_s << u"1 2 4"_s << false;
        QTest::newRow("into a folder at its start")
            << u"1 fa(2,3) 4"_s << u"1"_s << u"in fa 0"_s << u"fa(1,2,3) 4"_s << false;
        QTest::newRow("into a folder, no position")
            << u"1 fa(2,3)"_s << u"1"_s << u"in fa"_s << u"fa(2,3,1)"_s << false;
        // A position past the end is brought back to the end, with the same result as giving none.
        QTest::newRow("into a folder, beyond its end")
            << u"1 fa(2,3)"_s << u"1"_s << u"in fa 9"_s << u"fa(2,3,1)"_s << false;
        QTest::newRow("within its folder") << u"fa(2,3,4)"_s << u"4"_s << u"in fa 0"_s << u"fa(4,2,3)"_s << false;
        QTest::newRow("within its folder, same place")
            << u"fa(2,3)"_s << u"3"_s << u"in fa 1"_s << u"fa(2,3)"_s << true;
        QTest::newRow("between folders") << u"fa(1,2) fb(3)"_s << u"2"_s << u"in fb 0"_s << u"fa(1) fb(2,3)"_s << false;
        QTest::newRow("into an unknown folder") << u"1 fa(2)"_s << u"1"_s << u"in fb"_s << u"1 fa(2)"_s << true;
        // Taking 2 out first would empty and remove fa, and the drop would then lose its target.
        // The rail must come back unchanged.
        QTest::newRow("into the folder it alone filled")
            << u"1 fa(2)"_s << u"2"_s << u"in fa"_s << u"1 fa(2)"_s << true;
        QTest::newRow("onto itself") << u"1 2"_s << u"2"_s << u"on 2"_s << u"1 2"_s << true;
        // The new folder stands where the target stood and lists the target first, then the
        // dragged server.
        QTest::newRow("onto a loose server") << u"1 2 3"_s << u"3"_s << u"on 1"_s << u"*(1,3) 2"_s << false;
        QTest::newRow("out of a folder onto a loose server")
            << u"fa(1,2) 3"_s << u"2"_s << u"on 3"_s << u"fa(1) *(3,2)"_s << false;
        // A target already in a folder makes no new one: 1 joins that folder right after 2.
        QTest::newRow("onto a server in a folder") << u"1 fa(2,3)"_s << u"1"_s << u"on 2"_s << u"fa(2,1,3)"_s << false;
        QTest::newRow("onto a server nowhere") << u"1 2"_s << u"1"_s << u"on 9"_s << u"1 2"_s << true;
    }

    void moveGuild()
    {
        QFETCH(QString, before);
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(QString, after);
        QFETCH(bool, unchanged);
        const Rail given = rail(before);
        const Rail moved = plimor::moveGuild(given, dragged, drop(target));
        QCOMPARE(text(moved), after);
        QCOMPARE(moved.isSameAs(given), unchanged);
        // The given rail must still read as before, whatever the move returned.
        QCOMPARE(text(given), before);
    }

    void newFolderOnlyBelowTheLimit_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("made");
        // The drop would make the fiftieth folder, which is still allowed. With fifty there
        // already it is refused and the rail comes back as it was.
        QTest::newRow("49 folders") << manyFolders(49) + u" 1 2"_s << true;
        QTest::newRow("50 folders") << manyFolders(50) + u" 1 2"_s << false;
        // The folder the dragged server leaves empty no longer counts.
        QTest::newRow("50 folders, one emptied by the drag") << manyFolders(49) + u" fz(2) 1"_s << true;
    }

    void newFolderOnlyBelowTheLimit()
    {
        QFETCH(QString, before);
        QFETCH(bool, made);
        const Rail given = rail(before);
        // The names in the rows matter here: 2 is always dragged onto 1, so every row must contain
        // both.
        const Rail moved = plimor::moveGuild(given, u"2"_s, DropOnGuild{u"1"_s});
        QCOMPARE(moved.isSameAs(given), !made);
        QCOMPARE(text(moved).contains(u"*(1,2)"_s), made);
    }

    void newFolderHasFreshIdAndNoLooks()
    {
        const Rail moved = plimor::moveGuild(rail(u"1 2"_s), u"2"_s, DropOnGuild{u"1"_s});
        // Folder 1 and 2 together replace both loose nodes, so the new folder is the first node.
        const RailFolder *folder = moved.at(0)->asFolder();
        QVERIFY(folder);
        QVERIFY(isFreshFolderId(folder->id()));
        QCOMPARE(folder->name(), QString());
        QCOMPARE(folder->color(), std::nullopt);
    }

    void moveFolder_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("unchanged");
        // The index counts gaps before the folder is taken out, as it does for servers, so 3 means
        // the end of a rail of three nodes.
        QTest::newRow("to the end") << u"fa(1) 2 3"_s << 3 << u"2 3 fa(1)"_s << false;
        QTest::newRow("to the front") << u"1 2 fa(3)"_s << 0 << u"fa(3) 1 2"_s << false;
        // Gap 2 lies between 2 and 3. Once the folder is taken out this becomes index 1, and the
        // result is 2, fa, 3.
        QTest::newRow("between") << u"fa(1) 2 3"_s << 2 << u"2 fa(1) 3"_s << false;
        QTest::newRow("own index") << u"1 fa(2) 3"_s << 1 << u"1 fa(2) 3"_s << true;
        QTest::newRow("just after itself") << u"1 fa(2) 3"_s << 2 << u"1 fa(2) 3"_s << true;
    }

    void moveFolder()
    {
        QFETCH(QString, before);
        QFETCH(int, index);
        QFETCH(QString, after);
        QFETCH(bool, unchanged);
        const Rail given = rail(before);
        const Rail moved = plimor::moveFolder(given, u"fa"_s, index);
        QCOMPARE(text(moved), after);
        QCOMPARE(moved.isSameAs(given), unchanged);
    }

    void unknownFolderLeavesTheRail()
    {
        const Rail given = rail(u"1 fa(2) 3"_s);
        // An id that matches no folder is not an error; each operation returns the rail it was
        // given.
        QVERIFY(plimor::moveFolder(given, u"fb"_s, 0).isSameAs(given));
        QVERIFY(ungroupFolder(given, u"fb"_s).isSameAs(given));
        QVERIFY(updateFolder(given, u"fb"_s, {.name = u"x"_s}).isSameAs(given));
    }

    // The servers take the folder's own place in their inner order, instead of going to an end of
    // the rail.
    void ungroupPutsServersInPlace() { QCOMPARE(text(ungroupFolder(rail(u"1 fa(2,3) 4"_s), u"fa"_s)), u"1 2 3 4"_s); }

    void updateFolderName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        const QString forty = u"abcdefghij"_s.repeated(4);
        QTest::newRow("40 characters") << forty << forty.first(32);
        // Cutting first would spend two of the 32 characters on the spaces and leave only 30
        // letters.
        QTest::newRow("trimmed before the cut") << u"  "_s + forty << forty.first(32);
        QTest::newRow("only spaces") << u"   "_s << QString();
        // 33 characters outside the basic plane: 66 UTF-16 units, cut between characters.
        QTest::newRow("code points, not units") << u"\U0001F600"_s.repeated(33) << u"\U0001F600"_s.repeated(32);
    }

    void updateFolderName()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        const Rail given(QList<RailNodePtr>{RailFolder::create(u"fa"_s, u"Old"_s, 0x123456, {u"1"_s})});
        // Only the name is set, and fields left out mean no change. The colour and the servers
        // must therefore survive the rename.
        const Rail updated = updateFolder(given, u"fa"_s, {.name = name});
        const RailFolder *folder = updated.at(0)->asFolder();
        QCOMPARE(folder->name(), stored);
        QCOMPARE(folder->color(), std::optional<int>(0x123456));
        QCOMPARE(folder->guilds(), QList<QString>{u"1"_s});
    }

    void updateFolderColor_data()
    {
        QTest::addColumn<bool>("clearColor");
        QTest::addColumn<std::optional<int>>("color");
        QTest::addColumn<std::optional<int>>("stored");
        // No colour and no clearColor means leave it alone. Since an absent colour cannot also
        // mean removal, removal has a flag of its own.
        QTest::newRow("kept") << false << std::optional<int>() << std::optional<int>(0x123456);
        // 0x1ABCDEF loses its top bit to the 24-bit mask and is stored as 0xABCDEF.
        QTest::newRow("masked") << false << std::optional<int>(0x1ABCDEF) << std::optional<int>(0xABCDEF);
        QTest::newRow("cleared") << true << std::optional<int>() << std::optional<int>();
        QTest::newRow("clearing wins") << true << std::optional<int>(0xFF) << std::optional<int>();
    }

    void updateFolderColor()
    {
        QFETCH(bool, clearColor);
        QFETCH(std::optional<int>, color);
        QFETCH(std::optional<int>, stored);
        const Rail given(QList<RailNodePtr>{RailFolder::create(u"fa"_s, u"Old"_s, 0x123456, {u"1"_s})});
        const Rail updated = updateFolder(given, u"fa"_s, {.clearColor = clearColor, .color = color});
        const RailFolder *folder = updated.at(0)->asFolder();
        QCOMPARE(folder->color(), stored);
        QCOMPARE(folder->name(), u"Old"_s);
    }

    void updateFolderWithSameLooksChangesNothing()
    {
        const Rail given(QList<RailNodePtr>{RailFolder::create(u"fa"_s, u"Games"_s, 0x123456, {u"1"_s})});
        // The name is trimmed before it is compared, so " Games " equals the stored Games. With
        // the colour equal too, no new rail is made.
        QVERIFY(updateFolder(given, u"fa"_s, {.color = 0x123456, .name = u" Games "_s}).isSameAs(given));
        QVERIFY(!updateFolder(given, u"fa"_s, {.clearColor = true}).isSameAs(given));
    }

    void copyWithTakesColorUnmasked()
    {
        const auto folder = RailFolder::create(u"fa"_s, u"A"_s, 0x10, {u"1"_s});
        // 0x1000000 has 25 bits and is kept whole: masking is done by updateFolder and parseRail,
        // not by copyWith. A caller that uses copyWith directly must pass a colour already in
        // range.
        QCOMPARE(folder->copyWith({.color = 0x1000000})->color(), std::optional<int>(0x1000000));
        QCOMPARE(folder->copyWith({.clearColor = true})->color(), std::nullopt);
        const auto renamed = folder->copyWith({.name = u"B"_s});
        QCOMPARE(renamed->id(), u"fa"_s);
        QCOMPARE(renamed->color(), std::optional<int>(0x10));
        QCOMPARE(renamed->guilds(), folder->guilds());
    }

    void newFolderIdShape()
    {
        // A fixed seed makes the 200 ids the same in each run, so the check for repeats cannot
        // fail by chance.
        QRandomGenerator seeded(7);
        QSet<QString> ids;
        for (int i = 0; i < 200; ++i) {
            const QString id = newFolderId(seeded);
            QVERIFY2(isFreshFolderId(id), qPrintable(id));
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 200);
        // Without an argument the function uses a generator of its own, so only the shape of the
        // id can be checked.
        QVERIFY(isFreshFolderId(newFolderId()));
    }
};

PLIMOR_TEST_GUILESS_MAIN(GuildRailTest)
#include "tst_guild_rail.moc"
