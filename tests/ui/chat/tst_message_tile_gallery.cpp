// Message rows as a conversation shows them (plain, grouped, a mention, a
// reply, reactions, a bot, an edit, a group line, a notice and a hidden
// search result), in both brightnesses, three languages, two text sizes and
// at desktop and phone widths; saves each as a PNG when PLIMOR_SNAPSHOT_DIR
// is set.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/settings/settings_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/message_tile.h"
#include "ui/kit/page/text_view.h"

#include <QDir>
#include <QEnterEvent>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// One service, one signed-in account and one state serve the whole run, set up once in
// initTestCase. Each data row then builds its own contexts, window and tiles, so brightness,
// language, text size and width do not carry over from one picture to the next.
class MessageTileGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Empty until initTestCase seeds it. The placeholders in record() take their ids from here, so
    // no message can be built before that.
    test::FakeSeededAccount _account;

    JsonMap record(QString json) const
    {
        json.replace(u"%me%"_s, _account.userId)
            .replace(u"%friend%"_s, _account.friendId)
            .replace(u"%dm%"_s, _account.dmId)
            .replace(u'\'', u'"');
        return object(decodeJson(json.toUtf8()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        // The order matters: the service must run before it can seed, and the ids from seeding are
        // needed to sign in and to look up the direct message channel.
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        test::FakeRecords &records = _fixture.service->records();
        // Puts the seeded conversation, as this user sees it, into the state. The search result
        // below names the same channel through `%dm%`.
        _fixture.state->directMessages().setDms(
            {Channel(records.channelFor(_account.userId, records.channel(_account.dmId)), _account.userId)});
        // Set once and not reset, so all the messages are drawn with streamer mode on, not just
        // the search result.
        _fixture.state->settings().setSettings(JsonMap{{u"streamer_mode"_s, true}});
    }
    void cleanupTestCase() { _fixture.stop(); }

    void conversation_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("phone");
        // 2 × 3 × 2 × 2 = 24 rows, tagged like "dark-pt-large-phone". addRow formats in printf
        // style, so the tag is built from plain char pointers and the language becomes a QString
        // only as column data.
        for (bool dark : {true, false})
            for (const char *language : {"en", "pt", "ja"})
                for (bool large : {false, true})
                    for (bool phone : {false, true})
                        QTest::addRow("%s-%s-%s-%s", dark ? "dark" : "light", language, large ? "large" : "normal",
                                      phone ? "phone" : "desktop")
                            << dark << QString::fromLatin1(language) << large << phone;
    }
    void conversation()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(bool, phone);
        // Used only for its translator and text scaler. galleryContext takes no phone flag, so the
        // context the tiles really use is built next, with a theme that also knows the form
        // factor.
        const std::unique_ptr<PlimorContext> texts = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(texts);
        PlimorContext context(_fixture.state.get(), texts->translator(),
                              &plimorTheme(dark ? Brightness::dark : Brightness::light, language, phone));
        context.setAnimationsDisabled(true);
        context.setTextScaler(texts->textScaler());

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        // The window fills itself with this colour, so the space around the rows in the picture
        // matches the app's page background.
        palette.setColor(QPalette::Window, context.theme().scaffoldBackground);
        window.setPalette(palette);
        // The width is fixed before any row is added, so the later resize changes only the height.
        window.setFixedWidth(phone ? 400 : 960);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(0);
        // Rows are as tall as their width needs, not as their narrowest
        // wrapping would be.
        column->setSizeConstraint(QLayout::SetNoConstraint);

        // addWidget hands the tile to `window`, which deletes it. `window` is declared after
        // `context`, so it is destroyed first and the tiles are gone before the context they were
        // built with.
        const auto add = [&](const QString &json, MessageTile::Options options = {}) {
            auto *tile = new MessageTile(context, Message(record(json)), std::move(options));
            column->addWidget(tile);
            return tile;
        };
        // Grouping is passed in by the test; nothing here derives it from the matching author or
        // the one-minute gap between the first two messages.
        const auto grouped = [] {
            MessageTile::Options options;
            options.grouped = true;
            return options;
        };
        MessageTile::Options withReply;
        // The empty handler only has to be present: the test sends a hover and no click.
        withReply.onReply = [] {};
        add(u"{'id':'1','author':{'id':'%friend%','display_name':'Rita Lima','username':'rita'}, 'created_at':'2025-03-07T09:05:00Z','content':'Morning! Who is up for the drawing jam tonight?'}"_s);
        add(u"{'id':'2','author':{'id':'%friend%','username':'rita'},'created_at':'2025-03-07T09:06:00Z', 'content':'Bring your sketchbooks, we start at eight.'}"_s,
            grouped());
        // The text mentions the signed-in user while `mentions` is empty, so the record itself
        // carries no name for that id.
        add(u"{'id':'3','author':{'id':'%friend%','display_name':'Rita Lima','flags':{'orvane':true}}, 'created_at':'2025-03-07T09:12:00Z','content':'<@%me%> can you host the voice room?','mentions':[]}"_s);
        // The pointer is kept because this row gets the hover. Its reactions cover one's own (`me`
        // true), someone else's and a two-digit count, and its reply preview holds a mention and a
        // long sentence.
        MessageTile *hovered = add(
            u"{'id':'4','author':{'id':'%me%','display_name':'Ana Sousa'},'created_at':'2025-03-07T09:15:00Z', 'reply_to':{'author':{'display_name':'Rita Lima'}, 'content_preview':'<@%me%> can you host the voice room? It would help a lot'}, 'content':'Sure, I will open it at a quarter to eight.', 'reactions':[{'emoji':'🔥','count':3,'me':true},{'emoji':'👀','count':1}, {'emoji':'🎉','count':12}]}"_s,
            withReply);
        add(u"{'id':'5','author':{'id':'77','display_name':'Plimor Helper','bot':true, 'flags':{'official_bot':true}},'created_at':'2025-03-07T09:20:00Z', 'content':'Reminder: the jam starts in 10 hours.','edited_at':'2025-03-07T09:21:00Z'}"_s);
        // Neither system record has an author or a creation time, so the rows must cope without
        // them.
        add(u"{'id':'6','type':'system','content':'Rita added Bruno to the group.', 'system_event':{'kind':'group_member_add'}}"_s);
        add(u"{'id':'7','type':'system','content':'Your appeal was reviewed. Thank you for your patience.', 'embeds':[{'type':'system_notice','kind':'update'}]}"_s);
        MessageTile::Options search;
        search.searchResult = true;
        add(u"{'id':'8','channel_id':'%dm%','author':{'id':'%friend%','display_name':'Rita Lima'}, 'created_at':'2025-03-07T21:40:00Z','content':'My new address is on the card', 'reactions':[{'emoji':'👍','count':1}]}"_s,
            search);

        // Takes up spare height, so that the rows are not stretched beyond their own.
        column->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The layout has no size constraint, so the window is given its height by hand: what all
        // rows need at this width, for example 400 on a phone.
        window.resize(window.width(), window.heightForWidth(window.width()));
        // Only the row under the pointer wears the hover: the window may have
        // opened under the platform's resting pointer.
        for (MessageTile *tile : window.findChildren<MessageTile *>()) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(tile, &leave);
        }
        // Sent straight to the tile, so the real pointer need not move. It has to follow the leave
        // events above, which would otherwise clear the hover again.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), hovered->mapToGlobal(QPointF(4, 4)));
        QCoreApplication::sendEvent(hovered, &enter);
        // Lets pending layout and hover work finish before texts and heights are measured.
        QCoreApplication::processEvents();
        // No text of a row is cut.
        for (TextView *text : window.findChildren<TextView *>())
            QVERIFY2(!text->isCut(), qPrintable(text->text()));
        // A row that kept a height from another width would overlap its neighbour or leave a gap,
        // so each is checked at the width it really got.
        for (MessageTile *tile : window.findChildren<MessageTile *>())
            QCOMPARE(tile->height(), tile->heightForWidth(tile->width()));

        // The form factor goes into the name here because gallerySuffix is not given it; without
        // it the phone and desktop pictures of one setting would share a file name.
        const QString name = u"message-tiles-%1-"_s.arg(phone ? u"phone"_s : u"desktop"_s);
        QVERIFY(saveGalleryShot(&window, name + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(MessageTileGalleryTest)
#include "tst_message_tile_gallery.moc"
