// The message row against the service double: what a record builds, the
// hover toolbar each place offers, the name colour, the motions and the
// reaction chips.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/connection_counter.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_link_preview_routes.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/link_embed_image.h"
#include "ui/chat/link_previews.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/message_tile_parts.h"
#include "ui/chat/reaction_chip.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_measures.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QTcpServer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// JSON written with single quotes, which read better inside C++ strings.
Json jsonOf(QString text)
{
    // Turns every single quote into a double one, so a value written here cannot hold an
    // apostrophe. Double quotes already in the text stay as they are.
    return decodeJson(text.replace(u'\'', u'"').toUtf8());
}

// A record written with placeholders for the seeded account's ids.
JsonMap tileRecord(QString json, const test::FakeSeededAccount &account)
{
    // The channel is the first one of the account's first server. The account must have a server,
    // while a server without channels would give an empty id.
    json.replace(u"%me%"_s, account.userId)
        .replace(u"%friend%"_s, account.friendId)
        .replace(u"%dm%"_s, account.dmId)
        .replace(u"%channel%"_s, account.channelIds.value(account.guildIds.first()).value(0));
    return object(jsonOf(json));
}

// Sends the event straight to the widget without moving the pointer. Delivery is finished when
// this returns, so callers can check the toolbar on the next line.
void hover(QWidget *widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), widget->mapToGlobal(QPointF(4, 4)));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

// Lists the names in the order the buttons were added, so a comparison checks their order too. A
// row without a toolbar gives an empty list.
QStringList toolbarButtons(MessageTile *tile)
{
    QStringList names;
    if (!tile->toolbar())
        return names;
    for (PIcon *button : tile->toolbar()->findChildren<PIcon *>())
        names.append(button->objectName());
    return names;
}

// Searches the whole tree below the root, but not the root itself. A part counts by its object
// name or, when it sits in a slot, by the slot's view name, so the data tables can name both kinds
// alike.
bool holdsPart(QWidget *root, const QString &name)
{
    for (QWidget *child : root->findChildren<QWidget *>()) {
        if (child->objectName() == name)
            return true;
        if (auto *slot = qobject_cast<ShellSlot *>(child); slot && slot->viewName() == name)
            return true;
    }
    return false;
}

} // namespace

// Builds single message rows from short JSON records and checks what they hold, paint, measure and
// send to the service double. Each data row gets a freshly seeded service, a signed-in user and a
// dark context with animations off, all set up in init(). Most tests then fill a record's
// placeholders, put one row into a window of its own and question the row directly or through the
// requests the service counted. The role colour and pulse tests call the underlying functions with
// no window at all. A test that needs other settings, motion or text size changes them before it
// builds its row.
class MessageTileTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    test::FakeSeededAccount _account;
    std::unique_ptr<PlimorContext> _context;

    // Usable only between init() and cleanup(), since it dereferences the fixture's state.
    PlimorState &state() { return *_fixture.state; }

    // A window of `width` holding one row for `record`.
    std::pair<std::unique_ptr<QWidget>, MessageTile *> shown(JsonMap record, MessageTile::Options options = {},
                                                             int width = 960)
    {
        auto window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The layout hands the row to the window, which then owns it. Callers must hold on to the
        // window for as long as they use the row.
        auto *tile = new MessageTile(*_context, Message(record), std::move(options));
        column->addWidget(tile);
        // Takes up what is left of the 400 pixels, so the row keeps its own height and is not
        // stretched. The comparison with heightForWidth() depends on this.
        column->addStretch(1);
        window->resize(width, 400);
        window->show();
        // QVERIFY returns without a value and cannot be used in this function, so failure is
        // passed on as a null row that each caller checks.
        if (!QTest::qWaitForWindowExposed(window.get()))
            return {nullptr, nullptr};
        return {std::move(window), tile};
    }

    // A message the service really holds, for tests whose requests must find it there. It is a
    // copy, so a test can add blocks without changing the service's record. The first channel must
    // have at least one message.
    JsonMap seededMessage()
    {
        const QString channelId = _account.channelIds.value(_account.guildIds.first()).value(0);
        return _fixture.service->records().messages.value(channelId).last().copy();
    }

private Q_SLOTS:
    // Runs before every data row, not once per test, so reactions, settings and request counts
    // from one row do not reach the next.
    void init()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        test::FakeRecords &records = _fixture.service->records();
        // The direct message channel is put into the state by hand, in the form the signed-in user
        // sees it, so that records using %dm% name a channel the state knows.
        state().directMessages().setDms(
            {Channel(records.channelFor(_account.userId, records.channel(_account.dmId)), _account.userId)});
        PlimorState *hub = _fixture.state.get();
        _context = std::make_unique<PlimorContext>(
            hub, [hub](const QString &key) { return hub->t(key); }, &plimorTheme(Brightness::dark, u"en"_s, false));
        // Off by default so rows are drawn at rest and at once; motionsPlayOncePerRow() switches
        // motion on for itself.
        _context->setAnimationsDisabled(true);
    }
    void cleanup()
    {
        // The context holds a bare pointer to the state, so it goes before the fixture is stopped.
        _context.reset();
        _fixture.stop();
    }

    void rowsFollowTheirRecords_data()
    {
        // The form travels as an int, which spares registering the enum as a metatype. The last
        // two columns hold names for holdsPart(): those that must be found and those that must
        // not.
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<bool>("searchResult");
        QTest::addColumn<bool>("streamer");
        QTest::addColumn<int>("form");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        const int line = int(MessageTile::Form::systemLine);
        const int notice = int(MessageTile::Form::notice);
        const int message = int(MessageTile::Form::message);
        // One message with a reply, text, a picture, a reaction and a poll, sent in a direct
        // message. The list below names one part for each of these, and the same record serves
        // three rows that differ only in place and mode.
        const QString full =
            u"{'id':'9001','channel_id':'%dm%','content':'see you at 8','created_at':'2025-03-07T21:40:00Z', 'author':{'id':'%friend%','username':'rita'}, 'reply_to':{'author':{'username':'ana'},'content_preview':'dinner?'}, 'attachments':[{'id':'a1','content_type':'image/png','url':'https://x.test/a.png'}], 'reactions':[{'emoji':'🔥','count':2,'me':true}], 'type':'poll','poll':{'question':'Where?','options':[]}}"_s;
        const QStringList everything{u"message-tile-reply"_s, u"message-tile-text"_s, u"message-tile-reactions"_s,
                                     u"AttachmentView"_s, u"MessagePollCard"_s};

        // Search result and streamer mode are both on here, the pair that hides other contents
        // from a direct message, yet the line is still drawn as a line.
        QTest::newRow("a group line is only its text, whatever streamer mode")
            << u"{'id':'1','type':'system','content':'Rita joined','channel_id':'%dm%', 'system_event':{'kind':'group_join'},'author':{'id':'%friend%'}}"_s
            << false << true << true << line << QStringList{u"message-tile-system-line"_s}
            << QStringList{u"message-tile-avatar"_s, u"message-tile-header"_s, u"message-tile-region"_s};
        // The notice names its picture through media_id, which matches the attachment's id. In the
        // three notice rows, a plain picture moves into the notice and leaves the attachments,
        // while a sensitive or restricted one stays among the attachments and is not drawn in the
        // notice.
        QTest::newRow("a notice leaves its sensitive picture among the attachments")
            << u"{'id':'2','type':'system','content':'Your report was reviewed', 'embeds':[{'type':'system_notice','kind':'update','media_id':'m1'}], 'attachments':[{'id':'m1','content_type':'image/png','url':'https://x.test/m.png', 'sensitive':true}]}"_s
            << false << false << false << notice << QStringList{u"message-tile-notice"_s, u"AttachmentView"_s}
            << QStringList{u"message-tile-notice-picture"_s, u"message-tile-avatar"_s, u"message-tile-region"_s};
        // This record has no type of its own: the system_notice embed alone is enough to make it a
        // notice.
        QTest::newRow("a notice shows the picture it names and no copy of it")
            << u"{'id':'3','embeds':[{'type':'system_notice','kind':'game','media_id':'m1'}], 'content':'New season', 'attachments':[{'id':'m1','content_type':'image/png','url':'https://x.test/m.png'}]}"_s
            << false << false << false << notice << QStringList{u"message-tile-notice-picture"_s}
            << QStringList{u"AttachmentView"_s};
        QTest::newRow("a notice held back by moderation shows no picture")
            << u"{'id':'4','embeds':[{'type':'system_notice','media_id':'m1'}],'content':'x', 'attachments':[{'id':'m1','content_type':'image/png','url':'https://x.test/m.png', 'moderation':'restricted'}]}"_s
            << false << false << false << notice << QStringList{u"AttachmentView"_s}
            << QStringList{u"message-tile-notice-picture"_s};
        // Hiding takes both conditions. The two rows after this one each turn one of them off, and
        // the message is whole again.
        QTest::newRow("a streamer's search result from a DM keeps only the author line")
            << full << false << true << true << message
            << QStringList{u"message-tile-avatar"_s, u"message-tile-header"_s, u"message-tile-hidden"_s} << everything;
        QTest::newRow("the same message in its conversation is whole")
            << full << false << false << true << message << everything << QStringList{u"message-tile-hidden"_s};
        QTest::newRow("outside streamer mode a search result is whole")
            << full << false << true << false << message << everything << QStringList{u"message-tile-hidden"_s};
        // Hiding wins over the notice form. Since the row is then an ordinary message, the check
        // at the end of the test expects a toolbar on it as well.
        QTest::newRow("a hidden notice is drawn as a message with its contents hidden")
            << u"{'id':'5','type':'system','content':'Code 1234','channel_id':'%dm%', 'embeds':[{'type':'system_notice','kind':'alert'}],'author':{'id':'%friend%'}}"_s
            << false << true << true << message << QStringList{u"message-tile-hidden"_s, u"message-tile-header"_s}
            << QStringList{u"message-tile-notice"_s, u"message-tile-text"_s};
        // The picture goes but its column stays, which keeps continued text in line with the row
        // above.
        QTest::newRow("a grouped row has neither avatar nor header")
            << u"{'id':'6','content':'and another','author':{'id':'%friend%'}}"_s << true << false << false << message
            << QStringList{u"message-tile-avatar-column"_s, u"message-tile-text"_s}
            << QStringList{u"message-tile-avatar"_s, u"message-tile-header"_s};
        // A map where a list belongs, text where a list or map belongs, a bare true and a null:
        // each block is treated as missing, and the text is still drawn.
        QTest::newRow("blocks that are not lists or maps are none")
            << u"{'id':'7','content':'x','reactions':{'emoji':'🔥'},'attachments':'a1','reply_to':'8', 'announcement':true,'library':null}"_s
            << false << false << false << message << QStringList{u"message-tile-text"_s}
            << QStringList{u"message-tile-reactions"_s, u"AttachmentView"_s, u"message-tile-reply"_s,
                           u"AnnouncementReceipt"_s, u"library-message"_s};
        // The exclamation mark straight after the invite link must not keep the card from
        // appearing.
        QTest::newRow("invites, announcements and the library get their places")
            << u"{'id':'8','content':'join https://plimor.app/i/abc-DEF!','announcement':{'read_count':1}, 'library':{'id':'l1'}}"_s
            << false << false << false << message
            << QStringList{u"invite-card"_s, u"AnnouncementReceipt"_s, u"library-message"_s} << QStringList();
    }
    void rowsFollowTheirRecords()
    {
        QFETCH(QString, record);
        QFETCH(bool, grouped);
        QFETCH(bool, searchResult);
        QFETCH(bool, streamer);
        QFETCH(int, form);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // Set before the row is built, so the row is drawn in this mode from the start.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, streamer}});
        MessageTile::Options options;
        options.grouped = grouped;
        options.searchResult = searchResult;
        auto [window, tile] = shown(tileRecord(record, _account), options);
        QVERIFY(tile);
        QCOMPARE(int(tile->form()), form);
        for (const QString &name : present)
            QVERIFY2(holdsPart(tile, name), qPrintable(name));
        for (const QString &name : absent)
            QVERIFY2(!holdsPart(tile, name), qPrintable(name));
        // Only an ordinary row offers its actions.
        hover(tile, true);
        // The toolbar is made on hover, so whether it exists afterwards tells whether the row
        // offers actions. Hidden messages count as ordinary rows here.
        QCOMPARE(tile->toolbar() != nullptr, form == int(MessageTile::Form::message));
    }

    // An embed comes with the message and names its picture itself: the
    // picture shows only through the service's proxy, as a preview's does,
    // and no other server hears from the reader.
    void anEmbedsPictureComesOnlyThroughTheProxy_data()
    {
        // The words in capitals are placeholders, filled in once the servers run and their
        // addresses are known. The rows separate the two halves of the rule: the proxy's path on
        // another host is refused, and so is the service's own host on another path.
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("kept");
        QTest::newRow("another server") << u"https://OTHER/a.png"_s << false;
        QTest::newRow("another server, on the proxy's path")
            << u"https://OTHER/api/v1/link-preview/image?src=a"_s << false;
        QTest::newRow("the service, beside the proxy") << u"SERVICE/files/a.png"_s << false;
        QTest::newRow("the service's proxy") << u"PROXY"_s << true;
    }
    void anEmbedsPictureComesOnlyThroughTheProxy()
    {
        QFETCH(QString, image);
        QFETCH(bool, kept);
        // A real listener that counts connections, so a request sent to the wrong server would be
        // noticed and not just fail unseen.
        test::ConnectionCounter other;
        QVERIFY(other.listen());
        test::FakeService &service = *_fixture.service;
        // The file beside the proxy does exist, so a request for it would succeed and be counted.
        test::addFakeFile(service, u"a.png"_s, test::fakeLinkPreviewPicture(), "image/png");
        image.replace(u"OTHER"_s, other.hostAndPort())
            .replace(u"SERVICE"_s, service.baseUrl())
            .replace(u"PROXY"_s, test::fakeLinkPreviewImageUrl(service, u"a"_s));
        JsonMap record =
            tileRecord(u"{'id':'9','content':'look','channel_id':'%channel%','author':{'id':'%friend%'}}"_s, _account);
        // The address and title are enough for a card. All four rows therefore expect one, and
        // only the picture inside it depends on where the image comes from.
        record.insert(
            u"embeds"_s,
            JsonList{JsonMap{{u"url"_s, u"https://a.example/"_s}, {u"title"_s, u"A page"_s}, {u"image_url"_s, image}}});
        auto [window, tile] = shown(record);
        QVERIFY(tile);
        const QList<LinkEmbed *> embeds = tile->findChildren<LinkEmbed *>();
        QCOMPARE(embeds.size(), 1);
        QVERIFY(embeds.first()->card());
        QCOMPARE(embeds.first()->image() != nullptr, kept);
        // Waiting for the loaded picture makes sure the proxy request has been made before it is
        // counted.
        if (kept)
            QVERIFY(test::spinUntil(
                [&] { return embeds.first()->image()->picture()->phase() == PlimorImage::Phase::loaded; }));
        // Leaves a stray request time to arrive; without the wait the zeros below could be read
        // too early.
        QTest::qWait(50);
        QCOMPARE(other.connections(), 0);
        QCOMPARE(test::fakeFileRequests(service, u"/files/a.png"_s), 0);
        // Exactly one request for an accepted picture, and none at all for a refused one.
        QCOMPARE(service.count("GET", u"/link-preview/image"_s), kept ? 1 : 0);
    }

    void aMentionThroughTheTokenAloneIsHighlighted_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("mentions");
        QTest::addColumn<bool>("mentioned");
        // Either the token in the text or the list of mentions is enough alone. The last row puts
        // the user's own id into a role token, where the ampersand must keep it from counting.
        QTest::newRow("token only") << u"ping <@%me%> please"_s << u"[]"_s << true;
        QTest::newRow("listed only") << u"hello all"_s << u"[\"%me%\"]"_s << true;
        QTest::newRow("someone else") << u"ping <@%friend%>"_s << u"[\"%friend%\"]"_s << false;
        QTest::newRow("a role token is not the user") << u"ping <@&%me%>"_s << u"[]"_s << false;
    }
    void aMentionThroughTheTokenAloneIsHighlighted()
    {
        QFETCH(QString, content);
        QFETCH(QString, mentions);
        QFETCH(bool, mentioned);
        // Filling both places in one call keeps anything in the content from being taken for the
        // second place. The %me% style placeholders survive, as arg() only replaces a percent sign
        // followed by a digit, and tileRecord() fills them afterwards.
        const QString json =
            u"{'id':'1','content':'%1','mentions':%2,'author':{'id':'%friend%'}}"_s.arg(content, mentions);
        auto [window, tile] = shown(tileRecord(json, _account));
        QVERIFY(tile);
        QCOMPARE(tile->mentioned(), mentioned);
        // The accent edge down the row's left side.
        const QImage frame = tile->frame()->grab().toImage();
        // Reads the leftmost pixel at half height. The height comes from the grabbed image itself,
        // so the middle is right at any pixel ratio. An unmentioned row must show some other
        // colour there.
        QCOMPARE(frame.pixelColor(0, frame.height() / 2) == _context->colors().primary, mentioned);
    }

    void aGroupedRowKeepsTheAvatarColumn_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::newRow("regular") << false;
        QTest::newRow("compact") << true;
    }
    void aGroupedRowKeepsTheAvatarColumn()
    {
        QFETCH(bool, compact);
        const JsonMap record = tileRecord(u"{'id':'1','content':'first','author':{'id':'%friend%'}}"_s, _account);
        MessageTile::Options options;
        options.compact = compact;
        auto [window, first] = shown(record, options);
        // The first row was given its own copy of the options, so this changes only the second
        // one.
        options.grouped = true;
        auto [other, grouped] = shown(record, options);
        QVERIFY(first && grouped);
        // The width is checked against the constant for each density, then the text's start is
        // compared between the two rows.
        QCOMPARE(grouped->avatarColumnView()->width(),
                 compact ? MessageTile::compactAvatarColumn : MessageTile::avatarColumn);
        // The text of a continued message lines up with the row above.
        QCOMPARE(grouped->body()->mapTo(grouped, QPoint(0, 0)).x(), first->body()->mapTo(first, QPoint(0, 0)).x());
    }

    void theNameTakesTheHighestRoleColour_data()
    {
        QTest::addColumn<QString>("memberRoles");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QColor>("expected");
        // The text colour is written again in the test below, and the two must stay equal for the
        // rows that expect it.
        const QColor text(230, 230, 230);
        // The highest role, r2 at position 5, has no colour; r3 at 3 is green and r1 at 1 is pink.
        // The order in the list is not the order of the positions, so taking the first or last
        // entry would not pass every row.
        const QString three =
            u"[{'id':'r1','position':1,'color':'#e91e63'}, {'id':'r2','position':5}, {'id':'r3','position':3,'color':'#2ecc71'}]"_s;
        // The null is a marker for the test, which then asks for a user id that is not among the
        // members.
        QTest::newRow("not a member") << u"null"_s << three << text;
        QTest::newRow("no roles") << u"[]"_s << three << text;
        QTest::newRow("roles not a list") << u"\"r3\""_s << three << text;
        // Position 3 beats position 1, so the green of r3 is expected.
        QTest::newRow("the highest role decides") << u"[\"r1\",\"r3\"]"_s << three << QColor(0x2e, 0xcc, 0x71);
        // The highest role decides even when it has no colour: with r2 at 5 in the set there is no
        // falling back to the green of r3 at 3.
        QTest::newRow("a highest role without colour keeps the text colour")
            << u"[\"r1\",\"r2\",\"r3\"]"_s << three << text;
        // Role a has no position and still wins over b at -1, so a missing position must rank
        // above a negative one.
        QTest::newRow("a missing position counts as none")
            << u"[\"a\",\"b\"]"_s << u"[{'id':'a','color':'#f1c40f'},{'id':'b','position':-1,'color':'#2ecc71'}]"_s
            << QColor(0xf1, 0xc4, 0x0f);
        QTest::newRow("a colour without the hash reads the same")
            << u"[\"a\"]"_s << u"[{'id':'a','color':'2ecc71'}]"_s << QColor(0x2e, 0xcc, 0x71);
        // The first two digits are not hexadecimal, so nothing can be read and the name keeps the
        // text colour.
        QTest::newRow("an unreadable colour keeps the text colour")
            << u"[\"a\"]"_s << u"[{'id':'a','color':'#zz0000'}]"_s << text;
        // Black on the dark page: a quarter of the way to the text colour at
        // each step (0, 57.5, 100.6, 133 at 4.46:1, then 157) until it reads.
        QTest::newRow("black moves toward the text until it reads")
            << u"[\"a\"]"_s << u"[{'id':'a','color':'#000000'}]"_s << QColor(157, 157, 157);
    }
    void theNameTakesTheHighestRoleColour()
    {
        QFETCH(QString, memberRoles);
        QFETCH(QString, roles);
        QFETCH(QColor, expected);
        const QColor text(230, 230, 230);
        const QColor page(30, 31, 34);
        // The second member holds a coloured role, so a lookup that ignored the user id could give
        // pink where the text colour is expected.
        const JsonList members{object(jsonOf(u"{'user':{'id':'7'},'roles':%1}"_s.arg(memberRoles))),
                               object(jsonOf(u"{'user':{'id':'8'},'roles':['r1']}"_s))};
        // User 9 is in neither member record, which makes the marker row a real case of a user who
        // is not a member.
        const QString userId = memberRoles == u"null" ? u"9"_s : u"7"_s;
        const QColor colour = authorRoleColor(members, jsonOf(roles).toList(), userId, text, page);
        // One unit of tolerance per channel for rounding in the mix: four steps from black give
        // 230 * (1 - 0.75^4), about 157.2, while the table says 157.
        QVERIFY2(std::abs(colour.red() - expected.red()) <= 1 && std::abs(colour.green() - expected.green()) <= 1 &&
                     std::abs(colour.blue() - expected.blue()) <= 1,
                 qPrintable(colour.name()));
    }

    void aVeryDarkRoleStopsAfterEightSteps()
    {
        // Against a page as dark as the role itself, no step is enough: the
        // eighth is kept without a further test.
        const QColor text(40, 40, 40);
        // Even the full text colour reaches only about 1.4:1 against black, so no mix of the two
        // can come near 4.5 and the steps have to end by their count.
        const QColor page(0, 0, 0);
        const JsonList members{object(jsonOf(u"{'user':{'id':'7'},'roles':['a']}"_s))};
        const JsonList roles = jsonOf(u"[{'id':'a','color':'#000000'}]"_s).toList();
        const QColor colour = authorRoleColor(members, roles, u"7"_s, text, page);
        QVERIFY(contrastRatio(colour, page) < 4.5);
        // Each step leaves three quarters of the distance. After eight, about a tenth of it
        // remains, so the expected value is 40 * 0.9, about 36. Stopping a step early would give
        // about 34.7 and fail.
        const qreal expected = 40 * (1 - std::pow(0.75, 8));
        QVERIFY2(std::abs(colour.redF() * 255 - expected) < 1, qPrintable(colour.name()));
    }

    void theRowPaintsTheNameInTheRoleColour()
    {
        const QString guildId = _account.guildIds.first();
        JsonMap guild = state().guilds().guild(guildId)->record();
        guild.insert(u"roles"_s, jsonOf(u"[{'id':'r9','position':2,'color':'#f1c40f'}]"_s));
        // The colour needs both halves: the roles come with the current server, and the friend's
        // membership with the member list. Both are set before the row is built.
        state().navigation().setGuild(Guild(guild));
        state().guilds().setMembers(
            JsonList{object(jsonOf(u"{'user':{'id':'%1'},'roles':['r9']}"_s.arg(_account.friendId)))});
        auto [window, tile] =
            shown(tileRecord(u"{'id':'1','content':'hi','author':{'id':'%friend%','username':'rita'}}"_s, _account));
        QVERIFY(tile);
        auto *name = tile->findChild<ElidedLine *>(u"message-tile-name"_s);
        QVERIFY(name);
        // Compared exactly, without tolerance: this yellow already reads well on the dark page, so
        // it must come through unmixed.
        QCOMPARE(name->colour(), QColor(0xf1, 0xc4, 0x0f));
    }

    void theToolbarFollowsThePlace_data()
    {
        QTest::addColumn<bool>("withReply");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("buttons");
        // The expected names are in the order the toolbar holds them. Only the reply callback
        // decides whether the reply button is there; the window 600 wide keeps all three.
        QTest::newRow("conversation") << true << 960
                                      << QStringList{u"message-tile-react"_s, u"message-tile-reply"_s,
                                                     u"message-tile-more"_s};
        QTest::newRow("search result or pins")
            << false << 960 << QStringList{u"message-tile-react"_s, u"message-tile-more"_s};
        QTest::newRow("narrow window") << true << 600
                                       << QStringList{u"message-tile-react"_s, u"message-tile-reply"_s,
                                                      u"message-tile-more"_s};
    }
    void theToolbarFollowsThePlace()
    {
        QFETCH(bool, withReply);
        QFETCH(int, width);
        QFETCH(QStringList, buttons);
        // Declared before the window, so the counter outlives the row whose callback refers to it.
        int replies = 0;
        MessageTile::Options options;
        options.threadControls = true;
        if (withReply)
            options.onReply = [&replies] { ++replies; };
        auto [window, tile] =
            shown(tileRecord(u"{'id':'1','content':'hi','author':{'id':'%friend%'}}"_s, _account), options, width);
        QVERIFY(tile);
        hover(tile, true);
        QVERIFY(tile->hovered());
        QCOMPARE(toolbarButtons(tile), buttons);
        QVERIFY(tile->toolbar()->isVisible());
        // The toolbar must lie wholly within the row, in the narrow window too.
        QVERIFY(tile->rect().contains(tile->toolbar()->geometry()));
        if (withReply) {
            tile->toolbar()->findChild<PIcon *>(u"message-tile-reply"_s)->click();
            QCOMPARE(replies, 1);
        }
        // Leaving hides the toolbar but does not remove it, so it can still be asked for its
        // visibility.
        hover(tile, false);
        QVERIFY(!tile->toolbar()->isVisible());
    }

    void theAvatarAndTheNameOpenTheProfile_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("avatar") << u"message-tile-avatar"_s;
        QTest::newRow("name") << u"message-tile-name"_s;
    }
    void theAvatarAndTheNameOpenTheProfile()
    {
        QFETCH(QString, part);
        auto [window, tile] =
            shown(tileRecord(u"{'id':'1','content':'hi','author':{'id':'%friend%','username':'rita'}}"_s, _account));
        QVERIFY(tile);
        // Looked up as a plain widget because the avatar and the name are found by object name
        // alone, whatever their classes are.
        auto *opener = tile->findChild<QWidget *>(part);
        QVERIFY(opener);
        QTest::mouseClick(opener, Qt::LeftButton, {}, QPoint(4, 4));
        QCoreApplication::processEvents();
        // The anchored card, at the part that was clicked.
        AnchoredMenuRoute *route = AnchoredMenuRoute::current();
        QVERIFY(route);
        QVERIFY(route->host()->levelContent(0));
        // The current route is shared by the whole process, so the test waits until it is gone;
        // otherwise the next data row could find this card and pass on it.
        route->close();
        QVERIFY(test::spinUntil([] { return AnchoredMenuRoute::current() == nullptr; }));
    }

    void aRowAnswersItsHeightBeforeItIsShown()
    {
        const JsonMap record = tileRecord(
            u"{'id':'1','author':{'id':'%friend%','username':'rita'},'created_at':'2025-03-07T21:40:00Z', 'content':'A longer message that wraps onto more than one line when the row is narrow enough to need it', 'reactions':[{'emoji':'🔥','count':2},{'emoji':'👀','count':1,'me':true}]}"_s,
            _account);
        // Has no parent and is never shown, so the heights come from the row's own measuring and
        // not from a layout.
        MessageTile unshown(*_context, Message(record));
        const int narrow = unshown.heightForWidth(320);
        const int wide = unshown.heightForWidth(900);
        QVERIFY(wide > 0);
        // The text wraps onto more lines at 320 than at 900, so an equal height would mean the
        // width was ignored.
        QVERIFY(narrow > wide);
        // Nothing of the toolbar or the motions exists before it is needed.
        QVERIFY(!unshown.toolbar());
        // Checked after both heights have been asked for, so measuring must not create these parts
        // either.
        QVERIFY(unshown.findChildren<PIcon *>().isEmpty());
        QVERIFY(unshown.findChildren<QGraphicsOpacityEffect *>().isEmpty());
        QVERIFY(unshown.findChildren<QVariantAnimation *>().isEmpty());
        auto [window, tile] = shown(record, {}, 320);
        QVERIFY(tile);
        // The height promised before showing has to be the one the row really takes at the same
        // width.
        QCOMPARE(tile->height(), narrow);
    }

    void motionsPlayOncePerRow_data()
    {
        QTest::addColumn<bool>("animations");
        QTest::newRow("animated") << true;
        QTest::newRow("animations off") << false;
    }
    void motionsPlayOncePerRow()
    {
        QFETCH(bool, animations);
        // Set before the row is made, since its motions start when it is first shown.
        _context->setAnimationsDisabled(!animations);
        MessageTile::Options options;
        options.animateEntrance = true;
        // The text mentions the user, which starts the pulse, and the option asks for the
        // entrance, so both motions are due in the same row.
        auto [window, tile] =
            shown(tileRecord(u"{'id':'1','content':'<@%me%> look','author':{'id':'%friend%'}}"_s, _account), options);
        QVERIFY(tile);
        // Asked right after the window is exposed, while the motions are still running. With
        // animations off neither may start, and no veil may be made.
        QCOMPARE(tile->pulseRunning(), animations);
        QCOMPARE(tile->entranceRunning(), animations);
        QCOMPARE(tile->motionVeil() != nullptr, animations);
        // Both end, and the veil goes with them.
        QVERIFY(test::spinUntil([&] { return !tile->pulseRunning() && !tile->entranceRunning(); }));
        QVERIFY(!tile->motionVeil());
        // Shown again, or given a new record, the row does not replay.
        tile->hide();
        tile->show();
        // Handing over the message the row already has covers the refresh path, between two rounds
        // of hiding and showing.
        tile->setMessage(tile->message());
        tile->hide();
        tile->show();
        QVERIFY(!tile->pulseRunning());
        QVERIFY(!tile->entranceRunning());
        // Holds with animations off as well: an entrance that was skipped counts as played, so it
        // cannot start at a later showing.
        QVERIFY(tile->entrancePlayed());
    }

    void pulseDipsTwice()
    {
        // Opacity over the pulse's progress from 0 to 1, with the low points at one quarter and
        // three quarters. It is full at both ends, so the row neither jumps at the start nor stays
        // faded at the end.
        QCOMPARE(MessageTile::pulseOpacityAt(0), 1.0);
        QCOMPARE(MessageTile::pulseOpacityAt(0.25), 0.72);
        QCOMPARE(MessageTile::pulseOpacityAt(0.75), 0.72);
        QCOMPARE(MessageTile::pulseOpacityAt(1), 1.0);
    }

    void aChipGivesOrTakesBackTheReaction_data()
    {
        QTest::addColumn<bool>("me");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("another's reaction is added") << false << QByteArray("PUT");
        QTest::newRow("the viewer's own is taken back") << true << QByteArray("DELETE");
    }
    void aChipGivesOrTakesBackTheReaction()
    {
        QFETCH(bool, me);
        QFETCH(QByteArray, method);
        // A seeded message and not a made-up one, because the click sends a request that the
        // service has to match to a message.
        JsonMap record = seededMessage();
        const QString messageId = string(record[u"id"]);
        const QString channelId = string(record[u"channel_id"]);
        record.insert(u"reactions"_s, JsonList{JsonMap{{u"emoji"_s, u"🔥"_s}, {u"count"_s, 3}, {u"me"_s, me}}});
        // The viewer's own reaction must also exist in the service, or there would be nothing for
        // DELETE to take back. Reactions are kept there as sets of user ids, under the message id,
        // a slash and the emoji.
        if (me)
            _fixture.service->records().reactions[messageId + u"/🔥"_s].insert(_account.userId);
        auto [window, tile] = shown(record);
        QVERIFY(tile);
        auto *chip = tile->findChild<ReactionChip *>();
        QVERIFY(chip);
        QCOMPARE(chip->label(), u"🔥  3"_s);
        chip->click();
        const QString path = u"/channels/%1/messages/%2/reactions/🔥/@me"_s.arg(channelId, messageId);
        // The request leaves after the click returns, so its count is polled; the opposite method
        // must not have been used at all.
        QVERIFY(test::spinUntil([&] { return _fixture.service->count(method, path) == 1; }));
        QCOMPARE(_fixture.service->count(me ? "PUT" : "DELETE", path), 0);
        // The viewer's membership ends up reversed: added where it was missing, gone where it was
        // present.
        QCOMPARE(_fixture.service->records().reactions.value(messageId + u"/🔥"_s).contains(_account.userId), !me);
    }

    // A row built again for the same record (scrolled back, or rebuilt for
    // a change beside it) measures no text anew: its message, its name and
    // time, its chips. A larger text size measures all of it again.
    void aRowBuiltAgainLaysNoTextOut_data()
    {
        // The factor multiplies the current text size. At 1.0 the second row is the same as the
        // first in every respect; at 1.5 all its text is larger.
        QTest::addColumn<qreal>("textFactor");
        QTest::newRow("the same text size") << 1.0;
        QTest::newRow("a larger text size") << 1.5;
    }
    void aRowBuiltAgainLaysNoTextOut()
    {
        QFETCH(qreal, textFactor);
        // Text no earlier test measured: the measures are the process's.
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        // The stamp goes into the name, the text and the reaction count, since one arg() call
        // fills every %1. All three therefore start out unmeasured.
        const JsonMap record = tileRecord(
            u"{'id':'1','author':{'id':'%friend%','username':'rita%1'},'created_at':'2025-03-07T21:40:00Z', 'content':'A message long enough to wrap when narrow %1', 'reactions':[{'emoji':'🔥','count':%1}]}"_s
                .arg(stamp),
            _account);
        const auto chipWidth = [](const MessageTile &tile) {
            return tile.findChild<ReactionChip *>()->sizeHint().width();
        };
        MessageTile first(*_context, Message(record));
        const int height = first.heightForWidth(320);
        const int chip = chipWidth(first);
        // Read only after the first row's height and chip width have been asked for, so all its
        // measuring is already in the count.
        const qint64 measured = textMeasures().measured();
        const PTextScaler scaler = _context->textScaler();
        // Changed before the second row is built, so that row measures with the new size from the
        // start.
        _context->setTextScaler(PTextScaler(scaler.base(), scaler.factor() * textFactor));
        MessageTile again(*_context, Message(record));
        // Each comparison works both ways: at the larger size the value must grow, and at the same
        // size it must not.
        QCOMPARE(again.heightForWidth(320) > height, textFactor > 1);
        QCOMPARE(chipWidth(again) > chip, textFactor > 1);
        // The count belongs to the process and not to a row, so it shows whether the second row
        // found its text already measured.
        QCOMPARE(textMeasures().measured() > measured, textFactor > 1);
    }
};

// As the test class is declared in this source file, its moc output is included after it.
PLIMOR_UI_TEST_MAIN(MessageTileTest)
#include "tst_message_tile.moc"
