/*
 * Looks for help articles at the service first and then in a JSON file built into the program,
 * applying the same channel filter to both. articles() and article() fall back to builtIn(), which
 * reads from one parse result shared by the whole process. `_alive` is owned jointly with the
 * running coroutines: the destructor sets it to false, and a resumed coroutine must read its own
 * copy before it touches a member.
 */
#include "data/repositories/help_repository.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

#include <exception>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Read once per process: later calls share the result, or the failure.
struct BuiltInHelp {
    // Language code to list of articles; empty when `failure` is set.
    JsonMap articles;
    std::exception_ptr failure;
};

const BuiltInHelp &builtInHelp()
{
    // A local static is initialised once, on the first call. An initialiser that throws would run
    // again on the next call, so the exception is caught and stored instead.
    static const BuiltInHelp help = [] {
        BuiltInHelp loaded;
        try {
            QFile file(HelpRepository::builtInPath);
            if (!file.open(QIODevice::ReadOnly))
                throw FormatError("helpArticlesMissing");
            const Json decoded = decodeJson(file.readAll());
            if (!decoded.isMap())
                throw FormatError("helpArticlesInvalid");
            loaded.articles = *decoded.asMap();
        } catch (...) {
            loaded.failure = std::current_exception();
        }
        return loaded;
    }();
    return help;
}

// Compared whole and with case: "pix" refuses that slug but not "pix-refunds", which is left to
// the category and word tests in allowed().
const QStringList &refusedSlugs()
{
    static const QStringList slugs{
        u"pix"_s,           u"card"_s, u"gifts"_s, u"receipts"_s, u"install-windows"_s, u"update-problems"_s,
        u"beginner-guide"_s};
    return slugs;
}

// Anything but a list gives an empty result, which articles() takes as no answer from the service.
QList<JsonMap> maps(const Json &value)
{
    QList<JsonMap> list;
    if (const JsonList *elements = value.asList()) {
        for (const Json &element : *elements)
            list.append(object(element));
    }
    return list;
}

} // namespace

HelpRepository::HelpRepository(HttpApi &api, QString channel) : _api(api), _channel(std::move(channel)) {}

HelpRepository::~HelpRepository()
{
    *_alive = false;
}

// "site" shows everything. Any other channel, an unknown or misspelt one included, gets the
// restricted rules, so a wrong name hides articles instead of showing too many.
bool HelpRepository::allowed(const JsonMap &article) const
{
    if (_channel == u"site")
        return true;
    if (string(article[u"category"]) == u"orvane-store-payments")
        return false;
    const QString slug = string(article[u"slug"]);
    if (refusedSlugs().contains(slug))
        return false;
    const bool appStore = _channel == u"appstore";
    if (appStore && (slug == u"screen-share-golive" || slug == u"screen-problems"))
        return false;
    // The spaces keep the fields apart: "Pix" and "Guide" run together as "PixGuide" would have no
    // word boundary after "Pix" and slip past the patterns.
    const QString text =
        string(article[u"title"]) + u' ' + string(article[u"summary"]) + u' ' + string(article[u"body_md"]);
    // Whole words only: "APK file" is refused, "pixel" is not. Just the "appstore" channel also
    // refuses "android" and "Google Play".
    static const QRegularExpression storeWords(u"\\b(pix|stripe|apk|android)\\b|google\\s+play"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression otherWords(u"\\b(pix|stripe|apk)\\b"_s, QRegularExpression::CaseInsensitiveOption);
    return !(appStore ? storeWords : otherWords).match(text).hasMatch();
}

QList<JsonMap> HelpRepository::builtIn(const QString &language) const
{
    const BuiltInHelp &help = builtInHelp();
    if (help.failure)
        std::rethrow_exception(help.failure);
    const Json &own = help.articles[language];
    QList<JsonMap> articles;
    // Only a missing language falls back to English; one present with an empty list gives no
    // articles. Those shown are copied, which keeps a caller's changes out of the shared result.
    for (const JsonMap &article : maps(own.isMissing() ? help.articles[u"en"] : own)) {
        if (allowed(article))
            articles.append(article.copy());
    }
    return articles;
}

QCoro::Task<QList<JsonMap>> HelpRepository::articles(QString language)
{
    // Taken before the await, while the repository surely exists; afterwards the member `_alive`
    // may be gone, but this copy still holds the flag.
    const std::shared_ptr<bool> alive = _alive;
    QList<JsonMap> served;
    try {
        JsonMap query;
        query.insert(u"lang"_s, language);
        served = maps(co_await _api.request(HttpMethod::Get, u"/help/articles"_s, Json(), query));
    } catch (...) {
        served.clear();
    }
    if (!*alive)
        co_return QList<JsonMap>();
    // The fallback depends on what the service sent, not on what the filter leaves: five served
    // articles that are all refused give an empty list, not the built-in ones.
    if (!served.isEmpty()) {
        QList<JsonMap> shown;
        for (const JsonMap &article : served) {
            if (allowed(article))
                shown.append(article);
        }
        co_return shown;
    }
    try {
        co_return builtIn(language);
    } catch (...) {
        qDebug().noquote() << u"Plimor built-in help unreadable: "_s + describeException(std::current_exception());
    }
    co_return QList<JsonMap>();
}

QCoro::Task<JsonMap> HelpRepository::article(QString slug, QString language)
{
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        JsonMap query;
        query.insert(u"lang"_s, language);
        const QString path = apiPathOf(u"help"_s, u"articles"_s, slug);
        const Json reply = co_await _api.request(HttpMethod::Get, path, Json(), query);
        // Needed before allowed(), which reads `_channel`. The catch below takes this exception
        // too, and the check after it throws a new one.
        if (!*alive)
            throw HelpRepositoryClosed();
        const JsonMap served = object(reply);
        if (allowed(served))
            co_return served;
        // A refused article counts as not found, so the built-in copy of the slug gets its chance;
        // its text may differ and pass the filter.
        throw ApiError(u"not_found"_s, u"Help article unavailable in this channel."_s, 404);
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers a request that failed after the repository was let go, which skipped the check above.
    if (!*alive)
        throw HelpRepositoryClosed();
    try {
        for (const JsonMap &article : builtIn(language)) {
            if (string(article[u"slug"]) == slug)
                co_return article;
        }
    } catch (...) {
        // An unreadable built-in file leaves the service's failure to report.
    }
    std::rethrow_exception(failure);
}

} // namespace plimor
