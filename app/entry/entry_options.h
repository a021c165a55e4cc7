#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plimor {

// Which service the client talks to. The release service unless the command
// line ("--service-origin=<origin>") or the environment
// (PLIMOR_SERVICE_ORIGIN) names another one, such as the local demo service.
struct EntryOptions {
    // Scheme and host (and port) of the REST API and the gateway, without a
    // trailing slash.
    QString serviceOrigin;
    // Another service than the release one: its sign-in is kept for this run
    // only and its preferences apart, so that nothing of the release
    // account ever reaches it.
    bool otherService = false;
    // The other service's translation-pack key ("--i18n-public-key=");
    // without one, packs of that service are not taken.
    QString languagePackKey;
    // The key the update manifest is signed with ("--update-public-key="),
    // in place of the build's; another service's updates need one.
    QString updatePublicKey;
    // Why an origin given was refused; the client then uses the release one.
    QString refusal;
    // A stable name for another service ("--service-name="), for a service
    // whose port changes from run to run, such as the local demo; only lower
    // case letters, digits, "-" and "_", else ignored.
    QString serviceName;

    static EntryOptions from(const QStringList &arguments, const QString &environmentOrigin);
    // "https" anywhere; plain "http" only on this machine's loopback, so
    // that passwords never cross a network in the clear.
    static bool acceptableOrigin(const QString &origin);

    QString apiBaseUrl() const { return serviceOrigin + QStringLiteral("/api/v1"); }
    QString gatewayUrl() const;
    QString languagePackBase() const { return serviceOrigin + QStringLiteral("/i18n/v1"); }
    // What another service's preference folder is named after: its stable
    // name, else its host and port. Empty for the release service.
    QString preferencesKey() const;
};

} // namespace plimor
