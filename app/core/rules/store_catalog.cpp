/*
 * Keeps store catalogues per key in memory and in the preference store, refreshes them from the
 * service, and derives the titles, keys and savings that store pages show. A load answers from the
 * cache when it can and revalidates behind it; otherwise it waits for the request. Each refresh
 * goes through ask, which joins a request already pending for the key or starts run, and run
 * reports to every waiter through one Completion. The shared State holds both the catalogues and
 * the pending requests, and running coroutines keep it alive.
 */
#include "core/rules/store_catalog.h"

#include "core/build_constants.h"
#include "core/format_error.h"
#include "core/json/readers.h"

#include <QRegularExpression>

#include <cmath>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

const QHash<QString, QString> &knownItems()
{
    static const QHash<QString, QString> table{
        {u"orvane_month"_s, u"catalogOrvaneMonth"_s},
        {u"orvane_year"_s, u"catalogOrvaneYear"_s},
        {u"orvane_live_month"_s, u"catalogOrvaneLiveMonth"_s},
        {u"pyrel_1"_s, u"catalogPyrel"_s},
        {u"pyrel_pack_3"_s, u"catalogPyrels3"_s},
        {u"gift_orvane_1m"_s, u"catalogGift1"_s},
        {u"gift_orvane_3m"_s, u"catalogGift3"_s},
        {u"gift_orvane_12m"_s, u"catalogGift12"_s},
        {u"frame_aurora"_s, u"catalogAurora"_s},
        {u"frame_orbit"_s, u"catalogOrbit"_s},
        {u"frame_pulse"_s, u"catalogPulse"_s},
        {u"frame_crystal"_s, u"catalogCrystal"_s},
        {u"frame_rally"_s, u"catalogRally"_s},
        {u"frame_nova"_s, u"catalogNova"_s},
        {u"effect_comet"_s, u"catalogComet"_s},
        {u"effect_ripple"_s, u"catalogRipple"_s},
        {u"effect_stardust"_s, u"catalogStardust"_s},
        {u"theme_midnight"_s, u"catalogMidnight"_s},
        {u"theme_dawn"_s, u"catalogDawn"_s},
        {u"theme_nebula"_s, u"catalogNebula"_s},
    };
    return table;
}

bool isPlan(const QString &id)
{
    return id == u"orvane_month" || id == u"orvane_year" || id == u"orvane_live_month";
}

// A price in millionths of its currency unit. Prices are compared in whole
// micro-units so that a saving of exactly 10 % is 10, not the 9 that
// floating-point division gives; a price that does not fit is no price.
std::optional<qint64> microUnits(double price)
{
    // Twelve months of it, in micro-units and times 100, still fit 64 bits.
    constexpr double limit = 7.0e9;
    // At the limit a price is 7.0e15 micro-units; twelve months make 8.4e16, and times 100 that is
    // 8.4e18, just below the 9.22e18 a qint64 can hold. Raising the limit would let
    // orvaneSavingPercent overflow.
    if (!std::isfinite(price) || std::fabs(price) > limit)
        return std::nullopt;
    return std::llround(price * 1e6);
}

} // namespace

StoreCatalogCache::StoreCatalogCache(Read read, Write write) : _state(std::make_shared<State>())
{
    _state->read = std::move(read);
    _state->write = std::move(write);
}

QString StoreCatalogCache::keyFor(const std::optional<QString> &userId, const QString &country)
{
    // A missing and an empty id both become "-", so signed-out use shares one entry per country,
    // such as "-|BR".
    return (userId && !userId->isEmpty() ? *userId : u"-"_s) + u'|' + country;
}

std::optional<JsonMap> StoreCatalogCache::peek(const QString &key)
{
    return peekIn(*_state, key);
}

// Static and given the State, so that run can use it without a cache object, which may be gone by
// then.
std::optional<JsonMap> StoreCatalogCache::peekIn(State &state, const QString &key)
{
    const auto held = state.catalogs.constFind(key);
    if (held != state.catalogs.constEnd())
        return *held;
    const std::optional<QString> text = state.read ? state.read(preferencePrefix + key) : std::nullopt;
    if (!text || text->isEmpty())
        return std::nullopt;
    try {
        const Json stored = decodeJson(text->toUtf8());
        // A damaged copy counts as none; the next refresh overwrites it.
        if (!stored.isMap() || !stored.toMap()[u"decorations"].isList())
            return std::nullopt;
        // Kept in memory so that later peeks skip the read and the decoding.
        state.catalogs.insert(key, stored.toMap());
        return stored.toMap();
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
}

QCoro::Task<JsonMap> StoreCatalogCache::refresh(QString key, QString country, Fetch fetch)
{
    return ask(_state, std::move(key), std::move(country), std::move(fetch));
}

QCoro::Task<JsonMap> StoreCatalogCache::ask(std::shared_ptr<State> state, QString key, QString country, Fetch fetch)
{
    std::optional<Completion<JsonMap>> flight;
    const auto pending = state->pending.constFind(key);
    if (pending != state->pending.constEnd()) {
        // A joining caller gets the outcome of the first request; its own fetch and country go
        // unused.
        flight = *pending;
    } else {
        // Entered before anything is awaited, so every caller from here on
        // joins this request.
        flight = Completion<JsonMap>();
        // The entry must also exist before run is called: if run ends without suspending, its
        // finish() has to find the entry, or the key would stay pending for good.
        state->pending.insert(key, *flight);
        // The returned task is deliberately not awaited. A QCoro task starts at once and runs on
        // when its Task object is dropped; the result comes through the Completion.
        run(state, key, country, std::move(fetch), *flight);
    }
    Completion<JsonMap> joined = *flight;
    co_return co_await joined;
}

// The parameters are taken by value because the coroutine outlives the call that started it, and
// references could dangle across an await.
QCoro::Task<> StoreCatalogCache::run(std::shared_ptr<State> state, QString key, QString country, Fetch fetch,
                                     Completion<JsonMap> done)
{
    // Cleared before the waiters wake, so one of them may start the next
    // refresh at once.
    const auto finish = [&] {
        const auto pending = state->pending.constFind(key);
        // Removes the entry only if it still belongs to this run, so a later request for the same
        // key is left alone.
        if (pending != state->pending.constEnd() && pending->isSameAs(done))
            state->pending.remove(key);
    };
    try {
        // Read once before the request, so an "unchanged" reply is answered with the very copy
        // whose tag was sent.
        const std::optional<JsonMap> cached = peekIn(*state, key);
        JsonMap query{{u"country"_s, country}};
        if (cached) {
            const Json &etag = (*cached)[u"etag"];
            if (etag.isText() && !etag.toText().isEmpty())
                query.insert(u"etag"_s, etag);
        }
        const Json reply = co_await fetch(query);
        if (cached && reply.isMap() && reply.toMap()[u"unchanged"].isTrue()) {
            finish();
            done.setValue(*cached);
            co_return;
        }
        if (!reply.isMap())
            throw FormatError("catalog");
        JsonMap catalog = reply.toMap().copy();
        // Memory first: a peek during the write already sees the new one.
        state->catalogs.insert(key, catalog);
        // A catalogue without a text tag is held in memory only. With one, the waiters are
        // released after the write has ended, and a failing write reaches them as an error.
        if (catalog[u"etag"].isText()) {
            const Write write = state->write;
            co_await write(preferencePrefix + key, QString::fromUtf8(encodeJson(catalog)));
        }
        finish();
        done.setValue(catalog);
    } catch (...) {
        finish();
        done.setError(std::current_exception());
    }
}

QCoro::Task<JsonMap> StoreCatalogCache::load(QString key, QString country, Fetch fetch, OnUpdate onUpdate)
{
    const std::optional<JsonMap> cached = peek(key);
    if (!cached)
        co_return co_await ask(_state, key, country, std::move(fetch));
    // The lambda captures nothing and takes all it needs as parameters: the closure is destroyed
    // at the end of this statement while its coroutine may still be suspended, and captures would
    // die with it.
    [](QCoro::Task<JsonMap> revalidation, JsonMap held, OnUpdate update) -> QCoro::Task<> {
        try {
            const JsonMap newer = co_await std::move(revalidation);
            if (!newer.isSameAs(held) && update)
                update(newer);
        } catch (...) {
            // The page already shows the cached catalogue; a failed
            // revalidation changes nothing it shows.
        }
    }(ask(_state, key, country, std::move(fetch)), *cached, std::move(onUpdate));
    co_return *cached;
}

QString catalogTitle(const JsonMap &item, const Translate &t, const CatalogTitleOptions &options)
{
    if (options.preferStoreTitle && !options.storeTitle.trimmed().isEmpty())
        return options.storeTitle.trimmed();
    const QString id = string(item[u"id"]);
    const auto known = knownItems().constFind(id);
    if (known != knownItems().constEnd()) {
        const QString translated = t(*known);
        // Getting the key itself back is taken as "no translation", and the search goes on with
        // the item's own names.
        if (translated != *known)
            return translated;
    }
    if (!options.language.isEmpty()) {
        const JsonMap names = object(item[u"names"]);
        const Json &named = names[options.language];
        if (named.isText() && !named.toText().trimmed().isEmpty())
            return named.toText().trimmed();
        if (options.decorationName)
            if (const std::optional<QString> decoration = options.decorationName(id, options.language))
                return *decoration;
    }
    const Json &stored = item[u"name"];
    // The store title serves here as a fallback even when it was not preferred.
    const QString name = stored.isText() && !stored.toText().trimmed().isEmpty() ? stored.toText() : options.storeTitle;
    // A name that merely repeats the id tells the reader nothing, so the general label replaces
    // it.
    if (name.trimmed().isEmpty() || (!id.isEmpty() && name.trimmed() == id))
        return t(u"serverOtherItem"_s);
    // Store listings carry the application's bundle id in brackets; it means
    // nothing to a reader.
    static const QRegularExpression bundleSuffix(
        u"\\s*\\([^()]*"_s + QRegularExpression::escape(build::bundleIdentifier) + u".*\\)\\s*\\z"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // The pattern starts at the bracket that holds the bundle id, since it cannot cross another
    // bracket to reach it. With X as the id, "Pack (3) (X)" becomes "Pack (3)".
    QString title = name;
    return title.remove(bundleSuffix).trimmed();
}

QString storeGroupKey(const QString &group)
{
    static const QHash<QString, QString> fixed{
        {u"frame"_s, u"collectionFrames"_s},   {u"effect"_s, u"collectionEffects"_s},
        {u"banner"_s, u"collectionBanners"_s}, {u"theme"_s, u"collectionThemes"_s},
        {u"animated"_s, u"storeAnimated"_s},
    };
    static const QList<QString> packs{u"essentials"_s, u"gamer"_s, u"anime"_s, u"japan"_s, u"halloween"_s, u"winter"_s};
    if (const auto key = fixed.constFind(group); key != fixed.constEnd())
        return *key;
    // The key is built from the name, so "gamer" gives "collectionGamer"; a new pack needs a
    // translation of that form.
    if (packs.contains(group))
        return u"collection"_s + group.left(1).toUpper() + group.mid(1);
    return u"serverOtherCategory"_s;
}

QString promotionStatusKey(const QString &status)
{
    static const QHash<QString, QString> keys{
        {u"review"_s, u"promotionReview"_s},     {u"rejected"_s, u"promotionRejected"_s},
        {u"approved"_s, u"promotionApproved"_s}, {u"active"_s, u"promotionActive"_s},
        {u"ended"_s, u"promotionEnded"_s},       {u"paused"_s, u"promotionPaused"_s},
        {u"stopped"_s, u"promotionStopped"_s},   {u"removed"_s, u"promotionRemoved"_s},
    };
    // An unlisted or empty status falls back to the unknown label.
    return keys.value(status, u"promotionUnknown"_s);
}

OrvanePlanRelation orvanePlanRelation(const JsonMap &subscription, const QString &offeredPlan)
{
    if (!subscription[u"active"].isTrue())
        return OrvanePlanRelation::unknown;
    const Json &current = subscription[u"current_plan"];
    if (!isPlan(offeredPlan) || !current.isText() || !isPlan(current.toText()))
        return OrvanePlanRelation::unknown;
    // Moving to the live plan from either other plan is an upgrade; the opposite direction ends up
    // as "other".
    if (offeredPlan == u"orvane_live_month" && offeredPlan != current.toText())
        return OrvanePlanRelation::upgrade;
    return offeredPlan == current.toText() ? OrvanePlanRelation::current : OrvanePlanRelation::other;
}

std::optional<QString> orvaneSavingPercent(double annualPrice, double monthlyPrice,
                                           const std::optional<QString> &annualCurrency,
                                           const std::optional<QString> &monthlyCurrency)
{
    // The currencies are compared only when the monthly one is given; it must then be non-empty
    // and equal to the annual one, so a missing annual currency gives no result.
    if (monthlyCurrency && (monthlyCurrency->isEmpty() || monthlyCurrency != annualCurrency))
        return std::nullopt;
    const std::optional<qint64> annual = microUnits(annualPrice);
    const std::optional<qint64> monthly = microUnits(monthlyPrice);
    if (!annual || !monthly || *annual <= 0 || *monthly <= 0)
        return std::nullopt;
    // With 9.99 a month and 99.99 a year, yearly is 119880000 and the difference 19890000, which
    // gives 16.59 and is floored to 16.
    const qint64 yearly = 12 * *monthly;
    if (*annual >= yearly)
        return std::nullopt;
    // Both operands are positive, so integer division is the floor.
    const qint64 percent = (yearly - *annual) * 100 / yearly;
    // A saving below one percent is floored to 0: 119.50 a year against 10 a month is 0.41 %, so
    // nothing is returned.
    if (percent < 1)
        return std::nullopt;
    return QString::number(percent);
}

} // namespace plimor
