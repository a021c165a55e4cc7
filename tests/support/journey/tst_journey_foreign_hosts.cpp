// Records name hosts of their own choosing: a picture, a sound or a link in
// a message, a profile, a feed or an article may point anywhere. The program
// shows what the service sends and loads nothing from such a host, so that
// no record tells a stranger who read it and when. A second HTTPS server
// stands for that host; the demo's records are rewritten to name it
// wherever they name a picture, a file or a link, and a person walks the
// screens that show them while the second server must hear nothing at all.

#include "support/journey/journey.h"

#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/fake_notifications/fake_notification_server.h"
#include "support/fake_service/fake_home_routes.h"
#include "support/fake_service/fake_http.h"
#include "support/fake_service/fake_link_preview_routes.h"
#include "support/fake_service/fake_message_notifications.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/fake_service/fake_wiki_routes.h"

#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The stranger's host: it answers every request with a small picture, and
// keeps every connection and what was asked on it, so a failure names the
// first address the program reached for.
class ForeignServer : public FakeHttpServer {
public:
    ForeignServer() : FakeHttpServer([this](const FakeRequest &request) { return answer(request); }, true) {}

    int connections() const { return _connections; }
    const QStringList &asked() const { return _asked; }

    // Empty while nothing came; else what came first.
    QString firstContact() const
    {
        if (!_asked.isEmpty())
            return u"the foreign host was asked for "_s + _asked.first() + u" ("_s + QString::number(_asked.size()) +
                   u" requests, "_s + QString::number(_connections) + u" connections)"_s;
        if (_connections > 0)
            return QString::number(_connections) + u" connections reached the foreign host before any request"_s;
        return {};
    }

    // Forgets what came, for a request the test itself caused. The
    // program may keep that connection open, so a later request can come
    // with no new connection.
    void forget()
    {
        _asked.clear();
        _connections = 0;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++_connections;
        FakeHttpServer::incomingConnection(descriptor);
    }

private:
    FakeReply answer(const FakeRequest &request)
    {
        _asked.append(QString::fromLatin1(request.method) + u' ' + QString::fromUtf8(request.target));
        return FakeReply::bytes(fakeLinkPreviewPicture(), "image/png");
    }

    int _connections = 0;
    QStringList _asked;
};

// Every text in `value` that names the service's file store, its content
// folder or a built-in picture now names `foreign` instead; maps and lists
// are changed in place, so every holder of the record sees it.
void renameHosts(const Json &value, const QString &serviceFiles, const QString &foreign);

QString renamedText(const QString &key, const QString &text, const QString &serviceFiles, const QString &foreign)
{
    QString renamed = text;
    renamed.replace(serviceFiles, foreign + u"/files/"_s);
    // A bare path into the file store, as the demo's sounds are written.
    if (renamed.startsWith(u"/files/"_s))
        renamed = foreign + renamed;
    if (renamed.startsWith(u"/assets/"_s) || renamed.startsWith(u"assets/"_s))
        renamed = foreign + u'/' + renamed.section(u'/', renamed.startsWith(u'/') ? 1 : 0);
    const bool picture = key.endsWith(u"url"_s) || key == u"imagem"_s || key == u"icon"_s || key == u"logo"_s;
    if (picture && renamed.startsWith(u"asset:"_s))
        renamed = foreign + u"/asset/"_s + renamed.mid(6);
    return renamed;
}

void renameHosts(const Json &value, const QString &serviceFiles, const QString &foreign)
{
    if (const JsonMap *map = value.asMap()) {
        JsonMap record = *map;
        for (const QString &key : record.keys()) {
            const Json &entry = record[key];
            if (entry.isText()) {
                const QString renamed = renamedText(key, entry.toText(), serviceFiles, foreign);
                if (renamed != entry.toText())
                    record.insert(key, renamed);
            } else {
                renameHosts(entry, serviceFiles, foreign);
            }
        }
    } else if (const JsonList *list = value.asList()) {
        JsonList items = *list;
        for (qsizetype index = 0; index < items.size(); ++index) {
            const Json &entry = items.at(index);
            if (entry.isText()) {
                const QString renamed = renamedText(QString(), entry.toText(), serviceFiles, foreign);
                if (renamed != entry.toText())
                    items.set(index, renamed);
            } else {
                renameHosts(entry, serviceFiles, foreign);
            }
        }
    }
}

template <class Records>
void renameAll(const Records &records, const QString &serviceFiles, const QString &foreign)
{
    for (const auto &record : records)
        renameHosts(Json(record), serviceFiles, foreign);
}

} // namespace

class ForeignHostJourneys : public QObject {
    Q_OBJECT

    Journey _journey;
    ForeignServer _foreign;
    FakeNotificationServer _notifications;
    QString _origin;

    QWidget *named(const QString &key, int timeoutMs = Journey::defaultTimeoutMs)
    {
        return _journey.shownByKey(key, timeoutMs);
    }

    bool clickNamed(const QString &key)
    {
        QWidget *control = named(key);
        return control && _journey.click(control);
    }

    QString at(const QString &path) const { return _origin + path; }

    // Every record the demo holds, rewritten to name the foreign host, and
    // the records a person meets on the walk given pictures, sounds and
    // links there where the demo gave none.
    void seedForeignContent()
    {
        FakeService &service = _journey.service();
        FakeRecords &records = service.records();
        const QString files = service.baseUrl() + u"/files/"_s;
        const JsonMap art{{u"foreign-frame"_s, at(u"/decor/frame.png"_s)},
                          {u"foreign-effect"_s, at(u"/decor/effect.png"_s)}};
        const JsonMap equipped{{u"frame"_s, u"foreign-frame"_s}, {u"effect"_s, u"foreign-effect"_s}};
        for (JsonMap &user : records.users) {
            const QString id = string(user[u"id"]);
            user.insert(u"avatar_url"_s, at(u"/avatars/"_s + id + u".png"_s));
            user.insert(u"banner_url"_s, at(u"/banners/"_s + id + u".png"_s));
            user.insert(u"decoration_art"_s, art.copy());
            user.insert(u"decorations"_s, equipped.copy());
            JsonList connections = user[u"connections"].isList() ? user[u"connections"].toList() : JsonList();
            connections.append(JsonMap{{u"provider"_s, u"github"_s},
                                       {u"account_name"_s, u"foreign-"_s + id},
                                       {u"url"_s, at(u"/connections/"_s + id)},
                                       {u"icon_url"_s, at(u"/connections/"_s + id + u".png"_s)},
                                       {u"visible"_s, true}});
            user.insert(u"connections"_s, connections);
        }
        for (JsonMap &guild : records.guilds) {
            const QString id = string(guild[u"id"]);
            guild.insert(u"icon_url"_s, at(u"/icons/"_s + id + u".png"_s));
            guild.insert(u"banner_url"_s, at(u"/guild-banners/"_s + id + u".png"_s));
        }
        renameAll(records.users, files, _origin);
        renameAll(records.guilds, files, _origin);
        renameAll(records.channels, files, _origin);
        for (const QList<JsonMap> &messages : std::as_const(records.messages))
            renameAll(messages, files, _origin);
        for (const QList<JsonMap> &members : std::as_const(records.members))
            renameAll(members, files, _origin);
        for (const QList<JsonMap> &relationships : std::as_const(records.relationships))
            renameAll(relationships, files, _origin);
        for (const QList<JsonMap> &articles : std::as_const(records.helpArticles))
            renameAll(articles, files, _origin);
        for (const QList<JsonMap> &sounds : std::as_const(records.sounds))
            renameAll(sounds, files, _origin);
        renameHosts(Json(records.popularSounds), files, _origin);
        for (QList<JsonMap> &emojis : records.emojis)
            for (JsonMap &emoji : emojis)
                emoji.insert(u"url"_s, at(u"/emojis/"_s + string(emoji[u"id"]) + u".png"_s));
        for (const QList<JsonMap> &items : std::as_const(records.libraryItems))
            renameAll(items, files, _origin);
        for (const QList<JsonMap> &events : std::as_const(records.guildEvents))
            renameAll(events, files, _origin);
        for (const QList<JsonMap> &invitations : std::as_const(records.socialInvitations))
            renameAll(invitations, files, _origin);
        renameAll(records.lives, files, _origin);
        renameAll(records.presences, files, _origin);

        // What's new: each note's picture, and every brand's logo.
        renameHosts(records.newsFeed, files, _origin);
        for (const Json &note : object(records.newsFeed)[u"versoes"].toList())
            object(note).insert(u"imagem"_s, at(u"/news/"_s + string(object(note)[u"id"], u"note"_s) + u".png"_s));
        for (const Json &brand : object(records.brandsFeed)[u"marcas"].toList()) {
            object(brand).insert(u"logo"_s, at(u"/brands/"_s + string(object(brand)[u"id"]) + u".png"_s));
            object(brand).insert(u"logo_cor"_s, at(u"/brands/"_s + string(object(brand)[u"id"]) + u"-colour.png"_s));
        }

        // The home's curated feed: the double makes it when asked, so it is
        // taken here, stored, and given a picture, a poster and an icon on
        // the foreign host for every card and an icon for every news row.
        JsonMap feed = fakeHomeFeed(records, _journey.seed().account.userId, u"en"_s);
        renameHosts(Json(feed), files, _origin);
        for (const Json &card : feed[u"hero"].toList()) {
            const QString id = string(object(card)[u"id"]);
            object(card).insert(u"image_url"_s, at(u"/home/"_s + id + u".png"_s));
            object(card).insert(u"poster_url"_s, at(u"/home/"_s + id + u"-poster.png"_s));
            object(card).insert(u"icon_url"_s, at(u"/home/"_s + id + u"-icon.png"_s));
        }
        for (const Json &news : feed[u"news"].toList())
            object(news).insert(u"icon_url"_s, at(u"/home/news-"_s + string(object(news)[u"guild_id"]) + u".png"_s));
        records.homeFeed = feed;

        // The first guide of the learning centre, with a picture and a link
        // on the foreign host.
        for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s}) {
            JsonMap article =
                fakeWikiArticle(u"primeiros-passos"_s, language, u"First steps"_s,
                                u"# First steps\n\n![A picture from elsewhere]("_s + at(u"/wiki/picture.png"_s) +
                                    u")\n\nRead [the other guide]("_s + at(u"/wiki/guide"_s) + u")."_s);
            addFakeWikiDocument(service, language, u"primeiros-passos"_s, article);
        }

        // A message in the first server's general channel that carries it
        // all: a written picture and link, a custom emoji, a link with a
        // preview, an embed and an attached picture, all on the foreign host.
        const QString general =
            _journey.seed().account.channelIds.value(_journey.seed().account.guildIds.first()).first();
        const QString friendId = _journey.seed().account.friendId;
        const QString previewed = at(u"/article"_s);
        addFakeLinkPreview(service, previewed,
                           JsonMap{{u"url"_s, previewed},
                                   {u"title"_s, u"A foreign article"_s},
                                   {u"description"_s, u"Told about elsewhere."_s},
                                   {u"site_name"_s, u"Elsewhere"_s},
                                   {u"image_url"_s, at(u"/previews/article.png"_s)},
                                   {u"icon_url"_s, at(u"/previews/favicon.png"_s)}});
        const QString guildId = _journey.seed().account.guildIds.first();
        const QString emojiId = string(records.emojis.value(guildId).value(0)[u"id"]);
        JsonMap message = records.addMessage(general, friendId,
                                             u"Foreign things ![from elsewhere]("_s + at(u"/markdown/picture.png"_s) +
                                                 u") and [a link]("_s + at(u"/markdown/link"_s) +
                                                 u") <:corner_wave:"_s + emojiId + u"> read "_s + previewed);
        message.insert(u"embeds"_s,
                       JsonList{JsonMap{{u"type"_s, u"rich"_s},
                                        {u"url"_s, at(u"/embeds/page"_s)},
                                        {u"title"_s, u"An embed"_s},
                                        {u"image"_s, JsonMap{{u"url"_s, at(u"/embeds/image.png"_s)}}},
                                        {u"thumbnail"_s, JsonMap{{u"url"_s, at(u"/embeds/thumbnail.png"_s)}}},
                                        {u"author"_s, JsonMap{{u"icon_url"_s, at(u"/embeds/author.png"_s)}}},
                                        {u"footer"_s, JsonMap{{u"icon_url"_s, at(u"/embeds/footer.png"_s)}}}}});
        message.insert(u"attachments"_s, JsonList{JsonMap{{u"id"_s, records.nextId()},
                                                          {u"filename"_s, u"elsewhere.png"_s},
                                                          {u"content_type"_s, u"image/png"_s},
                                                          {u"size"_s, qint64(2048)},
                                                          {u"width"_s, qint64(96)},
                                                          {u"height"_s, qint64(48)},
                                                          {u"url"_s, at(u"/attachments/elsewhere.png"_s)},
                                                          {u"proxy_url"_s, at(u"/attachments/proxy.png"_s)}}});
    }

    // Steps the home's carousel on until the card shown is the one named
    // `title`. The pointer rests on the carousel first, which holds it
    // still, as it does for a person reading a card. (The carousel's
    // section also lists what is live, where the same names appear.)
    bool heroCardShown(const QString &title)
    {
        if (QWidget *card = named(u"home-hero-art"_s); !card || !_journey.hover(card))
            return false;
        for (int step = 0; step < 8; ++step) {
            QTest::qWait(300);
            QWidget *card = named(u"home-hero-art"_s);
            if (card && card->accessibleName() == title)
                return true;
            if (!clickNamed(u"home-hero-next"_s))
                return false;
        }
        qWarning("No card of the carousel is named %s", qPrintable(title));
        return false;
    }

    // The check after every step: a failure names the first request.
    bool foreignHostQuiet()
    {
        // What a screen asks for goes out within a moment of it showing.
        QTest::qWait(1500);
        if (const QString contact = _foreign.firstContact(); !contact.isEmpty()) {
            qWarning("%s", qPrintable(contact));
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Journey::missing().isEmpty())
            QSKIP(qPrintable(Journey::missing()));
        // The desktop's notification server, on the program's session bus
        // before anything connects to it.
        QVERIFY(_notifications.start({u"--capabilities"_s, u"actions,body,inline-reply"_s}));
        qputenv("DBUS_SESSION_BUS_ADDRESS", _notifications.ready()[u"address"_s].toString().toUtf8());
        QVERIFY(_foreign.start());
        // Its certificate is taken, so a request that reached the host is
        // read whole and named, rather than counted as a refused handshake.
        FakeService::acceptTestCertificates();
        _origin = u"https://localhost:%1"_s.arg(_foreign.serverPort());
        _journey.showWhatsNew = true;
        PLIMOR_JOURNEY_START(_journey);
        // A room of peers needs no relay: the soundboard is what is walked.
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        seedForeignContent();
        QVERIFY(_journey.signIn());
    }

    void cleanup() { QVERIFY2(_foreign.firstContact().isEmpty(), qPrintable(_foreign.firstContact())); }

    // The walk proves that nothing came, which a server that could not be
    // reached would prove as well. So first the program's own REST client,
    // which vets no host, fetches from the foreign host: the request comes
    // in and is named. The same address through the media path that every
    // record's picture takes is refused before any connection.
    void theForeignHostHearsWhatReachesIt()
    {
        QVERIFY2(_foreign.firstContact().isEmpty(), qPrintable(_foreign.firstContact()));
        HttpApi &api = *_journey.state().services().api;
        const QString probe = at(u"/heard.png"_s);
        QCOMPARE(await(api.download(probe)), fakeLinkPreviewPicture());
        QVERIFY2(_foreign.firstContact().startsWith(u"the foreign host was asked for GET /heard.png"_s),
                 qPrintable(_foreign.firstContact()));
        // The record of the test's own request goes, so that the walk
        // starts from silence.
        _foreign.forget();
        bool refused = false;
        try {
            (void)await(api.downloadMedia(probe));
        } catch (const ApiError &error) {
            refused = error.code == u"unsafe_url";
        }
        QVERIFY(refused);
        QVERIFY(foreignHostQuiet());
    }

    // The what's-new dialog after sign-in, and the news page it leads to;
    // the servers' icons in the rail meanwhile.
    void whatsNewAndTheServerList()
    {
        QVERIFY(_journey.waitForText(u"Scheduled maintenance"_s));
        QVERIFY(named(u"novidades-modal"_s));
        _journey.picture(u"foreign-whats-new"_s);
        QVERIFY(foreignHostQuiet());
        QVERIFY(clickNamed(u"novidades-ok"_s));
        QVERIFY(_journey.waitForText(u"What's new, on screen"_s));
        QVERIFY(foreignHostQuiet());
        QVERIFY(clickNamed(u"novidades-ver-todas"_s));
        QVERIFY(named(u"novidades-tela"_s));
        QVERIFY(_journey.waitUntilGone(u"Skip"_s));
        QVERIFY(named(u"novidades-cartao-srv:demo-manutencao"_s));
        QVERIFY(named(u"novidades-cartao-0.3.87"_s));
        QVERIFY(_journey.find(u"Ana's Corner"_s));
        QVERIFY(foreignHostQuiet());
    }

    // The home page's cards, with the servers' icons and the people's faces.
    void home()
    {
        if (!_journey.shows(u"Home"_s))
            QVERIFY(_journey.click(u"Direct messages"_s));
        QVERIFY(_journey.click(u"Home"_s));
        QVERIFY(_journey.waitForText(u"Here is what is happening on Plimor."_s));
        QVERIFY(_journey.waitForText(u"Ana's Corner, Lounge"_s));
        _journey.picture(u"foreign-home"_s);
        QVERIFY(foreignHostQuiet());
        // The curated cards, one after another through the carousel's
        // arrow: each names its picture, poster and icon on the foreign host.
        // (The sponsored one stays away: the demo's account holds the plan.)
        const QList<std::pair<QString, QString>> cards{{u"What is new in Plimor"_s, u"news"_s},
                                                       {u"Ana's Corner"_s, u"community"_s}};
        for (const auto &[title, picture] : cards) {
            QVERIFY2(heroCardShown(title), qPrintable(title));
            _journey.picture(u"foreign-home-card-"_s + picture);
            QVERIFY(foreignHostQuiet());
        }
        // The news rows, with their servers' icons there too.
        QVERIFY(named(u"home-news-0"_s));
        QVERIFY(_journey.waitForText(u"New roles for moderators"_s));
        _journey.picture(u"foreign-home-news"_s);
        QVERIFY(foreignHostQuiet());
    }

    // A channel whose message names the foreign host in every way a message
    // can, with the authors' faces and the server's icon and banner.
    void aChannelWithForeignThings()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(_journey.waitForText(u"Foreign things"_s));
        QVERIFY(_journey.waitForText(u"A foreign article"_s));
        _journey.picture(u"foreign-channel"_s);
        QVERIFY(foreignHostQuiet());
    }

    // A friend mentions the user in another channel while the window is in
    // the background: the desktop shows who wrote and what, with the
    // initials for the sender's face, whose picture is on the foreign host.
    void aNotificationWithAForeignPicture()
    {
        const FakeSeededAccount &account = _journey.seed().account;
        FakeService &service = _journey.service();
        const QString guildId = account.guildIds.constFirst();
        const QString clips = account.channelIds.value(guildId).at(1);
        const JsonMap friendRecord = service.records().user(account.friendId);
        QVERIFY(string(friendRecord[u"avatar_url"]).startsWith(_origin));
        QVERIFY(string(service.records().guild(guildId)[u"icon_url"]).startsWith(_origin));

        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _notifications.events(u"notify"_s).size();
        const QString text = u"<@"_s + account.userId + u"> look over here"_s;
        JsonMap message = service.records().addMessage(clips, account.friendId, text);
        service.publishToChannel(u"MESSAGE_CREATE"_s, message.copy(), clips);
        publishMessageNotifications(service, clips, message, JsonMap());
        const QString title = string(friendRecord[u"display_name"]) + u" • #clips"_s;
        std::optional<QJsonObject> notify;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<QJsonObject> all = _notifications.events(u"notify"_s);
                for (qsizetype index = before; index < all.size(); ++index)
                    if (all[index][u"summary"_s].toString().startsWith(title))
                        notify = all[index];
                return notify.has_value();
            },
            Journey::defaultTimeoutMs));
        QCOMPARE((*notify)[u"body"_s].toString(), text);
        const QString picture = QUrl((*notify)[u"hints"_s].toObject()[u"image-path"_s].toString()).toLocalFile();
        QVERIFY2(picture.contains(u"/notification-images/"_s), qPrintable(picture));
        QVERIFY(QFile::exists(picture));
        QVERIFY(foreignHostQuiet());
        QVERIFY(_journey.focusTheProgram());
    }

    // The voice room's soundboard lists the sounds whose files are on the
    // foreign host, and one is played with a click: the service hears the
    // play, the foreign host nothing. The room's soundboard control is on
    // its phone layout, so the window is made narrow for the walk.
    void aVoiceRoomsSoundboard()
    {
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(860, 760)));
        QVERIFY(_journey.click(u"More controls"_s));
        QVERIFY(_journey.click(u"Soundboard"_s));
        QVERIFY(_journey.waitForText(u"Applause"_s));
        QVERIFY(_journey.shows(u"Drum roll"_s));
        _journey.picture(u"foreign-soundboard"_s);
        const QString played = u"/voice/channels/"_s + _journey.state().voice().voiceChannel()->id() + u"/sound"_s;
        const int plays = _journey.service().count("POST", played);
        QVERIFY(_journey.click(u"Applause"_s));
        QTRY_VERIFY(_journey.service().count("POST", played) > plays);
        QVERIFY(foreignHostQuiet());
        QVERIFY(_journey.click(u"Close"_s));
        QVERIFY(_journey.waitUntilGone(u"Soundboard volume"_s));
        QVERIFY(_journey.resize(wide));
        QVERIFY(_journey.chooseTrayEntry(u"callLeave"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
        // Back where the walk was.
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(_journey.waitForText(u"Foreign things"_s));
    }

    // A friend's profile: face, banner, decorations and connections.
    void aProfile()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        QVERIFY(_journey.click(u"Friends"_s));
        QVERIFY(_journey.click(u"All"_s));
        // The friend's row opens the profile beside the list.
        QVERIFY(_journey.click(u"Bruno"_s, named(u"FriendsPage"_s)));
        QVERIFY(_journey.waitForText(u"foreign-"_s));
        QVERIFY(_journey.shows(u"Connections"_s));
        _journey.picture(u"foreign-profile"_s);
        QVERIFY(foreignHostQuiet());
    }

    // The learning centre's guide with a picture on the foreign host.
    void learn()
    {
        QVERIFY(clickNamed(u"home-row-learn"_s));
        QVERIFY(_journey.scrollTo(u"Guides"_s));
        QVERIFY(_journey.scrollTo(u"First steps"_s));
        QVERIFY(clickNamed(u"learn-guide-primeiros-passos"_s));
        QVERIFY(named(u"learn-article-body"_s));
        _journey.picture(u"foreign-learn"_s);
        QVERIFY(foreignHostQuiet());
    }

    // A help article whose picture is on the foreign host.
    void help()
    {
        QVERIFY(clickNamed(u"window-bar-help"_s));
        QVERIFY(_journey.waitForText(u"How can we help?"_s));
        QVERIFY(_journey.click(u"My microphone cuts out"_s));
        QVERIFY(_journey.waitForText(u"Automatic gain"_s));
        _journey.picture(u"foreign-help"_s);
        QVERIFY(foreignHostQuiet());
    }

    // The settings' connections, and About with the brands' logos.
    void settingsConnectionsAndAbout()
    {
        QVERIFY(clickNamed(u"footer-settings"_s));
        QTest::qWait(600);
        QVERIFY(clickNamed(u"settings-section-connections"_s) || clickNamed(u"settings-row-connections"_s));
        QVERIFY(named(u"connection-github"_s));
        _journey.picture(u"foreign-connections"_s);
        QVERIFY(foreignHostQuiet());
        QVERIFY(clickNamed(u"settings-section-about"_s) || clickNamed(u"settings-row-about"_s));
        QVERIFY(named(u"ecossistema-rodape"_s));
        QVERIFY(_journey.waitForText(u"Wendax (demo)"_s));
        _journey.picture(u"foreign-about"_s);
        QVERIFY(foreignHostQuiet());
    }
};

PLIMOR_JOURNEY_MAIN(ForeignHostJourneys)
#include "tst_journey_foreign_hosts.moc"
