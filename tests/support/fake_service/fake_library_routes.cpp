// The help centre's articles and the composer's media library: pages with
// entity tags (a request that names the current tag is answered
// "unchanged") and favourites per user.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <QCryptographicHash>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// A page of a library kind for one user, filtered as the query asks, with
// a tag made from its content.
JsonMap libraryPage(const FakeRecords &records, const QString &kind, const QString &userId, const QString &search,
                    const QString &category)
{
    JsonList items;
    const QSet<QString> favorites = records.libraryFavorites.value(userId);
    for (const JsonMap &item : records.libraryItems.value(kind)) {
        if (!search.trimmed().isEmpty() && !string(item[u"title"]).contains(search.trimmed(), Qt::CaseInsensitive))
            continue;
        if (!category.isEmpty() && string(item[u"category"]) != category)
            continue;
        JsonMap copy = item.copy();
        copy.insert(u"favorite"_s, favorites.contains(string(item[u"id"])));
        items.append(copy);
    }
    JsonMap page{{u"kind"_s, kind}, {u"items"_s, items}};
    const QByteArray digest = QCryptographicHash::hash(encodeJson(page), QCryptographicHash::Sha256).toHex().left(16);
    page.insert(u"etag"_s, QString::fromLatin1(digest));
    return page;
}

FakeReply answerPage(const FakeRecords &records, const QString &kind, const QString &userId, const JsonMap &query)
{
    if (!records.libraryItems.contains(kind))
        return FakeReply::error(404, u"not_found"_s, u"Unknown library"_s);
    const JsonMap page = libraryPage(records, kind, userId, string(query[u"q"]), string(query[u"category"], QString()));
    if (!string(query[u"etag"]).isEmpty() && string(query[u"etag"]) == string(page[u"etag"]))
        return FakeReply::json(JsonMap{{u"unchanged"_s, true}, {u"etag"_s, page[u"etag"]}});
    return FakeReply::json(page);
}

} // namespace

void installLibraryRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/help/articles"_s, [&records](const FakeRequest &request) {
        JsonList articles;
        for (const JsonMap &article : records.helpArticles.value(request.query.queryItemValue(u"lang"_s)))
            articles.append(article.copy());
        return FakeReply::json(articles);
    });

    service.route("GET", u"/help/articles/{slug}"_s, [&records](const FakeRequest &request) {
        for (const JsonMap &article : records.helpArticles.value(request.query.queryItemValue(u"lang"_s))) {
            if (string(article[u"slug"]) == request.param(u"slug"_s))
                return FakeReply::json(article.copy());
        }
        return FakeReply::error(404, u"not_found"_s, u"Unknown article"_s);
    });

    service.route("GET", u"/media-lib/{kind}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      JsonMap query;
                      for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded))
                          query.insert(key, value);
                      return answerPage(records, request.param(u"kind"_s), userId, query);
                  }));

    service.route("POST", u"/media-lib/gifs/search"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      return answerPage(records, u"gifs"_s, userId, request.json().toMap());
                  }));

    service.route("PUT", u"/media-lib/items/{id}/favorite"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const Json favorite = request.json().toMap()[u"favorite"];
                      if (!favorite.isBool())
                          return FakeReply::error(400, u"bad_request"_s, u"favorite is required"_s);
                      if (favorite.isTrue())
                          records.libraryFavorites[userId].insert(request.param(u"id"_s));
                      else
                          records.libraryFavorites[userId].remove(request.param(u"id"_s));
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
