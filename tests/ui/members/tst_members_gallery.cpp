// Pictures of the member directory (hoisted coloured roles with online and
// offline people, a search, and each footer: loading, failed, nobody, more)
// and of member rows (a bot, the owner, a role colour, an activity line, an
// official bot, staff): both themes, three languages, two text sizes.
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/fake_service/fake_faults.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/members/guild_member_directory.h"
#include "ui/members/guild_member_row.h"

#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The text pointers refer to string literals, so nothing here owns memory. A null activity makes
// seedServer() leave the activity key out of the presence altogether, rather than writing an empty
// one.
struct Person {
    const char16_t *name;
    const char16_t *status;
    QStringList roles;
    const char16_t *activity = nullptr;
};

} // namespace

class MembersGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled in by start(). seedServer() reads its userId for the guild's owner and for loading
    // the guild list, so start() has to run first.
    FakeSeededAccount _account;
    // Set by seedServer() from the guild it adds. It doubles as the id of the @everyone role
    // there.
    QString _guildId;

    // A workshop with three hoisted roles in colours chosen to be hard on
    // one theme or the other, and people across them and every presence.
    void seedServer(int extraMembers = 0)
    {
        FakeRecords &records = _fixture.service->records();
        JsonMap guild = records.addGuild(u"Workshop"_s, _account.userId);
        _guildId = string(guild[u"id"]);
        // The three hoisted roles give their colours in three forms: text with a hash, a plain
        // number, and text without a hash. @everyone sits at position 0 with neither a hoist flag
        // nor a colour.
        guild.insert(u"roles"_s, JsonList{JsonMap{{u"id"_s, _guildId}, {u"name"_s, u"@everyone"_s}, {u"position"_s, 0}},
                                          JsonMap{{u"id"_s, u"r-lead"_s},
                                                  {u"name"_s, u"Lead carpenters"_s},
                                                  {u"hoist"_s, true},
                                                  {u"position"_s, 3},
                                                  {u"color"_s, u"#FFD400"_s}},
                                          JsonMap{{u"id"_s, u"r-help"_s},
                                                  {u"name"_s, u"Helpers"_s},
                                                  {u"hoist"_s, true},
                                                  {u"position"_s, 2},
                                                  {u"color"_s, qint64(0x1E2A78)}},
                                          JsonMap{{u"id"_s, u"r-new"_s},
                                                  {u"name"_s, u"Newcomers"_s},
                                                  {u"hoist"_s, true},
                                                  {u"position"_s, 1},
                                                  {u"color"_s, u"00FF7F"_s}}});
        // Bruno holds two hoisted roles, at positions 3 and 2. Elena is online and Gabi offline
        // with no role at all, and Felipe is offline despite holding a hoisted one. Elena's name
        // is the longest, which tries the width of a row.
        const QList<Person> people{
            {u"Aiko Tanaka", u"online", {u"r-lead"_s}, u"Turning a bowl"},
            {u"Bruno", u"idle", {u"r-lead"_s, u"r-help"_s}},
            {u"Carla", u"dnd", {u"r-help"_s}, u"Do not disturb: gluing"},
            {u"Daichi", u"online", {u"r-new"_s}},
            {u"Elena Marques da Silva Rodrigues", u"online", {}},
            {u"Felipe", u"offline", {u"r-lead"_s}},
            {u"Gabi", u"offline", {}},
        };
        int index = 0;
        for (const Person &person : people) {
            // The ids run from 500 to 506, clear of the visitors below, who start at 700, and of
            // the hand-made users in rows(), who start at 800.
            const QString id = QString::number(500 + index++);
            // The username is the first word in lower case, so "Aiko Tanaka" becomes "aiko". The
            // full name goes in as the display name on the next line.
            records.addUser(id, QString::fromUtf16(person.name).toLower().section(u' ', 0, 0));
            records.users[id].insert(u"display_name"_s, QString::fromUtf16(person.name));
            records.addMember(_guildId, id);
            JsonList roles;
            for (const QString &role : person.roles)
                roles.append(role);
            // last() is the member that addMember() has just added, so the roles must be set
            // before the loop adds the next person.
            records.members[_guildId].last().insert(u"roles"_s, roles);
            JsonMap presence{{u"user_id"_s, id}, {u"status"_s, QString::fromUtf16(person.status)}};
            if (person.activity)
                presence.insert(u"activity"_s, JsonMap{{u"name"_s, QString::fromUtf16(person.activity)}});
            // Presences go straight into the session state under the user's id; they do not pass
            // through the fake service's records as the users and members do.
            _fixture.state->session().presences().insert(id, presence);
        }
        // Visitors get no roles, no display name and no presence. With 100 of them the ids run
        // from 700 to 799.
        for (int extra = 0; extra < extraMembers; ++extra) {
            const QString id = QString::number(700 + extra);
            records.addUser(id, u"visitor%1"_s.arg(extra));
            records.addMember(_guildId, id);
        }
        // The records must be complete before this load, and the load must come before setGuild(),
        // which looks the guild up in the loaded state by its id.
        _fixture.loadGuildsOf(_account.userId);
        _fixture.state->navigation().setGuild(_fixture.state->guilds().guild(_guildId));
    }

    // Starts the service, adds an account to it and signs in as that account. The order matters:
    // the account is seeded into a running service, and signing in needs its id.
    void start()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
    }

private Q_SLOTS:
    // Qt Test calls this after each data row, also after one that failed, so the next row's
    // start() begins from a stopped fixture.
    void cleanup() { _fixture.stop(); }

    void directory_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Six scenes, two themes, three languages and two text sizes make 72 rows, with names such
        // as "groups-dark-en-normal".
        for (const char *scene : {"groups", "search", "loading", "failed", "nobody", "more"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene) << dark << QString::fromLatin1(language) << large;
    }
    void directory()
    {
        QFETCH(QString, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        seedServer(scene == u"more" ? 100 : 0);
        FakeService &service = *_fixture.service;
        // The fault or the empty route has to be in place before the directory is built below, so
        // that its first request for members already meets it.
        if (scene == u"loading")
            service.armFault("GET", u"/guilds/{id}/members"_s, FakeFault::Stall);
        else if (scene == u"failed")
            service.armFault("GET", u"/guilds/{id}/members"_s, FakeFault::Status503);
        else if (scene == u"nobody")
            service.route("GET", u"/guilds/{id}/members"_s,
                          [](const FakeRequest &) { return FakeReply::json(JsonList()); });
        // Declared before the window, so that when a failed check leaves the function early the
        // window is still destroyed first, while the context its widgets were built on exists.
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(300, 640), context->surfaces().low));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *directory = new GuildMemberDirectory(*context);
        column->addWidget(directory);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        _fixture.clock->advance(Milliseconds(0));
        // A stalled reply keeps the directory loading, so waiting for loading() to end would time
        // out here. A request held by the service shows that the scene has been reached.
        if (scene == u"loading") {
            QTRY_VERIFY(service.heldCount() > 0);
        } else {
            QTRY_VERIFY(!directory->loading());
        }
        if (scene == u"search") {
            directory->searchField()->setText(u"a"_s);
            // The search waits for searchDelay on the fixture's clock, which moves when told to,
            // so real waiting would not start it.
            _fixture.clock->advance(GuildMemberDirectory::searchDelay);
            QTRY_VERIFY(!directory->loading());
        }
        // Over a hundred rows do not fit in 640 pixels, so the end of the list has to be scrolled
        // into view for the picture.
        if (scene == u"more")
            directory->list()->scrollToBottom();
        // This wait is in real time, unlike the fixture's clock, and lets the event loop finish
        // layout and painting before the picture is taken.
        QTest::qWait(150);
        QVERIFY(saveGalleryShot(window.get(),
                                u"member-directory-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        // Nothing is left on its way when the service goes.
        service.releaseHeld();
        QTRY_VERIFY(!directory->loading());
        // The directory was built on the context, so the window holding it goes first.
        window.reset();
        context.reset();
    }

    void rows_data() { addGalleryRows(); }
    void rows()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        seedServer();
        PlimorState &state = *_fixture.state;
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        // Builds a member record. The default nick is a missing value, and the key is then left
        // out instead of being written as empty.
        const auto member = [](JsonMap user, JsonList roles = {}, Json nick = Json()) {
            JsonMap record{{u"user"_s, user}, {u"roles"_s, roles}};
            if (!nick.isMissing())
                record.insert(u"nick"_s, nick);
            return record;
        };
        // Only users 800, 801 and 802 are given a presence here. The second line comes from an
        // activity for 801 and from status_text for 802; the owner, 803 and 804 have neither.
        state.session().presences().insert(u"800"_s, JsonMap{{u"status"_s, u"online"_s}});
        state.session().presences().insert(
            u"801"_s, JsonMap{{u"status"_s, u"idle"_s}, {u"activity"_s, JsonMap{{u"name"_s, u"Sanding a chair"_s}}}});
        state.session().presences().insert(u"802"_s,
                                           JsonMap{{u"status"_s, u"dnd"_s}, {u"status_text"_s, u"Back at six"_s}});
        // The role ids are those seedServer() defined, and the owner's row uses the account that
        // owns the guild, so both depend on the guild selected there. The two bots differ in their
        // official_bot flag, and only 801 has a nick.
        const QList<JsonMap> members{
            member(JsonMap{{u"id"_s, u"800"_s},
                           {u"username"_s, u"clampbot"_s},
                           {u"bot"_s, true},
                           {u"flags"_s, JsonMap{{u"official_bot"_s, false}}}}),
            member(JsonMap{{u"id"_s, _account.userId}, {u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}},
                   {u"r-lead"_s}),
            member(JsonMap{{u"id"_s, u"801"_s}, {u"username"_s, u"daichi"_s}}, {u"r-new"_s}, u"Daichi the Green"_s),
            member(JsonMap{{u"id"_s, u"802"_s}, {u"username"_s, u"carla"_s}, {u"display_name"_s, u"Carla"_s}},
                   {u"r-help"_s}),
            member(JsonMap{{u"id"_s, u"803"_s},
                           {u"username"_s, u"plimor"_s},
                           {u"bot"_s, true},
                           {u"flags"_s, JsonMap{{u"official_bot"_s, true}}}}),
            member(JsonMap{{u"id"_s, u"804"_s},
                           {u"username"_s, u"staffer"_s},
                           {u"age_group"_s, u"adult"_s},
                           {u"flags"_s, JsonMap{{u"staff"_s, true}, {u"verified_adult"_s, true}}}}),
        };
        std::unique_ptr<QWidget> window(galleryWindow(QSize(280, 320), context->surfaces().low));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 8, 0, 8);
        column->setSpacing(0);
        for (const JsonMap &record : members)
            column->addWidget(new GuildMemberRow(*context, record));
        // Takes up the spare height, so the rows keep their own height instead of being spread
        // over the window.
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(100);
        QVERIFY(saveGalleryShot(window.get(), u"member-rows-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(MembersGalleryTest)
#include "tst_members_gallery.moc"
