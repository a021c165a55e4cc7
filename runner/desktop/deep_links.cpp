/*
 * Judges a link in two readings, as QUrl parses it and as it was written, and refuses an https one
 * at the first check that fails.
 */
#include "runner/desktop/deep_links.h"

#include <QRegularExpression>
#include <QUrl>

namespace plimor {

bool isAcceptedDeepLink(const QString &text, const QString &webHost)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("plimor") || scheme == QStringLiteral("tarmelio-plimor"))
        return true;
    // QUrl lower-cases scheme and host, so the rule reads them as written.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (text.left(colon) != QStringLiteral("https"))
        return false;
    const qsizetype hostStart = colon + 3;
    if (text.mid(colon, 3) != QStringLiteral("://"))
        return false;
    const QString writtenHost = text.mid(hostStart, webHost.size());
    // With a web host of a.example, the written part also matches a.example.org; the parsed host
    // rules that out.
    if (writtenHost != webHost || url.host() != webHost)
        return false;
    // An explicit :443 is refused too, because port() gives -1 only when no port is written.
    if (url.port() != -1 || !url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    static const QRegularExpression profilePath(QStringLiteral("^/u/[A-Za-z0-9_]{3,32}/?$"));
    return profilePath.match(url.path(QUrl::FullyEncoded)).hasMatch();
}

} // namespace plimor
