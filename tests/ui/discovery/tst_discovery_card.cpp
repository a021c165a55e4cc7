// A discovered server's shared pieces against the double: the counts line,
// the card's texts, the banner's fallback and fan logo, the preview's main
// button for each kind of user, joining once however often it is pressed, a
// refused join, and the public page's link.
#include "core/build_constants.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/discovery/discovery_card.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// previewMainButton_data() repeats this id as owner_id in its last row, which makes that server
// the viewer's own. The two must stay equal, or the settings button checked there would not
// appear.
const QString cardViewerId = u"100"_s;
const QString cardOwnerId = u"200"_s;

// Encodes the picture in memory, so the tests need no image files. At 64 by 36 it has the banner's
// own 16:9 shape.
QByteArray cardPicture(QColor colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

// Rows hold JSON text and pass through decodeJson(), so a missing key, a null and a value of the
// wrong type reach the code under test as distinct cases.
JsonMap cardParsed(const QString &text)
{
    return decodeJson(text.toUtf8()).toMap();
}

} // namespace

// init() builds a new fixture, context, window and listed server for a test and cleanup() takes
// them down, so no test sees another's joins or toasts. A test puts a widget in the window with
// shown() or opens a preview with openPreview(), lets settle() run the pending work, then reads
// the widgets, the toasts, the navigation state or the requests the double recorded.
class DiscoveryCardTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Owned by the test and deleted by cleanup(). Widgets handed to shown() become its children
    // and go with it.
    QWidget *_window = nullptr;
    // The id the double gave to "Trail Crew" in init(). Tests that really join use it, while rows
    // with literal ids such as 50 just draw from their map.
    QString _guildId;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }
    // A name that was never passed to addFakeFile(), such as missing.png, gives an address whose
    // picture fails to load.
    QString fileUrl(const QString &name) const { return _fixture.service->baseUrl() + u"/files/"_s + name; }
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }
    // Compares the whole translated message, so a toast that merely contains the text does not
    // count.
    bool hasToast(const QString &key)
    {
        const QString text = _context->t(key);
        return std::ranges::any_of(toasts(), [&](const ToastPointer &toast) { return toast->message == text; });
    }
    // The test clock advances by zero, so test time stands still, while qWait() gives the event
    // loop 30 real milliseconds for posted layout work, deferred deletes and replies. One call may
    // not be enough for a chain of requests, which is why longer flows call it inside spinUntil().
    void settle()
    {
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(30);
    }
    template <typename Widget>
    Widget *shown(Widget *widget)
    {
        // Adding to the layout also makes the widget a child of _window, so callers must not
        // delete it.
        _window->layout()->addWidget(widget);
        widget->show();
        return widget;
    }
    // Null when the preview has no such button; the tests read that as "not offered".
    PButton *previewButton(const QString &name) { return _window->findChild<PButton *>(name); }
    // Opens the preview of `server` over the test window and lets it show.
    QCoro::Task<> openPreview(const JsonMap &server)
    {
        // The task is handed back unawaited so that the test can press buttons while the preview
        // is open. The caller keeps it, and can check with isReady() that closing the preview
        // ended it.
        QCoro::Task<> task = openDiscoveryGuild(_window, _context.get(), server, QRectF(40, 40, 200, 120));
        settle();
        return task;
    }
    void closeAll()
    {
        // A wide window opens a popover and a narrow one a sheet, so both kinds are looked up.
        // Either may be null, which lets cleanup() call this with nothing open.
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        if (MobileSheetRoute *route = MobileSheetRoute::current(_window))
            route->close();
        settle();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(cardViewerId);
        test::FakeRecords &records = service().records();
        records.addUser(cardViewerId, u"viewer"_s);
        records.addUser(cardOwnerId, u"owner"_s);
        JsonMap guild = records.addGuild(u"Trail Crew"_s, cardOwnerId);
        // The double picks the id, so it is read back from the record instead of being assumed.
        _guildId = string(guild[u"id"]);
        records.addChannel(_guildId, u"general"_s);
        records.discoverable.insert(_guildId);
        test::addFakeFile(service(), u"banner.png"_s, cardPicture(QColor(0x22, 0x66, 0xaa)), "image/png");
        test::addFakeFile(service(), u"logo.png"_s, cardPicture(QColor(0xee, 0xcc, 0x22)), "image/png");
        // Built from the fixture's state, so it can be made only after start() and must be gone
        // before stop().
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        // Wide enough for the preview to open as a popover; phoneShowsASheet() narrows the window
        // to get the sheet.
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // What an entered server loads afterwards finishes before the
        // double and the clock go.
        service().releaseHeld();
        // One answered request can start the next, so a single turn would not drain them. Ten
        // turns take about 300 milliseconds.
        for (int turn = 0; turn < 10; ++turn)
            settle();
        // Comes before the delete because the sheet is looked up through _window.
        closeAll();
        delete _window;
        _window = nullptr;
        // The widgets were given a reference to the context, so it outlives the window, and it
        // goes before the state it was built from.
        _context.reset();
        _fixture.stop();
    }

    // A missing or null member count reads as "0 members", unless the server is marked as the
    // viewer's own with "member"; then the part is left out. The online part appears when its
    // count is a number.
    void counts_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << u"{\"online_count\":5,\"member_count\":120}"_s << u"5 online · 120 members"_s;
        QTest::newRow("no online count") << u"{\"member_count\":120}"_s << u"120 members"_s;
        QTest::newRow("own server, nothing counted") << u"{\"member\":true}"_s << QString();
        QTest::newRow("own server, online only") << u"{\"member\":true,\"online_count\":3}"_s << u"3 online"_s;
        QTest::newRow("own server with a count") << u"{\"member\":true,\"member_count\":7}"_s << u"7 members"_s;
        QTest::newRow("count missing") << u"{}"_s << u"0 members"_s;
        QTest::newRow("count null") << u"{\"member_count\":null,\"online_count\":null}"_s << u"0 members"_s;
        // The digits run on without thousands separators: 1234567, not 1,234,567.
        QTest::newRow("no grouping") << u"{\"online_count\":12345,\"member_count\":1234567}"_s
                                     << u"12345 online · 1234567 members"_s;
        // The text "5" is not converted to a number, so the online part drops out and the member
        // count stands alone.
        QTest::newRow("online as text is no number")
            << u"{\"online_count\":\"5\",\"member_count\":2}"_s << u"2 members"_s;
    }
    void counts()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        // The words come from the tables; the test spells them as keys.
        PlimorContext context(nullptr, [](const QString &key) { return key; });
        QCOMPARE(discoveryCounts(context, cardParsed(server)), expected);
    }

    // An empty kindKey means that the card must have no kind label, and seal says whether the
    // official badge is expected.
    void cardTexts_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("kindKey");
        QTest::addColumn<bool>("seal");
        QTest::newRow("plain grid") << u"{\"id\":\"7\",\"name\":\"Hikers\",\"description\":\"Walks\"}"_s << false
                                    << QString() << false;
        // Both flags are set, yet the card has room for one kind and private wins.
        QTest::newRow("private fan community shows private only")
            << u"{\"id\":\"7\",\"name\":\"Hikers\",\"private\":true,\"fan_community\":true}"_s << false
            << u"privateServer"_s << false;
        // An entry in the features list counts like the fan_community flag, and the row form of
        // the card uses the short label.
        QTest::newRow("fan community by feature")
            << u"{\"id\":\"7\",\"name\":\"Hikers\",\"features\":[\"fan-community\"]}"_s << true
            << u"fanCommunityShort"_s << false;
        QTest::newRow("official row") << u"{\"id\":\"7\",\"name\":\"Hikers\",\"verified_official\":true}"_s << true
                                      << QString() << true;
        // "official" is read when verified_official is absent.
        QTest::newRow("official grid by the older key")
            << u"{\"id\":\"7\",\"name\":\"Hikers\",\"official\":true}"_s << false << QString() << true;
        // A verified_official that is present decides alone, even when false, so the older key
        // must not bring the seal back.
        QTest::newRow("verified false beats official")
            << u"{\"id\":\"7\",\"name\":\"Hikers\",\"verified_official\":false,\"official\":true}"_s << false
            << QString() << false;
    }
    void cardTexts()
    {
        QFETCH(QString, server);
        QFETCH(bool, compact);
        QFETCH(QString, kindKey);
        QFETCH(bool, seal);
        // The card's callback adds an anchor for each opening, so the list's size counts the
        // openings.
        QList<QRectF> opened;
        auto *card = shown(new DiscoveryGuildCard(
            *_context, cardParsed(server), [&opened](const QRectF &anchor) { opened.append(anchor); }, compact));
        // Both widths leave room for the name on one line, as the shownLines() check below
        // expects.
        card->setFixedWidth(compact ? 480 : 260);
        settle();
        QCOMPARE(card->objectName(), u"discovery-guild-7"_s);
        auto *name = card->findChild<OfficialGuildName *>(u"discovery-card-name"_s);
        QVERIFY(name);
        QCOMPARE(name->shownLines(), QStringList{u"Hikers"_s});
        auto *kind = card->findChild<ElidedLine *>(u"discovery-card-kind"_s);
        // A missing label and an empty key both turn into an empty string, so one comparison
        // covers rows with and without a kind.
        QCOMPARE(kind ? kind->text() : QString(), kindKey.isEmpty() ? QString() : _context->t(kindKey));
        QCOMPARE(bool(name->badge()), seal);
        // The grid card also carries the seal on its banner.
        QCOMPARE(bool(card->findChild<OfficialBadge *>(u"discovery-card-seal"_s)), seal && !compact);
        // The banner belongs to the grid form; the compact row has none.
        QCOMPARE(bool(card->findChild<DiscoveryBanner *>()), !compact);

        // mouseClick() takes card coordinates, whereas the anchor that comes back is in screen
        // coordinates. That is why the card's rectangle is mapped to the screen before the two are
        // compared.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
        QCOMPARE(opened.size(), 1);
        // A large card anchors at the point pressed, inside it.
        const QRectF onScreen(QPointF(card->mapToGlobal(QPoint(0, 0))), QSizeF(card->size()));
        QVERIFY(onScreen.contains(opened.first().center()));
        // Return must open the card just as a press does, so the count goes from 1 to 2.
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Return);
        QCOMPARE(opened.size(), 2);
    }

    void longDescriptionIsCutToOneLine()
    {
        // Four copies make the text far wider than the 240-pixel card, so it has to be cut.
        const QString description = u"A very long description that goes on and on about hiking trails"_s.repeated(4);
        auto *card = shown(new DiscoveryGuildCard(
            *_context, JsonMap{{u"id"_s, u"8"_s}, {u"name"_s, u"Hikers"_s}, {u"description"_s, description}}, {},
            false));
        card->setFixedWidth(240);
        settle();
        auto *line = card->findChild<ElidedLine *>(u"discovery-card-description"_s);
        QVERIFY(line);
        QVERIFY(line->shownText().endsWith(u'…'));
        QVERIFY(line->shownText().size() < description.size());
        // An ellipsis alone would also fit a text cut after its second line; a height below two
        // lines rules that out.
        QVERIFY(line->height() < 2 * QFontMetrics(line->font()).height());
    }

    // An empty banner or icon leaves the key out of the server map. The last three columns are
    // expectations: a banner picture shown, a fan logo panel present, and the server's name in
    // place of the logo.
    void banner_data()
    {
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("fan");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("logoPanel");
        QTest::addColumn<bool>("fanName");
        QTest::newRow("no banner") << QString() << QString() << false << false << false << false;
        QTest::newRow("banner loads") << u"banner.png"_s << QString() << false << true << false << false;
        QTest::newRow("banner fails") << u"missing.png"_s << QString() << false << false << false << false;
        // Only the service's own hosts serve pictures.
        QTest::newRow("banner on another host")
            << u"https://pictures.example.net/banner.png"_s << QString() << false << false << false << false;
        QTest::newRow("fan with logo") << QString() << u"logo.png"_s << true << false << true << false;
        // The panel stays when its logo fails and shows the name instead, while the banner behind
        // it still loads.
        QTest::newRow("fan logo fails shows the name")
            << u"banner.png"_s << u"missing.png"_s << true << true << true << true;
        // The fan flag is not enough for a panel; an icon address is needed as well.
        QTest::newRow("fan without icon is a plain banner")
            << u"banner.png"_s << QString() << true << true << false << false;
        QTest::newRow("not a fan community: no panel")
            << QString() << u"logo.png"_s << false << false << false << false;
    }
    void banner()
    {
        QFETCH(QString, banner);
        QFETCH(QString, icon);
        QFETCH(bool, fan);
        QFETCH(bool, picture);
        QFETCH(bool, logoPanel);
        QFETCH(bool, fanName);
        JsonMap server{{u"id"_s, u"9"_s}, {u"name"_s, u"Idol Club"_s}, {u"fan_community"_s, fan}};
        // A value with "://" is already a full address and is kept as it stands. A bare file name
        // is placed under the double's address.
        if (!banner.isEmpty())
            server.insert(u"banner_url"_s, banner.contains(u"://"_s) ? banner : fileUrl(banner));
        if (!icon.isEmpty())
            server.insert(u"icon_url"_s, fileUrl(icon));
        auto *view = shown(new DiscoveryBanner(*_context, server));
        view->setFixedSize(320, 180);
        // A failed picture has left the loading phase too, so the failing rows end this wait. With
        // no pictures at all, all_of() is true at once.
        QVERIFY(test::spinUntil([&] {
            settle();
            const auto images = view->findChildren<PlimorImage *>();
            return std::ranges::all_of(
                images, [](PlimorImage *image) { return image->phase() != PlimorImage::Phase::loading; });
        }));
        // The banner keeps a 16:9 shape: 320 * 9 / 16 = 180.
        QCOMPARE(view->heightForWidth(320), 180);
        QCOMPARE(view->showsPicture(), picture);
        QCOMPARE(view->hasFanLogo(), logoPanel);
        auto *logo = view->findChild<PlimorImage *>(u"discovery-fan-logo-9"_s);
        QCOMPARE(bool(logo), logoPanel);
        if (logo)
            QVERIFY(logo->options().thumbnail);
        auto *name = view->findChild<QLabel *>(u"discovery-fan-name"_s);
        // The label may exist but be hidden while the logo is fine, so its visibility is compared
        // and not just its presence.
        QCOMPARE(name && name->isVisible(), fanName);
        if (fanName)
            QCOMPARE(name->text(), u"Idol Club"_s);
        // The centred avatar belongs to the fallback picture.
        auto *avatar = view->findChild<Avatar *>(u"discovery-banner-avatar"_s);
        QVERIFY(avatar);
        // The avatar is always there and merely hidden. With a failed banner and no panel both
        // flags are false, so it must be visible; a loaded banner or a panel hides it.
        QCOMPARE(avatar->isVisible(), !picture && !logoPanel);
    }

    // Service text names a picture: only the built-in server pictures may
    // be named as resources, anything else shows the initials.
    void assetPicturesFromTheService_data()
    {
        // The same address is used for the banner and the icon, so a row covers both ways in.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kept");
        QTest::newRow("other resource") << u"asset:assets/brand/symbol-color.svg"_s << false;
        // The path starts with the permitted folder and then climbs out to assets/brand, so
        // comparing the beginning of the path would not be enough to refuse it.
        QTest::newRow("way out") << u"asset:assets/community/../brand/symbol-color.svg"_s << false;
        QTest::newRow("built-in server picture") << u"asset:assets/community/server-aurora.svg"_s << true;
    }
    void assetPicturesFromTheService()
    {
        QFETCH(QString, url);
        QFETCH(bool, kept);
        auto *view = shown(new DiscoveryBanner(
            *_context,
            JsonMap{{u"id"_s, u"3"_s}, {u"name"_s, u"Ana"_s}, {u"banner_url"_s, url}, {u"icon_url"_s, url}}));
        view->setFixedSize(320, 180);
        settle();
        const QList<PlimorImage *> images = view->findChildren<PlimorImage *>();
        // A refused address must not reach any picture widget's options, not even one that would
        // fail to load it.
        QCOMPARE(std::ranges::any_of(images, [&](PlimorImage *image) { return image->options().url == url; }), kept);
        auto *avatar = view->findChild<Avatar *>(u"discovery-banner-avatar"_s);
        QVERIFY(avatar);
        QCOMPARE(avatar->options().imageUrl, kept ? url : QString());
        // The initials are worked out from the name in either case: "Ana" gives "A".
        QCOMPARE(avatar->initials(), u"A"_s);
    }

    // A placeholder has no text to read out, so the loading word must be its accessible name.
    void skeletonIsAnnounced()
    {
        auto *skeleton = shown(new DiscoverySkeleton(*_context));
        QCOMPARE(skeleton->accessibleName(), _context->t(u"loading"_s));
        QCOMPARE(skeleton->sizeHint().height(), 200);
    }

    // An empty main means that no main button may be offered. In the user column a null string
    // stands for signed out, while "{}" is a signed-in user with no special fields.
    void previewMainButton_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("main");
        QTest::addColumn<bool>("settings");
        const QString plain = u"{\"id\":\"50\",\"name\":\"Trail\"}"_s;
        const QString hidden = u"{\"id\":\"50\",\"name\":\"Trail\",\"private\":true}"_s;
        QTest::newRow("joinable") << u"{}"_s << plain << u"join"_s << false;
        QTest::newRow("only an id") << u"{}"_s << u"{\"id\":\"50\"}"_s << u"join"_s << false;
        QTest::newRow("joined") << u"{}"_s << u"{\"id\":\"50\",\"name\":\"Trail\",\"joined\":true}"_s
                                << u"joinedServer"_s << false;
        QTest::newRow("closed to joins") << u"{}"_s << u"{\"id\":\"50\",\"joinable\":false}"_s << QString() << false;
        QTest::newRow("guardian needed") << u"{\"guardian_link\":\"required\"}"_s << plain << QString() << false;
        QTest::newRow("signed out") << QString() << plain << QString() << false;
        // A private server offers entering to these two kinds of user although the entry is not
        // marked as joined; "private, anyone else" below gets no button.
        QTest::newRow("private, owner") << u"{\"flags\":{\"owner\":true}}"_s << hidden << u"joinedServer"_s << false;
        QTest::newRow("private, game master") << u"{\"flags\":{\"gm\":true}}"_s << hidden << u"joinedServer"_s << false;
        QTest::newRow("private, anyone else") << u"{}"_s << hidden << QString() << false;
        // owner_id equals cardViewerId, which is what brings the settings button.
        QTest::newRow("the user's own server")
            << u"{}"_s << u"{\"id\":\"50\",\"name\":\"Trail\",\"owner_id\":\"100\",\"joined\":true}"_s
            << u"joinedServer"_s << true;
    }
    void previewMainButton()
    {
        QFETCH(QString, user);
        QFETCH(QString, server);
        QFETCH(QString, main);
        QFETCH(bool, settings);
        // isNull() and not isEmpty(): the signed-out row passes QString(), and the other rows sign
        // the viewer in again with their own fields.
        if (user.isNull())
            state().session().setUser(std::nullopt);
        else
            _fixture.signIn(cardViewerId, cardParsed(user));
        QCoro::Task<> preview = openPreview(cardParsed(server));
        QVERIFY(AnchoredMenuRoute::current());
        PButton *button = previewButton(u"discovery-preview-main"_s);
        QCOMPARE(button ? button->label() : QString(), main);
        QCOMPARE(bool(previewButton(u"discovery-preview-settings"_s)), settings);
        // No row sets public_page, so the link must be absent; previewTexts() covers the opposite
        // case.
        QVERIFY(!previewButton(u"discovery-public-link"_s));
        closeAll();
        // Closing without a press must end the preview's task, or its caller would wait for ever.
        QVERIFY(preview.isReady());
    }

    // The order of the marks matters as well: private, fan community, then the age mark, where
    // "adult" becomes "18+".
    void previewTexts()
    {
        const JsonMap server = cardParsed(u"{\"id\":\"50\",\"name\":\"Idols\",\"private\":true,\"fan_community\":true,"
                                          "\"age_rating\":\"adult\",\"public_page\":true,\"description\":\"Songs\"}"_s);
        QCoro::Task<> preview = openPreview(server);
        QStringList marks;
        for (QLabel *label : _window->findChildren<QLabel *>(u"discovery-preview-mark"_s))
            marks.append(label->text());
        // The preview names both kinds, where the card names one.
        QCOMPARE(marks, (QStringList{_context->t(u"privateServer"_s), _context->t(u"fanCommunity"_s), u"18+"_s}));
        QVERIFY(previewButton(u"discovery-public-link"_s));
        auto *description = _window->findChild<QLabel *>(u"discovery-preview-description"_s);
        QVERIFY(description);
        // QLabel guesses the format by default and would render markup found in a server's
        // description. Plain text shows it literally.
        QCOMPARE(description->textFormat(), Qt::PlainText);
    }

    void phoneShowsASheet()
    {
        // The narrower window must give a sheet and no popover, with the same main button inside.
        _window->resize(600, 800);
        QCoro::Task<> preview = openPreview(JsonMap{{u"id"_s, _guildId}, {u"name"_s, u"Trail Crew"_s}});
        QVERIFY(!AnchoredMenuRoute::current());
        QVERIFY(MobileSheetRoute::current(_window));
        QVERIFY(previewButton(u"discovery-preview-main"_s));
    }

    void joinRunsOnceAndMarksTheEntry()
    {
        // The viewer is not yet a member at this point, so finding the server in guilds() at the
        // end shows that the join brought it in.
        _fixture.loadGuildsOf(cardViewerId);
        // Declared const, yet the test later finds "joined" in it: the join writes to the entry it
        // was given, and this map sees the change.
        const JsonMap server{{u"id"_s, _guildId}, {u"name"_s, u"Trail Crew"_s}};
        // The reply is held, so the second press comes while the first join
        // still runs.
        service().armFault("POST", u"/discovery/guilds/{id}/join"_s, test::FakeFault::Stall);
        QCoro::Task<> preview = openPreview(server);
        // A press could destroy the button, so a QPointer is used; it turns null in that case and
        // the check between the two clicks catches it.
        QPointer<PButton> button = previewButton(u"discovery-preview-main"_s);
        QVERIFY(button);
        button->click();
        QVERIFY(button);
        button->click();
        settle();
        // Both presses are made by now, and the held reply keeps the first join from finishing.
        // One request here means that the second press sent nothing.
        QVERIFY(test::spinUntil(
            [&] { return service().requestsTo("POST", u"/discovery/guilds/"_s + _guildId + u"/join"_s).size() == 1; }));
        service().releaseHeld();
        QVERIFY(test::spinUntil([&] {
            settle();
            return state().navigation().guild() && state().navigation().guild()->id() == _guildId;
        }));
        // Counted again after the reply, since a second press that was merely put off would send
        // its request now.
        QCOMPARE(service().requestsTo("POST", u"/discovery/guilds/"_s + _guildId + u"/join"_s).size(), 1);
        QVERIFY(service().records().isMember(_guildId, cardViewerId));
        // The same map now offers entering.
        QVERIFY(server[u"joined"].isTrue());
        QVERIFY(state().guilds().guild(_guildId));
        QVERIFY(toasts().isEmpty());
    }

    // The home page's cards and news items call the join action with no
    // more than the id.
    void joinActionWithOnlyAnId()
    {
        // No preview is open here, so the action can be awaited to its end and the checks below
        // need no waiting loop.
        test::await(joinDiscoveryGuild(_window, _context.get(), JsonMap{{u"id"_s, _guildId}}));
        QCOMPARE(service().requestsTo("POST", u"/discovery/guilds/"_s + _guildId + u"/join"_s).size(), 1);
        QVERIFY(state().navigation().guild());
        QCOMPARE(state().navigation().guild()->id(), _guildId);
        QVERIFY(toasts().isEmpty());
    }

    void settingsButtonOpensTheServersSettings()
    {
        JsonMap own = service().records().addGuild(u"Own Place"_s, cardViewerId);
        // Loaded after addGuild(), so the viewer's own server is in the list when its settings are
        // opened.
        _fixture.loadGuildsOf(cardViewerId);
        JsonMap server{
            {u"id"_s, own[u"id"]}, {u"name"_s, u"Own Place"_s}, {u"owner_id"_s, cardViewerId}, {u"joined"_s, true}};
        QCoro::Task<> preview = openPreview(server);
        PButton *settings = previewButton(u"discovery-preview-settings"_s);
        QVERIFY(settings);
        // Entering stays the main action, so the settings button takes the secondary look.
        QVERIFY(settings->secondary());
        settings->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return state().navigation().page() == u"serverSettings";
        }));
        QCOMPARE(state().navigation().guild()->id(), string(own[u"id"]));
        // The viewer already belongs to the server, so opening its settings must enter it without
        // sending a join.
        QVERIFY(service().requestsTo("POST", u"/discovery/guilds/"_s + string(own[u"id"]) + u"/join"_s).isEmpty());
    }

    void refusedJoinIsAToast()
    {
        // Answers the join with a 403, so that the request completes and is refused rather than
        // lost.
        service().route("POST", u"/discovery/guilds/{id}/join"_s, [](const test::FakeRequest &) {
            return test::FakeReply::error(403, u"guild_join_refused"_s, u"Refused"_s);
        });
        const JsonMap server{{u"id"_s, _guildId}, {u"name"_s, u"Trail Crew"_s}};
        QCoro::Task<> preview = openPreview(server);
        previewButton(u"discovery-preview-main"_s)->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return !toasts().isEmpty();
        }));
        QVERIFY(toasts().first()->error);
        // A refusal must leave the entry unmarked, or the preview would offer to enter a server
        // the viewer is not in. The two checks below hold the same for navigation and the guild
        // list.
        QVERIFY(!server[u"joined"].isTrue());
        QVERIFY(!state().navigation().guild());
        QVERIFY(!state().guilds().guild(_guildId));
    }

    // Opening and closing the preview, with no press between, must not send a join request.
    void nothingJoinsWithoutAPress()
    {
        QCoro::Task<> preview = openPreview(JsonMap{{u"id"_s, _guildId}, {u"name"_s, u"Trail Crew"_s}});
        closeAll();
        QVERIFY(preview.isReady());
        QVERIFY(service().requestsTo("POST", u"/discovery/guilds/"_s + _guildId + u"/join"_s).isEmpty());
    }

    // The id is encoded as one path component, so a slash or question mark inside it cannot start
    // a new segment or a query: "a b/c?d" becomes "a%20b%2Fc%3Fd". The marks in the last row stay
    // as they are, as with JavaScript's encodeURIComponent.
    void publicPageAddress_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("digits") << u"123"_s << u"/community/123"_s;
        QTest::newRow("a component, not a path") << u"a b/c?d"_s << u"/community/a%20b%2Fc%3Fd"_s;
        QTest::newRow("kept marks") << u"x-_.!~*'()"_s << u"/community/x-_.!~*'()"_s;
    }
    void publicPageAddress()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        // FullyEncoded keeps the escapes in the compared text; QUrl's default form may decode some
        // of them and hide a difference.
        QCOMPARE(discoveryPublicPageUrl(JsonMap{{u"id"_s, id}}).toString(QUrl::FullyEncoded),
                 u"https://"_s + build::webHost + path);
    }

    void publicLinkCopies()
    {
        PButton *button = shown(publicPageLink(*_context, JsonMap{{u"id"_s, u"42"_s}}));
        QCOMPARE(button->label(), u"copyLink"_s);
        QVERIFY(button->secondary());
        button->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return !toasts().isEmpty();
        }));
        QCOMPARE(QGuiApplication::clipboard()->text(), u"https://"_s + build::webHost + u"/community/42"_s);
        QVERIFY(hasToast(u"mobileLinkCopied"_s));
    }

    void publicLinkWithoutAToastWhenTheClipboardFails()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Gives the clipboard a known content before the listener below is connected.
        clipboard->setText(u"before"_s);
        // Another program takes the clipboard back at once.
        bool taking = false;
        // setText() emits dataChanged itself, so the handler's own write calls it again. The flag
        // makes that inner call return and stops endless recursion.
        const QMetaObject::Connection taker = connect(clipboard, &QClipboard::dataChanged, this, [&] {
            if (taking)
                return;
            taking = true;
            clipboard->setText(u"someone else"_s);
            taking = false;
        });
        PButton *button = shown(publicPageLink(*_context, JsonMap{{u"id"_s, u"42"_s}}));
        button->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return !toasts().isEmpty();
        }));
        // The connection is bound to the test object, which outlives this function, while the
        // handler refers to the local flag. It must be cut before the function returns.
        disconnect(taker);
        // The clipboard holds "someone else" instead of the link, so a message claiming success
        // would be untrue; an error toast is expected in its place.
        QVERIFY(!hasToast(u"mobileLinkCopied"_s));
        QVERIFY(toasts().first()->error);
    }
};

PLIMOR_UI_TEST_MAIN(DiscoveryCardTest)
#include "tst_discovery_card.moc"
