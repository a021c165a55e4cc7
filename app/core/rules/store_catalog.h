#pragma once

// The store's catalogue, kept per account and country in memory and in the
// preference store so that store pages open at once, and revalidated with
// its entity tag on every load; beside it, the presentation rules the store,
// profile shop, decoration picker and admin pages share.

#include "core/async/async.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class StoreCatalogCache {
public:
    // The preference store, given by its owner: a stored text or nothing,
    // and a write that completes when the text is stored.
    using Read = std::function<std::optional<QString>(const QString &key)>;
    using Write = std::function<QCoro::Task<>(QString key, QString text)>;
    // The caller's request (GET "/store/catalog" with the query): the
    // decoded reply.
    using Fetch = std::function<QCoro::Task<Json>(JsonMap query)>;
    using OnUpdate = std::function<void(JsonMap catalog)>;

    static inline const QString preferencePrefix = QStringLiteral("store_catalog_v1:");

    StoreCatalogCache(Read read, Write write);

    // The account's id ("-" without one), "|" and the country code.
    static QString keyFor(const std::optional<QString> &userId, const QString &country);

    // The cached catalogue, from memory or the stored copy; never a request.
    std::optional<JsonMap> peek(const QString &key);
    // The cached catalogue at once, with a revalidation in the background
    // whose newer catalogue goes to onUpdate; without a cache, the refresh.
    QCoro::Task<JsonMap> load(QString key, QString country, Fetch fetch, OnUpdate onUpdate);
    // Asks the service; concurrent calls for one key share one request.
    // Fails with FormatError("catalog") for a reply that is not an object.
    QCoro::Task<JsonMap> refresh(QString key, QString country, Fetch fetch);

    // Whether a refresh for the key is under way.
    bool isRefreshing(const QString &key) const { return _state->pending.contains(key); }

private:
    struct State {
        Read read;
        Write write;
        QHash<QString, JsonMap> catalogs;
        QHash<QString, Completion<JsonMap>> pending;
    };
    static std::optional<JsonMap> peekIn(State &state, const QString &key);
    static QCoro::Task<JsonMap> ask(std::shared_ptr<State> state, QString key, QString country, Fetch fetch);
    static QCoro::Task<> run(std::shared_ptr<State> state, QString key, QString country, Fetch fetch,
                             Completion<JsonMap> done);

    // Shared with running refreshes, which may outlive the cache's owner.
    std::shared_ptr<State> _state;
};

using Translate = std::function<QString(const QString &key)>;

struct CatalogTitleOptions {
    QString language;
    bool preferStoreTitle = false;
    QString storeTitle;
    // The built-in decoration table's name for an id in a language, when the
    // table has the id.
    std::function<std::optional<QString>(const QString &id, const QString &language)> decorationName;
};

// The display title of a catalogue item: the store's own title when asked
// for, a translated known item, the item's name in the language or the
// decoration's, its plain name; never empty.
QString catalogTitle(const JsonMap &item, const Translate &t, const CatalogTitleOptions &options = {});
QString storeGroupKey(const QString &group);
QString promotionStatusKey(const QString &status);

enum class OrvanePlanRelation { unknown, current, upgrade, other };

// How an offered plan relates to the user's plan state (an object with
// "current_plan" and "active").
OrvanePlanRelation orvanePlanRelation(const JsonMap &subscription, const QString &offeredPlan);
// The whole percentage the annual plan saves against twelve months, or
// nothing when it saves less than 1 % or the prices cannot be compared.
std::optional<QString> orvaneSavingPercent(double annualPrice, double monthlyPrice,
                                           const std::optional<QString> &annualCurrency = std::nullopt,
                                           const std::optional<QString> &monthlyCurrency = std::nullopt);

} // namespace plimor
