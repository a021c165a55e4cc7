// The home: its curated feed (hero cards and news), the feed's impressions,
// clicks and reports, and the pulse of what happens now. Unless a test sets
// them, both are made from the user's servers, friends and the discovery
// catalogue, on the double's clock.

#include "support/fake_service/fake_home_routes.h"

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

QString at(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QList<JsonMap> notJoined(const FakeRecords &records, const QString &userId)
{
    QList<JsonMap> found;
    for (const JsonMap &guild : records.guilds)
        if (records.discoverable.contains(string(guild[u"id"])) && !records.isMember(string(guild[u"id"]), userId))
            found.append(guild);
    return found;
}

QList<JsonMap> friendsOf(const FakeRecords &records, const QString &userId)
{
    QList<JsonMap> friends;
    for (const JsonMap &relationship : records.relationships.value(userId))
        if (string(relationship[u"type"]) == u"friend" && relationship[u"user"].isMap())
            friends.append(*relationship[u"user"].asMap());
    return friends;
}

JsonMap channelOfType(const FakeRecords &records, const QString &guildId, const QString &type)
{
    for (const JsonMap &channel : records.channelsOf(guildId))
        if (string(channel[u"type"], u"text"_s) == type)
            return channel;
    return JsonMap();
}

} // namespace

JsonMap fakeHomeFeed(const FakeRecords &records, const QString &userId, const QString &locale)
{
    const QList<JsonMap> mine = records.guildsOf(userId);
    const QList<JsonMap> strangers = notJoined(records, userId);
    const QString myGuild = mine.isEmpty() ? QString() : string(mine.first()[u"id"]);
    const QString strangerGuild = strangers.isEmpty() ? QString() : string(strangers.first()[u"id"]);
    JsonList hero;
    // No paid-plan card: the client makes its own from the pulse for a
    // user without the plan, and a curated one beside it would offer the
    // plan twice.
    hero.append(JsonMap{{u"id"_s, u"spons-forge"_s},
                        {u"kind"_s, u"sponsored"_s},
                        {u"sponsored"_s, true},
                        {u"product_key"_s, u"entertainment"_s},
                        {u"title"_s, u"Pixel Forge game jam"_s},
                        {u"subtitle"_s, u"Build a game in a weekend with makers from everywhere."_s},
                        {u"image_url"_s, u"/assets/conteudo/home/forge.webp"_s},
                        {u"poster_url"_s, u"/assets/conteudo/home/forge-poster.webp"_s},
                        {u"animated"_s, true},
                        {u"guild_id"_s, strangerGuild},
                        {u"cta"_s, JsonMap{{u"type"_s, u"guild"_s}, {u"guild_id"_s, strangerGuild}}}});
    hero.append(JsonMap{{u"id"_s, u"news-tech"_s},
                        {u"kind"_s, u"news"_s},
                        {u"product_key"_s, u"technology"_s},
                        {u"title"_s, u"What is new in Plimor"_s},
                        {u"subtitle_key"_s, u"pulseSubtitle"_s},
                        {u"art"_s, u"news"_s},
                        {u"cta"_s, JsonMap{{u"type"_s, u"url"_s}, {u"url"_s, u"https://plimor.app/news"_s}}}});
    if (!myGuild.isEmpty())
        hero.append(JsonMap{{u"id"_s, u"yours-open"_s},
                            {u"kind"_s, u"community"_s},
                            {u"title"_s, string(mine.first()[u"name"])},
                            {u"guild_id"_s, myGuild},
                            {u"cta"_s, JsonMap{{u"type"_s, u"guild"_s}, {u"invite_code"_s, u"abc"_s}}}});
    JsonList news;
    const QDateTime now = records.clock ? records.clock->now() : QDateTime::currentDateTimeUtc();
    // Each excerpt is written in the language the client asked for; one in
    // another language is what a wrong "locale" would bring.
    const QStringList english{
        u"New roles for moderators"_s,     u"Voice rooms got clearer sound"_s, u"The weekend jam starts Friday"_s,
        u"Events can repeat every week"_s, u"Servers can show a banner"_s,
    };
    const QStringList portuguese{
        u"Novos cargos para moderadores"_s,        u"As salas de voz soam melhor"_s, u"A maratona começa sexta"_s,
        u"Eventos podem se repetir toda semana"_s, u"Servidores podem ter banner"_s,
    };
    const QStringList japanese{
        u"モデレーター向けの新しいロール"_s, u"ボイスルームの音質が向上"_s,       u"週末のジャムは金曜開始"_s,
        u"イベントを毎週繰り返せます"_s,     u"サーバーにバナーを表示できます"_s,
    };
    const QString language = locale.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    const QStringList &excerpts = language == u"pt" ? portuguese : language == u"ja" ? japanese : english;
    QList<JsonMap> newsGuilds = strangers.mid(0, 1);
    newsGuilds.append(mine);
    for (qsizetype index = 0; index < excerpts.size(); ++index) {
        const JsonMap guild = newsGuilds.isEmpty() ? JsonMap() : newsGuilds.at(index % newsGuilds.size());
        const QString guildId = string(guild[u"id"]);
        news.append(JsonMap{{u"product_name"_s, string(guild[u"name"], u"Plimor"_s)},
                            {u"guild_id"_s, guildId},
                            {u"channel_id"_s, string(channelOfType(records, guildId, u"text"_s)[u"id"])},
                            {u"excerpt"_s, excerpts.at(index)},
                            {u"created_at"_s, at(now.addSecs(-3600 * (index * 7 + 1)))}});
    }
    return JsonMap{{u"rotate_seconds"_s, 8},
                   {u"hide_days"_s, 7},
                   {u"ads"_s, JsonMap{{u"sponsored"_s, true}, {u"orvane"_s, false}}},
                   {u"hero"_s, hero},
                   {u"news"_s, news}};
}

namespace {

JsonMap defaultPulse(const FakeRecords &records, const QString &userId, const QDateTime &now)
{
    const QList<JsonMap> mine = records.guildsOf(userId);
    const QList<JsonMap> strangers = notJoined(records, userId);
    const QList<JsonMap> friends = friendsOf(records, userId);
    JsonList voice;
    if (!mine.isEmpty()) {
        const JsonMap guild = mine.first();
        const JsonMap room = channelOfType(records, string(guild[u"id"]), u"voice"_s);
        if (!room.isEmpty()) {
            JsonList users;
            for (const JsonMap &person : friends.mid(0, 2))
                users.append(person);
            voice.append(JsonMap{{u"channel_id"_s, string(room[u"id"])},
                                 {u"channel_name"_s, string(room[u"name"])},
                                 {u"guild_id"_s, string(guild[u"id"])},
                                 {u"guild_name"_s, string(guild[u"name"])},
                                 {u"member"_s, true},
                                 {u"count"_s, qint64(users.size())},
                                 {u"streaming"_s, 0},
                                 {u"users"_s, users}});
        }
    }
    if (!strangers.isEmpty()) {
        const JsonMap guild = strangers.first();
        voice.append(JsonMap{{u"channel_id"_s, string(guild[u"id"]) + u"-stage"_s},
                             {u"channel_name"_s, u"Build stream"_s},
                             {u"guild_id"_s, string(guild[u"id"])},
                             {u"guild_name"_s, string(guild[u"name"])},
                             {u"member"_s, false},
                             {u"count"_s, 14},
                             {u"streaming"_s, 1},
                             {u"users"_s, JsonList()}});
    }
    JsonList recentLives;
    JsonList recentFriends;
    for (qsizetype index = 0; index < friends.size(); ++index) {
        const JsonMap &person = friends.at(index);
        if (index < 2)
            recentLives.append(JsonMap{{u"user"_s, person},
                                       {u"title"_s, index == 0 ? u"Speedrun practice"_s : QString()},
                                       {u"ended_at"_s, at(now.addSecs(-3600 * (index + 2)))}});
        recentFriends.append(JsonMap{{u"user"_s, person}, {u"last_seen_at"_s, at(now.addSecs(-600 * (index + 1)))}});
    }
    JsonList trendingGuilds;
    double score = 40;
    for (const JsonMap &guild : strangers.mid(0, 4)) {
        trendingGuilds.append(JsonMap{{u"id"_s, string(guild[u"id"])},
                                      {u"name"_s, string(guild[u"name"])},
                                      {u"official"_s, guild[u"official"].isTrue()},
                                      {u"member"_s, false},
                                      {u"members"_s, 1200 + qint64(score) * 10},
                                      {u"messages_24h"_s, qint64(score) * 3},
                                      {u"score"_s, score}});
        score /= 2;
    }
    for (const JsonMap &guild : mine.mid(0, 1))
        trendingGuilds.append(JsonMap{{u"id"_s, string(guild[u"id"])},
                                      {u"name"_s, string(guild[u"name"])},
                                      {u"member"_s, true},
                                      {u"members"_s, 48},
                                      {u"messages_24h"_s, 0},
                                      {u"score"_s, 3.0}});
    JsonList trendingChannels;
    JsonList events;
    for (const JsonMap &guild : mine.mid(0, 2)) {
        const JsonMap channel = channelOfType(records, string(guild[u"id"]), u"text"_s);
        if (channel.isEmpty())
            continue;
        trendingChannels.append(JsonMap{{u"channel_id"_s, string(channel[u"id"])},
                                        {u"channel_name"_s, string(channel[u"name"])},
                                        {u"guild_id"_s, string(guild[u"id"])},
                                        {u"guild_name"_s, string(guild[u"name"])},
                                        {u"messages_24h"_s, trendingChannels.isEmpty() ? 86 : 0},
                                        {u"messages_7d"_s, 240},
                                        {u"score"_s, trendingChannels.isEmpty() ? 20.0 : 6.0}});
        if (events.isEmpty())
            events.append(JsonMap{{u"id"_s, u"event-1"_s},
                                  {u"guild_id"_s, string(guild[u"id"])},
                                  {u"guild_name"_s, string(guild[u"name"])},
                                  {u"channel_id"_s, string(channel[u"id"])},
                                  {u"name"_s, u"Community game night"_s},
                                  {u"live"_s, false},
                                  {u"starts_at"_s, at(now.addSecs(3 * 3600))}});
    }
    JsonList gameEvents;
    if (!strangers.isEmpty())
        gameEvents.append(JsonMap{{u"id"_s, u"game-1"_s},
                                  {u"guild_id"_s, string(strangers.first()[u"id"])},
                                  {u"guild_name"_s, string(strangers.first()[u"name"])},
                                  {u"name"_s, u"Weekend jam kick-off"_s},
                                  {u"live"_s, true},
                                  {u"starts_at"_s, at(now.addSecs(-600))}});
    return JsonMap{{u"ttl"_s, 60},
                   {u"stats"_s, JsonMap{{u"online"_s, 1200},
                                        {u"active_guilds_24h"_s, 342},
                                        {u"voice_hours_24h"_s, 1530.5},
                                        {u"lives_now"_s, 0}}},
                   {u"live"_s, JsonList()},
                   {u"voice"_s, voice},
                   {u"recent_lives"_s, recentLives},
                   {u"recent_friends"_s, recentFriends},
                   {u"trending"_s, JsonMap{{u"guilds"_s, trendingGuilds}, {u"channels"_s, trendingChannels}}},
                   {u"events_today"_s, events},
                   {u"game_events"_s, gameEvents}};
}

// The sponsored card's picture and poster, which the client may fetch from
// the service now that its content pictures load from it: a warm gradient,
// written when first asked for, as the product's web host would serve it.
QByteArray homePicture()
{
    static const QByteArray bytes = [] {
        QImage image(640, 360, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient fill(0, 0, 640, 360);
        fill.setColorAt(0, QColor(0xFF, 0x9F, 0x43));
        fill.setColorAt(1, QColor(0x7C, 0x3A, 0xED));
        painter.fillRect(image.rect(), fill);
        painter.end();
        QByteArray written;
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "webp");
        if (!writer.write(image))
            qFatal("The service double could not write WebP (qt6-image-formats-plugins): %s",
                   qPrintable(writer.errorString()));
        return written;
    }();
    return bytes;
}

} // namespace

void installHomeRoutes(FakeService &service)
{
    for (const QString &path : {u"/assets/conteudo/home/forge.webp"_s, u"/assets/conteudo/home/forge-poster.webp"_s})
        service.routeRaw("GET", path,
                         [](const FakeRequest &) { return FakeReply::bytes(homePicture(), "image/webp"); });
    FakeRecords &records = service.records();
    Clock &clock = service.clock();
    service.route(
        "GET", u"/home/feed"_s, service.authenticated([&records](const FakeRequest &request, const QString &userId) {
            const QString locale = request.query.queryItemValue(u"locale"_s);
            records.homeFeedLocales.append(locale);
            return FakeReply::json(records.homeFeed ? records.homeFeed->copy() : fakeHomeFeed(records, userId, locale));
        }));
    service.route("POST", u"/home/feed/events"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &) {
                      records.homeFeedEvents.append(request.json().toMap());
                      return FakeReply::noContent();
                  }));
    service.route("POST", u"/home/feed/report"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &) {
                      records.homeFeedReports.append(request.json().toMap());
                      return FakeReply::noContent();
                  }));
    service.route(
        "GET", u"/home/pulse"_s, service.authenticated([&records, &clock](const FakeRequest &, const QString &userId) {
            JsonMap pulse = records.homePulse ? records.homePulse->copy() : defaultPulse(records, userId, clock.now());
            if (!pulse.contains(u"refreshed_at"_s))
                pulse.insert(u"refreshed_at"_s, at(clock.now()));
            return FakeReply::json(pulse);
        }));
}

} // namespace plimor::test
