#pragma once

// The home page's curated feed (GET "/home/feed"): hero cards and news, read
// leniently into records that own copies of what they read, and the small
// rules the page applies to them.

#include "core/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace plimor {

// One hero card of the carousel.
struct HomeItem {
    // Reads any value; a non-object gives a card with every field empty.
    static HomeItem fromJson(const Json &value);

    QString id;
    // "sponsored", "house", "local" and others chosen by the service.
    QString kind;
    // Which of the maker's products the card is about.
    QString productKey;
    QString title;
    QString subtitle;
    // Shown translated when the subtitle is empty.
    QString subtitleKey;
    // A built-in artwork key.
    QString art;
    QString imageUrl;
    QString posterUrl;
    QString iconUrl;
    QString accent;
    QString guildId;
    bool sponsored = false;
    // The image is an animation.
    bool animated = false;
    // What the card does when activated: a "type" and its arguments.
    JsonMap cta;
};

struct HomeNews {
    static HomeNews fromJson(const Json &value);

    QString productName;
    QString guildId;
    QString channelId;
    QString excerpt;
    QString iconUrl;
    std::optional<QDateTime> createdAt;
};

struct HomeFeed {
    explicit HomeFeed(const JsonMap &feed);

    // Seconds between automatic hero advances, 1..3600.
    int rotateSeconds = 8;
    // How many days the user may hide the carousel, 1..365.
    int hideDays = 7;
    bool adsSponsored = false;
    // The service counts the user as an Orvane holder: no sponsored cards
    // and no plan promotion.
    bool adsOrvane = false;
    // Cards without an id or a title are left out.
    QList<HomeItem> hero;
    QList<HomeNews> news;
};

// The position of the current hero card.
struct HeroRotation {
    int index = 0;
    // Stores and returns index modulo count, never negative; 0 without cards.
    int select(qint64 index, qint64 count);
};

// The media to show for a card; under data saving or reduced motion an
// animation gives way to its poster, or to a still thumbnail of a service
// file, or to no media at all (the card's built-in artwork).
QString dataSaverMedia(const HomeItem &item, bool dataSaver, bool reduceMotion);

// The part of a text written in several languages at once (flag emojis, or
// " · ", " | ", " / " between the parts) that suits the locale; English when
// the wanted language is missing. A text in one language stays as it is.
QString localizeHomeText(const QString &text, const QString &locale);
// "ja", "pt", "en", or nothing when the text does not say.
std::optional<QString> detectLanguage(const QString &text);

namespace detail {
// The readers of the home records: text-keyed copies of objects, and the
// object elements of lists.
JsonMap homeMap(const Json &value);
QList<JsonMap> homeRows(const Json &value);
} // namespace detail

} // namespace plimor
