/*
 * Builds a package of random bytes and a signed manifest that describes it, and puts both on the
 * fake service. Both public functions only choose the release and leave the rest to
 * publishRelease. The manifest carries the service's origin, so the service must be listening
 * first.
 */
#include "support/demo_service/demo_update.h"

#include "core/json/json.h"
#include "core/version/client_version.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_update_routes.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

constexpr int packageSize = 2 * 1024 * 1024;
// 2097152 / 20 gives 104857 bytes, a twentieth of the package for each second of the download.
constexpr qint64 pace = packageSize / 20;

void publishRelease(FakeService &service, const FakeUpdateSigner &signer, const ClientRelease &release)
{
    // Not a real package: the demo opens its folder, never the file.
    QByteArray package(packageSize, '\0');
    // fillRange counts 32-bit words, not bytes, so the package size has to stay a multiple of 4 to
    // be filled to its end.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(package.data()), packageSize / 4);
    const QString path = u"/download/linux/Plimor-"_s + release.label() + u".deb"_s;
    // Taken before the package is moved away below.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    addFakePackage(service, path, std::move(package));
    paceFakePackage(service, path, pace);
    const JsonMap manifest{{u"version"_s, release.version()},
                           {u"build"_s, release.build},
                           {u"size"_s, packageSize},
                           {u"url"_s, service.origin() + path},
                           {u"sha256"_s, digest},
                           {u"notes"_s, JsonMap{{u"en"_s, u"Faster start-up and a steadier voice connection."_s},
                                                {u"pt"_s, u"Início mais rápido e conexão de voz mais estável."_s},
                                                {u"ja"_s, u"起動が速くなり、音声接続が安定しました。"_s}}}};
    // Encoded once, so that the signature covers exactly the bytes that are published.
    const QByteArray bytes = encodeJson(manifest);
    publishFakeManifest(service, bytes, signer.sign(bytes));
}

} // namespace

void publishDemoUpdate(FakeService &service, const FakeUpdateSigner &signer)
{
    const ClientRelease built = builtInRelease();
    // Both numbers rise: a client at 1.2.3 build 40 would be offered 1.2.4 build 41.
    publishRelease(service, signer, ClientRelease(built.major, built.minor, built.patch + 1, built.build + 1));
}

void publishDemoCurrentRelease(FakeService &service, const FakeUpdateSigner &signer)
{
    publishRelease(service, signer, builtInRelease());
}

} // namespace plimor::test
