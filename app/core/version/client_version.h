#pragma once

// The client's own release, the service's verdict on it, and the rules that
// decide how (and from where) an update may be fetched. No network here.

#include "core/json/json.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <compare>
#include <cstdint>
#include <optional>

namespace plimor {

// A release number: major.minor.patch+build.
class ClientRelease {
public:
    // Brace initialisers: glibc may define function-like macros named major
    // and minor.
    ClientRelease(std::int64_t majorNumber, std::int64_t minorNumber, std::int64_t patchNumber,
                  std::int64_t buildNumber = 0)
        : major{majorNumber},
          minor{minorNumber},
          patch{patchNumber},
          build{buildNumber}
    {}

    // "1.2.3" or "1.2.3+4", surrounding white space ignored; null when the
    // text has another shape or a number does not fit 64 bits.
    static std::optional<ClientRelease> parse(const QString &text);
    // A text as `parse`, or {"version": "1.2.3", "build": 4} with a whole
    // build of at least 0; null for anything else.
    static std::optional<ClientRelease> fromJson(const Json &value);

    // major.minor.patch
    QString version() const;
    // major.minor.patch+build, the build always written.
    QString label() const;
    QString toString() const { return label(); }

    // Negative, zero or positive as this release is below, equal to or above.
    int compareTo(const ClientRelease &other) const;
    friend bool operator==(const ClientRelease &a, const ClientRelease &b) { return a.compareTo(b) == 0; }
    friend std::strong_ordering operator<=>(const ClientRelease &a, const ClientRelease &b)
    {
        return a.compareTo(b) <=> 0;
    }

    std::int64_t major;
    std::int64_t minor;
    std::int64_t patch;
    std::int64_t build;
};

// The release this client was built as.
ClientRelease builtInRelease();

enum class ClientVersionStatus { unknown, current, outdated, unsupported };

// The service's reply to the version query, read against the built-in release.
struct ClientVersionInfo {
    ClientVersionStatus status = ClientVersionStatus::unknown;
    std::optional<ClientRelease> minimum;
    std::optional<ClientRelease> latest;
    QString reason;

    // Never fails: anything unreadable gives the unknown info.
    static ClientVersionInfo fromJson(const Json &value);
    static ClientVersionInfo unknownInfo() { return {}; }
};

ClientVersionStatus evaluateClientVersion(const std::optional<ClientRelease> &current,
                                          const std::optional<ClientRelease> &minimum,
                                          const std::optional<ClientRelease> &latest);

enum class ClientUpdateRoute {
    appStore,            // the platform's store delivers updates
    backgroundInstaller, // the client fetches and runs its own installer
};

// How a distribution channel is updated; null when it offers no in-app update.
std::optional<ClientUpdateRoute> clientUpdateRoute(const QString &channel);
// The platform name in update URLs: this build's platform.
QString updatePlatform();
// Whether the updater may fetch an installer from this URL: https on one of
// the product's own hosts, the platform's download folder and installer type,
// and no way to climb out of that folder.
bool installerUrlAllowed(const QUrl &url);
// The channel when the service knows it ("site", "play", "appstore", "web").
std::optional<QString> clientVersionChannel(const QString &channel);

} // namespace plimor

Q_DECLARE_METATYPE(plimor::ClientVersionStatus)
