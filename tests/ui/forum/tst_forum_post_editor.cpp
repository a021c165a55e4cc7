// The post editor against the service double: what it checks before
// sending, what a new post and an edit send, the nonce kept across a retry,
// and the failure shown inside the form.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/forum_post_editor.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QSignalSpy>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Gives the text of the field's error label, or an empty string when the label is missing or
// hidden. isVisibleTo asks whether the label would show if the field did, so the answer holds
// although the tests do not call show() on the editor.
QString fieldError(PField *field)
{
    auto *error = field->findChild<QLabel *>(u"plimor-field-error"_s);
    return error && error->isVisibleTo(field) ? error->text() : QString();
}

} // namespace

// A test calls openForum first, then builds the editor on its stack and awaits save(). The outcome
// is read from the fields, the saved signal and the requests the service recorded. The editor is
// already gone when cleanup takes the context down.
class ForumPostEditorTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    // Set by openForum, so postsPath() gives a usable path only after that has run.
    QString _channelId;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString postsPath() const { return u"/channels/"_s + _channelId + u"/forum-posts"_s; }

    // Signs a seeded account in and opens a new forum channel in its first guild. The channel is
    // recorded before the guilds are loaded, and navigation comes last because it takes the guild
    // from what was loaded. The user map goes to signIn, which is how a test sets the plan flag.
    void openForum(JsonMap user = JsonMap())
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId, user);
        const QString guildId = _account.guildIds.first();
        _channelId = string(records().addChannel(guildId, u"ideas"_s, u"forum"_s)[u"id"]);
        _fixture.loadGuildsOf(_account.userId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, records().channel(_channelId))));
    }

    // Records a message in the open channel, adds the forum map to it and hands back a copy, ready
    // to be wrapped in a Message.
    JsonMap postBy(const QString &authorId, JsonMap forum)
    {
        JsonMap post = records().addMessage(_channelId, authorId, u"The opening text"_s);
        post.insert(u"forum"_s, forum);
        return post.copy();
    }

    static void fill(ForumPostEditor &editor, const QString &title, const QString &content, const QString &tags)
    {
        editor.titleField()->setText(title);
        // An editor opened on an existing post has no content field, so the pointer can be null.
        if (editor.contentField())
            editor.contentField()->setText(content);
        editor.tagsField()->setText(tags);
    }

private Q_SLOTS:
    // Runs after each data row too. The context was made from the state's pointer, so it goes
    // before the fixture stops; the state is null if the fixture did not start.
    void cleanup()
    {
        _context.reset();
        if (_fixture.state)
            _fixture.stop();
    }

    void theFieldsAreCheckedBeforeSending_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("tags");
        // The tags sent, or none when nothing may be sent.
        QTest::addColumn<std::optional<QStringList>>("sent");
        // Three translation keys in the order title, content, tags; an empty one means that field
        // shows no error.
        QTest::addColumn<QStringList>("errors");
        const QString a23(23, u'x');
        // The tags split at commas into a, b, a, an empty piece and c. The empty piece and the
        // second a are dropped and the order of first appearance stays, which leaves a, b, c.
        QTest::newRow("repeats and an empty piece")
            << u" Glue? "_s << u" Which one "_s << u"a, b, a, , c"_s
            << std::optional(QStringList{u"a"_s, u"b"_s, u"c"_s}) << QStringList{QString(), QString(), QString()};
        // Only exact repeats are dropped: after "oak " loses its space, the three spellings still
        // differ and are sent as three tags.
        QTest::newRow("case counts") << u"Glue"_s << u"Which"_s << u"Oak,oak ,OAK"_s
                                     << std::optional(QStringList{u"Oak"_s, u"oak"_s, u"OAK"_s})
                                     << QStringList{QString(), QString(), QString()};
        // Nothing but blank pieces gives an empty list, which is still sent. That differs from an
        // empty optional, which means no request.
        QTest::newRow("no tags") << u"Glue"_s << u"Which"_s << u" , ,"_s << std::optional(QStringList{})
                                 << QStringList{QString(), QString(), QString()};
        // 23 times x plus one digit makes 24 characters. The digits keep the tags distinct, so
        // dropping repeats cannot hide a wrong count; both five tags and 24 characters are still
        // accepted.
        QTest::newRow("five tags of 24 characters")
            << u"Glue"_s << u"Which"_s
            << QStringList{a23 + u'1', a23 + u'2', a23 + u'3', a23 + u'4', a23 + u'5'}.join(u',')
            << std::optional(QStringList{a23 + u'1', a23 + u'2', a23 + u'3', a23 + u'4', a23 + u'5'})
            << QStringList{QString(), QString(), QString()};
        // One tag more than the five accepted above. The surplus is not cut off: the whole post is
        // held back.
        QTest::newRow("six tags") << u"Glue"_s << u"Which"_s << u"a,b,c,d,e,f"_s << std::optional<QStringList>()
                                  << QStringList{QString(), QString(), u"forumTagsHint"_s};
        // One character over the 24 accepted above; length and count share the same hint.
        QTest::newRow("a tag of 25") << u"Glue"_s << u"Which"_s << QString(25, u'y') << std::optional<QStringList>()
                                     << QStringList{QString(), QString(), u"forumTagsHint"_s};
        // Text of spaces or line breaks counts as missing, and both errors appear after one save,
        // not one at a time.
        QTest::newRow("blank title and text") << u"  "_s << u"\n "_s << u"a"_s << std::optional<QStringList>()
                                              << QStringList{u"forumRequired"_s, u"forumRequired"_s, QString()};
    }
    void theFieldsAreCheckedBeforeSending()
    {
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QString, tags);
        QFETCH(std::optional<QStringList>, sent);
        QFETCH(QStringList, errors);
        openForum();
        ForumPostEditor editor(*_context, _channelId);
        QSignalSpy saved(&editor, &ForumPostEditor::saved);
        fill(editor, title, content, tags);
        await(editor.save());
        QCOMPARE(fieldError(editor.titleField()), errors.at(0).isEmpty() ? QString() : state().t(errors.at(0)));
        QCOMPARE(fieldError(editor.contentField()), errors.at(1).isEmpty() ? QString() : state().t(errors.at(1)));
        QCOMPARE(fieldError(editor.tagsField()), errors.at(2).isEmpty() ? QString() : state().t(errors.at(2)));
        const QList<FakeRequest> requests = service().requestsTo("POST", postsPath());
        QCOMPARE(requests.size(), sent ? 1 : 0);
        QCOMPARE(saved.size(), sent ? 1 : 0);
        // A refused row has no request, so first() below would have nothing to read.
        if (!sent)
            return;
        const JsonMap body = requests.first().json().toMap();
        QStringList keys;
        // Collected in the body's own order, so the comparison pins the order of the keys as well
        // as their presence.
        for (const JsonEntry &entry : body)
            keys << entry.key;
        QCOMPARE(keys, (QStringList{u"title"_s, u"tags"_s, u"content"_s, u"nonce"_s}));
        QCOMPARE(string(body[u"title"]), title.trimmed());
        QCOMPARE(string(body[u"content"]), content.trimmed());
        QStringList sentTags;
        for (const Json &tag : body[u"tags"].toList())
            sentTags << tag.toText();
        QCOMPARE(sentTags, *sent);
    }

    void aFailedCreateKeepsTheFormAndItsNonce()
    {
        openForum();
        ForumPostEditor editor(*_context, _channelId);
        QSignalSpy saved(&editor, &ForumPostEditor::saved);
        fill(editor, u"Lathe"_s, u"Free on Sunday?"_s, u"lathe"_s);
        // Answers the first POST only; the second save gets the service's normal reply.
        service().enqueue("POST", postsPath(), FakeReply::error(429, u"rate_limited"_s, u"Slow down"_s));
        await(editor.save());
        QCOMPARE(saved.size(), 0);
        // A failed save must leave the busy state again, or the retry below could not be made from
        // the same form.
        QVERIFY(!editor.busy());
        QCOMPARE(editor.errorText(), std::optional<QString>(state().t(u"actionRateLimited"_s)));
        auto *error = editor.findChild<QLabel *>(u"forum-editor-error"_s);
        QVERIFY(error->isVisibleTo(&editor));
        QCOMPARE(error->text(), state().t(u"actionRateLimited"_s));
        QCOMPARE(editor.titleField()->text(), u"Lathe"_s);
        QCOMPARE(editor.contentField()->text(), u"Free on Sunday?"_s);
        QCOMPARE(editor.tagsField()->text(), u"lathe"_s);
        QVERIFY(editor.titleField()->isEnabled());

        // Time moves on before the retry, so a nonce taken afresh from the clock would no longer
        // match the first one.
        _fixture.clock->advance(Milliseconds(5000));
        await(editor.save());
        QCOMPARE(saved.size(), 1);
        QVERIFY(!editor.errorText());
        const QList<FakeRequest> sent = service().requestsTo("POST", postsPath());
        // The refused attempt is recorded as a request as well, so both bodies can be compared.
        QCOMPARE(sent.size(), 2);
        const QString first = string(sent.at(0).json().toMap()[u"nonce"]);
        QCOMPARE(string(sent.at(1).json().toMap()[u"nonce"]), first);
        QVERIFY(first.startsWith(u"forum-"_s));
        // Skips the six characters of "forum-". toLongLong gives 0 for text that is no number, so
        // this also rejects a malformed rest.
        QVERIFY(first.mid(6).toLongLong() > 0);
        // Two requests but one stored message: the refused attempt left nothing behind.
        QCOMPARE(records().messages.value(_channelId).size(), 1);
    }

    void anEditSendsOnlyTheTitleAndTags_data()
    {
        QTest::addColumn<JsonMap>("forum");
        QTest::addColumn<QString>("shownTags");
        QTest::addColumn<QByteArray>("body");
        // A post without a tags entry shows an empty field, yet the edit sends an explicit empty
        // list.
        QTest::newRow("without tags") << JsonMap{{u"title"_s, u"Old"_s}} << QString()
                                      << QByteArray(R"({"title":"Old","tags":[]})");
        // The tags are joined with ", " for the field and split again on saving, so an untouched
        // form sends back the same list.
        QTest::newRow("with tags") << JsonMap{{u"title"_s, u"Old"_s}, {u"tags"_s, JsonList{u"a"_s, u"b"_s}}}
                                   << u"a, b"_s << QByteArray(R"({"title":"Old","tags":["a","b"]})");
    }
    void anEditSendsOnlyTheTitleAndTags()
    {
        QFETCH(JsonMap, forum);
        QFETCH(QString, shownTags);
        QFETCH(QByteArray, body);
        openForum();
        const Message post(postBy(_account.userId, forum));
        // Passing the post turns the form into an edit: it has no content field, and saving goes
        // out as a PATCH to that post's own path.
        ForumPostEditor editor(*_context, _channelId, post);
        QSignalSpy saved(&editor, &ForumPostEditor::saved);
        QVERIFY(!editor.contentField());
        QCOMPARE(editor.titleField()->text(), u"Old"_s);
        QCOMPARE(editor.tagsField()->text(), shownTags);
        await(editor.save());
        QCOMPARE(saved.size(), 1);
        const QList<FakeRequest> sent = service().requestsTo("PATCH", postsPath() + u"/"_s + post.id());
        QCOMPARE(sent.size(), 1);
        // Comparing the encoded bytes fixes the key order and shows that neither content nor nonce
        // is sent.
        QCOMPARE(encodeJson(sent.first().json()), body);
        QVERIFY(service().requestsTo("POST", postsPath()).isEmpty());
    }

    void theContentLimitFollowsThePlan_data()
    {
        QTest::addColumn<bool>("paid");
        QTest::addColumn<int>("kept");
        QTest::newRow("free plan") << false << 2000;
        QTest::newRow("paid plan") << true << 4000;
    }
    void theContentLimitFollowsThePlan()
    {
        QFETCH(bool, paid);
        QFETCH(int, kept);
        // The flag on the signed-in user is the one difference between the two rows.
        openForum(JsonMap{{u"flags"_s, JsonMap{{u"orvane"_s, paid}}}});
        ForumPostEditor editor(*_context, _channelId);
        QCOMPARE(editor.contentLimitNow(), kept);
        // 4500 characters exceed both limits, so either row has to cut: to 2000 or to 4000.
        editor.contentField()->setText(QString(4500, u'w'));
        QCOMPARE(editor.contentField()->text().size(), kept);
    }

    // The editor keeps the channel id it was built with. Once navigation shows another channel,
    // save() ends without a request, a saved signal or a lasting busy state, and the typed title
    // stays.
    void aFormLeftBehindSendsNothing()
    {
        openForum();
        ForumPostEditor editor(*_context, _channelId);
        QSignalSpy saved(&editor, &ForumPostEditor::saved);
        fill(editor, u"Lathe"_s, u"Free on Sunday?"_s, QString());
        // A channel from the seeding of the same guild, so the channel changes while the guild
        // does not.
        const QString other = _account.channelIds.value(_account.guildIds.first()).first();
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, records().channel(other))));
        await(editor.save());
        QVERIFY(service().requestsTo("POST", postsPath()).isEmpty());
        QCOMPARE(saved.size(), 0);
        QVERIFY(!editor.busy());
        QCOMPARE(editor.titleField()->text(), u"Lathe"_s);
    }
};

PLIMOR_UI_TEST_MAIN(ForumPostEditorTest)
#include "tst_forum_post_editor.moc"
