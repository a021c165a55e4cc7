#pragma once

#include "core/json/json.h"

#include <QString>

namespace plimor::test {

class FakeService;

// The store catalogue GET "/store/catalog" answers, the same for everyone
// ("country" and "etag" are not read): by default no decorations at all.
void setFakeStoreCatalog(FakeService &service, JsonMap catalog);
// The catalogue as held (the stored map, so a test may add to it).
JsonMap fakeStoreCatalog(FakeService &service);

// An item of the user's cosmetics collection, listed by GET "/store/cosmetics"
// in the order added; "owned" says whether the user holds it already, and a
// claim sets it. An id added again replaces the earlier item in its place.
void addFakeCosmetic(FakeService &service, const QString &userId, JsonMap item);
// The user's collection as held (the stored items, so a test may change them).
QList<JsonMap> fakeCosmetics(FakeService &service, const QString &userId);

// The product's web address of a picture in the cosmetics feed's media
// ("https://<web host>/assets/conteudo/cosmeticos/midia/<file>"), which the
// client's allow-list moves onto the service.
QString fakeCosmeticMediaUrl(const QString &file);

} // namespace plimor::test
