#pragma once

// The product's download area as the self-updater reads it: the release
// manifest "/download/linux/manifest.json" with its detached signature
// ("manifest.json.sig"), and installer packages under "/download/linux/"
// (a mirror under "/download/linux/mirror/") served with Range, whose next
// replies a test shapes on cue.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace plimor::test {

class FakeService;

inline constexpr auto fakeManifestPath = "/download/linux/manifest.json";

// An Ed25519 key pair made for one test or one demo run.
class FakeUpdateSigner {
public:
    FakeUpdateSigner();
    // The public key as the client takes it ("--update-public-key=").
    QString publicKeyBase64() const;
    // A detached signature of `bytes`, in Base64.
    QByteArray sign(const QByteArray &bytes) const;

private:
    QByteArray _public;
    QByteArray _secret;
};

// Publishes the manifest's exact bytes, and its signature unless none is
// given (the ".sig" then answers 404).
void publishFakeManifest(FakeService &service, QByteArray manifest, std::optional<QByteArray> signature);

// How the next reply of a package goes out.
enum class FakePackageCue {
    // 206 from the asked offset, 200 without a Range.
    honourRange,
    // 200 with the whole file, whatever the Range.
    ignoreRange,
    // 416, whatever the Range.
    refuseRange,
    // 206 whose Content-Range starts one byte past the asked offset.
    wrongStart,
    // The head and half the body, then the connection closes.
    cutHalfway,
    // The head and half the body, the rest held until the double releases it.
    stallHalfway,
};

// Stores (or replaces) a package at `path` ("/download/linux/x.deb" or
// "/download/linux/mirror/x.deb").
void addFakePackage(FakeService &service, const QString &path, QByteArray bytes);
// The next reply of the package goes out this way; cues queue in order.
void cueFakePackage(FakeService &service, const QString &path, FakePackageCue cue);
// Every later reply of the package that is not cut or stalled goes out at
// about this rate, in real time (0: at once).
void paceFakePackage(FakeService &service, const QString &path, qint64 bytesPerSecond);
// The next replies of the package answer this status with a short body.
void failFakePackage(FakeService &service, const QString &path, int status, int times = 1);
// The Range header of every request for the package, in order ("" for none).
QList<QByteArray> fakePackageRanges(FakeService &service, const QString &path);

} // namespace plimor::test

// A cue is a QtTest table cell.
Q_DECLARE_METATYPE(plimor::test::FakePackageCue)
