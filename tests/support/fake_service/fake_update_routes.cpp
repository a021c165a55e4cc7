/*
 * Serves a release manifest, its signature and installer packages from memory, with replies a test
 * can shape. All state sits in one `UpdateStore` per double; the routes are registered on first
 * use and read the store on each request, so later calls change what is served without new routes.
 * A package request goes from the path lookup to `packageReply`, which notes the Range header,
 * then lets a queued failure win over a queued cue. Add the first package before cueing, pacing or
 * failing one, because those calls create entries too.
 */
#include "support/fake_service/fake_update_routes.h"

#include "support/fake_service/fake_service.h"

#include <QHash>
#include <QObject>
#include <QQueue>

#include <sodium.h>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

struct Package {
    QByteArray bytes;
    QQueue<FakePackageCue> cues;
    QQueue<int> failures;
    QList<QByteArray> ranges;
    qint64 pace = 0;
};

struct UpdateStore {
    QByteArray manifest;
    std::optional<QByteArray> signature;
    bool published = false;
    QHash<QString, Package> packages;
};

UpdateStore &storeOf(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<UpdateStore>> stores;
    std::shared_ptr<UpdateStore> &store = stores[&service];
    if (!store) {
        store = std::make_shared<UpdateStore>();
        const FakeService *key = &service;
        // Dropping the store with the double matters for `published` and `packages` as well: a new
        // double at the same address would otherwise find them set and register no routes.
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

// "bytes=N-", the one form the updater sends; none for anything else.
std::optional<qint64> rangeStart(const QByteArray &header)
{
    if (!header.startsWith("bytes=") || !header.endsWith('-'))
        return std::nullopt;
    bool ok = false;
    // "bytes=500-" is 10 characters long, so mid(6, 3) gives "500". "bytes=0-99" fails the test
    // for a closing dash, and "bytes=-" leaves an empty number that does not parse.
    const qint64 start = header.mid(6, header.size() - 7).toLongLong(&ok);
    return ok && start >= 0 ? std::optional(start) : std::nullopt;
}

QByteArray contentRange(qint64 first, qint64 size)
{
    // The last position is inclusive: from 400 in a file of 1000 bytes this gives "bytes
    // 400-999/1000".
    return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(size - 1) + '/' + QByteArray::number(size);
}

FakeReply packageReply(Package &package, const FakeRequest &request)
{
    const QByteArray rangeHeader = request.header("Range");
    package.ranges.append(rangeHeader);
    // A failure leaves the cue queue alone, so the cue shapes the first reply after the failures
    // run out.
    if (!package.failures.isEmpty())
        return FakeReply::text(package.failures.dequeue(), "unavailable");
    const FakePackageCue cue = package.cues.isEmpty() ? FakePackageCue::honourRange : package.cues.dequeue();
    const qint64 size = package.bytes.size();
    const std::optional<qint64> start = rangeStart(rangeHeader);
    FakeReply reply;
    // A start at the size or past it has no bytes to send: 1000 of 1000 answers 416, unless the
    // cue ignores the Range.
    if (cue == FakePackageCue::refuseRange || (start && *start >= size && cue != FakePackageCue::ignoreRange)) {
        reply = FakeReply::text(416, "range not satisfiable");
        return reply.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
    }
    if (cue == FakePackageCue::wrongStart) {
        // Body and header shift together: "bytes=400-" gets the bytes from 401 on, labelled 401;
        // without a Range the start is 1.
        const qint64 first = start.value_or(0) + 1;
        reply = FakeReply::bytes(package.bytes.mid(first), "application/vnd.debian.binary-package", 206);
        return reply.withHeader("Content-Range", contentRange(first, size));
    }
    if (start && cue != FakePackageCue::ignoreRange) {
        reply = FakeReply::bytes(package.bytes.mid(*start), "application/vnd.debian.binary-package", 206);
        reply.withHeader("Content-Range", contentRange(*start, size));
    } else {
        reply = FakeReply::bytes(package.bytes, "application/vnd.debian.binary-package");
    }
    // Half of this reply's body, not of the file: from 400 of 1000 the body is 600 bytes and the
    // cut comes after 300.
    if (cue == FakePackageCue::cutHalfway)
        reply.dropAfter = reply.body.size() / 2;
    if (cue == FakePackageCue::stallHalfway)
        reply.stallAfter = reply.body.size() / 2;
    if (cue == FakePackageCue::honourRange || cue == FakePackageCue::ignoreRange)
        reply.pacedBytesPerSecond = package.pace;
    return reply;
}

} // namespace

FakeUpdateSigner::FakeUpdateSigner()
{
    // A negative result alone means failure; libsodium returns 1 when it is already initialised,
    // so several signers can be made.
    if (sodium_init() < 0)
        qFatal("libsodium did not start");
    _public.resize(crypto_sign_PUBLICKEYBYTES);
    _secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(_public.data()),
                        reinterpret_cast<unsigned char *>(_secret.data()));
}

QString FakeUpdateSigner::publicKeyBase64() const
{
    return QString::fromLatin1(_public.toBase64());
}

QByteArray FakeUpdateSigner::sign(const QByteArray &bytes) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(bytes.constData()), quint64(bytes.size()),
                         reinterpret_cast<const unsigned char *>(_secret.constData()));
    return signature.toBase64();
}

void publishFakeManifest(FakeService &service, QByteArray manifest, std::optional<QByteArray> signature)
{
    UpdateStore &store = storeOf(service);
    store.manifest = std::move(manifest);
    store.signature = std::move(signature);
    if (store.published)
        return;
    store.published = true;
    FakeService *owner = &service;
    service.routeRaw("GET", QString::fromLatin1(fakeManifestPath), [owner](const FakeRequest &) {
        return FakeReply::bytes(storeOf(*owner).manifest, "application/json");
    });
    service.routeRaw("GET", QString::fromLatin1(fakeManifestPath) + u".sig"_s, [owner](const FakeRequest &) {
        const std::optional<QByteArray> &published = storeOf(*owner).signature;
        return published ? FakeReply::bytes(*published, "text/plain") : FakeReply::text(404, "not found");
    });
}

void addFakePackage(FakeService &service, const QString &path, QByteArray bytes)
{
    UpdateStore &store = storeOf(service);
    // Read before the insert below, since afterwards the hash is never empty.
    const bool routed = !store.packages.isEmpty();
    // Replaces the bytes alone; cues, failures, pace and recorded ranges of the path carry over.
    store.packages[path].bytes = std::move(bytes);
    if (routed)
        return;
    FakeService *owner = &service;
    const auto handler = [owner](const FakeRequest &request) {
        UpdateStore &packages = storeOf(*owner);
        auto found = packages.packages.find(request.path);
        if (found == packages.packages.end())
            return FakeReply::text(404, "not found");
        return packageReply(*found, request);
    };
    service.routeRaw("GET", u"/download/linux/{file}"_s, handler);
    service.routeRaw("GET", u"/download/linux/mirror/{file}"_s, handler);
}

void cueFakePackage(FakeService &service, const QString &path, FakePackageCue cue)
{
    storeOf(service).packages[path].cues.enqueue(cue);
}

void paceFakePackage(FakeService &service, const QString &path, qint64 bytesPerSecond)
{
    storeOf(service).packages[path].pace = bytesPerSecond;
}

void failFakePackage(FakeService &service, const QString &path, int status, int times)
{
    for (int i = 0; i < times; ++i)
        storeOf(service).packages[path].failures.enqueue(status);
}

QList<QByteArray> fakePackageRanges(FakeService &service, const QString &path)
{
    // `value` keeps an unknown path from being added; it gives an empty list.
    return storeOf(service).packages.value(path).ranges;
}

} // namespace plimor::test
