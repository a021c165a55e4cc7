// A message's library item against the service double: what its menu offers
// to whom, the requests behind each entry, an item that is gone, and the
// service's texts shown as plain text.

#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_library_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/library/library_message.h"
#include "ui/chat/library/library_parts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Qt calls init() and cleanup() around each test and each data row, so every one starts with a new
// service, account, context and window. That is why the tests can compare exact numbers of
// requests and reports without subtracting earlier ones.
class LibraryMessageTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Its ids are known only after init() has seeded the account.
    FakeSeededAccount _account;
    // The views are built with a reference to this context, so it has to outlive the window that
    // holds them.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    // The account may remove stickers here, as the menu test expects; in friendsGuild() it is a
    // plain member and may not.
    QString ownGuild() const { return _account.guildIds.first(); }
    QString friendsGuild() const { return _account.guildIds.at(1); }

    // Makes the guild and its first channel the open ones, then tells the listeners, so that
    // widgets already on screen follow too.
    void openServer(const QString &guildId)
    {
        FakeRecords &records = service().records();
        state().navigation().setGuild(state().guilds().guild(guildId));
        const QString channelId = _account.channelIds.value(guildId).first();
        state().navigation().setChannel(Channel(records.channelFor(_account.userId, records.channel(channelId))));
        state().notifyListeners();
    }

    // Wraps the item in message "m1" with no text of its own and adds the view to the window,
    // which owns it. The report test looks for this message id in what was sent.
    LibraryMessage *view(JsonMap library)
    {
        const Message message(JsonMap{{u"id"_s, u"m1"_s}, {u"content"_s, QString()}, {u"library"_s, library}});
        auto *made = new LibraryMessage(*_context, message, _window.get());
        _window->layout()->addWidget(made);
        return made;
    }

    // Builds the sticker "s1", the same id that the favourite, report and removal checks look for.
    JsonMap sticker(const QString &guildId = QString())
    {
        JsonMap item{{u"id"_s, u"s1"_s},
                     {u"kind"_s, u"sticker"_s},
                     {u"name"_s, u"Star"_s},
                     {u"url"_s, fakeLibraryFileUrl(service(), u"s1.png"_s)}};
        // An empty id means a sticker of no server, and the key is then missing rather than empty.
        if (!guildId.isEmpty())
            item.insert(u"guild_id"_s, guildId);
        return item;
    }

    // Keeps the order of the actions, so comparing the result checks the menu's order as well as
    // its entries.
    static QStringList ids(const QList<MenuAction> &actions)
    {
        QStringList list;
        for (const MenuAction &action : actions)
            list.append(action.id);
        return list;
    }

    // Null while no dialog is open. It is asked for anew at each use, so no test keeps a pointer
    // to a dialog that has closed.
    DialogRoute *dialog() { return DialogRoute::current(_window.get()); }

private Q_SLOTS:
    void init()
    {
        // The order matters: seeding needs the running service, openServer() needs the guilds
        // already loaded, and the context is built from the finished state.
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        // The removal test needs this stored copy, since it checks at the end that the service's
        // list has become empty.
        service().records().libraryItems[u"stickers"_s] = {sticker(ownGuild())};
        openServer(ownGuild());
        _context = stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        _window->resize(900, 600);
        new QVBoxLayout(_window.get());
        _window->show();
    }
    void cleanup()
    {
        // A test that failed halfway may leave its dialog open. It is closed first, and the short
        // wait lets the call behind it finish while the window and the context still exist.
        if (DialogRoute *open = dialog())
            open->close();
        QTest::qWait(50);
        // Users go before what they use: the views with the window, then the context, then the
        // state and the service.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // Qt fills the rows before it calls init(), when the account is not seeded yet, so the rows
    // hold the words "own" and "friend" and the test turns them into ids.
    void theMenuFollowsTheItemAndTheRole_data()
    {
        QTest::addColumn<QString>("itemGuild");
        QTest::addColumn<QString>("openGuild");
        QTest::addColumn<QStringList>("entries");
        const QStringList all{u"libraryFavorites"_s, u"libraryReport"_s, u"libraryRemove"_s};
        QTest::newRow("an item of no server") << QString() << u"own"_s << QStringList{u"libraryFavorites"_s};
        QTest::newRow("the open server's, as its owner") << u"own"_s << u"own"_s << all;
        QTest::newRow("another server's than the open one")
            << u"friend"_s << u"own"_s << QStringList{u"libraryFavorites"_s, u"libraryReport"_s};
        QTest::newRow("the open server's, as a plain member")
            << u"friend"_s << u"friend"_s << QStringList{u"libraryFavorites"_s, u"libraryReport"_s};
    }

    // Favourites are offered for any item here, a report needs an item that belongs to a server,
    // and removal needs the item's server to be the open one with the account as its owner. So a
    // friend's sticker seen in the own server gets the first two entries only.
    void theMenuFollowsTheItemAndTheRole()
    {
        QFETCH(QString, itemGuild);
        QFETCH(QString, openGuild);
        QFETCH(QStringList, entries);
        // Any other key, such as the empty one of the first row, gives an empty id, for which
        // sticker() leaves the server out.
        const auto guildOf = [this](const QString &key) {
            return key == u"own" ? ownGuild() : key == u"friend" ? friendsGuild() : QString();
        };
        openServer(guildOf(openGuild));
        LibraryMessage *made = view(sticker(guildOf(itemGuild)));
        QCOMPARE(ids(made->actions()), entries);
    }

    // Each choice sends its own PUT, and only ever adds.
    void favouritesOnlyAdd()
    {
        LibraryMessage *made = view(sticker());
        await(made->favorite());
        // The second call is the point of the test: a toggle would now send false.
        await(made->favorite());
        const QList<FakeRequest> sent = service().requestsTo("PUT", u"/media-lib/items/s1/favorite"_s);
        QCOMPARE(sent.size(), 2);
        for (const FakeRequest &request : sent)
            QVERIFY(request.json().toMap()[u"favorite"].isTrue());
    }

    void aReportNeedsAReason_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("reports");
        // The spaces around the reason are cut off before it is sent, so "  stolen art  " arrives
        // as "stolen art", and a text of spaces alone counts as no reason.
        QTest::newRow("a reason") << u"  stolen art  "_s << 1;
        QTest::newRow("only spaces") << u"   "_s << 0;
    }

    // report() stays pending until its dialog is answered, so the test starts it, waits for the
    // dialog, fills it in and confirms, and awaits the result last. Awaiting it at once would
    // block on a dialog that nobody answers.
    void aReportNeedsAReason()
    {
        QFETCH(QString, typed);
        QFETCH(int, reports);
        LibraryMessage *made = view(sticker(ownGuild()));
        auto reporting = made->report();
        QVERIFY(spinUntil([this] { return dialog() != nullptr; }));
        auto *field = dialog()->findChild<PField *>(u"plimor-prompt-field"_s);
        QVERIFY(field);
        field->setText(typed);
        dialog()->findChild<PButton *>(u"plimor-dialog-confirm"_s)->click();
        await(std::move(reporting));
        const QList<JsonMap> sent = fakeLibraryReports(service());
        QCOMPARE(sent.size(), reports);
        QStringList toasts;
        // The toasts are read from the window's own list, so the check sees a message that an
        // empty reason should not have caused.
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            toasts.append(toast->message);
        if (reports) {
            // The report names the reason, the message and the item, so a moderator can find both.
            QCOMPARE(string(sent.first()[u"reason"]), u"stolen art"_s);
            QCOMPARE(string(sent.first()[u"message_id"]), u"m1"_s);
            QCOMPARE(string(sent.first()[u"item_id"]), u"s1"_s);
            QCOMPARE(toasts, QStringList{_context->t(u"reportSent"_s)});
        } else {
            QVERIFY(toasts.isEmpty());
        }
    }

    // A report answered after the account changed sends nothing.
    void aReportFromAnotherAccountIsDropped()
    {
        LibraryMessage *made = view(sticker(ownGuild()));
        auto reporting = made->report();
        QVERIFY(spinUntil([this] { return dialog() != nullptr; }));
        dialog()->findChild<PField *>(u"plimor-prompt-field"_s)->setText(u"spam"_s);
        // The account changes while the dialog is open. The confirm button is still pressed, and
        // the pending call must come to an end without sending the report in the new account's
        // name.
        _fixture.signIn(_account.friendId);
        dialog()->findChild<PButton *>(u"plimor-dialog-confirm"_s)->click();
        await(std::move(reporting));
        QVERIFY(fakeLibraryReports(service()).isEmpty());
    }

    // The confirmation names the item as plain text; once removed, the view
    // says the item is gone.
    void aModeratorRemovesAServerSticker()
    {
        JsonMap item = sticker(ownGuild());
        // The tags must reach the label unchanged; if they were read as markup, the name would
        // show as a bold "Star" instead.
        item.insert(u"name"_s, u"<b>Star</b>"_s);
        LibraryMessage *made = view(item);
        auto removing = made->remove();
        QVERIFY(spinUntil([this] { return dialog() != nullptr; }));
        auto *name = dialog()->findChild<QLabel *>(u"library-remove-name"_s);
        QVERIFY(name);
        QCOMPARE(name->text(), u"<b>Star</b>"_s);
        QCOMPARE(name->textFormat(), Qt::PlainText);
        dialog()->findChild<PButton *>(u"plimor-dialog-confirm"_s)->click();
        // The request has been answered after this, so the count and the view can be checked
        // without another wait.
        await(std::move(removing));
        // The server in the path is the one the item belongs to.
        QCOMPARE(service().count("DELETE", u"/guilds/%1/stickers/s1"_s.arg(ownGuild())), 1);
        QVERIFY(made->removed());
        QVERIFY(made->findChild<QLabel *>(u"library-unavailable"_s));
        QVERIFY(service().records().libraryItems.value(u"stickers"_s).isEmpty());
    }

    // The first kind is marked in the record itself, the second has an address outside the
    // service, and the third is found out only when the picture fails to load.
    void anItemThatIsGoneSaysSo_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("marked unavailable") << u"unavailable"_s;
        QTest::newRow("a picture from another host") << u"host"_s;
        QTest::newRow("a picture the library no longer has") << u"missing"_s;
    }

    void anItemThatIsGoneSaysSo()
    {
        QFETCH(QString, change);
        JsonMap item = sticker();
        if (change == u"unavailable")
            item.insert(u"unavailable"_s, true);
        else if (change == u"host")
            item.insert(u"url"_s, u"https://cdn.example.com/a.png"_s);
        else
            item.insert(u"url"_s, fakeLibraryFileUrl(service(), u"missing-s1.png"_s));
        LibraryMessage *made = view(item);
        // The wait is needed for the failed load, which is known only once the service has
        // answered.
        QVERIFY(spinUntil([made] { return made->findChild<QLabel *>(u"library-unavailable"_s) != nullptr; }));
        // The picture that failed is hidden at once and deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Qt keeps a widget given to deleteLater() among its parent's children until the deferred
        // delete is delivered, so without the step before, this search could still find it.
        QVERIFY(!made->findChild<LibraryArt *>());
    }

    // The picture takes the box of its kind; the attribution is plain text.
    void aPictureAndItsAttribution_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("box");
        QTest::newRow("sticker") << u"sticker"_s << QSize(160, 160);
        QTest::newRow("gif") << u"gif"_s << QSize(240, 180);
    }

    // The box is compared before the picture has loaded, so it must come from the item's kind and
    // not from the size of the file. A GIF therefore has its 240 by 180 from the start and the
    // chat does not jump.
    void aPictureAndItsAttribution()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, box);
        JsonMap item = sticker();
        item.insert(u"kind"_s, kind);
        item.insert(u"attribution"_s, u"<i>via Tenor</i>"_s);
        LibraryMessage *made = view(item);
        auto *art = made->findChild<LibraryArt *>(u"library-message-art"_s);
        QVERIFY(art);
        QCOMPARE(art->size(), box);
        QCOMPARE(art->accessibleName(), u"Star"_s);
        QVERIFY(spinUntil([art] { return art->image() && art->image()->phase() == PlimorImage::Phase::loaded; }));
        auto *attribution = made->findChild<QLabel *>(u"library-message-attribution"_s);
        QVERIFY(attribution);
        QCOMPARE(attribution->text(), u"<i>via Tenor</i>"_s);
        QCOMPARE(attribution->textFormat(), Qt::PlainText);
    }

    // With motion reduced a GIF shows its still poster.
    void reducedMotionShowsThePoster()
    {
        // Set before the view is built, because the first view's address is read straight after it
        // is made.
        _context->setAnimationsDisabled(true);
        JsonMap item = sticker();
        item.insert(u"kind"_s, u"gif"_s);
        item.insert(u"poster_url"_s, fakeLibraryFileUrl(service(), u"poster.png"_s));
        LibraryMessage *made = view(item);
        auto *art = made->findChild<LibraryArt *>(u"library-message-art"_s);
        QVERIFY(art && art->image());
        QVERIFY(art->image()->options().url.endsWith(u"/poster.png"_s));
        _context->setAnimationsDisabled(false);
        // A second view of the same record is made with motion allowed again. The search starts at
        // this view, so it cannot find the first one's art, and it must show the item's own file
        // s1.png instead of the poster.
        LibraryMessage *moving = view(item);
        QVERIFY(moving->findChild<LibraryArt *>()->image()->options().url.endsWith(u"/s1.png"_s));
    }
};

PLIMOR_UI_TEST_MAIN(LibraryMessageTest)
#include "tst_library_message.moc"
