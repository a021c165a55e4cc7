// The composer library's states (loading, emojis, a GIF grid, stickers and
// their create form, sounds, a phone sheet, the desktop popover, a failed
// load, an empty page) and the library items of messages (GIF, sticker,
// sound, gone), in both brightnesses, three languages and two text sizes;
// saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.

#include "core/json/readers.h"
#include "data/repositories/media_library.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_library_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer_library.h"
#include "ui/chat/library/composer_library_panel.h"
#include "ui/chat/library/library_message.h"
#include "ui/chat/library/library_parts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Qt runs initTestCase() once, so all rows share one service, one signed-in account and the same
// stored records. A slot therefore must leave that state as it found it. Context and window are
// made anew in each slot, because the row's brightness, language and text size are fixed when the
// context is built.
class LibraryGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled in initTestCase(). The first of its guilds is the one the emojis are stored under and
    // the one panel() opens the library for, so the two must stay the same guild.
    FakeSeededAccount _account;
    // How the catalogue answers: as stored, with a failure, or empty.
    QString _catalogue = u"stored"_s;

    // The service belongs to the fixture, so this is valid only between _fixture.start() and
    // _fixture.stop().
    FakeService &service() { return *_fixture.service; }

    // Builds one catalogue record. The picture's address comes from the id, so "g1" points at the
    // service's file g1.png, and the title repeats the name.
    JsonMap item(const QString &id, const QString &kind, const QString &name, const QString &attribution = {})
    {
        JsonMap made{{u"id"_s, id},
                     {u"kind"_s, kind},
                     {u"name"_s, name},
                     {u"title"_s, name},
                     {u"category"_s, u"orvane"_s},
                     {u"url"_s, fakeLibraryFileUrl(service(), id + u".png"_s)}};
        // Without an attribution the key is left out altogether, so such a record differs from one
        // that holds an empty text.
        if (!attribution.isEmpty())
            made.insert(u"attribution"_s, attribution);
        return made;
    }

    // The caller owns the window and keeps it in a unique_ptr. The column layout set here is what
    // panel() and the slots add their widgets to, so a window without it would not do.
    static QWidget *galleryWindow(PlimorContext &context, QSize size)
    {
        // The leading colons are needed: inside the class the plain name finds this static method,
        // which hides the gallery helper of the same name.
        QWidget *window = ::galleryWindow(size, context.colors().surface);
        auto *column = new QVBoxLayout(window);
        column->setContentsMargins(16, 16, 16, 16);
        return window;
    }

    // Opens the library for the seeded account on the given tab. The panel becomes a child of the
    // window and goes with it, so callers must not delete it or use the pointer once the window is
    // gone.
    ComposerLibraryPanel *panel(PlimorContext &context, QWidget *window, const QString &tab, bool sheet = false)
    {
        ComposerLibraryPanel::Options options;
        options.scrollsWithSheet = sheet;
        options.initialTab = tab;
        options.expectedUserId = _account.userId;
        options.guildId = _account.guildIds.first();
        options.canCreate = true;
        options.library = _fixture.state->openMediaLibrary();
        // The account does not change while a gallery panel is open, so the check can answer yes
        // each time.
        options.stillCurrent = [] { return true; };
        auto *made = new ComposerLibraryPanel(context, std::move(options), window);
        window->layout()->addWidget(made);
        return made;
    }

    // True once no picture below the widget is still loading. A picture that failed counts as
    // settled, and so does art without an image; with no art at all the answer is true at once, so
    // wait for the panel's own load first.
    static bool picturesSettled(QWidget *root)
    {
        // The children are looked up again on each pass, so art that is added or replaced during
        // the wait is counted too.
        return spinUntil([root] {
            for (LibraryArt *art : root->findChildren<LibraryArt *>())
                if (art->image() && art->image()->phase() == PlimorImage::Phase::loading)
                    return false;
            return true;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        FakeRecords &records = service().records();
        // Only the first GIF has an attribution and the second has a long name, so one shot shows
        // these cases next to each other.
        records.libraryItems[u"gifs"_s] = {item(u"g1"_s, u"gif"_s, u"Cat wave"_s, u"via Tenor"_s),
                                           item(u"g2"_s, u"gif"_s, u"Dog running around the park"_s),
                                           item(u"g3"_s, u"gif"_s, u"Party"_s), item(u"g4"_s, u"gif"_s, u"Rain"_s)};
        records.libraryItems[u"stickers"_s] = {item(u"s1"_s, u"sticker"_s, u"Star"_s)};
        records.libraryItems[u"sounds"_s] = {item(u"a1"_s, u"sound"_s, u"Horn"_s)};
        // Emojis are kept by guild id, unlike the items above, which are kept by catalogue name.
        records.emojis[_account.guildIds.first()] = {JsonMap{
            {u"id"_s, u"42"_s}, {u"name"_s, u"party"_s}, {u"url"_s, fakeLibraryFileUrl(service(), u"e42.png"_s)}}};
        // The present handler must be fetched before the route is replaced; fetched afterwards it
        // would be the replacement, which would then call itself without end. The lambda holds it
        // by value because this local ends with the slot.
        const FakeHandler stored = service().routeHandler("GET", u"/media-lib/{kind}"_s);
        // The member is read when a request arrives, so a slot changes the answer by setting
        // _catalogue before it opens a panel.
        service().route("GET", u"/media-lib/{kind}"_s, [this, stored](const FakeRequest &request) {
            if (_catalogue == u"failing")
                return FakeReply::error(500, u"internal"_s, u"Down"_s);
            if (_catalogue == u"empty")
                return FakeReply::json(JsonMap{{u"items"_s, JsonList()}});
            return stored(request);
        });
        FakeRecords &seeded = service().records();
        const QString guildId = _account.guildIds.first();
        _fixture.state->navigation().setGuild(_fixture.state->guilds().guild(guildId));
        const QString channelId = _account.channelIds.value(guildId).first();
        // The channel's record is put into the form this account sees before it is opened.
        _fixture.state->navigation().setChannel(Channel(seeded.channelFor(_account.userId, seeded.channel(channelId))));
    }
    void cleanupTestCase() { _fixture.stop(); }

    void panelStates_data() { addGalleryRows(); }
    // Each row saves nine shots: the loading state, four tabs, the sticker form, the sheet, the
    // failure and the empty page. Each has a window of its own that is destroyed at the end of its
    // block, so no panel carries state into the next shot.
    void panelStates()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The suffix tells the rows apart in the file names, so they don't overwrite each other's
        // pictures.
        const QString suffix = gallerySuffix(dark, language, large);
        // With margins of 16 on each side this leaves the panel 440 by 500.
        const QSize size(472, 532);

        {
            // Set here as well as at the end, because a failed check returns from the slot early
            // and would leave the next row with a failing or empty catalogue.
            _catalogue = u"stored"_s;
            std::unique_ptr<QWidget> window(galleryWindow(context, size));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The panel is made after the window is exposed, since waiting for the exposure runs
            // the event loop and could finish the load before the shot.
            ComposerLibraryPanel *shown = panel(context, window.get(), u"gifs"_s);
            // The layout is applied by hand for the same reason: letting the event loop place the
            // panel could also deliver the answer.
            window->layout()->activate();
            QVERIFY(shown->loading());
            QVERIFY(saveGalleryShot(window.get(), u"library-loading-"_s + suffix));
            // The load is allowed to end before the window goes, so the request does not run on
            // into the next block.
            QVERIFY(spinUntil([shown] { return !shown->loading(); }));
        }
        for (const QString &tab : {u"emojis"_s, u"gifs"_s, u"stickers"_s, u"sounds"_s}) {
            std::unique_ptr<QWidget> window(galleryWindow(context, size));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ComposerLibraryPanel *shown = panel(context, window.get(), tab);
            // The load comes first and the pictures second. A panel that is still loading may hold
            // no art yet, and picturesSettled() would accept that at once.
            QVERIFY(spinUntil([shown] { return !shown->loading(); }));
            QVERIFY(picturesSettled(window.get()));
            QVERIFY(saveGalleryShot(window.get(), u"library-"_s + tab + u"-"_s + suffix));
        }
        {
            std::unique_ptr<QWidget> window(galleryWindow(context, size));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ComposerLibraryPanel *shown = panel(context, window.get(), u"stickers"_s);
            QVERIFY(spinUntil([shown] { return !shown->loading(); }));
            // The form's name field is asked for only after this click, which is what opens the
            // form.
            shown->findChild<PButton *>(u"library-create"_s)->click();
            QTest::keyClicks(shown->nameField(), u"Sunny"_s);
            QVERIFY(saveGalleryShot(window.get(), u"library-sticker-form-"_s + suffix));
        }
        {
            // The phone sheet's content: the panel at the sheet's width.
            std::unique_ptr<QWidget> window(galleryWindow(context, QSize(390, 640)));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The window's 390 less two margins of 16 gives the panel 358 in width, and the last
            // argument makes it scroll with the sheet.
            ComposerLibraryPanel *shown = panel(context, window.get(), u"gifs"_s, true);
            QVERIFY(spinUntil([shown] { return !shown->loading(); }));
            QVERIFY(picturesSettled(window.get()));
            QVERIFY(saveGalleryShot(window.get(), u"library-sheet-"_s + suffix));
        }
        for (const QString &mode : {u"failing"_s, u"empty"_s}) {
            _catalogue = mode;
            std::unique_ptr<QWidget> window(galleryWindow(context, size));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ComposerLibraryPanel *shown = panel(context, window.get(), u"gifs"_s);
            QVERIFY(spinUntil([shown] { return !shown->loading(); }));
            // An empty page is not an error: the text must be empty for "empty" and filled for
            // "failing".
            QCOMPARE(shown->error().isEmpty(), mode == u"empty");
            QVERIFY(saveGalleryShot(window.get(), u"library-"_s + mode + u"-"_s + suffix));
        }
        // The popover slot reads the same catalogue later and needs its stored sticker.
        _catalogue = u"stored"_s;
    }

    // The library as the composer opens it on a desktop window: a popover
    // above the pressed control, aligned to its end.
    void popover_data() { addGalleryRows(); }
    // The library is opened through the composer's own call, which stays pending while the popover
    // is up. The slot takes the shot in between, then closes the popover and collects the result.
    void popover()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(1000, 640)));
        auto *anchor = new QPushButton(u"GIF"_s);
        auto *row = new QHBoxLayout;
        // This stretch and the one in the column push the button into the bottom right corner,
        // which leaves the room above it to the popover.
        row->addStretch(1);
        row->addWidget(anchor);
        static_cast<QVBoxLayout *>(window->layout())->addStretch(1);
        // The button was made without a parent; adding its row to the window's layout gives it to
        // the window.
        static_cast<QVBoxLayout *>(window->layout())->addLayout(row);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto opening = showComposerLibrary(QPointer<QWidget>(anchor), &context, u"stickers"_s);
        ComposerLibraryPanel *shown = nullptr;
        // Each pass looks for the panel again and stores it, and the wait ends only when the panel
        // also has its page.
        QVERIFY(spinUntil([&] { return (shown = window->findChild<ComposerLibraryPanel *>()) && shown->page(); }));
        QVERIFY(picturesSettled(window.get()));
        QTest::qWait(150);
        QVERIFY(saveGalleryShot(window.get(), u"library-popover-"_s + gallerySuffix(dark, language, large)));
        // Closing must come before the await, which would otherwise wait for a popover that nobody
        // closes. Nothing was picked, so the result counts as false.
        AnchoredMenuRoute::of(shown)->close();
        QVERIFY(!await(std::move(opening)));
    }

    void libraryMessages_data() { addGalleryRows(); }
    // Four messages share one column: a GIF with an attribution, a sticker, a sound whose
    // attribution holds tags, and a sticker that is gone.
    void libraryMessages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(420, 720)));
        JsonMap gone = item(u"s9"_s, u"sticker"_s, u"Old"_s);
        // The record keeps a normal address, so this mark alone makes the item count as gone.
        gone.insert(u"unavailable"_s, true);
        const QList<JsonMap> items{item(u"g1"_s, u"gif"_s, u"Cat wave"_s, u"via Tenor"_s),
                                   item(u"s1"_s, u"sticker"_s, u"Star"_s),
                                   item(u"a1"_s, u"sound"_s, u"Horn"_s, u"<b>Orvane</b> sounds"_s), gone};
        for (const JsonMap &entry : items) {
            // The message ids follow the items, as in "m-g1", so the four differ.
            const Message message(JsonMap{{u"id"_s, u"m-"_s + string(entry[u"id"])}, {u"library"_s, entry}});
            window->layout()->addWidget(new LibraryMessage(context, message));
        }
        // The stretch takes the height left over, so the messages keep their own heights at the
        // top.
        static_cast<QVBoxLayout *>(window->layout())->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(picturesSettled(window.get()));
        QVERIFY(saveGalleryShot(window.get(), u"library-messages-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(LibraryGalleryTest)
#include "tst_library_gallery.moc"
