#pragma once

// The help centre's articles: from the service when it answers, else from
// the copies built into the client, and only those the distribution
// channel may show (a store build must not point at payments or downloads
// outside the store).

#include "core/json/json.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

namespace plimor {

class HttpApi;

// The help page let its repository go while an article was on its way.
class HelpRepositoryClosed : public std::runtime_error {
public:
    HelpRepositoryClosed() : std::runtime_error("Help repository closed") {}
};

class HelpRepository {
public:
    // The built-in copies, read as the resource ":/assets/help/articles.json".
    static inline const QString builtInPath = QStringLiteral(":/assets/help/articles.json");

    // `channel` is the distribution channel; the help pages pass "site".
    HelpRepository(HttpApi &api, QString channel);
    ~HelpRepository();
    HelpRepository(const HelpRepository &) = delete;
    HelpRepository &operator=(const HelpRepository &) = delete;

    const QString &channel() const { return _channel; }

    // Never fails: the built-in list of the language when the service has
    // none or cannot be reached; an empty list when the repository was let
    // go while the service was asked.
    QCoro::Task<QList<JsonMap>> articles(QString language);
    // Fails with the service's error only when no built-in copy of the slug
    // exists either, and with HelpRepositoryClosed when the repository was
    // let go while the service was asked.
    QCoro::Task<JsonMap> article(QString slug, QString language);
    bool allowed(const JsonMap &article) const;
    // The built-in articles of the language ("en" when it has none) that
    // the channel may show; throws when the built-in file cannot be read.
    QList<JsonMap> builtIn(const QString &language) const;

private:
    HttpApi &_api;
    QString _channel;
    // The help page owns its repository and may close while a request is
    // still on its way.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
