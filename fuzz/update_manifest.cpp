// The release manifest readers over any bytes: the signature holds only for
// the exact bytes signed, a release read is well formed and reads the same
// from its own re-encoding, and the installer sources are few, allowed and
// distinct.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "services/update/update_manifest.h"

#include <QRegularExpression>

#include <sodium.h>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Holds one key pair for signing test manifests. The byte arrays get their full size before the
// constructor body runs, because libsodium writes the keys straight into them.
struct Signer {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

    Signer()
    {
        // A fixed seed: a finding repeats.
        const QByteArray seed(crypto_sign_SEEDBYTES, '\x2a');
        // A result of 1 means the library was already initialised, so only a negative one is a
        // failure.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                                 reinterpret_cast<unsigned char *>(secretKey.data()),
                                 reinterpret_cast<const unsigned char *>(seed.constData()));
    }

    // Makes a detached signature and encodes it as base64, the form the reader is given. The same
    // bytes give the same signature each time, which the comparison with a second signature of
    // "{}" relies on.
    QByteArray sign(QByteArrayView bytes) const
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        // The length output is left null because a detached signature has a fixed size, the one
        // already allocated.
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(bytes.data()), quint64(bytes.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return signature.toBase64();
    }
};

bool allowed(const QUrl &url)
{
    return installerUrlAllowedOn(url, QUrl(u"https://plimor.test"_s));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Static, so the keys are made once and serve every later input in the process.
    static const Signer signer;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString key = QString::fromLatin1(signer.publicKey.toBase64());

    const QByteArray signature = signer.sign(bytes);
    check(manifestSignatureHolds(bytes, signature, key), "a signature holds for the bytes it signed");
    check(!manifestSignatureHolds(bytes, signature, QString()), "no key holds nothing");
    // The altered copy differs from the input in every case: an empty one gains a byte, any other
    // has the lowest bit of its middle byte flipped. With three bytes that is the one at index 1.
    QByteArray changed = bytes.toByteArray();
    if (changed.isEmpty())
        changed.append('\n');
    else
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    check(!manifestSignatureHolds(changed, signature, key), "a signature holds for no other bytes");
    // The input itself as a signature file: it holds only if it happens to
    // be this one, which a fuzzer cannot forge.
    check(!manifestSignatureHolds("{}", bytes, key) || bytes.trimmed() == signer.sign("{}"),
          "only the signer's signature holds");

    ManifestRelease release;
    try {
        // The release is read as seen by an app at version 0.3.88, build 101, the same numbers the
        // check of newer uses below.
        release = readManifestRelease(bytes, u"0.3.88+101"_s);
    } catch (const FormatError &) {
        return 0;
    }
    static const QRegularExpression version(u"^[0-9]+\\.[0-9]+\\.[0-9]+\\z"_s);
    check(version.match(release.version).hasMatch() && release.build > 0, "a release read is well formed");
    check(!release.size || *release.size > 0, "a size read is positive");
    // The build number decides only between equal versions: 0.3.88 with build 102 is newer, 0.3.89
    // with build 1 is newer, and 0.3.87 with build 500 is not.
    check(release.newer == (compareVersions(release.version, u"0.3.88"_s) > 0 ||
                            (release.version == u"0.3.88" && release.build > 101)),
          "newer follows the version order");
    // This second read stands outside any try, so a re-encoded manifest that is refused ends the
    // run as a finding.
    const ManifestRelease again = readManifestRelease(encodeJson(release.manifest), u"0.3.88+101"_s);
    check(again.label() == release.label() && again.size == release.size && again.newer == release.newer,
          "a release reads the same from its re-encoding");

    try {
        // A release can be well formed and still have its installer part refused, so a FormatError
        // here is an accepted outcome.
        const InstallerSources installer = readInstallerSources(release.manifest, allowed);
        check(installer.digest.size() == 64 && installer.digest == installer.digest.toLower(),
              "a digest is 64 lower-case digits");
        check(!installer.sources.isEmpty() && installer.sources.size() <= 1 + manifestMirrorLimit,
              "one to five sources");
        // Each source is compared with the ones after it, which covers every pair once.
        for (qsizetype i = 0; i < installer.sources.size(); ++i) {
            check(allowed(installer.sources.at(i)), "every source is allowed");
            for (qsizetype j = i + 1; j < installer.sources.size(); ++j)
                check(installer.sources.at(i) != installer.sources.at(j), "sources are distinct");
        }
    } catch (const FormatError &) {}
    return 0;
}
