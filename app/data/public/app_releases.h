#pragma once

// The releases of the app for the user's other devices, as the app
// information screen shows them: read from the public download manifests and
// the store metadata of the product's web site. Store links are offered only
// when they are the app's official store pages.

#include "core/async/clock.h"
#include "core/build_constants.h"
#include "core/json/json.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

namespace plimor {

enum class PublicReleaseState { available, comingSoon, internalTest };

struct PublicAppRelease {
    QString platform; // "windows", "android" or "ios"
    QString version;  // empty when not released
    QString build;    // empty when missing or not released
    QString url;      // the official store page, else empty
    PublicReleaseState state = PublicReleaseState::comingSoon;

    // The version, with "+" and the build when there is one; empty when not
    // released.
    QString versionLabel() const;

    // A release from a platform's download manifest; `channel` is the
    // distribution channel the screen runs in.
    static PublicAppRelease fromManifest(const QString &platform, const JsonMap &manifest, const QString &channel);
    // A release from the store metadata file.
    static PublicAppRelease fromStoreMetadata(const QString &platform, const JsonMap &store);

    friend bool operator==(const PublicAppRelease &, const PublicAppRelease &) = default;
};

// The trimmed text when it is the app's own page on the platform's store
// ("android": Google Play, "ios": the App Store), https on port 443 without
// user info; the empty text otherwise.
QString officialStoreUrl(const QString &platform, const Json &value);

class AppReleasesRepository {
public:
    explicit AppReleasesRepository(QString distributionChannel, Clock &clock = Clock::instance())
        : channel(std::move(distributionChannel)),
          _clock(clock)
    {}

    // The distribution channel the screen runs in: on "site" Android is
    // offered from its download manifest, elsewhere from the store.
    QString channel;
    // Scheme and host the public files are read from, without a trailing
    // slash.
    QString origin = QStringLiteral("https://") + build::webHost;

    // Windows, Android and iOS, in this order. Never fails: a file that
    // cannot be read counts as empty, which makes its release coming soon.
    QCoro::Task<QList<PublicAppRelease>> load();

private:
    Clock &_clock;
};

} // namespace plimor
