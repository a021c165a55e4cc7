#pragma once

// The release manifest of the download area: its detached Ed25519
// signature, the offered release, and the installer's digest and sources.
// Each reader either gives a value the updater may act on or throws a
// FormatError with a short fixed text.

#include "core/json/json.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace plimor {

inline constexpr qint64 manifestByteLimit = 131072;
inline constexpr qint64 manifestSignatureByteLimit = 256;
inline constexpr int manifestMirrorLimit = 4;

// True only when `signatureFile` (Base64 of a detached Ed25519 signature,
// surrounding white space ignored) signs exactly `manifest` under
// `publicKeyBase64`. An empty or malformed key holds nothing.
bool manifestSignatureHolds(QByteArrayView manifest, QByteArrayView signatureFile, const QString &publicKeyBase64);

// -1, 0 or 1 as `text` is below, level with or above `running`: each cut at
// its first "+", split at ".", every part read as a decimal number (0 when
// it is not one), a missing part counting as 0.
int compareVersions(const QString &text, const QString &running);

struct ManifestRelease {
    JsonMap manifest;
    QString version;
    qint64 build = 0;
    // "size", else "bytes"; none when neither is given.
    std::optional<qint64> size;
    // Above the running release: a higher version, or the same version
    // text with a higher build.
    bool newer = false;

    // "0.3.90+104".
    QString label() const { return version + u'+' + QString::number(build); }
};

// Reads the manifest's body against the running release ("0.3.88+101").
// Throws FormatError "manifest fields" or "artifact size".
ManifestRelease readManifestRelease(QByteArrayView body, const QString &running);

struct InstallerSources {
    // Lower case.
    QString digest;
    // "url" first, then each mirror not already listed.
    QList<QUrl> sources;
};

// The installer's digest and addresses, each address passing `allowed`.
// Throws FormatError "installer URL", "digest", "mirrors" or "mirror URL".
InstallerSources readInstallerSources(const JsonMap &manifest, const std::function<bool(const QUrl &)> &allowed);

// An installer address for another service than the release one: the
// origin's scheme, host and port (https, or http on the loopback only), the
// folder "/download/linux/", a ".deb", no user, fragment or dot segment.
bool installerUrlAllowedOn(const QUrl &url, const QUrl &origin);

} // namespace plimor
