// The thread, poll, onboarding and soundboard requests against the service
// double: the shapes they accept, and ids that stay one path segment.

#include "data/repositories/community_live_api.h"
#include "data/repositories/soundboard_requests.h"
#include "support/test_main/test_main.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/service_fixture.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Every test runs against a newly seeded account that is signed in. Some let the service double
// answer from its own records, others seed a fixed reply to test how one shape is read.
class RequestFamiliesTest : public QObject {
    Q_OBJECT

    ServiceFixture fixture;
    FakeSeededAccount account;

    FakeService &service() { return fixture.service(); }
    HttpApi &api() { return fixture.api(); }
    // The seeded account must have at least one guild, and that guild at least one channel,
    // because first() may not be called on an empty list.
    QString guild() const { return account.guildIds.first(); }
    QString general() const { return account.channelIds.value(guild()).first(); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        // The account comes first, as signing in needs the user id that seeding creates.
        account = service().seedAccount();
        fixture.useSession(service().signIn(account.userId));
    }
    void cleanup() { fixture.stop(); }

    void channelThreadsReadsEitherShape_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("count"); // -1: none
        QTest::newRow("list") << u"[{\"id\":\"1\"},{\"id\":\"2\"}]"_s << 2;
        // An empty list is a valid answer and must stay distinct from the unreadable replies
        // below, which give no list at all.
        QTest::newRow("empty list") << u"[]"_s << 0;
        QTest::newRow("object with threads") << u"{\"threads\":[{\"id\":\"1\"}]}"_s << 1;
        QTest::newRow("object without threads") << u"{\"items\":[]}"_s << -1;
        // The member's name is not enough; an object in place of the list counts as unreadable.
        QTest::newRow("threads not a list") << u"{\"threads\":{}}"_s << -1;
    }

    void channelThreadsReadsEitherShape()
    {
        QFETCH(QString, reply);
        QFETCH(int, count);
        // The row's text is decoded first, so the double sends it as real JSON and not as a quoted
        // string.
        service().seed("GET", u"/channels/%1/threads"_s.arg(general()), FakeReply::json(decodeJson(reply.toUtf8())));
        const std::optional<QList<Message>> threads = await(CommunityLiveApi::channelThreads(api(), general()));
        // Maps a missing list to -1, so one integer column covers both outcomes: two threads give
        // 2, an empty list 0, and an unreadable reply -1.
        QCOMPARE(threads ? int(threads->size()) : -1, count);
    }

    void threadMessagesAsksForOnePageBeforeTheAnchor()
    {
        const JsonMap root = service().records().addMessage(general(), account.userId, u"root"_s);
        const QString rootId = string(root[u"id"]);
        // The last argument puts the message in the thread that starts at the root.
        service().records().addMessage(general(), account.userId, u"first"_s, std::nullopt, rootId);
        const JsonMap second =
            service().records().addMessage(general(), account.userId, u"second"_s, std::nullopt, rootId);
        const QList<Message> page =
            await(CommunityLiveApi::threadMessages(api(), general(), rootId, string(second[u"id"])));
        // The anchor is the second reply. Neither it nor the root belongs to the page, so only the
        // first reply is left.
        QCOMPARE(page.size(), 1);
        QCOMPARE(page.first().content(), u"first"_s);
        const FakeRequest sent = service().requests().last();
        // Thread, page size and anchor must all reach the service; the result alone would not show
        // that a limit was sent.
        QCOMPARE(sent.query.queryItemValue(u"thread"_s), rootId);
        QCOMPARE(sent.query.queryItemValue(u"limit"_s), u"50"_s);
        QCOMPARE(sent.query.queryItemValue(u"before"_s), string(second[u"id"]));
    }

    void onboardingNeedsEnabledAndQuestions_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("read");
        // An empty list of questions is enough, as only the member's presence and type count.
        QTest::newRow("questionnaire") << u"{\"enabled\":true,\"questions\":[]}"_s << true;
        QTest::newRow("enabled missing") << u"{\"questions\":[]}"_s << false;
        // The text "true" is not converted to a boolean, so the whole reply is rejected.
        QTest::newRow("enabled as text") << u"{\"enabled\":\"true\",\"questions\":[]}"_s << false;
        QTest::newRow("questions missing") << u"{\"enabled\":false}"_s << false;
        QTest::newRow("list") << u"[]"_s << false;
    }

    void onboardingNeedsEnabledAndQuestions()
    {
        QFETCH(QString, reply);
        QFETCH(bool, read);
        service().seed("GET", u"/guilds/%1/onboarding"_s.arg(guild()), FakeReply::json(decodeJson(reply.toUtf8())));
        QCOMPARE(await(CommunityLiveApi::guildOnboarding(api(), guild())).has_value(), read);
    }

    void votingAndEndingAPoll()
    {
        const QString channelId = general();
        // Votes name options by their position from zero, so Soup is 0 and Salad is 1.
        const JsonMap created{{u"question"_s, u"Lunch?"_s}, {u"options"_s, JsonList{u"Soup"_s, u"Salad"_s}}};
        const Message message = await(CommunityLiveApi::createMessagePoll(api(), channelId, created));
        QVERIFY(message.poll());
        // Voting for 1 must show up both in the user's own choices and as one vote on the second
        // option.
        const JsonMap voted =
            await(CommunityLiveApi::updateMessagePoll(api(), channelId, message.id(), QList<qint64>{1}));
        QCOMPARE(MessagePoll(voted).voted, (QList<std::int64_t>{1}));
        QCOMPARE(MessagePoll(voted).options.at(1).votes, 1);

        // No list of choices means ending the poll. The same method then posts to the poll's end
        // path, without a body, where a vote sends a PUT.
        const JsonMap ended = await(CommunityLiveApi::updateMessagePoll(api(), channelId, message.id(), std::nullopt));
        QVERIFY(MessagePoll(ended).closed);
        const FakeRequest end = service().requests().last();
        QCOMPARE(end.method, QByteArray("POST"));
        QVERIFY(end.path.endsWith(u"/polls/"_s + message.id() + u"/end"_s));
        QVERIFY(end.body.isEmpty());
    }

    void aPollReplyWithoutPollIsTakenWhole()
    {
        // The reply has no member that wraps the poll, so the object itself must be returned as
        // the poll.
        service().seed("PUT", u"/channels/%1/polls/7/votes"_s.arg(general()),
                       FakeReply::json(JsonMap{{u"closed"_s, true}}));
        const JsonMap poll = await(CommunityLiveApi::updateMessagePoll(api(), general(), u"7"_s, QList<qint64>{0}));
        QVERIFY(poll[u"closed"_s].isTrue());
    }

    void idsStayOneSegment()
    {
        // An id that would climb the path or add a query reaches the service
        // as one segment and changes no other record.
        service().setStrict(false);
        // The failure is expected, since no such guild exists. The request is recorded all the
        // same, and the checks below read it.
        try {
            await(CommunityLiveApi::answerGuildOnboarding(api(), u"../users/@me?x=1"_s, JsonMap()));
            QFAIL("an unknown guild was accepted");
        } catch (const ApiError &) {}
        const FakeRequest sent = service().requests().last();
        // Counted from the end, so the prefix of the API path does not matter. Had the slashes in
        // the id not been escaped, it would split into "..", "users" and "@me?x=1", and the last
        // three segments would differ.
        QCOMPARE(sent.pathSegments().mid(sent.pathSegments().size() - 3),
                 (QList<QString>{u"../users/@me?x=1"_s, u"onboarding"_s, u"answers"_s}));
        // The question mark must stay inside the segment as well; otherwise x=1 would arrive as a
        // query.
        QVERIFY(sent.query.isEmpty());
    }

    void pendingSoundsAcceptBothShapes_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("count");
        QTest::newRow("bare list") << u"[{\"id\":\"1\"},{\"id\":\"2\"}]"_s << 2;
        QTest::newRow("sounds member") << u"{\"sounds\":[{\"id\":\"1\"}]}"_s << 1;
        // A reply of neither shape gives an empty list here, whereas channelThreads reports the
        // absence of a list.
        QTest::newRow("neither") << u"{\"items\":[{\"id\":\"1\"}]}"_s << 0;
    }

    void pendingSoundsAcceptBothShapes()
    {
        QFETCH(QString, reply);
        QFETCH(int, count);
        service().seed("GET", u"/guilds/%1/sounds/pending"_s.arg(guild()), FakeReply::json(decodeJson(reply.toUtf8())));
        QCOMPARE(await(SoundboardRequests::pendingSounds(api(), guild())).size(), count);
    }

    void aSubmittedSoundWaitsForApproval()
    {
        // The reply to a submission already carries the id that the approval and the play request
        // below need.
        const JsonMap sound = await(
            SoundboardRequests::submitSound(api(), guild(), u"Horn"_s, u"📯"_s, u"horn.ogg"_s, QByteArray("OggS....")));
        QCOMPARE(string(sound[u"name"]), u"Horn"_s);
        QCOMPARE(await(SoundboardRequests::pendingSounds(api(), guild())).size(), 1);
        // Passing true approves the sound, which moves it from the pending list to the soundboard.
        await(SoundboardRequests::moderateSound(api(), guild(), string(sound[u"id"]), true));
        QCOMPARE(await(SoundboardRequests::pendingSounds(api(), guild())).size(), 0);
        const JsonMap board = await(SoundboardRequests::soundboard(api(), general()));
        // The board holds the approved sound twice: in a flat list and again under its guild.
        QCOMPARE(objects(board[u"sounds"]).size(), 1);
        QCOMPARE(objects(objects(board[u"guilds"]).at(0).toMap()[u"sounds"]).size(), 1);
        await(SoundboardRequests::playSound(api(), general(), string(sound[u"id"])));
        // The sound's id travels in the body, so the request is decoded to check it.
        QCOMPARE(string(service().requests().last().json().toMap()[u"sound_id"]), string(sound[u"id"]));
    }
};

PLIMOR_TEST_GUILESS_MAIN(RequestFamiliesTest)
#include "tst_request_families.moc"
