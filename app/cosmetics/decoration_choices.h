#pragma once

// What the decoration picker lists: the store catalogue's decorations and
// the user's cosmetics collection, merged by id, owned ones first, searched.
// The rules are pure; the loads ask the service through the REST client.

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace plimor {

class HttpApi;

// The slots a decoration fits, in the picker's order.
const QStringList &decorationSlots();
bool isDecorationSlot(const QString &kind);

// An id as the lists compare it: a text as it is, a number or flag as
// written, nothing as the empty text.
QString decorationIdText(const Json &id);

// Owned by the item's own "owned" or by the ids the user holds.
bool ownsDecoration(const JsonMap &item, const QSet<QString> &ownedIds);

// The ids of an entitlements reply's "decorations" (none when absent);
// FormatError("entitlements") when it is there and not a list.
QSet<QString> entitledDecorationIds(const Json &entitlements);

// One page of the owned collection: its items (a reply that is no object,
// or "items" that is no list, has none) and the next cursor, absent when
// "next_cursor" is missing or null.
struct DecorationCollectionPage {
    QList<JsonMap> items;
    std::optional<QString> nextCursor;
};
DecorationCollectionPage decorationCollectionPage(const Json &reply);

// The catalogue's decorations of the four slots, in its order, then the
// collection items; the owned ids are the entitlements' and every
// collection item's.
struct DecorationChoices {
    QList<JsonMap> items;
    QSet<QString> ownedIds;
};
DecorationChoices decorationChoices(const Json &catalog, const QSet<QString> &entitled,
                                    const QList<JsonMap> &collection);

// The slot's list before the search: the slot listing first (when loaded),
// then the items of that kind, merged by id (a later map replaces an
// earlier one in the earlier place), owned entries before locked ones.
QList<JsonMap> decorationList(const std::optional<QList<JsonMap>> &listing, const QList<JsonMap> &items,
                              const QString &slot, const QSet<QString> &ownedIds);

// The list searched by the items' titles, owned and locked alike.
QList<JsonMap> searchedDecorations(const QList<JsonMap> &list, const std::function<QString(const JsonMap &)> &title,
                                   const QSet<QString> &ownedIds, const QString &query);

inline constexpr int ownedCollectionPageSize = 120;
inline constexpr int ownedCollectionPageLimit = 10;
inline constexpr int slotListingSize = 12;

// Walks the owned collection: at most ten pages of 120, ending at a null
// cursor or a failed page (what came so far stays). `onItem` sees every item
// as it arrives, whatever its kind (to learn its picture); the result keeps
// the items of the four slots.
QCoro::Task<QList<JsonMap>> ownedDecorationCollection(HttpApi &api, std::function<void(const JsonMap &)> onItem = {});

// The store catalogue and the entitlements together, then the owned
// collection. Fails when either of the first two fails.
QCoro::Task<DecorationChoices> loadDecorationChoices(HttpApi &api, std::function<void(const JsonMap &)> onItem = {});

// The short listing of one slot (12 items of that kind).
QCoro::Task<QList<JsonMap>> decorationSlotListing(HttpApi &api, QString slot);

} // namespace plimor
