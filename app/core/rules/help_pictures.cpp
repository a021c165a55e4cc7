/*
 * Admits a picture address only if, once resolved against the help host's root, its scheme, host
 * and port match that host over https or the service's origin. The form that was judged is the one
 * returned, fully encoded.
 */
#include "core/rules/help_pictures.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

std::optional<QString> helpPictureUrl(const QString &target, const QString &helpHost, const QString &serviceOrigin)
{
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty() || helpHost.isEmpty())
        return std::nullopt;
    const QUrl help(u"https://"_s + helpHost + u'/', QUrl::StrictMode);
    const QUrl written(trimmed, QUrl::StrictMode);
    if (!help.isValid() || !written.isValid())
        return std::nullopt;
    // Resolving removes dot segments, so "/a/../b" is judged as "/b".
    const QUrl resolved = help.resolved(written);
    // A "data:" address has no host and ends here, as does one with a user name before the host.
    if (!resolved.isValid() || resolved.host().isEmpty() || !resolved.userInfo().isEmpty())
        return std::nullopt;
    const bool onHelp = resolved.scheme() == u"https" &&
                        resolved.host().compare(help.host(), Qt::CaseInsensitive) == 0 && resolved.port(443) == 443;
    bool onService = false;
    const QUrl service(serviceOrigin, QUrl::StrictMode);
    if (service.isValid() && !service.host().isEmpty()) {
        const int defaultPort = service.scheme() == u"https" ? 443 : 80;
        onService = resolved.scheme() == service.scheme() &&
                    resolved.host().compare(service.host(), Qt::CaseInsensitive) == 0 &&
                    resolved.port(defaultPort) == service.port(defaultPort);
    }
    if (!onHelp && !onService)
        return std::nullopt;
    return resolved.toString(QUrl::FullyEncoded);
}

} // namespace plimor
