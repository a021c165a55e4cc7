/*
 * Fetches library pages for one account and caches them under a key made of kind and query.
 * catalog() sends the cached page's etag along and returns that page when the service answers
 * "unchanged"; otherwise store() keeps the new one. favorite() empties the cache once its change
 * has gone through. After an await the jointly owned `_alive` flag must be read before anything
 * else, since even requireCurrent() uses members.
 */
#include "data/repositories/media_library.h"

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The kind and the query encoded as one JSON text: equal calls share a key,
// and no value can pass for a separator between two others.
QString pageKey(const QString &kind, const JsonMap &query)
{
    const JsonList key{kind, query};
    return QString::fromUtf8(encodeJson(key));
}

} // namespace

// `_owner` is filled by calling `_account`, so `_account` must stay declared before it in the
// class: members are initialised in declaration order, not in the order written here.
MediaLibrary::MediaLibrary(HttpApi &api, std::function<Account()> account)
    : _api(api),
      _account(std::move(account)),
      _owner(_account())
{}

MediaLibrary::~MediaLibrary()
{
    *_alive = false;
}

// A library opened while nobody was signed in is never current, not even after a sign-in. The same
// user with another session family does not match either.
bool MediaLibrary::current() const
{
    return !_owner.userId.isEmpty() && _account() == _owner;
}

void MediaLibrary::requireCurrent() const
{
    if (!current())
        throw LibrarySessionChanged();
}

QList<QString> MediaLibrary::cachedKeys() const
{
    QList<QString> keys;
    for (const auto &[key, page] : _pages)
        keys.append(key);
    return keys;
}

// A replaced page keeps its place, so pages leave by first insertion, not by last use: with 16
// stored, a 17th key drops the first one added, even if it was just refreshed.
void MediaLibrary::store(const QString &key, const JsonMap &page)
{
    for (auto &entry : _pages) {
        if (entry.first == key) {
            entry.second = page;
            return;
        }
    }
    while (_pages.size() >= pageLimit)
        _pages.removeFirst();
    _pages.append({key, page});
}

QCoro::Task<JsonMap> MediaLibrary::catalog(QString kind, std::optional<QString> category, QString search, QString view)
{
    requireCurrent();
    JsonMap query;
    query.insert(u"q"_s, search);
    query.insert(u"view"_s, view);
    query.insert(u"locale"_s, _api.language());
    if (category)
        query.insert(u"category"_s, *category);
    const QString key = pageKey(kind, query);
    // Held in a local across the awaits, because favorite() or another catalog() may remove the
    // page from `_pages` before an "unchanged" reply needs it.
    std::optional<JsonMap> cached;
    for (const auto &[storedKey, page] : _pages) {
        if (storedKey == key)
            cached = page;
    }
    JsonMap sent = query.copy();
    if (cached)
        sent.insert(u"etag"_s, (*cached)[u"etag"]);

    const std::shared_ptr<bool> alive = _alive;
    std::optional<Json> reply;
    // Only a plain GIF search, such as "cat" in the "trending" view without a category, uses this
    // endpoint; a blank search or any other view goes to the listing below.
    if (kind == u"gifs" && !search.trimmed().isEmpty() && view == u"trending" && !category) {
        try {
            reply = co_await _api.request(HttpMethod::Post, u"/media-lib/gifs/search"_s, sent);
        } catch (const ApiError &error) {
            // A service without the search endpoint lists GIFs instead.
            if (error.status != 404 && error.status != 405)
                throw;
        }
        if (!*alive)
            throw LibrarySessionChanged();
    }
    // The account may have changed during the search; this stops the listing request from going
    // out for another one.
    requireCurrent();
    if (!reply) {
        const QString path = apiPathOf(u"media-lib"_s, kind);
        reply = co_await _api.request(HttpMethod::Get, path, Json(), sent);
        if (!*alive)
            throw LibrarySessionChanged();
    }
    const JsonMap page = object(*reply);
    requireCurrent();
    if (page[u"unchanged"].isTrue() && cached)
        co_return *cached;
    store(key, page);
    co_return page;
}

QCoro::Task<> MediaLibrary::favorite(QString itemId, bool favorite)
{
    requireCurrent();
    JsonMap body;
    body.insert(u"favorite"_s, favorite);
    const QString path = apiPathOf(u"media-lib"_s, u"items"_s, itemId, u"favorite"_s);
    const std::shared_ptr<bool> alive = _alive;
    co_await _api.request(HttpMethod::Put, path, body);
    // A closed library has no pages left to drop.
    if (!*alive)
        co_return;
    // Any page may hold the item's old state, so all go, and their etags with them. A failed
    // request throws before this and leaves the cache as it was.
    _pages.clear();
}

} // namespace plimor
