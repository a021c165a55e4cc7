// Pictures of the forum page (posts, empty, failed) and of the post editor
// (empty, filled, failed), desktop and narrow: both themes, three languages,
// two text sizes.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/state_texts.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/forum_page.h"
#include "ui/community/forum_post_editor.h"
#include "ui/kit/controls/p_field.h"
#include "ui/people/community_panel.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Used by the page shots; the desktop editor shot works out its own size from the width of the
// panel card.
const QSize desktopSize(1000, 720);
const QSize narrowSize(400, 780);

} // namespace

// A test row calls start(), builds a context for its theme, language and text size, and then takes
// its shots. The shoot methods take no channel: both read the one open in the navigation state, so
// openChannel() decides what a page shot shows and where an editor would post.
class ForumGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    QString _guildId;

    FakeRecords &records() { return _fixture.service->records(); }

    // Signs in with the texts of `language` and adds a forum with a few
    // posts to the user's own guild, and an empty one beside it.
    bool start(const QString &language)
    {
        if (!_fixture.start())
            return false;
        // The state words failures in the device's language, English here:
        // its table stands in for the row's language.
        TranslationTables tables = StateTexts::loadBuiltIn();
        // Done before sign-in and before a page is built, so that a failure is worded from the
        // replaced table from the start. For an English row the table simply replaces itself.
        tables.insert(u"en"_s, tables.value(language));
        _fixture.state->texts().setBuiltIn(tables);
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        _guildId = _account.guildIds.first();
        // The topic goes into the map that addChannel() returned and is not written back, so the
        // setup relies on that map being the service's own record. post() relies on the same for
        // messages.
        JsonMap forum = records().addChannel(_guildId, u"workshop-questions"_s, u"forum"_s);
        forum.insert(u"topic"_s, u"Ask the workshop, show what you made"_s);
        const QString forumId = string(forum[u"id"]);
        // The three posts differ in what a tile has to draw: resolved with two tags and three
        // replies, open with one tag and one reply, closed with no tags and no replies. The long
        // text here also gives the narrow layout something to wrap or cut.
        post(forumId, _account.friendId, u"Which glue for outdoor oak?"_s,
             u"The bench will stand in the rain all year. PVA, epoxy or something else? I tried a cheap one last "
             "summer and the joints opened after two months, so this time I want to get it right before I cut."_s,
             u"resolved"_s, {u"glue"_s, u"outdoor"_s}, 3);
        post(forumId, _account.userId, u"Show: the shelf is finished"_s, u"Six weeks from the cut list to the wall."_s,
             u"open"_s, {u"show"_s}, 1);
        post(forumId, _account.friendId, u"Lathe booking for the weekend"_s,
             u"Saturday morning is taken; Sunday is free after ten."_s, u"closed"_s, {}, 0);
        records().addChannel(_guildId, u"empty-forum"_s, u"forum"_s);
        // Both forums exist by now, and navigation takes its guild from the loaded state, so this
        // has to come after the channels are added and before setGuild().
        _fixture.loadGuildsOf(_account.userId);
        _fixture.state->navigation().setGuild(_fixture.state->guilds().guild(_guildId));
        openChannel(forumId);
        return true;
    }

    // Adds an ordinary message and turns it into a forum post by giving its record a "forum" entry
    // with title, status and tags.
    void post(const QString &channelId, const QString &author, const QString &title, const QString &content,
              const QString &status, const QStringList &tags, int replies)
    {
        JsonMap message = records().addMessage(channelId, author, content);
        JsonList list;
        for (const QString &tag : tags)
            list.append(tag);
        message.insert(u"forum"_s, JsonMap{{u"title"_s, title}, {u"status"_s, status}, {u"tags"_s, list}});
        // A post without replies gets no "thread" entry at all, rather than one with a count of 0.
        if (replies > 0)
            message.insert(u"thread"_s, JsonMap{{u"count"_s, replies}});
    }

    // Builds the channel from the record as the signed-in user sees it, which is why it goes
    // through channelFor() with the user's id.
    void openChannel(const QString &channelId)
    {
        _fixture.state->navigation().setChannel(
            Channel(records().channelFor(_account.userId, records().channel(channelId))));
    }

    // Searches the user's own guild and returns the first channel of that name, or an empty string
    // if there is none.
    QString channelNamed(const QString &name)
    {
        for (const JsonMap &channel : records().channelsOf(_guildId))
            if (string(channel[u"name"]) == name)
                return string(channel[u"id"]);
        return QString();
    }

    // Builds a fresh page for each shot, so nothing listed in one picture carries over into the
    // next. The window owns the page through its layout, and both go when the function returns.
    bool shootPage(PlimorContext &context, const QString &name, QSize size)
    {
        std::unique_ptr<QWidget> window(galleryWindow(size, context.theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new ForumPage(context, *_fixture.state->navigation().channel());
        column->addWidget(page);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        // Not loading is not enough, since that could also hold before the page has sent its
        // request; a request must have been seen as well. The clearRequests() below keeps this
        // shot's load from satisfying the wait of the next one.
        if (!spinUntil([&] { return _fixture.service->requests().size() > 0 && !page->loading(); }))
            return false;
        // Lets the event loop run a little longer, so that layout and painting that follow the
        // reply are done before the picture is taken.
        QTest::qWait(20);
        _fixture.service->clearRequests();
        return saveGalleryShot(window.get(), name);
    }

    // Runs `prepare` on the editor before the window is shown. A callback that awaits a save
    // therefore has its result in place by the time the picture is taken.
    bool shootEditor(PlimorContext &context, const QString &name, bool desktop,
                     const std::function<void(ForumPostEditor &)> &prepare)
    {
        // The extra 40 is the 20 pixel margin on either side, so the card gets exactly its maximum
        // width.
        const QSize size = desktop ? QSize(CommunityPanelCard::maxWidth + 40, 660) : narrowSize;
        std::unique_ptr<QWidget> window(galleryWindow(size, context.theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        const QString channelId = _fixture.state->navigation().channel()->id();
        auto *editor = new ForumPostEditor(context, channelId);
        if (desktop) {
            column->setContentsMargins(20, 20, 20, 20);
            column->addWidget(new CommunityPanelCard(context, context.t(u"forumCreate"_s), editor, 800), 1);
        } else {
            column->setContentsMargins(16, 16, 16, 16);
            // The editor keeps to the top and the stretch below takes the spare height; otherwise
            // the form would be spread over the tall window.
            column->addWidget(editor, 0, Qt::AlignTop);
            column->addStretch(1);
        }
        prepare(*editor);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        QTest::qWait(20);
        return saveGalleryShot(window.get(), name);
    }

private Q_SLOTS:
    // Runs after each row, also after one whose start() failed; the check on the state skips the
    // stop when there is nothing to stop.
    void cleanup()
    {
        if (_fixture.state)
            _fixture.stop();
    }

    void page_data() { addGalleryRows(); }
    void page()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(start(language));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        const QString suffix = gallerySuffix(dark, language, large);
        // Remembered now because the loop opens other channels, after which navigation no longer
        // names this forum.
        const QString forumId = _fixture.state->navigation().channel()->id();
        // Takes posts, empty and failed in each of two sizes, so one row gives six pictures.
        for (const auto &[layout, size] : {std::pair(u"desktop"_s, desktopSize), std::pair(u"narrow"_s, narrowSize)}) {
            openChannel(forumId);
            QVERIFY(shootPage(*context, u"forum-page-posts-"_s + layout + u'-' + suffix, size));
            openChannel(channelNamed(u"empty-forum"_s));
            QVERIFY(shootPage(*context, u"forum-page-empty-"_s + layout + u'-' + suffix, size));
            openChannel(forumId);
            // Queued after the earlier page is gone and before the next is built, so the error
            // answers the first load of the page about to be shown. That page has no posts yet and
            // shows the failure by itself.
            _fixture.service->enqueue("GET", u"/channels/"_s + forumId + u"/forum-posts"_s,
                                      FakeReply::error(503, u"unavailable"_s, u"Down"_s));
            QVERIFY(shootPage(*context, u"forum-page-failed-"_s + layout + u'-' + suffix, size));
        }
        // The context was built on the fixture's state, so it goes before cleanup() stops the
        // fixture.
        context.reset();
    }

    void editor_data() { addGalleryRows(); }
    void editor()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(start(language));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        const QString suffix = gallerySuffix(dark, language, large);
        const QString forumId = _fixture.state->navigation().channel()->id();
        // Shared by the filled and failed shots, so the two pictures differ by the failure and not
        // by the text. Tags are typed as one comma-separated line.
        const auto fill = [](ForumPostEditor &editor) {
            editor.titleField()->setText(u"Sharpening chisels: stones or a jig?"_s);
            editor.contentField()->setText(u"I keep rounding the edges by hand. Is a honing guide worth it, or "
                                           "should I practise more?"_s);
            editor.tagsField()->setText(u"tools, sharpening, beginner"_s);
        };
        FakeService *service = _fixture.service.get();
        for (const bool desktop : {true, false}) {
            const QString layout = desktop ? u"desktop-"_s : u"narrow-"_s;
            QVERIFY(
                shootEditor(*context, u"forum-editor-empty-"_s + layout + suffix, desktop, [](ForumPostEditor &) {}));
            QVERIFY(shootEditor(*context, u"forum-editor-filled-"_s + layout + suffix, desktop, fill));
            QVERIFY(shootEditor(*context, u"forum-editor-failed-"_s + layout + suffix, desktop,
                                [fill, service, forumId](ForumPostEditor &editor) {
                                    // The order matters: the fields are filled, the 429 reply is
                                    // queued, and then the save is sent to meet it. Waiting for
                                    // the save to end means the editor already knows of the
                                    // failure when shootEditor() shows the window.
                                    fill(editor);
                                    service->enqueue("POST", u"/channels/"_s + forumId + u"/forum-posts"_s,
                                                     FakeReply::error(429, u"rate_limited"_s, u"Slow down"_s));
                                    await(editor.save());
                                }));
        }
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(ForumGalleryTest)
#include "tst_forum_gallery.moc"
