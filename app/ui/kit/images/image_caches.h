#pragma once

// The in-memory caches of network pictures, one set per REST client and
// signed-in user: the downloaded bytes (shared by every view of a URL, so two
// avatars of one user cost one download) and the decoded pictures. A set is
// found through a weak reference to its client, so it never keeps the client
// alive and a later client at the same address never sees it; it is dropped
// when the signed-in user changes or signs out, so a different account never
// sees the previous account's pictures. Nothing is written to disk.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class QObject;

namespace plimor {

class HttpApi;
class PlimorState;

// `url`, written out, when it lies under `folder` (an address ending in
// "/": https, or http on the loopback) on the same scheme, host and port,
// with neither user information nor a climb out, however encoded; empty
// otherwise.
QString underTrustedFolder(const QString &url, const QString &folder);

// One download of a picture, shared by every view that asks for its URL.
class ImageByteRequest {
public:
    enum class Status { running, loaded, failed };

    Status status() const { return _status; }
    const QByteArray &bytes() const { return _bytes; }
    const QString &error() const { return _error; }

    // Calls `done` once the download has ended (at once when it already
    // has), and only while `context` still lives: a view that went away is
    // never called back.
    void whenDone(QObject *context, std::function<void()> done);

    void finish(QByteArray bytes);
    void fail(QString error);

private:
    void notify();

    struct Waiter {
        QPointer<QObject> context;
        std::function<void()> done;
    };
    Status _status = Status::running;
    QByteArray _bytes;
    QString _error;
    std::vector<Waiter> _waiters;
};

using ImageRequest = std::shared_ptr<ImageByteRequest>;

// Downloaded picture bytes by URL, least recently asked for first.
class ImageBytesCache : public std::enable_shared_from_this<ImageBytesCache> {
public:
    static constexpr int maxEntries = 128;
    static constexpr qint64 maxBytes = 33'554'432; // 32 MiB

    explicit ImageBytesCache(QString owner) : _owner(std::move(owner)) {}

    // The signed-in user's id when the cache was made (empty for none).
    const QString &owner() const { return _owner; }

    // The request for `url`, shared while it is cached; a new download when
    // it is not. A failed download leaves no entry, so the next ask retries.
    // A `url` outside the service's media paths (serviceMediaUrl) fails at
    // once, and nothing is asked. `trustedHost` names one more host whose
    // pictures the caller vetted (the help centre's): only over https on its
    // usual port, and never with the service's credentials. Written as an
    // address ("https://host/folder/"), it admits only what lies under that
    // folder on that origin (http only on the loopback, as for the
    // service), without a climb out.
    ImageRequest load(const QString &url, HttpApi &client, const QString &trustedHost = QString());
    // Forgets the entry and its size.
    void remove(const QString &url);

    bool contains(const QString &url) const { return _index.contains(url); }
    int count() const { return int(_index.size()); }
    qint64 total() const { return _total; }

private:
    using Entry = std::pair<QString, ImageRequest>;

    void completed(const QString &url, const ImageRequest &request, qint64 size);
    void failed(const QString &url, const ImageRequest &request);
    void dropOldest();

    QString _owner;
    std::list<Entry> _entries;
    QHash<QString, std::list<Entry>::iterator> _index;
    QHash<QString, qint64> _sizes;
    qint64 _total = 0;
};

// Decoded pictures by URL and decode size, least recently used first.
class DecodedImageCache {
public:
    static constexpr int maxEntries = 256;
    static constexpr qint64 maxBytes = 67'108'864; // 64 MiB

    QImage find(const QString &key);
    void insert(const QString &key, const QImage &image);

    int count() const { return int(_index.size()); }
    qint64 total() const { return _total; }

private:
    using Entry = std::pair<QString, QImage>;

    std::list<Entry> _entries;
    QHash<QString, std::list<Entry>::iterator> _index;
    qint64 _total = 0;
};

// The caches of one client and user.
struct ImageCaches {
    explicit ImageCaches(const QString &owner) : bytes(std::make_shared<ImageBytesCache>(owner)) {}

    std::shared_ptr<ImageBytesCache> bytes;
    DecodedImageCache decoded;

    // The caches attached to `client` when their owner is `userId` (both may
    // be empty); otherwise new empty ones for `userId`, attached in place of
    // the old.
    static std::shared_ptr<ImageCaches> forClient(const std::shared_ptr<HttpApi> &client, const QString &userId);
    // The same for the state's client and signed-in user; the caches are
    // dropped as soon as that user signs out or another signs in. Null when
    // the state has no client.
    static std::shared_ptr<ImageCaches> forState(PlimorState &state);
    // Detaches the caches of `client`; views keep the requests they hold.
    static void drop(const std::shared_ptr<HttpApi> &client);
    // The caches attached to `client`, without making any.
    static std::shared_ptr<ImageCaches> attachedTo(const std::shared_ptr<HttpApi> &client);
};

} // namespace plimor
