/*
 * Keeps pictures in two caches, encoded bytes by URL and decoded images by key, each limited by
 * count and by bytes and dropping the least recently used first. A load checks the address, then
 * shares the request already cached for it or starts a download; views wait on the request. The
 * running download holds the request strongly and the cache weakly, so waiters are answered even
 * when the entry or the whole cache has gone. A pair of caches is attached to each client for one
 * user, and is replaced or dropped when the user changes.
 */
#include "ui/kit/images/image_caches.h"

#include "core/async/async.h"
#include "data/http/file_rules.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

#include <QObject>
#include <QUrl>

#include <utility>
#include <vector>

namespace plimor {

using namespace Qt::StringLiterals;

// For a request that is already settled `done` runs inside this call, so the caller must be ready
// for it before this returns. Otherwise it is kept until the request settles.
void ImageByteRequest::whenDone(QObject *context, std::function<void()> done)
{
    if (_status != Status::running) {
        if (context)
            done();
        return;
    }
    _waiters.push_back(Waiter{context, std::move(done)});
}

void ImageByteRequest::finish(QByteArray bytes)
{
    _bytes = std::move(bytes);
    // Result and status are set before the waiters run, since they may read both.
    _status = Status::loaded;
    notify();
}

void ImageByteRequest::fail(QString error)
{
    _error = std::move(error);
    _status = Status::failed;
    notify();
}

// The list is emptied before the first call, so each waiter runs at most once. A callback that
// calls `whenDone` again is answered directly, because the status is no longer running.
void ImageByteRequest::notify()
{
    // A callback may destroy other waiting views: each is checked as it comes.
    std::vector<Waiter> waiters = std::exchange(_waiters, {});
    for (Waiter &waiter : waiters)
        if (waiter.context)
            waiter.done();
}

namespace {

// The parameters are taken by value: the coroutine outlives its caller's scope and must own what
// it uses after the download.
QCoro::Task<> runDownload(QCoro::Task<QByteArray> download, std::weak_ptr<ImageBytesCache> cache, ImageRequest request,
                          std::function<void(ImageBytesCache &, qint64)> completed,
                          std::function<void(ImageBytesCache &)> failed)
{
    QByteArray bytes;
    try {
        bytes = co_await std::move(download);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        // The cache forgets the entry before the waiters hear of the failure, so a callback that
        // loads the URL again starts a new download and does not get this failed request.
        if (const std::shared_ptr<ImageBytesCache> owner = cache.lock())
            failed(*owner);
        request->fail(error);
        co_return;
    }
    // The size is read here because the next step moves the bytes away.
    if (const std::shared_ptr<ImageBytesCache> owner = cache.lock())
        completed(*owner, bytes.size());
    request->finish(std::move(bytes));
}

} // namespace

// Gives the encoded URL when it lies under the folder, and an empty string otherwise.
QString underTrustedFolder(const QString &url, const QString &folder)
{
    const QUrl written(url, QUrl::StrictMode);
    const QUrl base(folder, QUrl::StrictMode);
    const bool loopback = base.host() == u"127.0.0.1" || base.host() == u"localhost" || base.host() == u"::1";
    // An empty user ("https://@host/") counts as one: what is sent is only
    // ever a plain host.
    const bool user = !written.userInfo().isEmpty() ||
                      written.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).contains(u'@');
    // The folder must end in a slash, since the path is compared as a prefix: "/media" would also
    // match "/mediator". Plain http is accepted only for a folder on this machine.
    if (!written.isValid() || !base.isValid() || !folder.endsWith(u'/') || user ||
        !(base.scheme() == u"https" || (base.scheme() == u"http" && loopback)))
        return QString();
    // With the scheme's default filled in, a port that is written out equals one that is left off.
    const int port = base.scheme() == u"https" ? 443 : 80;
    if (written.scheme() != base.scheme() || written.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
        written.port(port) != base.port(port))
        return QString();
    // Decoded before the split, so dots and slashes written as percent codes count too. A path may
    // begin with the folder and still climb out of it through "..", which the prefix test below
    // would not notice.
    for (const QString &segment : written.path(QUrl::FullyDecoded).split(u'/'))
        if (segment == u"." || segment == u"..")
            return QString();
    if (!written.path(QUrl::FullyEncoded).startsWith(base.path(QUrl::FullyEncoded)))
        return QString();
    return written.toString(QUrl::FullyEncoded);
}

ImageRequest ImageBytesCache::load(const QString &url, HttpApi &client, const QString &trustedHost)
{
    // Every picture view loads through here: a record names its pictures,
    // and none may make the reader connect to a host of the record's choice.
    QString target = serviceMediaUrl(QUrl(client.baseUrl()), url);
    // The trusted place comes in two forms: with "://" it is a folder, otherwise a bare host name,
    // for which only https on port 443 without a user is accepted.
    if (target.isEmpty() && trustedHost.contains(u"://"_s)) {
        target = underTrustedFolder(url, trustedHost);
    } else if (target.isEmpty() && !trustedHost.isEmpty()) {
        const QUrl written(url, QUrl::StrictMode);
        if (written.isValid() && written.scheme() == u"https" && written.userInfo().isEmpty() &&
            written.host().compare(trustedHost, Qt::CaseInsensitive) == 0 && written.port(443) == 443)
            target = written.toString(QUrl::FullyEncoded);
    }
    // A refusal is a request that has already failed, so callers handle it like any other failure.
    // It is not cached.
    if (target.isEmpty()) {
        auto refused = std::make_shared<ImageByteRequest>();
        refused->fail(u"The picture is not on the service"_s);
        return refused;
    }
    // Comes after the address check, so a cached picture is not handed to a caller whose trusted
    // place does not cover it. The key is the URL as given, not the target.
    if (const auto found = _index.constFind(url); found != _index.constEnd()) {
        // Moves the entry to the newest end; splicing a list keeps its iterators valid, and the
        // index relies on that.
        _entries.splice(_entries.end(), _entries, *found);
        return _entries.back().second;
    }
    // Makes room first, so the new entry brings the count to at most the limit.
    while (count() >= maxEntries)
        dropOldest();
    auto request = std::make_shared<ImageByteRequest>();
    // Entered before the download starts, so that a completion finds its entry however soon it
    // comes.
    _entries.emplace_back(url, request);
    _index.insert(url, std::prev(_entries.end()));
    // Named first: a closure built inside the coroutine call would not
    // outlive its first suspension.
    auto onCompleted = [url, request](ImageBytesCache &cache, qint64 size) { cache.completed(url, request, size); };
    auto onFailed = [url, request](ImageBytesCache &cache) { cache.failed(url, request); };
    // `weak_from_this` needs the cache to be owned by a shared pointer; otherwise the bookkeeping
    // after the download would be skipped.
    runInBackground(
        runDownload(client.download(target), weak_from_this(), request, std::move(onCompleted), std::move(onFailed)),
        u"picture download"_s);
    return request;
}

void ImageBytesCache::remove(const QString &url)
{
    // `url` may be the key inside the entry erased below.
    const QString key = url;
    const auto found = _index.constFind(key);
    if (found == _index.constEnd())
        return;
    _entries.erase(*found);
    _index.erase(found);
    // The size is recorded only on completion, so an entry still loading takes off 0.
    _total -= _sizes.take(key);
}

void ImageBytesCache::dropOldest()
{
    if (!_entries.empty())
        remove(_entries.front().first);
}

void ImageBytesCache::completed(const QString &url, const ImageRequest &request, qint64 size)
{
    // A late completion must not touch a newer entry for the same URL.
    const auto found = _index.constFind(url);
    if (found == _index.constEnd() || (*found)->second != request)
        return;
    // Takes off a size recorded earlier for this URL, or 0, so that nothing is counted twice.
    _total -= _sizes.value(url);
    _sizes.insert(url, size);
    _total += size;
    // A picture larger than the whole limit pushes out the older entries and then itself. Its
    // waiters still get the bytes, because the download holds the request.
    while (_total > maxBytes && !_entries.empty())
        dropOldest();
}

void ImageBytesCache::failed(const QString &url, const ImageRequest &request)
{
    // Only the entry of this very request goes, so the next load tries again while a newer request
    // for the same URL stays.
    const auto found = _index.constFind(url);
    if (found != _index.constEnd() && (*found)->second == request)
        remove(url);
}

// A hit counts as use and moves the entry to the newest end. A miss gives a null image.
QImage DecodedImageCache::find(const QString &key)
{
    const auto found = _index.constFind(key);
    if (found == _index.constEnd())
        return {};
    _entries.splice(_entries.end(), _entries, *found);
    return _entries.back().second;
}

void DecodedImageCache::insert(const QString &key, const QImage &image)
{
    if (const auto found = _index.constFind(key); found != _index.constEnd()) {
        // An image under the same key is replaced, so its bytes leave the total before the new
        // ones are added.
        _total -= (*found)->second.sizeInBytes();
        _entries.erase(*found);
        _index.erase(found);
    }
    _entries.emplace_back(key, image);
    _index.insert(key, std::prev(_entries.end()));
    _total += image.sizeInBytes();
    // An image above the byte limit on its own ends up removed too, which leaves the cache empty
    // and the total at 0.
    while ((count() > maxEntries || _total > maxBytes) && !_entries.empty()) {
        _total -= _entries.front().second.sizeInBytes();
        // The key lives in the entry, so the index goes first.
        _index.remove(_entries.front().first);
        _entries.pop_front();
    }
}

namespace {

struct Attachment {
    // Weak, so that the list does not keep a client alive; the caches are held strongly and last
    // as long as the attachment.
    std::weak_ptr<HttpApi> client;
    std::shared_ptr<ImageCaches> caches;
};

// Few clients ever exist (one per state), so a list is enough. Matched by
// ownership, never by address: a client made where a gone one lived is
// another client.
std::vector<Attachment> &attachments()
{
    static std::vector<Attachment> list;
    return list;
}

bool sameClient(const std::weak_ptr<HttpApi> &a, const std::shared_ptr<HttpApi> &b)
{
    // Two pointers share an owner when neither sorts before the other. This also works once the
    // weak one has expired.
    return !a.owner_before(b) && !b.owner_before(a);
}

Attachment *attachmentOf(const std::shared_ptr<HttpApi> &client)
{
    std::vector<Attachment> &list = attachments();
    // Caches of clients that are gone are released here, at the next lookup. The pointer returned
    // below is valid only until the list changes.
    std::erase_if(list, [](const Attachment &attachment) { return attachment.client.expired(); });
    for (Attachment &attachment : list)
        if (sameClient(attachment.client, client))
            return &attachment;
    return nullptr;
}

} // namespace

// Only looks: unlike `forClient` it creates nothing.
std::shared_ptr<ImageCaches> ImageCaches::attachedTo(const std::shared_ptr<HttpApi> &client)
{
    const Attachment *attachment = client ? attachmentOf(client) : nullptr;
    return attachment ? attachment->caches : nullptr;
}

std::shared_ptr<ImageCaches> ImageCaches::forClient(const std::shared_ptr<HttpApi> &client, const QString &userId)
{
    if (!client)
        return nullptr;
    Attachment *attachment = attachmentOf(client);
    // The same user gets the same caches. For another user a new pair takes the place of the old
    // one, which lives on only while someone still holds it.
    if (attachment && attachment->caches->bytes->owner() == userId)
        return attachment->caches;
    auto caches = std::make_shared<ImageCaches>(userId);
    if (attachment)
        attachment->caches = caches;
    else
        attachments().push_back(Attachment{client, caches});
    return caches;
}

void ImageCaches::drop(const std::shared_ptr<HttpApi> &client)
{
    if (!client)
        return;
    std::erase_if(attachments(), [&client](const Attachment &attachment) {
        return attachment.client.expired() || sameClient(attachment.client, client);
    });
}

std::shared_ptr<ImageCaches> ImageCaches::forState(PlimorState &state)
{
    const std::shared_ptr<HttpApi> &client = state.services().api;
    if (!client)
        return nullptr;
    // The state is followed once: the moment its user changes or signs out,
    // the caches of the previous user go, not at the next picture shown.
    static const char followed[] = "plimorImageCachesFollowed";
    // The mark is kept on the state itself, so repeated calls make one connection. The state is
    // also the receiver, so the connection ends with it and the captured reference does not
    // outlast it.
    if (!state.property(followed).toBool()) {
        state.setProperty(followed, true);
        // A strong pointer in the closure would keep the client alive as long as the state.
        std::weak_ptr<HttpApi> weakClient = client;
        QObject::connect(&state, &PlimorState::changed, &state, [&state, weakClient] {
            const std::shared_ptr<HttpApi> current = weakClient.lock();
            const std::shared_ptr<ImageCaches> caches = attachedTo(current);
            // The signal can come for other changes as well; the caches go only when their owner
            // is no longer the current user. With the client gone, `caches` is null and nothing is
            // done.
            if (caches && caches->bytes->owner() != state.session().userId())
                drop(current);
        });
    }
    return forClient(client, state.session().userId());
}

} // namespace plimor
