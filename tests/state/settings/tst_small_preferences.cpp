// The small operations of the settings pages and the message view: the
// games registered by hand and sharing one as activity, link previews,
// opening a web link in the browser, and the text size.

#include "data/http/api_error.h"
#include "state/error_texts.h"
#include "state/settings/settings_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

JsonMap manualGame(const QString &id, const QString &name)
{
    return JsonMap{{u"id"_s, id}, {u"name"_s, name}};
}

JsonList manualGames(const QStringList &names)
{
    JsonList games;
    for (qsizetype index = 0; index < names.size(); ++index)
        games.append(manualGame(u"manual:"_s + QString::number(index + 1), names[index]));
    return games;
}

QStringList namesOf(const Json &games)
{
    QStringList names;
    for (const Json &game : games.toList())
        names.append(string(game.toMap()[u"name"]));
    return names;
}

QString repeated(const QString &unit, int times)
{
    QString text;
    for (int index = 0; index < times; ++index)
        text += unit;
    return text;
}

} // namespace

class SmallPreferencesTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    int notifications = 0;

    PlimorState &state() { return *fixture.state; }
    SettingsState &settings() { return fixture.state->settings(); }
    FakeService &service() { return *fixture.service; }

    JsonMap deviceSettings(const QString &userId)
    {
        const std::optional<QString> text = fixture.preferences->text(u"device-settings:"_s + userId);
        return text ? decodeJson(text->toUtf8()).toMap() : JsonMap();
    }

    // The previews the double gives: the address it was asked for, so that
    // a test sees what reached it.
    void servePreviews()
    {
        service().route("GET", u"/link-preview"_s, [](const FakeRequest &request) {
            return FakeReply::json(JsonMap{{u"title"_s, request.query.queryItemValue(u"url"_s, QUrl::FullyDecoded)}});
        });
    }
    int previewRequests() { return service().count("GET", u"/link-preview"_s); }
    std::optional<JsonMap> preview(const QString &url) { return await(settings().linkPreview(url)); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start(true, true));
        fixture.signIn(u"7"_s);
        notifications = 0;
        QObject::connect(fixture.state.get(), &PlimorState::changed, [this] { ++notifications; });
    }
    void cleanup() { fixture.stop(); }

    // ---- Games -------------------------------------------------------------

    // `stored`: the name kept, empty when the game is refused.
    void aManualGameIsCleanedOrRefused_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        const QString emoji = u"\U0001F3AE"_s;
        const QString accented = u"e\u0301"_s;
        QTest::newRow("trimmed") << QStringList() << u"  Celeste \u00A0"_s << u"Celeste"_s;
        QTest::newRow("control characters dropped") << QStringList() << u"\u0001Ce\tles\nte\u001F "_s << u"Celeste"_s;
        QTest::newRow("only control characters and spaces") << QStringList() << u"\t \u0002  \r\n"_s << QString();
        QTest::newRow("empty") << QStringList() << QString() << QString();
        QTest::newRow("200 emoji keep 128") << QStringList() << repeated(emoji, 200) << repeated(emoji, 128);
        QTest::newRow("accents count as one character")
            << QStringList() << repeated(accented, 130) << repeated(accented, 128);
        QTest::newRow("the same name in other letters") << QStringList{u"celeste"_s} << u"CELESTE"_s << QString();
        QTest::newRow("a longer name") << QStringList{u"Celeste"_s} << u"Celeste 64"_s << u"Celeste 64"_s;
        QStringList ninetyNine;
        for (int index = 0; index < 99; ++index)
            ninetyNine.append(u"Game "_s + QString::number(index));
        QTest::newRow("the hundredth") << ninetyNine << u"Another"_s << u"Another"_s;
        QTest::newRow("a hundred and first") << (QStringList(ninetyNine) << u"Last"_s) << u"Another"_s << QString();
    }
    void aManualGameIsCleanedOrRefused()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, stored);
        settings().setSettings(JsonMap{{u"manual_games"_s, manualGames(existing)}});

        await(settings().addManualGame(name));

        const JsonList games = settings().settings()[u"manual_games"].toList();
        if (stored.isEmpty()) {
            QCOMPARE(namesOf(games), existing);
            QVERIFY(fixture.preferences->writes.isEmpty());
            return;
        }
        QCOMPARE(namesOf(games), QStringList(existing) << stored);
        const JsonMap added = games.at(games.size() - 1).toMap();
        QCOMPARE(added[u"id"], Json(u"manual:"_s + QString::number(fixture.clock->nowMs() * 1000)));
        const InstalledGame registered = settings().registeredGames().last();
        QCOMPARE(registered.name, stored);
        QCOMPARE(registered.source, u"manual"_s);
        // Kept on this device only: the strict double fails any request.
        QCOMPARE(deviceSettings(u"7"_s)[u"manual_games"], Json(games));
    }

    void registeredGamesAreTheScanThenTheManualOnes()
    {
        settings().installedGames() = {{u"steam:1"_s, u"Portal"_s, u"steam"_s}};
        settings().setSettings(JsonMap{{u"manual_games"_s, JsonList{manualGame(u"manual:5"_s, u"Celeste"_s),
                                                                    JsonMap{{u"id"_s, 12}}, u"not a map"_s}}});
        const QList<InstalledGame> games = settings().registeredGames();
        QCOMPARE(games.size(), 4);
        QCOMPARE(games[0].id, u"steam:1"_s);
        QCOMPARE(games[0].source, u"steam"_s);
        QCOMPARE(games[1].id, u"manual:5"_s);
        QCOMPARE(games[1].name, u"Celeste"_s);
        QCOMPARE(games[1].source, u"manual"_s);
        QCOMPARE(games[2].id, u"12"_s);
        QCOMPARE(games[2].name, QString());
        QCOMPARE(games[3].id, QString());
        QCOMPARE(games[3].source, u"manual"_s);
    }

    void removingAManualGameKeepsTheOthers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("the first") << u"manual:1"_s << QStringList{u"Hades"_s, u"Tunic"_s};
        QTest::newRow("the last") << u"manual:3"_s << QStringList{u"Celeste"_s, u"Hades"_s};
        QTest::newRow("one not in the list") << u"manual:9"_s << QStringList{u"Celeste"_s, u"Hades"_s, u"Tunic"_s};
    }
    void removingAManualGameKeepsTheOthers()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, left);
        settings().setSettings(JsonMap{{u"manual_games"_s, manualGames({u"Celeste"_s, u"Hades"_s, u"Tunic"_s})}});
        const qint64 revision = settings().settingsRevision();

        await(settings().removeManualGame(id));

        QCOMPARE(namesOf(settings().settings()[u"manual_games"]), left);
        // Queued and kept even when nothing was removed.
        QVERIFY(settings().settingsRevision() > revision);
        QCOMPARE(namesOf(deviceSettings(u"7"_s)[u"manual_games"]), left);
    }

    // Two games added in the same moment are still two games.
    void gamesAddedTogetherAreRemovedApart()
    {
        await(settings().addManualGame(u"Celeste"_s));
        await(settings().addManualGame(u"Hades"_s));
        const JsonList games = settings().settings()[u"manual_games"].toList();
        QCOMPARE(games.size(), 2);
        const QString first = string(games[0].toMap()[u"id"]);
        QVERIFY(first != string(games[1].toMap()[u"id"]));
        QVERIFY(first.startsWith(u"manual:"));
        await(settings().removeManualGame(first));
        QCOMPARE(namesOf(settings().settings()[u"manual_games"]), QStringList{u"Hades"_s});
    }

    // `user`: what the signed-in user's record adds, or "signed out".
    void sharingAGame_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<Json>("activityEnabled");
        QTest::addColumn<QString>("gameId");
        QTest::addColumn<bool>("shared");
        QTest::newRow("a detected game") << u"adult"_s << Json(true) << u"steam:1"_s << true;
        QTest::newRow("a game added by hand") << u"adult"_s << Json(true) << u"manual:1"_s << true;
        QTest::newRow("a game not registered") << u"adult"_s << Json(true) << u"steam:2"_s << false;
        QTest::newRow("activity off") << u"adult"_s << Json(false) << u"steam:1"_s << false;
        QTest::newRow("activity never chosen") << u"adult"_s << Json() << u"steam:1"_s << false;
        QTest::newRow("a teen") << u"teen"_s << Json(true) << u"steam:1"_s << false;
        QTest::newRow("waiting for a guardian") << u"guardian"_s << Json(true) << u"steam:1"_s << false;
        QTest::newRow("signed out") << u"signed out"_s << Json(true) << u"steam:1"_s << false;
    }
    void sharingAGame()
    {
        QFETCH(QString, user);
        QFETCH(Json, activityEnabled);
        QFETCH(QString, gameId);
        QFETCH(bool, shared);
        const QString userId = service().seedAccount().userId;
        fixture.signIn(userId);
        fixture.gateway->connect(service().issueAccessToken(userId));
        QVERIFY(fixture.waitForReady());
        // Set after READY, which hands the state the service's own record.
        if (user == u"teen")
            fixture.signIn(userId, JsonMap{{u"age_group"_s, u"teen"_s}});
        else if (user == u"guardian")
            fixture.signIn(userId, JsonMap{{u"guardian_link"_s, u"required"_s}});
        else
            fixture.signIn(userId);
        JsonMap record{{u"status"_s, u"idle"_s},
                       {u"manual_games"_s, JsonList{manualGame(u"manual:1"_s, u"Celeste"_s)}}};
        if (!activityEnabled.isMissing())
            record.insert(u"activity_enabled"_s, activityEnabled);
        settings().setSettings(record);
        settings().installedGames() = {{u"steam:1"_s, u"Portal"_s, u"steam"_s}};
        const JsonMap before{{u"status"_s, u"idle"_s}, {u"device"_s, u"desktop"_s}};
        state().session().presences().insert(userId, before);
        if (user == u"signed out")
            state().session().setUser(std::nullopt);
        FakeGateway &gateway = service().gateway();
        const auto frames = [&](const QString &op) { return gateway.framesWithOp(0, op); };
        const qsizetype focusBefore = frames(u"focus"_s).size();
        notifications = 0;

        const QString name = gameId == u"manual:1" ? u"Celeste"_s : u"Portal"_s;
        settings().shareGameActivity(InstalledGame{gameId, name, QString()});
        // Read at once: the realtime connection may publish other news while
        // the test waits below.
        const int notifiedByShare = notifications;
        // A frame sent after the share: when it arrives, so has the share's.
        fixture.gateway->send(u"focus"_s, JsonMap{{u"active"_s, true}});
        QVERIFY(spinUntil([&] { return frames(u"focus"_s).size() > focusBefore; }));

        const QList<JsonMap> presences = frames(u"presence"_s);
        const JsonMap own = state().session().presences()[userId].toMap();
        QCOMPARE(before, (JsonMap{{u"status"_s, u"idle"_s}, {u"device"_s, u"desktop"_s}}));
        if (!shared) {
            QVERIFY(presences.isEmpty());
            QCOMPARE(own, before);
            QCOMPARE(notifiedByShare, 0);
            return;
        }
        const JsonMap activity{{u"type"_s, u"playing"_s},
                               {u"name"_s, name},
                               {u"started_at"_s, fixture.clock->now().toUTC().toString(Qt::ISODateWithMs)}};
        QCOMPARE(presences.size(), 1);
        QCOMPARE(presences.first()[u"d"], Json(JsonMap{{u"status"_s, u"idle"_s}, {u"activity"_s, activity}}));
        QCOMPARE(own, (JsonMap{{u"status"_s, u"idle"_s}, {u"device"_s, u"desktop"_s}, {u"activity"_s, activity}}));
        QVERIFY(notifiedByShare > 0);
    }

    // ---- Link previews -----------------------------------------------------

    void aPreviewIsAskedOncePerUserAndAddress()
    {
        servePreviews();
        // Kept whole on its way: its own query, an encoded plus, a fragment.
        const QString url = u"https://example.com/a b?q=1&r=%2B+s#top"_s;
        const std::optional<JsonMap> first = preview(url);
        QVERIFY(first);
        QCOMPARE((*first)[u"title"], Json(url));
        QCOMPARE(*preview(url), *first);
        QCOMPARE(previewRequests(), 1);

        fixture.signIn(u"8"_s);
        QCOMPARE(*preview(url), *first);
        QCOMPARE(previewRequests(), 2);
        QVERIFY(preview(u"https://example.com/other"_s));
        QCOMPARE(previewRequests(), 3);
    }

    void noPreviewIsAskedFor_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<JsonMap>("record");
        QTest::newRow("signed out") << false << JsonMap();
        QTest::newRow("streamer mode") << true << JsonMap{{u"streamer_mode"_s, true}};
        QTest::newRow("previews off") << true << JsonMap{{u"linkPreviews"_s, false}};
    }
    void noPreviewIsAskedFor()
    {
        QFETCH(bool, signedIn);
        QFETCH(JsonMap, record);
        servePreviews();
        settings().setSettings(record);
        if (!signedIn)
            state().session().setUser(std::nullopt);
        QVERIFY(!preview(u"https://example.com"_s));
        QCOMPARE(previewRequests(), 0);
    }

    void aLookupWithoutAPreviewIsNotRepeated_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::newRow("refused") << FakeReply::error(500, u"server_error"_s, u"Down"_s);
        QTest::newRow("not found") << FakeReply::error(404, u"not_found"_s, u"None"_s);
        QTest::newRow("a list") << FakeReply::json(JsonList{u"x"_s});
        QTest::newRow("a text") << FakeReply::json(u"x"_s);
    }
    void aLookupWithoutAPreviewIsNotRepeated()
    {
        QFETCH(FakeReply, reply);
        service().seed("GET", u"/link-preview"_s, reply);
        QVERIFY(!preview(u"https://example.com"_s));
        QVERIFY(!preview(u"https://example.com"_s));
        QCOMPARE(service().count("GET", u"/link-preview"_s), 1);
    }

    // A reply that lands after another user signed in is not shown to them.
    void aPreviewForThePreviousUserIsDropped()
    {
        service().seed("GET", u"/link-preview"_s, FakeReply::json(JsonMap{{u"title"_s, u"Secret"_s}}).held());
        const Completion<std::optional<JsonMap>> lookup = share(settings().linkPreview(u"https://example.com"_s));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        fixture.signIn(u"8"_s);
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return lookup.isDone(); }));
        QVERIFY(!result(lookup));
    }

    void aThousandPreviewsMakeRoomByTheOldest()
    {
        servePreviews();
        const auto address = [](int index) { return u"https://example.com/"_s + QString::number(index); };
        QList<Completion<std::optional<JsonMap>>> lookups;
        for (int index = 0; index < 1000; ++index)
            lookups.append(share(settings().linkPreview(address(index))));
        QVERIFY(spinUntil([&] { return std::ranges::all_of(lookups, [](const auto &done) { return done.isDone(); }); },
                          30000));
        QCOMPARE(previewRequests(), 1000);
        // Still cached at a thousand.
        preview(address(0));
        QCOMPARE(previewRequests(), 1000);
        // The next address pushes out the oldest, and only that one.
        preview(address(1000));
        preview(address(1));
        QCOMPARE(previewRequests(), 1001);
        preview(address(0));
        QCOMPARE(previewRequests(), 1002);
    }

    // ---- External links ----------------------------------------------------

    // `opened`: the link as the browser gets it, encoded; empty when the
    // link is refused, which says so with its text.
    void linksOpenAsEncodedOrAreRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << u"https://example.com/a?b=1#c"_s << u"https://example.com/a?b=1#c"_s;
        QTest::newRow("https in capitals") << u"HTTPS://example.com/"_s << u"https://example.com/"_s;
        QTest::newRow("an encoded space") << u"https://example.com/my%20event"_s << u"https://example.com/my%20event"_s;
        QTest::newRow("webcal in a query")
            << u"https://calendar.google.com/calendar/r?cid=webcal%3A%2F%2Fexample.com%2Ff.ics"_s
            << u"https://calendar.google.com/calendar/r?cid=webcal%3A%2F%2Fexample.com%2Ff.ics"_s;
        QTest::newRow("a decoded space") << u"https://example.com/my event"_s << QString();
        QTest::newRow("a user name") << u"https://trusted.example@evil.example/"_s << QString();
        QTest::newRow("a user and password") << u"https://user:secret@example.com/"_s << QString();
        QTest::newRow("plain http") << u"http://example.com/"_s << QString();
        QTest::newRow("no host") << u"https:///etc/passwd"_s << QString();
        QTest::newRow("webcal itself") << u"webcal://example.com/f.ics"_s << QString();
        QTest::newRow("a file") << u"file:///etc/passwd"_s << QString();
        QTest::newRow("a script") << u"javascript:alert(1)"_s << QString();
        QTest::newRow("mail") << u"mailto:someone@example.com"_s << QString();
        QTest::newRow("no scheme") << u"//example.com/"_s << QString();
        QTest::newRow("does not parse") << u"https://exa mple.com/"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void linksOpenAsEncodedOrAreRefused()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        QStringList asked;
        state().services().openUrl = answeringOpener([&asked](QUrl address) {
            asked.append(address.toString(QUrl::FullyEncoded));
            return true;
        });
        // As the service writes a link, and as a link already read.
        for (const bool asText : {true, false}) {
            asked.clear();
            std::optional<ApiError> refusal;
            try {
                await(asText ? settings().openExternal(url) : settings().openExternal(QUrl(url, QUrl::StrictMode)));
            } catch (const ApiError &error) {
                refusal = error;
            }
            QCOMPARE(asked, opened.isEmpty() ? QStringList() : QStringList{opened});
            QCOMPARE(refusal.has_value(), opened.isEmpty());
            if (refusal) {
                QCOMPARE(refusal->code, u"link_unavailable"_s);
                QCOMPARE(refusal->message, state().t(u"linkUnavailable"));
                QCOMPARE(state().errors().errorMessage(*refusal), state().t(u"linkUnavailable"));
            }
        }
    }

    // The opener ran and nothing took the link: no browser answered.
    void aBrowserThatCannotOpenFails()
    {
        state().services().openUrl = answeringOpener([](QUrl) { return false; });
        try {
            await(settings().openExternal(u"https://example.com/"_s));
            QFAIL("no failure");
        } catch (const ApiError &error) {
            QCOMPARE(error.code, u"browser_unavailable"_s);
            QCOMPARE(error.message, state().t(u"browserUnavailable"));
            QCOMPARE(state().errors().errorMessage(error), state().t(u"browserUnavailable"));
            QCOMPARE(error.status, qint64(0));
            QVERIFY(error.body.isEmpty());
        }
        QVERIFY(state().t(u"browserUnavailable") != state().t(u"error"));
    }

    // ---- Text size ---------------------------------------------------------

    void theTextSizeTakesOnlyItsFourKeys_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("small") << u"small"_s << true;
        QTest::newRow("large") << u"large"_s << true;
        QTest::newRow("system") << u"system"_s << true;
        QTest::newRow("normal") << u"normal"_s << true;
        QTest::newRow("another size") << u"huge"_s << false;
        QTest::newRow("in capitals") << u"Large"_s << false;
        QTest::newRow("with a space") << u" small"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void theTextSizeTakesOnlyItsFourKeys()
    {
        QFETCH(QString, size);
        QFETCH(bool, taken);
        await(settings().setTextSize(size));
        QCOMPARE(settings().textSize(), taken ? size : u"normal"_s);
        QCOMPARE(fixture.preferences->text(u"appearance.text-size"_s).value_or(u"none"_s), taken ? size : u"none"_s);
        QCOMPARE(notifications > 0, taken);
        // Read back at the next start.
        await(settings().loadLocal());
        QCOMPARE(settings().textSize(), taken ? size : u"normal"_s);
    }

    void aTextSizeThatCannotBeStoredIsNotShown()
    {
        fixture.preferences->failingKeys = {u"appearance."_s};
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(settings().setTextSize(u"large"_s)));
        QCOMPARE(settings().textSize(), u"normal"_s);
        QCOMPARE(notifications, 0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(SmallPreferencesTest)
#include "tst_small_preferences.moc"
