/*
 * Decides which service the client talks to, from the command line, an environment value and the
 * built-in origin, in that order of preference. from() either adopts the wanted origin or keeps
 * the built-in one and records a refusal; preferencesKey() and gatewayUrl() derive their values
 * from that outcome.
 */
#include "entry/entry_options.h"

#include "core/build_constants.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Knows only the form --name=value, and the last occurrence wins. An empty value still counts as
// given, so "--service-origin=" overrides the environment and leads to the built-in origin.
std::optional<QString> optionValue(const QStringList &arguments, QStringView name)
{
    const QString prefix = u"--"_s + name.toString() + u'=';
    std::optional<QString> value;
    for (const QString &argument : arguments)
        if (argument.startsWith(prefix))
            value = argument.mid(prefix.size());
    return value;
}

} // namespace

bool EntryOptions::acceptableOrigin(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (!url.path().isEmpty() && url.path() != u"/")
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    if (url.host() == u"localhost")
        return true;
    // Any name other than localhost gives a null address and is refused, even if it would resolve
    // to this machine: nothing is looked up.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

EntryOptions EntryOptions::from(const QStringList &arguments, const QString &environmentOrigin)
{
    EntryOptions options;
    options.serviceOrigin = build::serviceOrigin;
    // Taken for the release service too: a build whose key was rotated can
    // be pointed at the new one without a rebuild.
    options.updatePublicKey = optionValue(arguments, u"update-public-key").value_or(QString());
    QString wanted = optionValue(arguments, u"service-origin").value_or(environmentOrigin);
    // Done before the comparison, so the built-in origin typed with a trailing slash is still
    // recognised as such.
    while (wanted.endsWith(u'/'))
        wanted.chop(1);
    if (wanted.isEmpty() || wanted == build::serviceOrigin)
        return options;
    if (!acceptableOrigin(wanted)) {
        // `serviceOrigin` still holds the built-in value here, so `refusal` is what tells the
        // caller that the wish was not met.
        options.refusal = u"The service origin must be https, or http on this machine: "_s + wanted;
        return options;
    }
    options.serviceOrigin = wanted;
    options.otherService = true;
    options.languagePackKey = optionValue(arguments, u"i18n-public-key").value_or(QString());
    // The name becomes a folder name: nothing that could leave the folder.
    static const QRegularExpression safeName(u"^[a-z0-9][a-z0-9_-]{0,39}$"_s);
    // At most 40 characters. A name that does not fit, such as "Test" with its capital, is dropped
    // without a refusal, and preferencesKey() uses host and port instead.
    const QString name = optionValue(arguments, u"service-name").value_or(QString());
    if (safeName.match(name).hasMatch())
        options.serviceName = name;
    return options;
}

QString EntryOptions::preferencesKey() const
{
    if (!otherService)
        return {};
    if (!serviceName.isEmpty())
        return u"named_"_s + serviceName;
    const QUrl origin(serviceOrigin);
    // Filling in the scheme's default port gives one key whether or not the port was written:
    // localhost over http becomes "localhost_80" either way.
    return origin.host() + u'_' + QString::number(origin.port(origin.scheme() == u"https" ? 443 : 80));
}

QString EntryOptions::gatewayUrl() const
{
    // Host and port carry over from the origin; http turns into ws and https into wss.
    QUrl url(serviceOrigin);
    url.setScheme(url.scheme() == u"http" ? u"ws"_s : u"wss"_s);
    url.setPath(u"/gateway"_s);
    return url.toString();
}

} // namespace plimor
