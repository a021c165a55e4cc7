/*
 * Reads release numbers from text or JSON, orders them, and judges the built-in release against
 * the minimum and latest ones in a service reply. A release that cannot be read stays null on its
 * way into the verdict, where it becomes a status instead of an error. The remaining functions map
 * a distribution channel to its update route and check an installer URL against the build's hosts
 * and platform.
 */
#include "core/version/client_version.h"

#include "core/build_constants.h"

#include <QRegularExpression>

namespace plimor {

using namespace Qt::StringLiterals;

std::optional<ClientRelease> ClientRelease::parse(const QString &text)
{
    // [0-9], not \d: only ASCII digits make a release number.
    static const QRegularExpression shape(u"^([0-9]+)\\.([0-9]+)\\.([0-9]+)(?:\\+([0-9]+))?\\z"_s);
    const QRegularExpressionMatch match = shape.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    std::int64_t numbers[4] = {0, 0, 0, 0};
    for (int group = 1; group <= 4; ++group) {
        const QStringView digits = match.capturedView(group);
        // The build is optional: its group is then empty and the number stays 0, so "1.2.3" equals
        // "1.2.3+0".
        if (digits.isEmpty())
            continue;
        bool fits = false;
        numbers[group - 1] = digits.toLongLong(&fits);
        if (!fits)
            return std::nullopt;
    }
    return ClientRelease(numbers[0], numbers[1], numbers[2], numbers[3]);
}

std::optional<ClientRelease> ClientRelease::fromJson(const Json &value)
{
    if (value.isText())
        return parse(value.toText());
    const JsonMap *map = value.asMap();
    if (!map)
        return std::nullopt;
    const Json &version = map->value(u"version");
    const Json &build = map->value(u"build");
    if (!version.isText() || !build.isInteger() || build.toInteger() < 0)
        return std::nullopt;
    // Going back through the text form applies the same pattern: version "1.2.3+4" with build 5
    // becomes "1.2.3+4+5" and is refused.
    return parse(version.toText() + u'+' + QString::number(build.toInteger()));
}

QString ClientRelease::version() const
{
    return u"%1.%2.%3"_s.arg(major).arg(minor).arg(patch);
}

QString ClientRelease::label() const
{
    return version() + u'+' + QString::number(build);
}

int ClientRelease::compareTo(const ClientRelease &other) const
{
    const std::int64_t mine[] = {major, minor, patch, build};
    const std::int64_t theirs[] = {other.major, other.minor, other.patch, other.build};
    // The first differing number decides, so 1.10.0 is above 1.9.9+50; the build counts only when
    // the other three are equal.
    for (int index = 0; index < 4; ++index) {
        if (mine[index] != theirs[index])
            return mine[index] < theirs[index] ? -1 : 1;
    }
    return 0;
}

ClientRelease builtInRelease()
{
    // The built-in version text must parse, since the result is dereferenced unchecked. This
    // happens once, on the first call.
    static const ClientRelease release = *ClientRelease::parse(build::clientVersion);
    return release;
}

ClientVersionInfo ClientVersionInfo::fromJson(const Json &value)
{
    const JsonMap *reply = value.asMap();
    if (!reply)
        return unknownInfo();
    ClientVersionInfo info;
    info.minimum = ClientRelease::fromJson(reply->value(u"minimum"));
    info.latest = ClientRelease::fromJson(reply->value(u"latest"));
    const Json &reason = reply->value(u"reason");
    info.reason = reason.isText() ? reason.toText().trimmed() : QString();
    // Needs both releases filled in first. The reason is kept whatever the status turns out to be.
    info.status = evaluateClientVersion(builtInRelease(), info.minimum, info.latest);
    return info;
}

ClientVersionStatus evaluateClientVersion(const std::optional<ClientRelease> &current,
                                          const std::optional<ClientRelease> &minimum,
                                          const std::optional<ClientRelease> &latest)
{
    if (!current || !minimum)
        return ClientVersionStatus::unknown;
    // Tested before the latest release, so one below both is unsupported, not merely outdated.
    // With minimum 1.2.0 and latest 1.5.0, 1.1.0 is unsupported and 1.4.0 outdated.
    if (*current < *minimum)
        return ClientVersionStatus::unsupported;
    // Without a readable latest release, meeting the minimum is enough to count as current.
    if (!latest || *current >= *latest)
        return ClientVersionStatus::current;
    return ClientVersionStatus::outdated;
}

std::optional<ClientUpdateRoute> clientUpdateRoute(const QString &channel)
{
    if (channel == u"appstore")
        return ClientUpdateRoute::appStore;
    // Every desktop build, this one included, installs its own updates.
    if (channel == u"site")
        return ClientUpdateRoute::backgroundInstaller;
    return std::nullopt;
}

QString updatePlatform()
{
    return build::platform;
}

bool installerUrlAllowed(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != u"https" || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    const QString host = url.host().toLower();
    if (host != build::webHost.toLower() && host != build::webAlternateHost.toLower())
        return false;
    // The argument is what port() returns when the URL names none, so a missing port and an
    // explicit 443 both pass.
    if (url.port(443) != 443)
        return false;
    const QString path = url.path(QUrl::FullyEncoded);
    // The closing slash makes the platform a whole folder name, not just the start of a longer
    // one.
    if (!path.startsWith(u"/download/"_s + updatePlatform() + u'/'))
        return false;
    if (!path.toLower().endsWith(u".deb"))
        return false;
    // Decoded first, so that %2e%2e or an encoded slash cannot hide a climb.
    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    // Whole segments are compared, so a name such as "a..b.deb" still passes.
    for (const QStringView segment : QStringView(decoded).split(u'/')) {
        if (segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

std::optional<QString> clientVersionChannel(const QString &channel)
{
    if (channel == u"site" || channel == u"play" || channel == u"appstore" || channel == u"web")
        return channel;
    return std::nullopt;
}

} // namespace plimor
