// Pictures of polls: the card open, ended and voted, the editor empty,
// filled and refused, and the voters list; both themes, three languages,
// two text sizes.
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/polls/poll_card.h"
#include "ui/chat/polls/poll_editor.h"
#include "ui/chat/polls/poll_voters.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/page/async_content.h"
#include "ui/people/community_panel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The throw ends the body before anything is sent. The unreachable co_return is what makes this
// function a coroutine, so the exception is held in the task and reaches whoever awaits it instead
// of escaping from the call itself.
QCoro::Task<> refuse(JsonMap)
{
    throw ApiError(u"polls_unavailable"_s, u"No polls"_s, 404);
    co_return;
}

// Enters text the way a user would. QLineEdit::setText() emits textChanged but not textEdited, so
// the second signal is raised by hand for code that listens to edits only. The field's editor has
// to be a QLineEdit.
void typeInto(PField *field, const QString &text)
{
    auto *line = qobject_cast<QLineEdit *>(field->editor());
    line->setText(text);
    Q_EMIT line->textEdited(text);
}

} // namespace

// Each slot runs once per gallery row and takes the same path: openChannel() prepares an account
// with an open channel, a context is made for the row's theme, language and text size, the widgets
// go into one window, and the window is saved as a picture. ownPoll() relies on the channel that
// openChannel() selected, so it can only come after it.
class PollsGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Set by openChannel(); ownPoll() takes the second voter from its friendId.
    FakeSeededAccount _account;
    QString _channelId;

    // Signs in and opens the first channel of the account's first server.
    void openChannel()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        // The guild is looked up in the state a few lines below, so the guilds are loaded first,
        // and that needs the signed-in user.
        _fixture.loadGuildsOf(_account.userId);
        PlimorState &state = *_fixture.state;
        const QString guildId = _account.guildIds.first();
        state.navigation().setGuild(state.guilds().guild(guildId));
        _channelId = _account.channelIds.value(guildId).first();
        FakeRecords &records = _fixture.service->records();
        // The channel record is rendered for this user before it becomes a Channel. Waiting for
        // the selection matters because ownPoll() then reads this channel's message list.
        await(state.chat().selectChannel(Channel(records.channelFor(_account.userId, records.channel(_channelId)))));
    }

    // A poll of the user's own in the open channel, voted on by the user and
    // a friend.
    Message ownPoll(bool anonymous, bool decision)
    {
        // Votes refer to options by position: 0 is the soup, 1 the salad, 2 the pie. Only the
        // first has an emoji.
        JsonList options;
        options.append(JsonMap{{u"text"_s, u"Soup"_s}, {u"emoji"_s, u"🍲"_s}});
        options.append(JsonMap{{u"text"_s, u"A salad with everything from the garden"_s}});
        options.append(JsonMap{{u"text"_s, u"Pie"_s}});
        // The expiry is 8 * 3600 + 60 = 28860 seconds ahead, so for the first minute after this
        // the poll still has at least eight full hours left.
        const JsonMap body{{u"question"_s, u"What shall we cook on Friday?"_s},
                           {u"options"_s, options},
                           // On the card's clock, which is not the double's.
                           {u"expires_at"_s, Clock::instance().now().addSecs(8 * 3600 + 60).toString(Qt::ISODate)},
                           {u"allow_multiple"_s, true},
                           {u"is_decision"_s, decision},
                           {u"anonymous"_s, anonymous}};
        PlimorState &state = *_fixture.state;
        // The count is kept because the last message alone proves nothing: on the second call in
        // cards() the earlier poll is already there and would pass for the new one.
        const qsizetype before = state.chat().messages(_channelId).size();
        await(state.communityLive().createPoll(body));
        const Message made = state.chat().messages(_channelId).last();
        if (state.chat().messages(_channelId).size() == before || !made.poll())
            qFatal("no poll was created");
        FakeRecords &records = _fixture.service->records();
        // The friend's vote goes straight into the service's records, while the user's goes
        // through the state. With {1} and {0, 1} the soup has one vote, the salad two and the pie
        // none, from two voters. The user's two choices need allow_multiple.
        records.pollVotes[made.id()].insert(_account.friendId, {1});
        await(state.communityLive().changePoll(made, QList<qint64>{0, 1}));
        return made;
    }

    // The caller owns the window, and with it the widgets its layout takes in. The background is
    // the surface colour of the row's own theme.
    std::unique_ptr<QWidget> window(PlimorContext &context, QSize size)
    {
        return std::unique_ptr<QWidget>(galleryWindow(size, context.colors().surface));
    }

private Q_SLOTS:
    // Qt Test calls this after each row, also after a failed one, so the state may not exist yet
    // when a row ended early.
    void cleanup()
    {
        if (_fixture.state)
            _fixture.stop();
    }

    void cards_data() { addGalleryRows(); }
    // Three cards side by side: an open poll with named votes, an anonymous decision, and an ended
    // poll.
    void cards()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        openChannel();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        const Message voted = ownPoll(false, false);
        const Message decision = ownPoll(true, true);
        // This poll is never sent to the service; the card gets it only from the JSON here. Its
        // figures agree with each other: one voter in total, one vote for option 0 and none for
        // option 1.
        const JsonMap closedPoll{
            {u"question"_s, u"Where do we meet?"_s},
            {u"closed"_s, true},
            {u"total_voters"_s, qint64(1)},
            {u"options"_s, JsonList{JsonMap{{u"idx"_s, qint64(0)}, {u"text"_s, u"Library"_s}, {u"votes"_s, qint64(1)}},
                                    JsonMap{{u"idx"_s, qint64(1)}, {u"text"_s, u"Park"_s}, {u"votes"_s, qint64(0)}}}}};
        const Message closed(JsonMap{
            {u"id"_s, u"90"_s}, {u"channel_id"_s, _channelId}, {u"type"_s, u"poll"_s}, {u"poll"_s, closedPoll}});
        std::unique_ptr<QWidget> page = window(*context, QSize(1000, 620));
        auto *row = new QHBoxLayout(page.get());
        for (const Message &message : {voted, decision, closed}) {
            auto *card = new MessagePollCard(*context, message);
            row->addWidget(card, 0, Qt::AlignTop);
        }
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(saveGalleryShot(page.get(), u"poll-cards-"_s + gallerySuffix(dark, language, large)));
        // The cards were built on a reference to the context, so the window goes first. The
        // context in turn was made from the fixture's state, which cleanup() stops afterwards.
        page.reset();
        context.reset();
    }

    void editors_data() { addGalleryRows(); }
    void editors()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        openChannel();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        // All three editors share this handler, but only the failed one submits, so the refusal
        // shows in that one alone.
        const PollSubmit refused = [](JsonMap body) { return refuse(std::move(body)); };
        std::unique_ptr<QWidget> page = window(*context, QSize(1140, 900));
        auto *empty = new PollEditor(*context, refused, false, false, false);
        auto *filled = new PollEditor(*context, refused, false, true, true);
        auto *failed = new PollEditor(*context, refused, true, false, false);
        // At the width of the community panel's content.
        auto *row = new QHBoxLayout(page.get());
        for (PollEditor *editor : {empty, filled, failed}) {
            editor->setFixedWidth(CommunityPanelCard::maxWidth - 32);
            row->addWidget(editor, 0, Qt::AlignTop);
        }
        for (PollEditor *editor : {filled, failed}) {
            typeInto(editor->questionField(), u"What shall we cook on Friday?"_s);
            // The third option is added before the fields are filled, since index 2 is used below.
            editor->addOption();
            typeInto(editor->optionFields().at(0), u"Soup"_s);
            typeInto(editor->optionFields().at(1), u"A salad with everything from the garden"_s);
            typeInto(editor->optionFields().at(2), u"Pie"_s);
        }
        filled->openEmoji(0);
        typeInto(filled->emojiField(0), u"🍲"_s);
        failed->submit(failed->shownDuration());
        // The submission ends in the error thrown by refuse(). Taking the picture while the editor
        // is still busy would miss the refused state.
        QVERIFY(spinUntil([&] { return !failed->busy(); }));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(page.get(), u"poll-editors-"_s + gallerySuffix(dark, language, large)));
        page.reset();
        context.reset();
    }

    void voters_data() { addGalleryRows(); }
    void voters()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        openChannel();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        // A poll that is not anonymous, with votes from the user and the friend to list.
        const Message poll = ownPoll(false, false);
        std::unique_ptr<QWidget> page = window(*context, QSize(420, 360));
        auto *column = new QVBoxLayout(page.get());
        auto *list = new PollVotersList(*context, poll);
        auto *card = new CommunityPanelCard(*context, context->t(u"chatViewVotes"_s), list, 460);
        column->addWidget(card, 0, Qt::AlignTop);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // The list fetches its voters by itself, so without this wait the picture could show it
        // still loading.
        QVERIFY(spinUntil([&] { return list->content()->phase() == AsyncContent::Phase::loaded; }));
        QCoreApplication::processEvents();
        // The card was first laid out before the voters arrived. The events run above let pending
        // layout work finish, so the size hint counts the loaded rows; the events run below apply
        // the new size before the picture is saved.
        card->setFixedSize(card->sizeHint());
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(page.get(), u"poll-voters-"_s + gallerySuffix(dark, language, large)));
        page.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(PollsGalleryTest)
#include "tst_polls_gallery.moc"
