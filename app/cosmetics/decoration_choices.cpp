/*
 * Gathers the store's decorations from the catalogue, the entitlements and the paged collection,
 * then arranges them for one slot with the owned ones first. Loading requests the catalogue and
 * entitlements together, walks the collection, and folds the three into one set of owned ids and
 * one item list. The list for a slot is then merged from that result and an optional listing of
 * the slot. No results are kept between calls, so callers hold them and pass them back in.
 */
#include "cosmetics/decoration_choices.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "cosmetics/cosmetic_browsing.h"
#include "data/http/http_api.h"

#include <QHash>

#include <utility>
#include <vector>

namespace plimor {

using namespace Qt::StringLiterals;

const QStringList &decorationSlots()
{
    static const QStringList slots{u"frame"_s, u"avatar"_s, u"effect"_s, u"theme"_s};
    return slots;
}

bool isDecorationSlot(const QString &kind)
{
    return decorationSlots().contains(kind);
}

// Ids stored in the owned set and ids looked up in it both pass through here, so they are compared
// in the same form.
QString decorationIdText(const Json &id)
{
    return string(id);
}

bool ownsDecoration(const JsonMap &item, const QSet<QString> &ownedIds)
{
    // Either sign is enough: an item whose own flag is false still counts as owned when its id is
    // in the set.
    return item[u"owned"].isTrue() || ownedIds.contains(decorationIdText(item[u"id"]));
}

QSet<QString> entitledDecorationIds(const Json &entitlements)
{
    // Held by value, so the list pointer taken below stays valid even if the record is a
    // temporary.
    const Json decorations = object(entitlements)[u"decorations"];
    // A missing list means nothing is owned; a value of another kind is an error.
    if (decorations.isMissing())
        return {};
    const JsonList *ids = decorations.asList();
    if (!ids)
        throw FormatError("entitlements");
    QSet<QString> owned;
    for (const Json &id : *ids)
        owned.insert(decorationIdText(id));
    return owned;
}

// An "items" value that is missing or not a list gives an empty page rather than an error. Without
// a next cursor the page counts as the last.
DecorationCollectionPage decorationCollectionPage(const Json &reply)
{
    DecorationCollectionPage page;
    const JsonMap map = object(reply);
    if (const JsonList *items = map[u"items"].asList())
        for (const Json &item : *items)
            page.items.append(object(item));
    const Json &next = map[u"next_cursor"];
    if (!next.isMissing())
        page.nextCursor = string(next);
    return page;
}

DecorationChoices decorationChoices(const Json &catalog, const QSet<QString> &entitled,
                                    const QList<JsonMap> &collection)
{
    DecorationChoices choices;
    choices.ownedIds = entitled;
    // Membership in the collection is proof of ownership here, whatever the item's own flag says.
    for (const JsonMap &item : collection)
        choices.ownedIds.insert(decorationIdText(item[u"id"]));
    const JsonMap catalogRecord = object(catalog);
    if (const JsonList *decorations = catalogRecord[u"decorations"].asList())
        for (const Json &entry : *decorations) {
            JsonMap item = object(entry);
            if (isDecorationSlot(string(item[u"kind"])))
                choices.items.append(std::move(item));
        }
    // The collection goes after the catalogue and duplicates are left in. decorationList lets the
    // later record of an id win, so this order makes the collection's record replace the
    // catalogue's.
    choices.items.append(collection);
    return choices;
}

// With a listing of A and B and items B2 (same id as B) and C, the merge gives A, B2, C; if only C
// is owned, the result is C, A, B2. The listing is taken as already belonging to the slot, while
// `items` are filtered by kind.
QList<JsonMap> decorationList(const std::optional<QList<JsonMap>> &listing, const QList<JsonMap> &items,
                              const QString &slot, const QSet<QString> &ownedIds)
{
    QList<JsonMap> merged;
    QHash<QString, qsizetype> places;
    const auto add = [&merged, &places](const JsonMap &item) {
        const QString id = decorationIdText(item[u"id"]);
        if (const auto found = places.constFind(id); found != places.constEnd()) {
            // A repeated id replaces the record but keeps its first place. Places are indexes and
            // nothing is removed during the merge, so they stay valid as the list grows.
            merged[*found] = item;
            return;
        }
        places.insert(id, merged.size());
        merged.append(item);
    };
    if (listing)
        for (const JsonMap &item : *listing)
            add(item);
    for (const JsonMap &item : items)
        if (string(item[u"kind"]) == slot)
            add(item);
    // Two passes keep the merged order within each group. Ownership is judged on the record that
    // won the merge.
    QList<JsonMap> ordered;
    ordered.reserve(merged.size());
    for (const JsonMap &item : merged)
        if (ownsDecoration(item, ownedIds))
            ordered.append(item);
    for (const JsonMap &item : merged)
        if (!ownsDecoration(item, ownedIds))
            ordered.append(item);
    return ordered;
}

QList<JsonMap> searchedDecorations(const QList<JsonMap> &list, const std::function<QString(const JsonMap &)> &title,
                                   const QSet<QString> &ownedIds, const QString &query)
{
    return browseCosmetics(
        list, title, [&ownedIds](const JsonMap &item) { return ownsDecoration(item, ownedIds); }, query);
}

// `api` is held by reference across suspensions and must outlive the task; the callback is taken
// by value and lives with the coroutine.
QCoro::Task<QList<JsonMap>> ownedDecorationCollection(HttpApi &api, std::function<void(const JsonMap &)> onItem)
{
    QList<JsonMap> gathered;
    std::optional<QString> cursor;
    // The limit ends the walk even if every reply carries another cursor.
    for (int page = 0; page < ownedCollectionPageLimit; ++page) {
        JsonMap query{{u"owned"_s, u"1"_s}, {u"limit"_s, QString::number(ownedCollectionPageSize)}};
        if (cursor)
            query.insert(u"cursor"_s, *cursor);
        Json reply;
        // Only the request is guarded; an exception while reading the reply reaches the caller. If
        // the first request fails, the result is an empty list.
        try {
            reply = co_await api.request(HttpMethod::Get, u"/store/cosmetics"_s, Json(), query);
        } catch (...) {
            // A failing page ends the walk; what came so far stays.
            break;
        }
        DecorationCollectionPage read = decorationCollectionPage(reply);
        for (const JsonMap &item : read.items) {
            // Called page by page, before the slot filter below, so it also sees items of kinds
            // that are not returned.
            if (onItem)
                onItem(item);
            gathered.append(item);
        }
        if (!read.nextCursor)
            break;
        cursor = std::move(read.nextCursor);
    }
    QList<JsonMap> kept;
    for (const JsonMap &item : gathered)
        if (isDecorationSlot(string(item[u"kind"])))
            kept.append(item);
    co_return kept;
}

QCoro::Task<DecorationChoices> loadDecorationChoices(HttpApi &api, std::function<void(const JsonMap &)> onItem)
{
    // The order of the requests fixes the indexes used below: 0 is the catalogue, 1 the
    // entitlements.
    std::vector<QCoro::Task<Json>> both;
    both.push_back(api.request(HttpMethod::Get, u"/store/catalog"_s));
    both.push_back(api.request(HttpMethod::Get, u"/store/entitlements"_s));
    const std::vector<Json> replies = co_await whenAll(std::move(both));
    // Read before the collection walk, so malformed entitlements throw without further requests.
    const QSet<QString> entitled = entitledDecorationIds(replies[1]);
    const QList<JsonMap> collection = co_await ownedDecorationCollection(api, std::move(onItem));
    co_return decorationChoices(replies[0], entitled, collection);
}

// Asks for one page and ignores its cursor. The kind is tested again on the reply, so the result
// holds only this slot's items. Unlike in the collection walk, a failed request throws to the
// caller.
QCoro::Task<QList<JsonMap>> decorationSlotListing(HttpApi &api, QString slot)
{
    const JsonMap query{{u"kind"_s, slot}, {u"limit"_s, QString::number(slotListingSize)}};
    const Json reply = co_await api.request(HttpMethod::Get, u"/store/cosmetics"_s, Json(), query);
    QList<JsonMap> items;
    for (const JsonMap &item : decorationCollectionPage(reply).items)
        if (string(item[u"kind"]) == slot)
            items.append(item);
    co_return items;
}

} // namespace plimor
