#pragma once

// The maker's wiki, read as JSON documents: the index of guides and videos
// and single articles. The wiki is not the service: the client has an HTTP
// client of its own, so neither the API's headers nor the bearer token can
// reach it. Every document is checked (size, strict UTF-8, shape, language
// and, for articles, a SHA-256 checksum over the canonical form) before it is
// used or stored; when the wiki cannot be had, the last good stored copy is
// served and `offline` says so.

#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/wiki.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace plimor {

class PreferenceStore;

// Where the wiki's documents are kept between runs.
class WikiCache {
public:
    virtual ~WikiCache() = default;
    virtual std::optional<QString> read(const QString &key) const = 0;
    virtual QCoro::Task<> write(QString key, QString text) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // Every key of the underlying store (not only the wiki's), in the
    // store's own order.
    virtual QStringList keys() const = 0;
};

// The cache over the app's preference store.
class PreferenceWikiCache final : public WikiCache {
public:
    explicit PreferenceWikiCache(std::shared_ptr<PreferenceStore> store) : _store(std::move(store)) {}

    std::optional<QString> read(const QString &key) const override;
    QCoro::Task<> write(QString key, QString text) override;
    QCoro::Task<> remove(QString key) override;
    QStringList keys() const override;

private:
    std::shared_ptr<PreferenceStore> _store;
};

class LearningWiki {
public:
    // The longest document, in bytes.
    static constexpr qsizetype maxBytes = 2097152;
    // The largest picture an article may show, in bytes.
    static constexpr qsizetype maxPictureBytes = 8 * 1024 * 1024;
    // The head, and every gap in the body, must come within this.
    static constexpr Milliseconds waitLimit{8000};
    // Each language keeps its index and at most this many other articles
    // beside the one just loaded.
    static constexpr qsizetype keptArticles = 79;

    // `origin` is where the documents are fetched from ("https://" + the
    // wiki host unless the client runs against another service); `client`
    // an HTTP client to use instead of one of its own (tests). `cache` may
    // be null.
    LearningWiki(std::shared_ptr<WikiCache> cache, Clock &clock, QUrl origin = {},
                 QNetworkAccessManager *client = nullptr);
    ~LearningWiki();
    LearningWiki(const LearningWiki &) = delete;
    LearningWiki &operator=(const LearningWiki &) = delete;

    QCoro::Task<WikiIndex> index(QString language);
    QCoro::Task<WikiArticle> article(QString slug, QString language);
    // True when the last load to complete was answered from the cache.
    bool offline() const;
    // A picture of an article, from the wiki's pages or media only, or else
    // as it was fetched earlier in this run.
    QCoro::Task<QByteArray> picture(QUrl url);
    // Stops the client: loads still in flight fail.
    void close();

    static QString key(const QString &slug, const QString &language);
    // Checks a document's text; throws the check's error.
    static JsonMap checkDocument(const QString &text, const QString &slug, const QString &language, bool article);
    // The checked document, from the wiki or else from the cache.
    QCoro::Task<JsonMap> load(QString slug, QString language, bool article = false);

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};

} // namespace plimor
