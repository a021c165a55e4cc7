// The store's cosmetics: the catalogue, the user's collection with its
// claims, and the art a collection item brings when it is worn.

#include "support/fake_service/fake_cosmetics_routes.h"

#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_service.h"

#include "core/build_constants.h"
#include "core/json/readers.h"

#include <QHash>
#include <QVariant>

#include <algorithm>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

constexpr char cosmeticsProperty[] = "plimorCosmetics";
constexpr int defaultPageSize = 48;
constexpr int largestPageSize = 200;

// What the double holds: {"catalog": map, "collections": {user id: list}}.
// The handle is shared, so what a route changes stays.
JsonMap held(FakeService &service)
{
    const QVariant value = service.property(cosmeticsProperty);
    if (value.isValid())
        return value.value<JsonMap>();
    const JsonMap fresh{{u"catalog"_s, JsonMap{{u"currency"_s, u"BRL"_s}, {u"decorations"_s, JsonList()}}},
                        {u"collections"_s, JsonMap()}};
    service.setProperty(cosmeticsProperty, QVariant::fromValue(fresh));
    return fresh;
}

JsonList collectionOf(FakeService &service, const QString &userId)
{
    JsonMap collections = held(service)[u"collections"].toMap();
    if (!collections[userId].isList())
        collections.insert(userId, JsonList());
    return collections[userId].toList();
}

JsonMap findCosmetic(FakeService &service, const QString &userId, const QString &id)
{
    for (const Json &item : collectionOf(service, userId).values())
        if (string(object(item)[u"id"]) == id)
            return item.toMap();
    return JsonMap();
}

// A piece of the feed's current edition as the collection lists it once
// claimed ("acervo:" and its feed id); empty when the edition has none.
JsonMap feedCosmetic(FakeService &service, const QString &id)
{
    if (!id.startsWith(u"acervo:"))
        return JsonMap();
    const QString versao = string(object(fakeCosmeticsDocument(service, u"atual.json"_s))[u"versao"]);
    const QString feedId = id.mid(7);
    if (versao.isEmpty() || feedId.isEmpty() || feedId.contains(u'/'))
        return JsonMap();
    const JsonMap piece =
        object(object(fakeCosmeticsDocument(service, versao + u"/id/"_s + feedId + u".json"_s))[u"item"]);
    if (piece.isEmpty())
        return JsonMap();
    static const QHash<QString, QString> slotOfType{
        {u"moldura"_s, u"frame"_s}, {u"avatar"_s, u"avatar"_s}, {u"fundo"_s, u"theme"_s}, {u"efeito"_s, u"effect"_s}};
    const QString preview = string(object(piece[u"previa"])[u"arquivo"]);
    return JsonMap{{u"id"_s, id},
                   {u"kind"_s, slotOfType.value(string(piece[u"tipo"]))},
                   {u"name"_s, string(object(piece[u"nomes"])[u"en"])},
                   {u"preview_url"_s, u"https://"_s + build::webHost + u"/assets/conteudo/cosmeticos/"_s + versao +
                                          u"/midia/"_s + preview},
                   {u"free"_s, true},
                   {u"owned"_s, false}};
}

} // namespace

void setFakeStoreCatalog(FakeService &service, JsonMap catalog)
{
    held(service).insert(u"catalog"_s, std::move(catalog));
}

JsonMap fakeStoreCatalog(FakeService &service)
{
    return held(service)[u"catalog"].toMap();
}

void addFakeCosmetic(FakeService &service, const QString &userId, JsonMap item)
{
    JsonList collection = collectionOf(service, userId);
    const QString id = string(item[u"id"]);
    for (qsizetype index = 0; index < collection.size(); ++index)
        if (string(object(collection[index])[u"id"]) == id) {
            collection.set(index, std::move(item));
            return;
        }
    collection.append(std::move(item));
}

QList<JsonMap> fakeCosmetics(FakeService &service, const QString &userId)
{
    QList<JsonMap> items;
    for (const Json &item : collectionOf(service, userId).values())
        items.append(item.toMap());
    return items;
}

QString fakeCosmeticMediaUrl(const QString &file)
{
    return u"https://"_s + build::webHost + u"/assets/conteudo/cosmeticos/midia/"_s + file;
}

void installCosmeticsRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    // The least form of the store's catalogue: what was seeded, for everyone.
    service.route("GET", u"/store/catalog"_s, service.authenticated([&service](const FakeRequest &, const QString &) {
        return FakeReply::json(object(held(service)[u"catalog"]).copy());
    }));

    // A page of the collection: "kind", "owned" = "1", "q" (in the name or
    // the id, any case), "limit" and the offset as "cursor"; "next_cursor"
    // is null on the last page. The counts are per kind over the whole
    // collection.
    service.route("GET", u"/store/cosmetics"_s,
                  service.authenticated([&service](const FakeRequest &request, const QString &userId) {
                      const QString kind = request.query.queryItemValue(u"kind"_s, QUrl::FullyDecoded);
                      const bool ownedOnly = request.query.queryItemValue(u"owned"_s) == u"1";
                      const QString query = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed();
                      bool limitRead = true;
                      const QString limitText = request.query.queryItemValue(u"limit"_s);
                      int limit = limitText.isEmpty() ? defaultPageSize : limitText.toInt(&limitRead);
                      if (!limitRead || limit < 1)
                          return FakeReply::error(400, u"bad_request"_s, u"The limit is not a positive number"_s);
                      limit = std::min(limit, largestPageSize);
                      bool cursorRead = true;
                      const QString cursorText = request.query.queryItemValue(u"cursor"_s);
                      const qsizetype offset = cursorText.isEmpty() ? 0 : cursorText.toLongLong(&cursorRead);
                      if (!cursorRead || offset < 0)
                          return FakeReply::error(400, u"bad_request"_s, u"Unknown cursor"_s);
                      JsonMap counts;
                      JsonMap ownedCounts;
                      QList<JsonMap> matching;
                      for (const Json &entry : collectionOf(service, userId).values()) {
                          const JsonMap item = entry.toMap();
                          const QString itemKind = string(item[u"kind"]);
                          const bool owned = item[u"owned"].isTrue();
                          counts.insert(itemKind, counts[itemKind].toInteger() + 1);
                          if (owned)
                              ownedCounts.insert(itemKind, ownedCounts[itemKind].toInteger() + 1);
                          if (!kind.isEmpty() && itemKind != kind)
                              continue;
                          if (ownedOnly && !owned)
                              continue;
                          if (!query.isEmpty() && !string(item[u"name"]).contains(query, Qt::CaseInsensitive) &&
                              !string(item[u"id"]).contains(query, Qt::CaseInsensitive))
                              continue;
                          matching.append(item);
                      }
                      JsonList page;
                      for (qsizetype index = offset; index < std::min<qsizetype>(matching.size(), offset + limit);
                           ++index)
                          page.append(matching[index].copy());
                      const bool more = offset + limit < matching.size();
                      return FakeReply::json(
                          JsonMap{{u"items"_s, page},
                                  {u"next_cursor"_s, more ? Json(QString::number(offset + limit)) : Json(nullptr)},
                                  {u"counts"_s, counts},
                                  {u"owned_counts"_s, ownedCounts},
                                  {u"available"_s, true}});
                  }));

    // A claim makes the item the user's: one the collection offers, or any
    // piece of the feed's current edition, which joins the collection; any
    // other id is the service's 404.
    service.route("POST", u"/store/cosmetics/{id}/claim"_s,
                  service.authenticated([&service](const FakeRequest &request, const QString &userId) {
                      const QString id = request.param(u"id"_s);
                      JsonMap item = findCosmetic(service, userId, id);
                      if (item.isEmpty()) {
                          const JsonMap piece = feedCosmetic(service, id);
                          if (piece.isEmpty())
                              return FakeReply::error(404, u"not_found"_s, u"Unknown cosmetic"_s);
                          addFakeCosmetic(service, userId, piece.copy());
                          item = findCosmetic(service, userId, id);
                      }
                      item.insert(u"owned"_s, true);
                      return FakeReply::json(JsonMap{{u"item"_s, item.copy()}});
                  }));

    // Wearing a collection item ("acervo:…") also names its picture in the
    // record's "decoration_art", so every avatar of the user can draw it.
    // Written before the profile route runs, so its reply and its event
    // carry it.
    const FakeHandler edit = service.routeHandler("PATCH", u"/users/@me"_s);
    service.route("PATCH", u"/users/@me"_s, [&service, &records, edit](const FakeRequest &request) {
        const QString userId = service.authenticatedUser(request);
        const JsonMap body = object(request.json());
        if (!userId.isEmpty() && body[u"decorations"].isMap()) {
            JsonMap user = records.users.value(userId);
            for (const JsonEntry &slot : body[u"decorations"].toMap()) {
                const QString id = string(slot.value);
                if (!id.startsWith(u"acervo:"))
                    continue;
                const QString picture = string(findCosmetic(service, userId, id)[u"preview_url"]);
                if (picture.isEmpty())
                    continue;
                JsonMap art = object(user[u"decoration_art"]).copy();
                art.insert(id, picture);
                user.insert(u"decoration_art"_s, art);
            }
        }
        return edit(request);
    });
}

} // namespace plimor::test
