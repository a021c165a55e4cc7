/*
 * Turns the bytes of a release manifest into values an updater can act on. The signature check
 * takes raw bytes and parses no manifest, while the release reader decodes the body and keeps the
 * decoded map, which the installer reader can then take for the digest and addresses. Nothing is
 * kept between calls, so the order of signature, release and installer is the caller's to keep. A
 * malformed field ends a reader with a FormatError, whereas the signature and address checks
 * answer false.
 */
#include "services/update/update_manifest.h"

#include "core/format_error.h"
#include "core/rules/plain_url_path.h"
#include "core/version/client_version.h"

#include <QRegularExpression>

#include <sodium.h>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// \z rather than $: a version or digest followed by a line break is not one.
const QRegularExpression versionForm(u"^[0-9]+\\.[0-9]+\\.[0-9]+\\z"_s);
const QRegularExpression digestForm(u"^[a-fA-F0-9]{64}\\z"_s);

QList<qint64> versionParts(const QString &text)
{
    // The build is cut off first: "0.3.88+101" gives 0, 3 and 88.
    const QString version = text.section(u'+', 0, 0);
    QList<qint64> parts;
    for (const QString &part : version.split(u'.')) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        // A part too large for qint64 fails the conversion too and counts as 0.
        parts.append(ok ? value : 0);
    }
    return parts;
}

std::optional<qint64> positiveInteger(const Json &value)
{
    if (!value.isInteger() || value.toInteger() < 1)
        return std::nullopt;
    return value.toInteger();
}

bool isLoopback(const QString &host)
{
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

} // namespace

bool manifestSignatureHolds(QByteArrayView manifest, QByteArrayView signatureFile, const QString &publicKeyBase64)
{
    // The size limit comes before any decoding. sodium_init gives 1 when the library is already
    // set up, so only a negative result is a failure.
    if (publicKeyBase64.isEmpty() || signatureFile.size() > manifestSignatureByteLimit || sodium_init() < 0)
        return false;
    const auto signature =
        QByteArray::fromBase64Encoding(signatureFile.toByteArray().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key =
        QByteArray::fromBase64Encoding(publicKeyBase64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // libsodium takes both buffers without their lengths and reads a fixed number of bytes, so the
    // decoded sizes must match exactly before the call.
    if (!signature || !key || signature.decoded.size() != crypto_sign_BYTES ||
        key.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                                       reinterpret_cast<const unsigned char *>(manifest.data()),
                                       quint64(manifest.size()),
                                       reinterpret_cast<const unsigned char *>(key.decoded.constData())) == 0;
}

int compareVersions(const QString &text, const QString &running)
{
    const QList<qint64> a = versionParts(text);
    const QList<qint64> b = versionParts(running);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Past the end of the shorter list the default 0 stands in, so "1.2" and "1.2.0" are
        // level. Parts compare as numbers: "0.10.0" is above "0.9.0".
        const qint64 left = a.value(i, 0);
        const qint64 right = b.value(i, 0);
        if (left != right)
            return left > right ? 1 : -1;
    }
    return 0;
}

ManifestRelease readManifestRelease(QByteArrayView body, const QString &running)
{
    Json decoded;
    try {
        decoded = decodeJson(body);
    } catch (const std::exception &) {
        throw FormatError("manifest fields");
    }
    const JsonMap *manifest = decoded.asMap();
    if (!manifest)
        throw FormatError("manifest fields");
    const Json &version = manifest->value(u"version");
    const std::optional<qint64> build = positiveInteger(manifest->value(u"build"));
    if (!version.isText() || !versionForm.match(version.toText()).hasMatch() || !build)
        throw FormatError("manifest fields");
    ManifestRelease release;
    // A copy, since `manifest` points into `decoded`, which ends with this call.
    release.manifest = *manifest;
    release.version = version.toText();
    release.build = *build;
    const Json &sized = manifest->value(u"size");
    // A null "size" counts as not given and falls through to "bytes".
    const Json &size = sized.isAbsent() || sized.isNull() ? manifest->value(u"bytes") : sized;
    if (!size.isAbsent() && !size.isNull()) {
        release.size = positiveInteger(size);
        // A size that is given but is zero, negative or not an integer is an error, not an unknown
        // size.
        if (!release.size)
            throw FormatError("artifact size");
    }
    const QString runningVersion = running.section(u'+', 0, 0);
    // Without a "+" the section is empty and the build reads as 0.
    const qint64 runningBuild = running.section(u'+', 1).toLongLong();
    const int order = compareVersions(release.version, runningVersion);
    // Against "0.3.88+101", 0.3.90 build 1 and 0.3.88 build 102 are newer, 0.3.88 build 101 is
    // not. The build counts only for identical text: "0.3.088" compares level yet is never newer.
    release.newer = order > 0 || (release.version == runningVersion && release.build > runningBuild);
    return release;
}

InstallerSources readInstallerSources(const JsonMap &manifest, const std::function<bool(const QUrl &)> &allowed)
{
    const QUrl url(manifest.value(u"url").toText(), QUrl::StrictMode);
    if (!url.isValid() || !allowed(url))
        throw FormatError("installer URL");
    const QString digest = manifest.value(u"sha256").toText();
    if (!digestForm.match(digest).hasMatch())
        throw FormatError("digest");
    InstallerSources installer;
    installer.digest = digest.toLower();
    installer.sources.append(url);
    const Json &mirrors = manifest.value(u"mirrors");
    if (mirrors.isAbsent() || mirrors.isNull())
        return installer;
    const JsonList *list = mirrors.asList();
    // The limit counts listed mirrors, duplicates included, so at most five sources result with
    // "url".
    if (!list || list->size() > manifestMirrorLimit)
        throw FormatError("mirrors");
    for (const Json &mirror : *list) {
        const QUrl address(mirror.toText(), QUrl::StrictMode);
        // One bad mirror rejects the whole manifest instead of being skipped.
        if (!mirror.isText() || !address.isValid() || !allowed(address))
            throw FormatError("mirror URL");
        if (!installer.sources.contains(address))
            installer.sources.append(address);
    }
    return installer;
}

bool installerUrlAllowedOn(const QUrl &url, const QUrl &origin)
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    if (url.scheme() != origin.scheme() || url.host().toLower() != origin.host().toLower())
        return false;
    // Filling in the default port makes an address without a port equal to one that spells out 443
    // under https.
    const int defaultPort = url.scheme() == u"https" ? 443 : 80;
    if (url.port(defaultPort) != origin.port(defaultPort))
        return false;
    if (url.scheme() != u"https" && !(url.scheme() == u"http" && isLoopback(url.host())))
        return false;
    // In the encoded form an escaped slash stays "%2F" and cannot pass for a folder separator in
    // the prefix test.
    const QString path = url.path(QUrl::FullyEncoded);
    return path.startsWith(u"/download/"_s + updatePlatform() + u'/') && path.toLower().endsWith(u".deb") &&
           plainUrlPath(url);
}

} // namespace plimor
