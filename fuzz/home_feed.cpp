// The home page's feed and pulse over any document the service could send:
// the numbers the page waits on stay in their ranges, a hero card is never
// shown without an id and a title, the carousel never holds more than eight,
// the data-saving media of a card never leaves the card's own host, and the
// artwork drawn is always a built-in one.

#include "fuzz_support.h"

#include "core/json/readers.h"
#include "core/models/home_feed.h"
#include "core/models/home_pulse.h"

#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

void checkCard(const HomeItem &item, bool animatedOnly)
{
    check(homeArtFor(item).startsWith(u"assets/home/"_s), "a card's artwork is built in", item.art);
    for (const bool dataSaver : {false, true}) {
        const QString media = dataSaverMedia(item, dataSaver, !dataSaver);
        if (media.isEmpty() || media == item.imageUrl || media == item.posterUrl)
            continue;
        // Only the thumbnail of the card's own file is ever made up.
        check(item.animated || !animatedOnly, "only an animation gives way to a thumbnail", item.imageUrl);
        const QUrl made(media), image(item.imageUrl);
        check(made.host() == image.host() && made.scheme() == image.scheme() && made.path() == image.path(),
              "a thumbnail stays on the card's host and file", item.imageUrl + u" -> "_s + media);
        check(made.query(QUrl::FullyEncoded).split(u'&').count(u"thumbnail=true"_s) == 1,
              "a thumbnail asks for it once", media);
    }
}

void checkText(const QString &text)
{
    for (const QString &locale : {u"pt-BR"_s, u"en"_s, u"ja"_s}) {
        const QString shown = localizeHomeText(text, locale);
        const bool several = text.contains(u'·') || text.contains(u'|') || text.contains(u'/') ||
                             text.contains(u"🇧🇷"_s) || text.contains(u"🇵🇹"_s) || text.contains(u"🇺🇸"_s) ||
                             text.contains(u"🇬🇧"_s) || text.contains(u"🇯🇵"_s);
        if (!several)
            check(shown == text, "a text in one language stays as it is", text);
        // Dropping the other languages may drop their lines; nothing adds one.
        check(shown.count(u'\n') <= text.count(u'\n'), "no line is made up", text);
    }
}

void checkFeed(const JsonMap &record)
{
    const HomeFeed feed(record);
    check(feed.rotateSeconds >= 1 && feed.rotateSeconds <= 3600, "the rotation is 1 to 3600 seconds");
    check(feed.hideDays >= 1 && feed.hideDays <= 365, "hiding lasts 1 to 365 days");
    for (const HomeItem &item : feed.hero) {
        check(!item.id.isEmpty() && !item.title.isEmpty(), "a hero card has an id and a title");
        checkCard(item, true);
        checkText(item.title);
        checkText(item.subtitle);
    }
    for (const HomeNews &news : feed.news)
        checkText(news.excerpt);

    const HomePulse pulse(record);
    check(pulse.ttl >= 15 && pulse.ttl <= 300, "a pulse is fresh for 15 to 300 seconds");
    for (const PulseLive &live : pulse.lives)
        check(!live.user.id.isEmpty(), "a live is shown with its person");
    (void)compactCount(pulse.stats.online), (void)compactCount(pulse.stats.voiceHours24h);
    for (const PulseRecentLive &live : pulse.recentLives)
        (void)coarseAgo(live.endedAt, now);
    for (const PulseSeen &seen : pulse.recentFriends)
        (void)coarseAgo(seen.lastSeenAt, now);

    for (const bool planHolder : {false, true}) {
        const QList<HomeItem> local = pulseHeroItems(
            pulse, planHolder, [](const QString &key) { return key; },
            [](const QString &key, qint64 count) { return key + u' ' + QString::number(count); });
        for (const HomeItem &item : local) {
            check(item.id.startsWith(u"local:"_s), "the client's own cards are marked local", item.id);
            checkCard(item, false);
        }
        const QList<HomeItem> mixed = mixHomeHero(feed.hero, local);
        check(mixed.size() <= 8 && mixed.size() == std::min<qsizetype>(8, feed.hero.size() + local.size()),
              "the carousel holds up to eight of both");
        HeroRotation rotation;
        const qint64 wanted = _whole(record[u"rotate_seconds"]);
        const int index = rotation.select(wanted, mixed.size());
        check(mixed.isEmpty() ? index == 0 : index >= 0 && index < mixed.size(), "the rotation stays on a card");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Json value = decodedOrAbsent(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (const JsonMap *record = value.asMap()) {
        checkFeed(*record);
        // The feed and the pulse may come wrapped, as the demo's combined
        // answer sends them.
        for (const JsonEntry &entry : *record)
            if (const JsonMap *nested = entry.value.asMap())
                checkFeed(*nested);
    }
    return 0;
}
