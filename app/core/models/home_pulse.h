#pragma once

// The pulse view of the home page (GET "/home/pulse"): what is happening on
// the service right now, read leniently, the hero cards the client builds
// from it and mixes with the feed's, and two small formatters.

#include "core/json/json.h"
#include "core/models/home_feed.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace plimor {

struct PulseStats {
    explicit PulseStats(const JsonMap &row);
    qint64 online = 0;
    qint64 activeGuilds24h = 0;
    qint64 livesNow = 0;
    double voiceHours24h = 0;
};

struct PulsePerson {
    explicit PulsePerson(const JsonMap &row);
    QString id;
    QString username;
    // The display name when it is not empty, else the username.
    QString displayName;
    QString avatarUrl;
    // The object it was read from, for drawing an avatar.
    JsonMap json;
};

struct PulseLive {
    explicit PulseLive(const JsonMap &row);
    QString id;
    QString title;
    QString game;
    QString thumbnailUrl;
    PulsePerson user;
    qint64 viewers = 0;
};

struct PulseVoice {
    explicit PulseVoice(const JsonMap &row);
    QString channelId;
    QString channelName;
    QString guildId;
    QString guildName;
    QString guildIconUrl;
    bool member = false;
    qint64 count = 0;
    qint64 streaming = 0;
    QList<PulsePerson> users;
};

struct PulseRecentLive {
    explicit PulseRecentLive(const JsonMap &row);
    QString title;
    PulsePerson user;
    std::optional<QDateTime> endedAt;
};

struct PulseSeen {
    explicit PulseSeen(const JsonMap &row);
    PulsePerson user;
    std::optional<QDateTime> lastSeenAt;
};

struct PulseGuild {
    explicit PulseGuild(const JsonMap &row);
    QString id;
    QString name;
    QString iconUrl;
    QString bannerUrl;
    bool official = false;
    bool member = false;
    qint64 members = 0;
    qint64 messages24h = 0;
    double score = 0;
    JsonMap json;
};

struct PulseChannel {
    explicit PulseChannel(const JsonMap &row);
    QString channelId;
    QString channelName;
    QString guildId;
    QString guildName;
    QString guildIconUrl;
    qint64 messages24h = 0;
    qint64 messages7d = 0;
    double score = 0;
};

struct PulseEvent {
    explicit PulseEvent(const JsonMap &row);
    QString id;
    QString guildId;
    QString guildName;
    QString guildIconUrl;
    QString channelId;
    QString name;
    // The event is running now.
    bool live = false;
    std::optional<QDateTime> startsAt;
};

struct HomePulse {
    explicit HomePulse(const JsonMap &pulse);

    std::optional<QDateTime> refreshedAt;
    // Seconds for which the snapshot counts as fresh, 15..300.
    int ttl = 15;
    PulseStats stats;
    QList<PulseLive> lives;
    QList<PulseVoice> voice;
    QList<PulseRecentLive> recentLives;
    QList<PulseSeen> recentFriends;
    QList<PulseGuild> trendingGuilds;
    QList<PulseChannel> trendingChannels;
    QList<PulseEvent> eventsToday;
    QList<PulseEvent> gameEvents;
};

using Translate = std::function<QString(const QString &key)>;
// The text of a key that counts `count`, in the plural form of the
// interface language.
using CountedTranslate = std::function<QString(const QString &key, qint64 count)>;

// The client's own hero cards: a live broadcast (or a voice room with a
// stream), a game event, and the plan promotion for users without the plan.
QList<HomeItem> pulseHeroItems(const std::optional<HomePulse> &pulse, bool planHolder, const Translate &t,
                               const CountedTranslate &counted);
// First feed card, first local card, then the rest of each; at most 8.
QList<HomeItem> mixHomeHero(const QList<HomeItem> &feedItems, const QList<HomeItem> &localItems);
// The asset path of the built-in artwork drawn for a card.
QString homeArtFor(const HomeItem &item);

// A short count: 999, 9.5, 12, 1.3k, 12k, 2.5M.
QString compactCount(qint64 value);
QString compactCount(double value);
// Roughly how long ago `time` was at `now`: a translation key and the
// number to show in it; an empty key for no time.
std::pair<QString, qint64> coarseAgo(const std::optional<QDateTime> &time, const QDateTime &now);

} // namespace plimor
