// The composer library against the service double: the search waits for the
// last key in virtual time, the latest load wins, the panel stays bound to
// the account, family and channel it was opened for (not to the access
// token), sticker creation with its limit and moderation, and which library
// pictures may be loaded at all.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "data/repositories/media_library.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_library_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer_library.h"
#include "ui/chat/library/composer_library_panel.h"
#include "ui/chat/library/library_parts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// 512 * 1024 bytes. The sticker rows use it exactly, which must upload, and one byte more, which
// must not.
constexpr qint64 composerLibraryTestLimit = 524'288;

// Makes a catalogue record whose title doubles as its name and whose picture is named after the
// id. For g1 the address ends in /g1.png, which the tile test relies on.
JsonMap libraryItem(FakeService &service, const QString &id, const QString &kind, const QString &title,
                    const QString &category = u"orvane"_s)
{
    return JsonMap{
        {u"id"_s, id},      {u"kind"_s, kind},         {u"title"_s, title},
        {u"name"_s, title}, {u"category"_s, category}, {u"url"_s, fakeLibraryFileUrl(service, id + u".png"_s)}};
}

} // namespace

// The fixture, account, window and folder are made anew for each test. A test changes the double's
// records first, then opens a panel, waits until it has settled, and reads either the panel's own
// state or the requests the double has kept. Panels made by panel() skip the session check; the
// tests that need it go through showComposerLibrary.
class ComposerLibraryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled by seedAccount in init. The order of its guild ids matters: the first is the server
    // where stickers may be created, the second the one where they may not.
    FakeSeededAccount _account;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // The window owns the button through its layout, so this pointer turns null when cleanup
    // destroys the window.
    QPointer<QPushButton> _anchor;
    std::unique_ptr<QTemporaryDir> _folder;
    // Read by the chooser hook at the moment a file is asked for, so a test can set it any time
    // before it clicks the choose button.
    QString _chosenFile;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    RecordingClock &clock() { return *_fixture.clock; }
    QString ownGuild() const { return _account.guildIds.first(); }
    QString friendsGuild() const { return _account.guildIds.at(1); }

    // An empty guildId clears the guild, which is how a direct message is opened. The guild is
    // looked up in the loaded guild state, so the account's guilds have to be loaded before this
    // is called. Listeners are told once, after guild and channel are both set.
    void openChannel(const QString &guildId, const QString &channelId)
    {
        FakeRecords &records = service().records();
        state().navigation().setGuild(guildId.isEmpty() ? std::nullopt : state().guilds().guild(guildId));
        state().navigation().setChannel(Channel(records.channelFor(_account.userId, records.channel(channelId))));
        state().notifyListeners();
    }

    // Builds a panel straight in the window, without a menu or sheet around it. The guild comes
    // from the open channel, so openChannel must run first; standalone leaves it empty, and with
    // it goes the right to create. The window owns the panel, so the returned pointer is good
    // until cleanup.
    ComposerLibraryPanel *panel(QString tab, bool standalone = false)
    {
        ComposerLibraryPanel::Options options;
        options.initialTab = std::move(tab);
        options.standalone = standalone;
        options.expectedUserId = _account.userId;
        const std::optional<Channel> channel = state().navigation().channel();
        options.guildId = standalone || !channel ? QString() : string(channel->record()[u"guild_id"]);
        // Creation needs both a server and the 0x8000 permission on it; the empty check also keeps
        // the question from being asked without a server.
        options.canCreate = !options.guildId.isEmpty() && state().guilds().can(0x8000);
        options.library = state().openMediaLibrary();
        // A constant answer: panels made here never count as outdated, whatever happens to the
        // session.
        options.stillCurrent = [] { return true; };
        auto *made = new ComposerLibraryPanel(*_context, std::move(options), _window.get());
        _window->layout()->addWidget(made);
        return made;
    }

    // True only says that no load is running, not that one succeeded: a failed load settles as
    // well, with error() filled. Callers wrap it in QVERIFY so a load that never ends fails the
    // test.
    bool settled(ComposerLibraryPanel *made)
    {
        return spinUntil([made] { return !made->loading(); });
    }

    // Looks up the toasts of the test window, so the result is the translated text as shown, in
    // list order, and empty when nothing was raised.
    QStringList toastMessages()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

    // Resizing gives the file its length without writing any content, which makes a half-megabyte
    // fixture cheap. A failure here aborts the run, since the size tests would mean nothing
    // without the file.
    QString sparseFile(const QString &name, qint64 length)
    {
        const QString path = _folder->filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || !out.resize(length))
            qFatal("cannot make the sparse fixture");
        return path;
    }

    // Keeps the order of items(), so comparing with a list checks the order and the absence of
    // extra items too.
    static QStringList itemIds(const ComposerLibraryPanel *made)
    {
        QStringList ids;
        for (const Json &entry : made->items())
            ids.append(string(entry.toMap()[u"id"]));
        return ids;
    }

private Q_SLOTS:
    // The order counts: the account must exist before it can sign in, its guilds must be loaded
    // before openChannel looks one up, and the records must be in place before a panel asks for
    // its first page.
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        FakeRecords &records = service().records();
        records.libraryItems[u"gifs"_s] = {libraryItem(service(), u"g1"_s, u"gif"_s, u"Cat wave"_s),
                                           libraryItem(service(), u"g2"_s, u"gif"_s, u"Dog run"_s)};
        records.libraryItems[u"stickers"_s] = {libraryItem(service(), u"s1"_s, u"sticker"_s, u"Star"_s)};
        records.libraryItems[u"sounds"_s] = {libraryItem(service(), u"a1"_s, u"sound"_s, u"Horn"_s)};
        // The emoji test expects this id and name back as <:party:42>.
        records.emojis[ownGuild()] = {JsonMap{{u"id"_s, u"42"_s}, {u"name"_s, u"party"_s}}};
        openChannel(ownGuild(), _account.channelIds.value(ownGuild()).first());
        _context = stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        // Wide enough for the library to open as an anchored menu; the sheet test shrinks the
        // window to 600.
        _window->resize(1000, 700);
        auto *column = new QVBoxLayout(_window.get());
        _anchor = new QPushButton(u"library"_s);
        column->addWidget(_anchor);
        _window->show();
        _folder = std::make_unique<QTemporaryDir>();
        _chosenFile.clear();
        stickerFileChooserTestHook() = [this](QPointer<QWidget>, PlimorContext *) -> QCoro::Task<QString> {
            co_return _chosenFile;
        };
    }
    // Takes things down in the reverse order of use: an open menu first, then the window with its
    // panels, then the context those panels refer to, then the state behind the context.
    void cleanup()
    {
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        // Gives the closing menu time to finish while its window and context still exist.
        QTest::qWait(120);
        // The hook captures this test object, so it must not outlive the test.
        stickerFileChooserTestHook() = nullptr;
        _window.reset();
        _context.reset();
        _fixture.stop();
        _folder.reset();
    }

    // Three keys 100 ms apart ask once, 250 ms after the last; a tab switch
    // drops a search still waiting.
    void theSearchWaitsForTheLastKey()
    {
        ComposerLibraryPanel *made = panel(u"gifs"_s);
        QVERIFY(settled(made));
        // Reads the requests afresh at every call, so the same lambda serves the checks before and
        // after the search goes out.
        const auto searches = [this] { return service().requestsTo("POST", u"/media-lib/gifs/search"_s); };
        // The keys fall at 0, 100 and 200 ms of virtual time and the loop ends at 300. Each key
        // starts the 250 ms wait again, so the search is due at 200 + 250 = 450.
        for (const QString &key : {u"c"_s, u"a"_s, u"t"_s}) {
            QTest::keyClicks(made->searchField(), key);
            clock().advance(Milliseconds(100));
        }
        // This reaches 449 ms, one short of the search. The real wait of 20 ms then gives a
        // request sent too early the chance to arrive and be seen.
        clock().advance(Milliseconds(149));
        QTest::qWait(20);
        QVERIFY(searches().isEmpty());
        clock().advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return searches().size() == 1; }));
        QCOMPARE(string(searches().first().json().toMap()[u"q"]), u"cat"_s);
        QVERIFY(settled(made));
        // Of the two seeded GIFs only "Cat wave" matches "cat".
        QCOMPARE(itemIds(made), QStringList{u"g1"_s});

        // A fourth key leaves a search waiting, and the tab switch has to cancel it. The 400 ms
        // that follow are more than the 250 it needed, so a search that was still alive would
        // raise the count to 2.
        QTest::keyClicks(made->searchField(), u"s"_s);
        QVERIFY(made->searchPending());
        made->changeTab(u"stickers"_s);
        QVERIFY(!made->searchPending());
        clock().advance(Milliseconds(400));
        QVERIFY(settled(made));
        QCOMPARE(searches().size(), 1);
        QCOMPARE(made->tab(), u"stickers"_s);
    }

    // The GIF page answers after the sticker page was asked for: the
    // stickers stay.
    void aLateReplyOfAnOlderLoadIsDropped()
    {
        // The double's own handler is kept and wrapped, so the answers stay the normal ones and
        // only the GIF page is held back.
        const FakeHandler catalogue = service().routeHandler("GET", u"/media-lib/{kind}"_s);
        service().route("GET", u"/media-lib/{kind}"_s, [catalogue](const FakeRequest &request) {
            FakeReply reply = catalogue(request);
            if (request.param(u"kind"_s) == u"gifs")
                reply.held();
            return reply;
        });
        ComposerLibraryPanel *made = panel(u"gifs"_s);
        // The GIF request must have reached the double before the tab changes; otherwise there
        // would be no older load to answer late.
        QVERIFY(spinUntil([this] { return service().heldCount() == 1; }));
        made->changeTab(u"stickers"_s);
        // The GIF answer is still held here, so settling shows that the panel no longer waits for
        // it.
        QVERIFY(settled(made));
        QCOMPARE(itemIds(made), QStringList{u"s1"_s});
        service().releaseHeld();
        // Leaves the released answer time to reach the panel, since the checks below are about
        // nothing having changed.
        QTest::qWait(100);
        QCOMPARE(made->tab(), u"stickers"_s);
        QCOMPARE(itemIds(made), QStringList{u"s1"_s});
        QVERIFY(!made->loading());
    }

    // kept covers both halves of the test: whether the next page is shown and whether the pick is
    // returned.
    void aChangeWhileOpenIsJudgedBySessionNotToken_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("token renewal") << u"renewal"_s << true;
        QTest::newRow("sign-out") << u"signOut"_s << false;
        QTest::newRow("another session family") << u"family"_s << false;
        QTest::newRow("another channel") << u"channel"_s << false;
    }

    // A token renewed while the library is open is the same session: the
    // next page shows and a pick completes the opening. A sign-out, another
    // family or another channel discard both.
    void aChangeWhileOpenIsJudgedBySessionNotToken()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        // Opened the way the application does it, because panel() would answer the session check
        // with a constant true. The task stays pending until a pick or a close ends it.
        auto opening = showComposerLibrary(QPointer<QWidget>(_anchor.data()), _context.get(), u"gifs"_s);
        ComposerLibraryPanel *made = nullptr;
        // The panel appears only after the call, and its first page must be in before the change
        // is made, so that the change hits a library that is open and filled.
        QVERIFY(spinUntil([&] {
            made = _window->findChild<ComposerLibraryPanel *>();
            return made && made->page();
        }));
        QCOMPARE(made->size(), QSize(440, 500));
        // The renewal touches only the token of the HTTP client and leaves user, family and
        // channel alone. The last case moves to another channel of the same server, so that the
        // channel is the only difference.
        if (change == u"renewal")
            state().services().api->setAccessToken(service().issueAccessToken(_account.userId));
        else if (change == u"signOut")
            state().session().setUser(std::nullopt);
        else if (change == u"family")
            state().session().setSessionFamily(u"family-other"_s);
        else
            openChannel(ownGuild(), _account.channelIds.value(ownGuild()).at(1));
        // Forces a load after the change. When the opening is no longer valid, loading still ends,
        // but no page is left to show.
        made->changeTab(u"stickers"_s);
        QVERIFY(settled(made));
        QCOMPARE(made->page().has_value(), kept);
        made->pick(libraryItem(service(), u"s1"_s, u"sticker"_s, u"Star"_s));
        // A discarded pick must not close the menu, so it is still there after 50 ms. Closing it
        // by hand is what ends the pending task, this time without a selection; without that the
        // await below would have nothing to wait for.
        if (!kept) {
            QTest::qWait(50);
            QVERIFY(AnchoredMenuRoute::current());
            AnchoredMenuRoute::current()->close();
        }
        const std::optional<ComposerLibrarySelection> chosen = await(std::move(opening));
        QCOMPARE(chosen.has_value(), kept);
        if (kept)
            QCOMPARE(string(chosen->item[u"id"]), u"s1"_s);
    }

    // At a width of 600 no anchored menu may exist, yet the panel is still found inside the window
    // and a pick completes the opening as usual.
    void aNarrowWindowGetsASheet()
    {
        _window->resize(600, 700);
        QTest::qWait(20);
        auto opening = showComposerLibrary(QPointer<QWidget>(_anchor.data()), _context.get(), u"emojis"_s);
        ComposerLibraryPanel *made = nullptr;
        // The assignment inside the condition is intended: it looks for the panel again on each
        // try and asks about loading only once there is one.
        QVERIFY(spinUntil([&] { return (made = _window->findChild<ComposerLibraryPanel *>()) && !made->loading(); }));
        QVERIFY(!AnchoredMenuRoute::current());
        auto *party = made->findChild<LibraryArt *>(u"library-server-emoji-42"_s);
        QVERIFY(party);
        party->click();
        const std::optional<ComposerLibrarySelection> chosen = await(std::move(opening));
        QVERIFY(chosen && chosen->text);
        // An emoji comes back as text to insert, built from the seeded record: name party and id
        // 42 give <:party:42>.
        QCOMPARE(*chosen->text, u"<:party:42>"_s);
    }

    // standalone is an input, like where; the last three columns are what the panel should offer.
    // The second row stays on the own server, so the missing features there come from standing
    // alone and not from missing rights.
    void wherePanelOffersWhat_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("standalone");
        QTest::addColumn<bool>("sounds");
        QTest::addColumn<bool>("serverEmoji");
        QTest::addColumn<bool>("create");
        QTest::newRow("own server") << u"own"_s << false << true << true << true;
        QTest::newRow("standalone on a server") << u"own"_s << true << false << false << false;
        QTest::newRow("direct message") << u"dm"_s << false << true << false << false;
        QTest::newRow("server without the manage bit") << u"friend"_s << false << true << true << false;
    }

    // Starts from the own server that init has opened and moves only for the other two places.
    void wherePanelOffersWhat()
    {
        QFETCH(QString, where);
        QFETCH(bool, standalone);
        QFETCH(bool, sounds);
        QFETCH(bool, serverEmoji);
        QFETCH(bool, create);
        if (where == u"dm")
            openChannel(QString(), _account.dmId);
        else if (where == u"friend")
            openChannel(friendsGuild(), _account.channelIds.value(friendsGuild()).first());
        // The friend's server needs an emoji of its own, or its row would find no tiles. The own
        // server already has one from init.
        service().records().emojis[friendsGuild()] = {JsonMap{{u"id"_s, u"7"_s}, {u"name"_s, u"wave"_s}}};
        ComposerLibraryPanel *made = panel(u"emojis"_s, standalone);
        QVERIFY(settled(made));
        QCOMPARE(made->tabs().contains(u"sounds"_s), sounds);
        // On the emoji tab the LibraryArt tiles are those of server emoji, so finding none means
        // that no server emoji is offered.
        QCOMPARE(!made->findChildren<LibraryArt *>().isEmpty(), serverEmoji && where != u"dm");
        made->changeTab(u"stickers"_s);
        QVERIFY(settled(made));
        // The button is looked for on the sticker tab, where creation starts, hence the switch
        // before it.
        QCOMPARE(made->findChild<PButton *>(u"library-create"_s) != nullptr, create);
    }

    // Items of a server are left out when the library stands alone.
    void standaloneLeavesServerItemsOut()
    {
        // The guild_id is what marks the item as a server's. The seeded s1 has none and is the one
        // that must remain. The record is added before the panel is made, because the panel loads
        // its page on its own.
        service().records().libraryItems[u"stickers"_s].append(JsonMap{
            {u"id"_s, u"s9"_s}, {u"kind"_s, u"sticker"_s}, {u"title"_s, u"Ours"_s}, {u"guild_id"_s, ownGuild()}});
        ComposerLibraryPanel *made = panel(u"stickers"_s, true);
        QVERIFY(settled(made));
        QCOMPARE(itemIds(made), QStringList{u"s1"_s});
    }

    // toast holds a translation key, and an empty one means that no toast may appear. The first
    // row is 524,289 bytes and must stop before any upload; the second is 524,288 and must pass. A
    // sticker held for moderation is uploaded, but the form stays open.
    void aStickerIsCreated_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("moderation");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("formOpen");
        QTest::newRow("over the limit") << composerLibraryTestLimit + 1 << u"approved"_s << 0 << u"libraryUploadHint"_s
                                        << true;
        QTest::newRow("at the limit, approved") << composerLibraryTestLimit << u"approved"_s << 1 << QString() << false;
        QTest::newRow("held for moderation") << qint64(2048) << u"pending"_s << 1 << u"libraryModeration"_s << true;
    }

    // Goes through the visible form: the create button opens it, a name is typed, and the choose
    // button asks the hook for the file and starts the upload. The result is then read from the
    // double, the toasts and the form.
    void aStickerIsCreated()
    {
        QFETCH(qint64, size);
        QFETCH(QString, moderation);
        QFETCH(int, uploads);
        QFETCH(QString, toast);
        QFETCH(bool, formOpen);
        setFakeStickerModeration(service(), moderation);
        _chosenFile = sparseFile(u"star.png"_s, size);
        ComposerLibraryPanel *made = panel(u"stickers"_s);
        QVERIFY(settled(made));
        made->findChild<PButton *>(u"library-create"_s)->click();
        QVERIFY(made->creating());
        // The spaces around the name are there to be trimmed: the upload must carry name=Sunny.
        QTest::keyClicks(made->nameField(), u"  Sunny  "_s);
        made->findChild<PButton *>(u"library-choose-image"_s)->click();
        // An upload can be followed by a reload of the page, so both have to be over. The short
        // wait after it lets a late toast or an unwanted request show up.
        QVERIFY(spinUntil([&] { return !made->uploading() && !made->loading(); }));
        QTest::qWait(50);
        const QList<FakeStickerUpload> sent = fakeStickerUploads(service());
        QCOMPARE(sent.size(), uploads);
        if (uploads) {
            QStringList fields;
            // Parts without a file name are the plain form fields. Their order is compared as
            // well: the name first, then the user the panel was opened for.
            for (const FakeFormPart &part : sent.first().parts)
                if (!part.fileName)
                    fields.append(QString::fromUtf8(part.name + "=" + part.body));
            QCOMPARE(fields, (QStringList{u"name=Sunny"_s, u"expected_user_id="_s + _account.userId}));
        }
        if (toast.isEmpty())
            QVERIFY(toastMessages().isEmpty());
        else
            QCOMPARE(toastMessages(), QStringList{_context->t(toast)});
        QCOMPARE(made->creating(), formOpen);
        // Only an approved sticker moves the panel on to the community category, where the new
        // item is the one listed.
        if (moderation == u"approved" && uploads) {
            QCOMPARE(made->category(), std::optional<QString>(u"community"_s));
            QCOMPARE(itemIds(made), QStringList{u"sticker-1"_s});
        }
    }

    // A sticker leaves as its pixels only; one that cannot be cleaned is not
    // sent at all, and the toast says why.
    void aStickerLeavesWithoutItsDetails_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("text chunks") << true;
        QTest::newRow("cut short") << false;
    }

    // Builds a real PNG with two text entries and sends it through the same form as above. The
    // sticker is set to be held for moderation, which is enough here because the upload is
    // recorded all the same.
    void aStickerLeavesWithoutItsDetails()
    {
        QFETCH(bool, whole);
        setFakeStickerModeration(service(), u"pending"_s);
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 0, 128));
        image.setText(u"Comment"_s, u"where I live"_s);
        image.setText(u"GPSPosition"_s, u"38.7 N"_s);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Makes sure the text really is readable in the file beforehand; otherwise its absence
        // from the upload would prove nothing.
        QVERIFY(png.contains("where I live"));
        // Cuts off more than the closing IEND chunk, which takes 12 bytes. The file still begins
        // like a PNG but is no longer complete, so it cannot be rewritten.
        if (!whole)
            png.chop(40);
        _chosenFile = _folder->filePath(u"star.png"_s);
        QFile out(_chosenFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png);
        // Closed before the panel is made, so the bytes are on disk when the form reads the file.
        out.close();

        ComposerLibraryPanel *made = panel(u"stickers"_s);
        QVERIFY(settled(made));
        made->findChild<PButton *>(u"library-create"_s)->click();
        QTest::keyClicks(made->nameField(), u"Sunny"_s);
        made->findChild<PButton *>(u"library-choose-image"_s)->click();
        QVERIFY(spinUntil([&] { return !made->uploading() && !made->loading(); }));
        QTest::qWait(50);
        const QList<FakeStickerUpload> sent = fakeStickerUploads(service());
        // The refusal shows twice: no request has gone out and the toast names the reason. There
        // is no body to look at, so the row ends here.
        if (!whole) {
            QVERIFY(sent.isEmpty());
            QCOMPARE(toastMessages(), QStringList{_context->t(u"chatGroupPhotoUnsafe"_s)});
            return;
        }
        QCOMPARE(sent.size(), 1);
        QByteArray body;
        // The file part is the one that has a file name; the form fields are passed over.
        for (const FakeFormPart &part : sent.first().parts)
            if (part.fileName)
                body = part.body;
        QVERIFY(!body.isEmpty());
        // Looks for a value, for part of a key (GPS from GPSPosition) and for the PNG chunk type
        // that holds plain text, so leftovers of either entry are caught.
        for (const QByteArray &hidden : {QByteArray("where I live"), QByteArray("GPS"), QByteArray("tEXt")})
            QVERIFY2(!body.contains(hidden), hidden.constData());
        // The cleaned file must still decode, and at its full size.
        QCOMPARE(QImage::fromData(body).size(), QSize(32, 32));
    }

    // Without a name nothing is asked for, and nothing is sent.
    void aStickerWithoutANameIsNotStarted()
    {
        _chosenFile = sparseFile(u"star.png"_s, 100);
        int asked = 0;
        // Replaces the hook from init with one that counts. It refers to a local variable, which
        // holds because cleanup removes the hook before the next test.
        stickerFileChooserTestHook() = [&asked](QPointer<QWidget>, PlimorContext *) -> QCoro::Task<QString> {
            ++asked;
            co_return QString();
        };
        ComposerLibraryPanel *made = panel(u"stickers"_s);
        QVERIFY(settled(made));
        made->findChild<PButton *>(u"library-create"_s)->click();
        // Three spaces are left with nothing once trimmed, so they count as no name.
        QTest::keyClicks(made->nameField(), u"   "_s);
        // Awaited directly instead of clicked, so the attempt is known to be over when the
        // counters are read.
        await(made->create());
        QCOMPARE(asked, 0);
        QVERIFY(fakeStickerUploads(service()).isEmpty());
    }

    // An empty shown stands for the placeholder. The last row uses another host with a path like
    // that of the service, so the path alone must not be enough.
    void aTileShowsTheRightPicture_data()
    {
        QTest::addColumn<bool>("still");
        QTest::addColumn<bool>("poster");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QString>("shown");
        QTest::newRow("moving") << false << true << false << u"g1.png"_s;
        QTest::newRow("reduced motion with a poster") << true << true << false << u"g1-poster.png"_s;
        QTest::newRow("reduced motion without a poster") << true << false << false << u"g1.png"_s;
        QTest::newRow("hosted outside the library") << false << false << true << QString();
    }

    // Reduced motion takes the still poster where there is one; a picture
    // from outside the media library leaves the placeholder.
    void aTileShowsTheRightPicture()
    {
        QFETCH(bool, still);
        QFETCH(bool, poster);
        QFETCH(bool, elsewhere);
        QFETCH(QString, shown);
        // A reference into the double's records: the edits below change what the catalogue serves,
        // and have to be made before the panel loads.
        JsonMap &gif = service().records().libraryItems[u"gifs"_s][0];
        if (poster)
            gif.insert(u"poster_url"_s, fakeLibraryFileUrl(service(), u"g1-poster.png"_s));
        if (elsewhere)
            gif.insert(u"url"_s, u"https://cdn.example.com/api/v1/media-lib/g1.png"_s);
        // Set before the panel exists, so the tiles are built with the setting in force.
        _context->setAnimationsDisabled(still);
        ComposerLibraryPanel *made = panel(u"gifs"_s);
        QVERIFY(settled(made));
        auto *art = made->findChild<LibraryArt *>(u"library-item-g1"_s);
        QVERIFY(art);
        if (shown.isEmpty()) {
            QVERIFY(!art->image());
            QVERIFY(art->placeholder());
        } else {
            QVERIFY(art->image());
            // The slash belongs to the check: without it a longer name that merely ends in g1.png
            // would pass too.
            QVERIFY(art->image()->options().url.endsWith(u"/"_s + shown));
        }
    }

    // The star turns the item's favourite over and the page loads again.
    void theStarTurnsTheFavouriteOver()
    {
        ComposerLibraryPanel *made = panel(u"gifs"_s);
        QVERIFY(settled(made));
        // The first round sets the favourite, the second clears it again, so the click is shown to
        // depend on the item's present state.
        for (bool expected : {true, false}) {
            // Found again in each round, because the reload may have replaced the tiles and a
            // pointer from the round before could be dangling.
            auto *star = made->findChild<PIcon *>(u"library-favorite-g1"_s);
            QVERIFY(star);
            // Counted before the click, so that the wait needs a new page request. Asking
            // settled() alone could return at once, before the reload has begun.
            const int before = service().count("GET", u"/media-lib/gifs"_s);
            star->click();
            QVERIFY(spinUntil([&] { return service().count("GET", u"/media-lib/gifs"_s) > before; }));
            QVERIFY(settled(made));
            const QList<FakeRequest> puts = service().requestsTo("PUT", u"/media-lib/items/g1/favorite"_s);
            // The request must carry the new value, and the reloaded item must agree with it.
            QCOMPARE(puts.last().json().toMap()[u"favorite"].isTrue(), expected);
            QCOMPARE(object(made->items().at(0))[u"favorite"].isTrue(), expected);
        }
    }

    // A failed page offers to try again, and the next answer shows.
    void aFailedLoadOffersRetry()
    {
        // Only one failing answer is queued, so the retry falls through to the normal route and
        // gets the seeded sticker.
        service().enqueue("GET", u"/media-lib/stickers"_s, FakeReply::error(500, u"internal"_s, u"Down"_s));
        ComposerLibraryPanel *made = panel(u"stickers"_s);
        QVERIFY(settled(made));
        QVERIFY(!made->error().isEmpty());
        auto *retry = made->findChild<PButton *>(u"library-retry"_s);
        QVERIFY(retry);
        retry->click();
        // Waiting for a page as well matters: right after the click the panel may still be in its
        // failed state, where nothing is loading.
        QVERIFY(spinUntil([made] { return !made->loading() && made->page(); }));
        QVERIFY(made->error().isEmpty());
        QCOMPARE(itemIds(made), QStringList{u"s1"_s});
    }

    // The service's address is known only while it runs, so the rows use BASE, HTTPSBASE and
    // USERBASE in its place. An empty expected value means that the address is refused.
    void onlyTheLibraryPicturesLoad_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString base = u"BASE"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("a built-in picture")
            << u"asset:assets/community/server-aurora.svg"_s << u"asset:assets/community/server-aurora.svg"_s;
        QTest::newRow("its bitmap name") << u"asset:assets/community/server-aurora.webp"_s
                                         << u"asset:assets/community/server-aurora.webp"_s;
        QTest::newRow("a climb out of the assets") << u"asset:../x"_s << QString();
        QTest::newRow("an unknown asset") << u"asset:assets/none/such.png"_s << QString();
        QTest::newRow("an absolute asset path") << u"asset:/etc/passwd"_s << QString();
        QTest::newRow("the media library") << u"BASE/media-lib/files/a.png"_s << u"BASE/media-lib/files/a.png"_s;
        // A bare path is completed with the service's host. The result equals the row above, since
        // the base address itself ends in /api/v1.
        QTest::newRow("a path on the service") << u"/api/v1/media-lib/files/a.png"_s << u"BASE/media-lib/files/a.png"_s;
        QTest::newRow("outside the media library") << u"BASE/files/a.png"_s << QString();
        QTest::newRow("a climb out of it") << u"BASE/media-lib/../users/@me"_s << QString();
        // %2e%2e is the escaped form of two dots, so the check has to see through the escaping.
        QTest::newRow("an escaped climb") << u"BASE/media-lib/%2e%2e/users"_s << QString();
        QTest::newRow("another host") << u"https://cdn.example.com/api/v1/media-lib/a.png"_s << QString();
        QTest::newRow("https beside the http base") << u"HTTPSBASE/media-lib/a.png"_s << QString();
        QTest::newRow("a script") << u"javascript:alert(1)"_s << QString();
        QTest::newRow("a data address") << u"data:image/png;base64,AAAA"_s << QString();
        QTest::newRow("a user name in the address") << u"USERBASE/media-lib/a.png"_s << QString();
    }

    // Builds the two variants of the base address, one with https and one with a user name, fills
    // them into the row and compares the outcome as text.
    void onlyTheLibraryPicturesLoad()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const QString base = service().baseUrl();
        QString secure = base;
        secure.replace(u"http://"_s, u"https://"_s);
        QString withUser = base;
        withUser.replace(u"http://"_s, u"http://ana@"_s);
        const auto fill = [&](QString text) {
            // BASE comes last because the other two names contain it. Replaced first, it would
            // turn HTTPSBASE into HTTPS followed by the plain address, and the longer names would
            // never match.
            return text.replace(u"HTTPSBASE"_s, secure).replace(u"USERBASE"_s, withUser).replace(u"BASE"_s, base);
        };
        QCOMPARE(composerMediaUrl(*state().services().api, fill(url)), fill(expected));
    }

    // A row expects either a file name and type or a failure text. The name is made from the kind
    // and the picture type, such as sticker.png for image/png, and not from the address.
    void aLibraryPictureIsDownloaded_data()
    {
        QTest::addColumn<JsonMap>("item");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("failure");
        const JsonMap gif{{u"id"_s, u"g1"_s}, {u"kind"_s, u"gif"_s}, {u"url"_s, u"BASE/media-lib/files/g1.gif"_s}};
        QTest::newRow("a GIF with its variant") << [&] {
            // Works on a copy, so the next row starts again from the plain GIF record.
            JsonMap item = gif.copy();
            item.insert(u"variants"_s, JsonMap{{u"gif"_s, JsonMap{{u"url"_s, u"BASE/media-lib/files/g1.gif"_s},
                                                                  {u"mime"_s, u"image/gif"_s}}}});
            return item;
        }() << u"gif.gif"_s << u"image/gif"_s << QString();
        // Without variants an external GIF is taken as WebP, even though its address ends in .gif.
        QTest::newRow("an external GIF without variants") << [&] {
            JsonMap item = gif.copy();
            item.insert(u"external"_s, true);
            return item;
        }() << u"gif.webp"_s << u"image/webp"_s << QString();
        QTest::newRow("a sticker") << JsonMap{{u"kind"_s, u"sticker"_s}, {u"url"_s, u"BASE/media-lib/files/s.png"_s}}
                                   << u"sticker.png"_s << u"image/png"_s << QString();
        // Differs from the row above only in its guild_id, which alone makes it unsupported.
        QTest::newRow("a server's sticker")
            << JsonMap{{u"kind"_s, u"sticker"_s}, {u"guild_id"_s, u"9"_s}, {u"url"_s, u"BASE/media-lib/files/s.png"_s}}
            << QString() << QString() << u"Unsupported library image"_s;
        QTest::newRow("a sound") << JsonMap{{u"kind"_s, u"sound"_s}, {u"url"_s, u"BASE/media-lib/files/s.png"_s}}
                                 << QString() << QString() << u"Unsupported library image"_s;
        QTest::newRow("another host") << JsonMap{{u"kind"_s, u"gif"_s}, {u"url"_s, u"https://cdn.example.com/a.gif"_s}}
                                      << QString() << QString() << u"Unsupported library URL"_s;
        // The address is allowed here, so the failure is the one about the image and not the one
        // about the URL.
        QTest::newRow("an unknown type")
            << JsonMap{{u"kind"_s, u"gif"_s},
                       {u"url"_s, u"BASE/media-lib/files/a.bmp"_s},
                       {u"variants"_s, JsonMap{{u"x"_s, JsonMap{{u"url"_s, u"BASE/media-lib/files/a.bmp"_s},
                                                                {u"mime"_s, u"image/bmp"_s}}}}}}
            << QString() << QString() << u"Unsupported library image"_s;
    }

    // Fills the service's address into the item, then downloads it. The await passes a failure on
    // as an exception, so a row ends either in the checks of the image or in the comparison of the
    // message.
    void aLibraryPictureIsDownloaded()
    {
        QFETCH(JsonMap, item);
        QFETCH(QString, fileName);
        QFETCH(QString, mime);
        QFETCH(QString, failure);
        const QString base = service().baseUrl();
        const QString url = string(item[u"url"]).replace(u"BASE"_s, base);
        item.insert(u"url"_s, url);
        if (item[u"variants"].isMap()) {
            // The changes go into a copy while the loop walks the item's own map, so the map is
            // not altered under the loop.
            JsonMap variants = item[u"variants"].toMap().copy();
            for (const JsonEntry &entry : item[u"variants"].toMap()) {
                JsonMap variant = object(entry.value);
                // Variants get the same address as the item, as the rows have it, so the address
                // can still be matched to a variant.
                variant.insert(u"url"_s, url);
                variants.insert(entry.key, variant);
            }
            item.insert(u"variants"_s, variants);
        }
        try {
            const ComposerImage image = await(readComposerLibraryImage(*state().services().api, item));
            // Reached only when nothing was thrown, so a row that expected a failure stops here.
            QVERIFY(failure.isEmpty());
            QCOMPARE(image.fileName, fileName);
            QCOMPARE(image.mimeType, mime);
            // The double serves PNG bytes even under a .gif name, which shows that the reported
            // name and type come from the item and not from the content.
            QVERIFY(image.bytes.startsWith("\x89PNG"));
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), failure);
        }
    }

    // The limit reaches the download: a picture over it fails as the
    // download does.
    void theDownloadKeepsItsLimit()
    {
        const JsonMap item{{u"kind"_s, u"gif"_s}, {u"url"_s, fakeLibraryFileUrl(service(), u"g.gif"_s)}};
        bool failed = false;
        try {
            // The last argument lowers the limit to 10 bytes, less than the served picture.
            // Whatever is thrown counts, since only the failure matters here and not its type.
            await(readComposerLibraryImage(*state().services().api, item, 10));
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
    }
};

PLIMOR_UI_TEST_MAIN(ComposerLibraryTest)
#include "tst_composer_library.moc"
