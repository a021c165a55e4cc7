/*
 * Checks the preview cards under a message: which links get one, what a card shows, when its
 * picture is blurred or left out, and when the cards stay hidden. Most tests sign in, open a
 * conversation, adjust settings or relationships and store records in the service double, and only
 * then build the view, which asks the service for its links and turns the answers into cards.
 * Later changes reach that view through the state's listeners. Tests of a single card build
 * LinkEmbed directly from a record and need neither an account nor a request.
 */
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_link_preview_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/link_embed_image.h"
#include "ui/chat/link_previews.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The same ids go into the conversation, the messages and the relationships. A message must carry
// the id of the open channel and an author the conversation knows, or the view would be tested in
// another situation than the one meant.
const QString previewViewerId = u"100"_s;
const QString previewAuthorId = u"200"_s;
const QString previewChannelId = u"700"_s;

} // namespace

// The service, context and window are new for each test and each data row, so request counts start
// at zero. Signing in is left to the tests, because one row needs a viewer who is signed out.
class LinkPreviewsTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Used by the views and cards by reference, so it is released after the window.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    test::FakeService &service() { return *_fixture.service; }

    // Opens a direct conversation between the viewer and the author. Entries of extra are inserted
    // last and so win over the defaults, which is how a test makes the channel age restricted.
    void openConversation(JsonMap extra = JsonMap())
    {
        JsonMap conversation{
            {u"id"_s, previewChannelId},
            {u"type"_s, u"dm"_s},
            {u"recipients"_s, JsonList{JsonMap{{u"id"_s, previewViewerId}}, JsonMap{{u"id"_s, previewAuthorId}}}}};
        for (const JsonEntry &entry : extra)
            conversation.insert(entry.key, entry.value);
        _fixture.state->navigation().setChannel(Channel(conversation, previewViewerId));
        _fixture.state->notifyListeners();
    }

    // Replaces the whole list with this one relationship to the author, so the author is a
    // stranger until it is called. The revision is raised before the listeners are told, so that
    // one comparing revisions sees the change.
    void relateTo(const QString &type)
    {
        _fixture.state->directMessages().replaceRelationships(JsonList{
            JsonMap{{u"id"_s, previewAuthorId}, {u"type"_s, type}, {u"user"_s, JsonMap{{u"id"_s, previewAuthorId}}}}});
        _fixture.state->directMessages().bumpRelationshipsRevision();
        _fixture.state->notifyListeners();
    }

    // Lays the patch over a copy of the present settings, so earlier patches stay in force.
    // Telling the listeners at the end is what makes a view that is already on screen follow the
    // change.
    void setSettings(JsonMap patch)
    {
        JsonMap settings = _fixture.state->settings().settings().copy();
        for (const JsonEntry &entry : patch)
            settings.insert(entry.key, entry.value);
        _fixture.state->settings().setSettings(settings);
        _fixture.state->notifyListeners();
    }

    // The author is the other person unless a test passes the viewer's own id. The links are found
    // in the content alone, since the message holds no preview data.
    static Message message(const QString &content, const QString &authorId = previewAuthorId)
    {
        return Message(JsonMap{{u"id"_s, u"9001"_s},
                               {u"channel_id"_s, previewChannelId},
                               {u"author"_s, JsonMap{{u"id"_s, authorId}}},
                               {u"content"_s, content}});
    }

    // Builds the record the service answers with: a title and the link's host as domain, so that
    // each has enough for a card. Entries of extra are inserted last and replace these.
    static JsonMap preview(const QString &url, JsonMap extra = JsonMap())
    {
        JsonMap record{{u"url"_s, url}, {u"title"_s, u"A page"_s}, {u"domain"_s, QUrl(url).host()}};
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        return record;
    }

    // Builds the view inside the window, which owns it. It is placed by hand because the window
    // has no layout, and shown explicitly because Qt does not show a child added to a visible
    // window by itself.
    MessageLinkPreviews *previews(const Message &shown)
    {
        auto *view = new MessageLinkPreviews(*_context, shown, _window.get());
        view->setGeometry(0, 0, 600, 600);
        view->show();
        return view;
    }

    // Lookups of previews and loads of pictures are counted apart, so a test can tell a card that
    // was asked for again from a picture that was.
    int previewRequests() { return service().count("GET", u"/link-preview"_s); }
    int imageRequests() { return service().count("GET", u"/link-preview/image"_s); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = std::make_unique<QWidget>();
        _window->resize(640, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // The views go first, then the context they refer to, then the state and the service below
        // it.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void atMostThreeCardsOneForEachLink_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("four links")
            << u"see https://a.example/1 https://b.example/2 https://c.example/3 and https://d.example/4"_s
            << QStringList{u"https://a.example/1"_s, u"https://b.example/2"_s, u"https://c.example/3"_s};
        QTest::newRow("the same link twice")
            << u"https://a.example/1 again https://a.example/1"_s << QStringList{u"https://a.example/1"_s};
        QTest::newRow("no link") << u"just words"_s << QStringList();
    }
    // The view may make three cards at most and only one for a link that is repeated. The links
    // keep the order they have in the text.
    void atMostThreeCardsOneForEachLink()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, urls);
        _fixture.signIn(previewViewerId);
        openConversation();
        // All four links have a record, so a missing fourth card comes from the limit and not from
        // a lookup that found nothing.
        for (const QString &url :
             {u"https://a.example/1"_s, u"https://b.example/2"_s, u"https://c.example/3"_s, u"https://d.example/4"_s})
            test::addFakeLinkPreview(service(), url, preview(url));
        MessageLinkPreviews *view = previews(message(content));
        QStringList keys;
        for (const QString &url : urls)
            keys.append(previewViewerId + u':' + url);
        // The slots are there as soon as the view is built, before any answer.
        QCOMPARE(view->slotKeys(), keys);
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == urls.size(); }));
        // The wait before this ends as soon as the cards match, at once when there is no link.
        // These milliseconds give a surplus request the time to arrive and be counted.
        QTest::qWait(20);
        QCOMPARE(previewRequests(), urls.size());
        for (int index = 0; index < urls.size(); ++index)
            QCOMPARE(view->embeds().at(index)->url(), urls.at(index));
    }

    void noPreviewGivesNoCard()
    {
        _fixture.signIn(previewViewerId);
        openConversation();
        // No record is stored for this link, so the service has no preview to give.
        MessageLinkPreviews *view = previews(message(u"https://unknown.example/"_s));
        QVERIFY(test::spinUntil([&] { return previewRequests() == 1; }));
        // The request has only been seen so far; the pause lets its answer reach the view, which
        // could otherwise be empty just because it was early.
        QTest::qWait(30);
        QVERIFY(view->embeds().isEmpty());
    }

    void theEdgeTakesTheSitesColourFullyOpaque_data()
    {
        QTest::addColumn<QString>("colour");  // empty: missing
        QTest::addColumn<QColor>("expected"); // invalid: the secondary colour
        QTest::newRow("with hash") << u"#ff0000"_s << QColor(255, 0, 0);
        QTest::newRow("without hash") << u"00ff00"_s << QColor(0, 255, 0);
        // With eight digits the first two are the opacity. Here 80 is dropped and ff0000 remains,
        // so the edge is a full red.
        QTest::newRow("eight digits, half transparent") << u"80ff0000"_s << QColor(255, 0, 0);
        QTest::newRow("unreadable") << u"reddish"_s << QColor();
        QTest::newRow("a hash alone") << u"#"_s << QColor();
        QTest::newRow("missing") << QString() << QColor();
    }
    // An unreadable or missing colour falls back to the theme's secondary colour, which the rows
    // write as an invalid QColor. Whatever the source, the edge must end up fully opaque.
    void theEdgeTakesTheSitesColourFullyOpaque()
    {
        QFETCH(QString, colour);
        QFETCH(QColor, expected);
        JsonMap record = preview(u"https://a.example/"_s);
        // An empty colour leaves the key out, so the last row tests a missing value and not an
        // empty text.
        if (!colour.isEmpty())
            record.insert(u"color"_s, colour);
        LinkEmbed embed(*_context, record, false);
        const QColor wanted = expected.isValid() ? expected : _context->colors().secondary;
        QCOMPARE(embed.accent().rgba(), wanted.rgba());
        QCOMPARE(embed.accent().alpha(), 255);
    }

    void aCardListsItsLines_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("everything")
            << u"{\"url\":\"https://a.example/x\",\"domain\":\"a.example\",\"site_name\":\"Example\","
               u"\"title\":\"Title\",\"description\":\"Words\"}"_s
            << QStringList{u"a.example"_s, u"Example"_s, u"Title"_s, u"Words"_s};
        // The record has no domain, so the provider takes the first line. Its site name is empty
        // and adds no line.
        QTest::newRow("provider stands in for the domain, site name equal to the domain")
            << u"{\"url\":\"https://a.example/x\",\"provider\":\"Prov\",\"site_name\":\"\",\"title\":\"T\"}"_s
            << QStringList{u"Prov"_s, u"T"_s};
        // The site name repeats the domain and is dropped, and the missing title is replaced by
        // the link's host. The two equal lines are therefore the domain and the title.
        QTest::newRow("the host stands in for the title")
            << u"{\"url\":\"https://a.example/x\",\"domain\":\"a.example\",\"site_name\":\"a.example\"}"_s
            << QStringList{u"a.example"_s, u"a.example"_s};
    }
    // The lines come in a fixed order: domain or provider, site name, title, description. Parts
    // that are empty or would repeat the domain as site name are left out.
    void aCardListsItsLines()
    {
        QFETCH(QString, record);
        QFETCH(QStringList, lines);
        LinkEmbed embed(*_context, object(decodeJson(record.toUtf8())), false);
        QCOMPARE(embed.lines(), lines);
        // The texts come from other sites, so no label may read them as markup.
        for (QLabel *label : embed.findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void onlyWebLinksMakeACard_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("card");
        QTest::newRow("https") << u"https://a.example/"_s << true;
        QTest::newRow("http") << u"http://a.example/"_s << true;
        QTest::newRow("another scheme") << u"javascript:alert(1)"_s << false;
        QTest::newRow("missing") << QString() << false;
    }
    // For any scheme but http and https, and for a missing link, the embed exists but has no card,
    // so callers must expect card() to be null.
    void onlyWebLinksMakeACard()
    {
        QFETCH(QString, url);
        QFETCH(bool, card);
        LinkEmbed embed(*_context, JsonMap{{u"url"_s, url}, {u"title"_s, u"T"_s}}, false);
        QCOMPARE(embed.card() != nullptr, card);
    }

    // Scheme, host, port and path must all match the proxy below the service's base address, with
    // no user information. Only the query is free, as the first row's src=a shows; a relative
    // address is refused because it names no host.
    void picturesComeOnlyFromTheServicesProxy_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("kept");
        const QString base = u"http://127.0.0.1:8080/api/v1"_s;
        QTest::newRow("the proxy") << u"http://127.0.0.1:8080/api/v1/link-preview/image?src=a"_s << true;
        QTest::newRow("another host") << u"http://10.0.0.1:8080/api/v1/link-preview/image"_s << false;
        QTest::newRow("another port") << u"http://127.0.0.1:8081/api/v1/link-preview/image"_s << false;
        QTest::newRow("another scheme") << u"https://127.0.0.1:8080/api/v1/link-preview/image"_s << false;
        QTest::newRow("user information") << u"http://me@127.0.0.1:8080/api/v1/link-preview/image"_s << false;
        QTest::newRow("below the proxy path") << u"http://127.0.0.1:8080/api/v1/link-preview/image/x"_s << false;
        QTest::newRow("another path") << u"http://127.0.0.1:8080/api/v1/files/a.png"_s << false;
        QTest::newRow("relative") << u"/api/v1/link-preview/image"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    // The rule is checked twice: as a plain decision, and in the record made for display, from
    // which a refused address is removed so that the card never learns of it.
    void picturesComeOnlyFromTheServicesProxy()
    {
        QFETCH(QString, image);
        QFETCH(bool, kept);
        const QString base = u"http://127.0.0.1:8080/api/v1"_s;
        QCOMPARE(linkPreviewImageAllowed(image, base), kept);
        const JsonMap shown =
            linkPreviewForDisplay(JsonMap{{u"url"_s, u"https://a.example/"_s}, {u"image_url"_s, image}}, base);
        QCOMPARE(shown.contains(u"image_url"), kept);
    }

    // Two links get a card each, one with a picture from the proxy and one with a picture from
    // elsewhere. The second card must stay, but without its image and without a request for it.
    void aPictureElsewhereIsNeverAskedFor()
    {
        _fixture.signIn(previewViewerId);
        openConversation();
        const QString proxied = test::fakeLinkPreviewImageUrl(service(), u"a"_s);
        // The double's second listener: the same routes on another host.
        const QString elsewhere = service().secureOrigin() + u"/api/v1/link-preview/image?src=b"_s;
        test::addFakeLinkPreview(service(), u"https://a.example/"_s,
                                 preview(u"https://a.example/"_s, JsonMap{{u"image_url"_s, proxied}}));
        test::addFakeLinkPreview(service(), u"https://b.example/"_s,
                                 preview(u"https://b.example/"_s, JsonMap{{u"image_url"_s, elsewhere}}));
        MessageLinkPreviews *view = previews(message(u"https://a.example/ https://b.example/"_s));
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 2; }));
        LinkEmbed *kept = view->embeds().at(0);
        LinkEmbed *dropped = view->embeds().at(1);
        QVERIFY(kept->image());
        QVERIFY(!dropped->image());
        // Only the picture is refused; the text of the preview is still shown.
        QVERIFY(dropped->card());
        QVERIFY(test::spinUntil([&] { return kept->image()->picture()->phase() == PlimorImage::Phase::loaded; }));
        // Leaves time for a second picture request, which the exact count after it would then
        // catch.
        QTest::qWait(30);
        QCOMPARE(imageRequests(), 1);
        // The single request is the one for the proxied picture, so the count cannot be right by
        // the wrong picture having been loaded.
        QCOMPARE(service().requestsTo("GET", u"/link-preview/image"_s).first().query.queryItemValue(u"src"_s), u"a"_s);
    }

    // For a teen, a stranger's link to another site is blurred even when it is not marked
    // sensitive, and a sensitive one stays blurred although the filter is off. For an adult the
    // default blurs sensitive pictures from strangers only, "blur_all" blurs them even in the
    // viewer's own messages, and "off" blurs nothing.
    void theViewersFilterDecidesTheBlur_data()
    {
        QTest::addColumn<bool>("teen");
        QTest::addColumn<QString>("filter"); // empty: not set
        QTest::addColumn<bool>("sensitive");
        QTest::addColumn<QString>("author"); // "stranger", "friend", "self"
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("blurred");
        const QString outside = u"https://news.example/a"_s;
        const QString house = u"https://blog.wendax.com/a"_s;
        QTest::newRow("teen, stranger, another site") << true << QString() << false << u"stranger"_s << outside << true;
        QTest::newRow("teen, stranger, the maker's site")
            << true << QString() << false << u"stranger"_s << house << false;
        QTest::newRow("teen, friend, another site") << true << QString() << false << u"friend"_s << outside << false;
        QTest::newRow("teen whose setting is off, sensitive")
            << true << u"off"_s << true << u"friend"_s << outside << true;
        QTest::newRow("adult, default filter, sensitive from a stranger")
            << false << QString() << true << u"stranger"_s << outside << true;
        QTest::newRow("adult, default filter, sensitive from a friend")
            << false << QString() << true << u"friend"_s << outside << false;
        QTest::newRow("adult, default filter, plain from a stranger")
            << false << QString() << false << u"stranger"_s << outside << false;
        QTest::newRow("adult, blur all, own message") << false << u"blur_all"_s << true << u"self"_s << outside << true;
        QTest::newRow("adult, filter off") << false << u"off"_s << true << u"stranger"_s << outside << false;
        QTest::newRow("adult, own sensitive link")
            << false << u"blur_strangers"_s << true << u"self"_s << outside << false;
    }
    // Builds the viewer, filter, relationship and author of the row before the view, then checks
    // that the card's decision and what its image really shows agree.
    void theViewersFilterDecidesTheBlur()
    {
        QFETCH(bool, teen);
        QFETCH(QString, filter);
        QFETCH(bool, sensitive);
        QFETCH(QString, author);
        QFETCH(QString, link);
        QFETCH(bool, blurred);
        _fixture.signIn(previewViewerId, JsonMap{{u"age_group"_s, teen ? u"teen"_s : u"adult"_s}});
        openConversation();
        // An empty filter is not written at all, so the row runs with the default setting.
        if (!filter.isEmpty())
            setSettings(JsonMap{{u"sensitive_filter"_s, filter}});
        // Only "friend" needs a relationship: a stranger has none, and "self" is made by giving
        // the message the viewer's own id below.
        if (author == u"friend")
            relateTo(u"friend"_s);
        test::addFakeLinkPreview(
            service(), link,
            preview(link, JsonMap{{u"sensitive"_s, sensitive},
                                  {u"image_url"_s, test::fakeLinkPreviewImageUrl(service(), u"p"_s)}}));
        MessageLinkPreviews *view = previews(message(link, author == u"self" ? previewViewerId : previewAuthorId));
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 1; }));
        LinkEmbed *embed = view->embeds().first();
        QCOMPARE(embed->blurred(), blurred);
        QVERIFY(embed->image());
        QCOMPARE(embed->image()->shownBlurred(), blurred);
        // The cover that takes the revealing tap exists only over a blurred picture.
        QCOMPARE(embed->image()->cover() != nullptr, blurred);
    }

    // Blurring is costly, so it must happen once however often the picture is painted or resized,
    // and the tap that reveals the picture must not also open the link behind it.
    void oneTapRevealsAPictureBlurredOnce()
    {
        _fixture.signIn(previewViewerId);
        openConversation();
        setSettings(JsonMap{{u"sensitive_filter"_s, u"blur_all"_s}});
        const QString link = u"https://a.example/"_s;
        test::addFakeLinkPreview(
            service(), link,
            preview(link, JsonMap{{u"sensitive"_s, true},
                                  {u"image_url"_s, test::fakeLinkPreviewImageUrl(service(), u"p"_s)}}));
        QList<QUrl> opened;
        // Replaces the opener before the view exists, so a tap that gets through is recorded here
        // and no browser starts.
        _fixture.state->services().openUrl = test::answeringOpener([&opened](QUrl url) {
            opened.append(url);
            return true;
        });
        MessageLinkPreviews *view = previews(message(link));
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 1; }));
        LinkEmbedImage *image = view->embeds().first()->image();
        QVERIFY(image);
        QVERIFY(test::spinUntil([&] { return !image->blurredCopy().isNull(); }));
        // Each round paints the cover and then makes the image one pixel narrower, so both a
        // repaint and a new size would show up in the count.
        for (int paint = 0; paint < 3; ++paint) {
            image->cover()->repaint();
            image->resize(image->width() - 1, image->height());
        }
        QCOMPARE(image->blurCount(), 1);
        // The cover lies on a card that opens its link when tapped, so it has to keep this click
        // to itself.
        QTest::mouseClick(image->cover(), Qt::LeftButton, {}, image->cover()->rect().center());
        QVERIFY(image->revealed());
        QVERIFY(!image->cover());
        QVERIFY(!image->shownBlurred());
        QVERIFY(image->picture()->isVisible());
        // The reveal is the tap's only effect: the link did not open.
        QCoreApplication::processEvents();
        QVERIFY(opened.isEmpty());
    }

    // The filter goes from the default to off and back while the view stays up. Having revealed
    // the picture once must not count after that, or a picture the filter covers again would
    // appear uncovered.
    void aChangedBlurDecisionGivesAFreshPicture()
    {
        _fixture.signIn(previewViewerId);
        openConversation();
        const QString link = u"https://a.example/"_s;
        test::addFakeLinkPreview(
            service(), link,
            preview(link, JsonMap{{u"sensitive"_s, true},
                                  {u"image_url"_s, test::fakeLinkPreviewImageUrl(service(), u"p"_s)}}));
        MessageLinkPreviews *view = previews(message(link));
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 1; }));
        LinkEmbedImage *first = view->embeds().first()->image();
        // No filter is set yet: the default blurs this picture because it is sensitive and its
        // author is a stranger.
        QVERIFY(first->shownBlurred());
        QTest::mouseClick(first->cover(), Qt::LeftButton, {}, first->cover()->rect().center());
        QVERIFY(first->revealed());

        setSettings(JsonMap{{u"sensitive_filter"_s, u"off"_s}});
        // The card is checked right after the change, without a wait, so it must be rebuilt from
        // the record already at hand.
        QCOMPARE(view->embeds().size(), 1);
        QVERIFY(!view->embeds().first()->blurred());
        QVERIFY(!view->embeds().first()->image()->shownBlurred());

        // Blurred again: a new picture, not the one revealed before.
        setSettings(JsonMap{{u"sensitive_filter"_s, u"blur_strangers"_s}});
        // Taken from the view again, because the change may have replaced the card and left the
        // earlier pointer without its object.
        LinkEmbedImage *again = view->embeds().first()->image();
        QVERIFY(again->shownBlurred());
        QVERIFY(!again->revealed());
        // Neither change of the filter may ask the service for the preview again.
        QCOMPARE(previewRequests(), 1);
    }

    // The counterpart to the revealing tap: with no picture in the way, a click on the card opens
    // exactly the link from the message.
    void aTapOnTheCardOpensTheLink()
    {
        _fixture.signIn(previewViewerId);
        openConversation();
        QList<QUrl> opened;
        _fixture.state->services().openUrl = test::answeringOpener([&opened](QUrl url) {
            opened.append(url);
            return true;
        });
        const QString link = u"https://a.example/page"_s;
        test::addFakeLinkPreview(service(), link, preview(link));
        MessageLinkPreviews *view = previews(message(link));
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 1; }));
        PControl *card = view->embeds().first()->card();
        // The view is 600 wide, but a card may not grow beyond its own limit.
        QVERIFY(card->width() <= LinkEmbed::maxWidth);
        card->click();
        // The link is opened asynchronously, so the opener may not have been called when click()
        // returns.
        QVERIFY(test::spinUntil([&] { return opened.size() == 1; }));
        QCOMPARE(opened.first(), QUrl(link));
    }

    // Hiding drops the cards but keeps the answers, so turning the mode off brings them back
    // without another lookup.
    void streamerModeHidesThemWithoutNewRequests()
    {
        _fixture.signIn(previewViewerId);
        openConversation();
        const QString link = u"https://a.example/"_s;
        test::addFakeLinkPreview(service(), link, preview(link));
        MessageLinkPreviews *view = previews(message(link));
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 1; }));
        QCOMPARE(previewRequests(), 1);
        setSettings(JsonMap{{u"streamer_mode"_s, true}});
        // The view hides itself as soon as the listeners are told, so nothing stays on screen
        // until the next turn of the event loop.
        QVERIFY(!view->isVisible());
        QVERIFY(view->embeds().isEmpty());
        setSettings(JsonMap{{u"streamer_mode"_s, false}});
        QVERIFY(test::spinUntil([&] { return view->embeds().size() == 1; }));
        // Gives a repeated lookup the time to reach the service before the count.
        QTest::qWait(20);
        QCOMPARE(previewRequests(), 1);
    }

    void hiddenWhereTheViewerShouldNotSeeThem_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("signed out") << u"signed out"_s;
        QTest::newRow("previews turned off") << u"off"_s;
        QTest::newRow("blocked author") << u"blocked"_s;
        QTest::newRow("channel unknown") << u"unknown channel"_s;
        QTest::newRow("channel not open to the user") << u"age restricted"_s;
    }
    // In each situation the view must not just look empty: it makes no slot, takes no height and
    // sends no request, so the service never learns of the link.
    void hiddenWhereTheViewerShouldNotSeeThem()
    {
        QFETCH(QString, situation);
        // The signed-out row still opens the conversation below, so the missing account is all
        // that keeps the cards away.
        if (situation != u"signed out")
            _fixture.signIn(previewViewerId);
        // This row clears the channel instead of opening one, so the view cannot tell whether the
        // viewer may see it.
        if (situation == u"unknown channel")
            _fixture.state->navigation().setChannel(std::nullopt);
        else
            openConversation(situation == u"age restricted" ? JsonMap{{u"age_restricted"_s, true}} : JsonMap());
        if (situation == u"off")
            setSettings(JsonMap{{u"linkPreviews"_s, false}});
        if (situation == u"blocked")
            relateTo(u"blocked"_s);
        const QString link = u"https://a.example/"_s;
        // A record is stored although none should be asked for; an empty view then proves that the
        // cards were held back.
        test::addFakeLinkPreview(service(), link, preview(link));
        MessageLinkPreviews *view = previews(message(link));
        // Without this pause the count of zero would hold even if a request were on its way.
        QTest::qWait(30);
        QVERIFY(view->slotKeys().isEmpty());
        QCOMPARE(view->sizeHint().height(), 0);
        QCOMPARE(previewRequests(), 0);
    }
};

PLIMOR_UI_TEST_MAIN(LinkPreviewsTest)
#include "tst_link_previews.moc"
