#include "data/public/public_app_info.h"

#include "core/json/readers.h"
#include "core/rules/links.h"
#include "data/http/api_path.h"
#include "data/public/public_files.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

QList<JsonMap> vettedLinks(const JsonMap &data, QStringView section, const QString &language)
{
    QList<JsonMap> result;
    const JsonList elements = objects(data[section].toMap()[informationLanguage(language)]);
    for (const Json &element : elements) {
        const JsonMap link = element.toMap();
        if (!publicInformationUrl(link[u"url"]).isEmpty())
            result.append(link);
    }
    return result;
}

} // namespace

JsonMap PublicAppInformation::site(const QString &language) const
{
    return data[u"site"].toMap()[informationLanguage(language)].toMap();
}

QList<JsonMap> PublicAppInformation::links(const QString &language) const
{
    return vettedLinks(data, u"links", language);
}

QList<JsonMap> PublicAppInformation::legal(const QString &language) const
{
    return vettedLinks(data, u"legal", language);
}

QString informationLanguage(const QString &language)
{
    if (language == u"pt" || language == u"en" || language == u"ja")
        return language;
    return u"en"_s;
}

QString publicInformationUrl(const Json &value)
{
    const QString text = string(value).trimmed();
    const std::optional<LinkUrl> url = LinkUrl::read(text);
    if (!url || url->scheme() != u"https" || url->hasUserInfo() || url->port().value_or(443) != 443)
        return {};
    if (url->host() != build::webHost.toLower() && url->host() != build::helpHost.toLower())
        return {};
    return text;
}

namespace PublicAppLinks {

QString legal(const QString &language, const QString &document)
{
    return u"https://"_s + build::helpHost + apiPath({language, u"legal", document});
}

QMap<QString, QString> information(const QString &language)
{
    // The news page has a language folder only for its translations.
    const bool translatedNews = language == u"pt" || language == u"ja";
    return {
        {u"terms"_s, legal(language, u"terms"_s)},
        {u"privacy"_s, legal(language, u"privacy"_s)},
        {u"guidelines"_s, legal(language, u"guidelines"_s)},
        {u"help"_s, u"https://"_s + build::helpHost + apiPath({language}) + u'/'},
        {u"news"_s,
         u"https://"_s + build::webHost + (translatedNews ? apiPath({language}) : QString()) + u"/novidades/"_s},
    };
}

} // namespace PublicAppLinks

QCoro::Task<PublicAppInformation> PublicAppInformationRepository::load()
{
    const detail::PublicFilesClient client = detail::makePublicFilesClient();
    const std::optional<JsonMap> information =
        co_await detail::loadPublicObject(client.get(), QUrl(origin + u"/app/info.json"_s), &_clock);
    if (!information)
        co_return PublicAppInformation::fallbackInformation();
    PublicAppInformation loaded;
    loaded.data = *information;
    co_return loaded;
}

} // namespace plimor
