#pragma once

// Values fixed when the client is built and sent with every request. The
// platform is the one this build runs on; every rule that names a platform
// (headers, version query, installer rules) reads it from here.

#include "core/build_constants_values.h"

#include <QString>

namespace plimor::build {

// The project version and the build number, both set in the build files.
inline const QString clientVersion = QStringLiteral(PLIMOR_CLIENT_VERSION_VALUE);
inline const QString platform = QStringLiteral("linux");
inline const QString deviceName = QStringLiteral("Plimor · Linux");
inline const QString distributionChannel = QStringLiteral(PLIMOR_DISTRIBUTION_CHANNEL_VALUE);
inline const QString bundleIdentifier = QStringLiteral("com.plimor.app");
// The app's entries in the two mobile stores: its Google Play package and its
// App Store number.
inline const QString androidPackage = QStringLiteral("com.plimor.app");
inline const QString appStoreNumber = QStringLiteral("6475218390");

// Scheme and host of the service, without a trailing slash.
inline const QString serviceOrigin = QStringLiteral(PLIMOR_SERVICE_ORIGIN_VALUE);
inline const QString apiBaseUrl = serviceOrigin + QStringLiteral("/api/v1");
// The gateway lives on the service host under "/gateway", over TLS.
QString gatewayUrl();

inline const QString webHost = QStringLiteral(PLIMOR_WEB_HOST_VALUE);
inline const QString webAlternateHost = QStringLiteral(PLIMOR_WEB_ALTERNATE_HOST_VALUE);
inline const QString helpHost = QStringLiteral(PLIMOR_HELP_HOST_VALUE);
inline const QString wikiHost = QStringLiteral(PLIMOR_WIKI_HOST_VALUE);

// The maker's registrable domains (the company's and its developers'): hosts
// under them are the maker's own sites. The excluded host is another of the
// maker's products under the company's domain, which counts as foreign.
inline const QString makerDomain = QStringLiteral(PLIMOR_MAKER_DOMAIN_VALUE);
inline const QString makerDeveloperDomain = QStringLiteral(PLIMOR_MAKER_DEVELOPER_DOMAIN_VALUE);
inline const QString makerExcludedHost = QStringLiteral(PLIMOR_MAKER_EXCLUDED_HOST_VALUE);

// The Base64 Ed25519 key of the release service's update manifest; empty
// when the build was given none.
inline const QString updatePublicKey = QStringLiteral(PLIMOR_UPDATE_PUBLIC_KEY_VALUE);

// True when the environment variable PLIMOR_QA_PROFILE is exactly "1": the
// separate QA profile.
bool qaRuntime();

} // namespace plimor::build
