// The role list and dialog against the double: what a role opens with, the
// body saved (bits without a row kept, unreadable bits never replaced),
// the edited role last, and the colours the list reads.
#include "server_test.h"

#include "core/models/guild.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/servers/role_dialog.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// The dialog tests build a RoleDialog against the double started in init and read it back by
// object name and property, so renaming `role-bit-...` or `swatch-...` in the dialog breaks the
// helpers here at run time, not at compile time. Each _data slot feeds the slot it is named after,
// and init and cleanup run around every row, so no row sees what another one changed on the
// server.
class RolesTest : public ServerTestBase {
    Q_OBJECT

    QStringList ticked(RoleDialog *dialog)
    {
        // Dropping the nine characters of `role-bit-` turns `role-bit-admin` into `admin`. The
        // lists are compared in order, so an expected row must name its keys in the order
        // findChildren returns the toggles.
        QStringList keys;
        for (ToggleRow *row : dialog->findChildren<ToggleRow *>())
            if (row->objectName().startsWith(u"role-bit-"_s) && row->value())
                keys << row->objectName().mid(9);
        return keys;
    }
    QStringList ringed(RoleDialog *dialog)
    {
        // A widget without a `selected` property yields an invalid variant, which reads as false,
        // so it is simply not counted.
        QStringList colours;
        for (QWidget *swatch : dialog->findChildren<QWidget *>())
            if (swatch->objectName().startsWith(u"swatch-"_s) && swatch->property("selected").toBool())
                colours << swatch->accessibleName();
        return colours;
    }

private Q_SLOTS:
    void init() { QVERIFY(startServer()); }
    void cleanup() { stopServer(); }

    void aRoleOpensWithWhatItHolds_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<JsonMap>("role");
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<QStringList>("rings");
        QTest::addColumn<bool>("readable");
        // Every row has to fill every column, so the empty map is only a filler: `existing` being
        // false sends std::nullopt to the dialog instead.
        QTest::newRow("none") << false << JsonMap() << QStringList{u"view"_s} << QStringList{u"#F2CF66"_s} << true;
        // 1073741840 is 1073741824 + 16. The first part ticks `admin`; 16 has no row, so nothing
        // else may show as ticked.
        QTest::newRow("administrator and bit 16")
            << true << JsonMap{{u"id"_s, u"r1"_s}, {u"permissions"_s, u"1073741840"_s}, {u"color"_s, u"#91E3AC"_s}}
            << QStringList{u"admin"_s} << QStringList{u"#91E3AC"_s} << true;
        // Text that is no number must not pass for zero permissions: the ticks are empty in both
        // cases, but here the notice shows and the rows are locked.
        QTest::newRow("unparsable") << true
                                    << JsonMap{{u"id"_s, u"r1"_s},
                                               {u"permissions"_s, u"lots"_s},
                                               {u"color"_s, u"#F2CF66"_s}}
                                    << QStringList() << QStringList{u"#F2CF66"_s} << false;
        // 3 is 1 + 2, the bits of `view` and `send`. A colour outside the palette rings no swatch,
        // rather than the #F2CF66 a new role starts with.
        QTest::newRow("colour off the palette")
            << true << JsonMap{{u"id"_s, u"r1"_s}, {u"permissions"_s, u"3"_s}, {u"color"_s, u"#123456"_s}}
            << QStringList{u"view"_s, u"send"_s} << QStringList() << true;
    }
    void aRoleOpensWithWhatItHolds()
    {
        QFETCH(bool, existing);
        QFETCH(JsonMap, role);
        QFETCH(QStringList, ticks);
        QFETCH(QStringList, rings);
        QFETCH(bool, readable);
        auto *dialog = place(new RoleDialog(*context, existing ? std::optional(role) : std::nullopt));
        QCOMPARE(ticked(dialog), ticks);
        QCOMPARE(ringed(dialog), rings);
        QCOMPARE(bool(dialog->findChild<QWidget *>(u"role-permissions-unreadable"_s)), !readable);
        // With unreadable bits every row is disabled, so no click can build a new value on top of
        // a guess.
        for (ToggleRow *row : dialog->findChildren<ToggleRow *>())
            QCOMPARE(row->isEnabled(), readable);
    }

    void theBodyKeepsBitsWithoutARow_data()
    {
        QTest::addColumn<JsonMap>("role");
        QTest::addColumn<QString>("untick");
        QTest::addColumn<JsonMap>("body");
        // 1073741840 less the administrator bit 1073741824 leaves 16, which has to be sent
        // although no row shows it.
        QTest::newRow("administrator off, bit 16 kept")
            << JsonMap{{u"id"_s, u"r1"_s},
                       {u"name"_s, u"Mods"_s},
                       {u"permissions"_s, u"1073741840"_s},
                       {u"color"_s, u"#91E3AC"_s},
                       {u"hoist"_s, true}}
            << u"admin"_s
            << JsonMap{
                   {u"name"_s, u"Mods"_s}, {u"color"_s, u"#91E3AC"_s}, {u"permissions"_s, u"16"_s}, {u"hoist"_s, true}};
        // 8589934593 is 8589934592 + 1, and the high part is two to the power of 33. Handling the
        // bits in 32-bit arithmetic would lose it and send 0 once `view` is off.
        QTest::newRow("a bit above 32 kept") << JsonMap{{u"id"_s, u"r1"_s},
                                                        {u"name"_s, u"Big"_s},
                                                        {u"permissions"_s, u"8589934593"_s},
                                                        {u"color"_s, u"#F2CF66"_s}}
                                             << u"view"_s
                                             << JsonMap{{u"name"_s, u"Big"_s},
                                                        {u"color"_s, u"#F2CF66"_s},
                                                        {u"permissions"_s, u"8589934592"_s},
                                                        {u"hoist"_s, false}};
        // The expected body has no `permissions` key at all, so a zero or an empty text in its
        // place would fail too.
        QTest::newRow("unreadable bits left out")
            << JsonMap{{u"id"_s, u"r1"_s},
                       {u"name"_s, u"Odd"_s},
                       {u"permissions"_s, u"lots"_s},
                       {u"color"_s, u"#F2CF66"_s}}
            << u"view"_s << JsonMap{{u"name"_s, u"Odd"_s}, {u"color"_s, u"#F2CF66"_s}, {u"hoist"_s, false}};
    }
    void theBodyKeepsBitsWithoutARow()
    {
        QFETCH(JsonMap, role);
        QFETCH(QString, untick);
        QFETCH(JsonMap, body);
        auto *dialog = place(new RoleDialog(*context, role));
        auto *row = dialog->findChild<ToggleRow *>(u"role-bit-"_s + untick);
        // The click flips the row, so `untick` has to name a bit the role holds. In the unreadable
        // case the row is disabled and the click changes nothing.
        QTest::mouseClick(row, Qt::LeftButton);
        // Comparing the encoded text also compares types: permissions sent as the number 16 would
        // differ from the text "16".
        QCOMPARE(encodeJson(dialog->body()), encodeJson(body));
    }

    void aNewRoleSavedAtOnceSendsTheDefaults()
    {
        auto *dialog = place(new RoleDialog(*context, std::nullopt));
        const JsonMap expected{
            {u"name"_s, QString()}, {u"color"_s, u"#F2CF66"_s}, {u"permissions"_s, u"1"_s}, {u"hoist"_s, false}};
        QCOMPARE(encodeJson(dialog->body()), encodeJson(expected));
    }

    void anEditedRoleComesLast()
    {
        openGuild(u"16384"_s);
        // The task stays pending while the dialog is open, so it is kept in a variable and awaited
        // only after the save has been clicked.
        QCoro::Task<> dialog =
            roleDialog(window.get(), context.get(), records().guild(guildId)[u"roles"].toList().at(0).toMap());
        // route() can be null until the dialog is up, hence the check before searching it.
        QVERIFY(spinUntil([&] { return route() && route()->findChild<PField *>(u"role-name"_s); }));
        auto *name = qobject_cast<QLineEdit *>(route()->findChild<PField *>(u"role-name"_s)->editor());
        // Typed keys go into the text already there, so the old name is removed first.
        name->clear();
        QTest::keyClicks(name, u"Everyone"_s);
        QTest::mouseClick(route()->findChild<PButton *>(u"role-save"_s), Qt::LeftButton);
        await(std::move(dialog));
        // The role at index 0 carries the guild's own id, which is why guildId appears twice in
        // the path.
        const QString path = u"/guilds/"_s + guildId + u"/roles/"_s + guildId;
        QCOMPARE(service().count("PATCH", path), 1);
        const JsonList roles = objects(state().navigation().guild()->record()[u"roles"]);
        // The double listed the role at index 0; after the save the client's own record must hold
        // it at index 1, under the new name.
        QCOMPARE(roles.size(), 2);
        QCOMPARE(string(roles.at(roles.size() - 1).toMap()[u"id"]), guildId);
        QCOMPARE(string(roles.at(roles.size() - 1).toMap()[u"name"]), u"Everyone"_s);
    }

    void aColourTextReads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("colour");
        QTest::newRow("palette") << u"#78D9E8"_s << quint32(0xFF78D9E8);
        QTest::newRow("none") << QString() << quint32(0xFFB5C2CC);
        QTest::newRow("not hexadecimal") << u"#GGHHII"_s << quint32(0xFFB5C2CC);
        // Without the mark the digits are still read, but the top byte stays 00 instead of the FF
        // the palette row gets.
        QTest::newRow("without mark") << u"78D9E8"_s << quint32(0x0078D9E8);
    }
    void aColourTextReads()
    {
        QFETCH(QString, text);
        QFETCH(quint32, colour);
        QCOMPARE(quint32(roleColour(text)), colour);
    }
};

PLIMOR_UI_TEST_MAIN(RolesTest)
#include "tst_roles.moc"
