#include "data/public/learning_wiki.h"

#include "core/build_constants.h"
#include "core/format_error.h"
#include "data/http/http_errors.h"
#include "data/http/network_reply.h"
#include "data/preferences/preference_store.h"
#include "data/public/public_files.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

Q_LOGGING_CATEGORY(wikiLog, "plimor.wiki", QtWarningMsg)

const QString keyStart = u"wiki.plimor.v1."_s;

} // namespace

std::optional<QString> PreferenceWikiCache::read(const QString &key) const
{
    return _store ? _store->text(key) : std::nullopt;
}

QCoro::Task<> PreferenceWikiCache::write(QString key, QString text)
{
    if (_store)
        co_await _store->setText(std::move(key), std::move(text));
}

QCoro::Task<> PreferenceWikiCache::remove(QString key)
{
    if (_store)
        co_await _store->remove(std::move(key));
}

QStringList PreferenceWikiCache::keys() const
{
    return _store ? _store->keysStartingWith(QString()) : QStringList();
}

// What the loads in flight share with the client: they may outlive it.
struct LearningWiki::Shared {
    std::shared_ptr<WikiCache> cache;
    Clock *clock = nullptr;
    QUrl origin;
    detail::PublicFilesClient owned;
    QPointer<QNetworkAccessManager> client;
    bool offline = false;
    bool closed = false;
};

LearningWiki::LearningWiki(std::shared_ptr<WikiCache> cache, Clock &clock, QUrl origin, QNetworkAccessManager *client)
    : _shared(std::make_shared<Shared>())
{
    _shared->cache = std::move(cache);
    _shared->clock = &clock;
    _shared->origin = std::move(origin);
    if (!client) {
        _shared->owned.reset(new QNetworkAccessManager());
        client = _shared->owned.get();
    }
    _shared->client = client;
}

LearningWiki::~LearningWiki()
{
    close();
}

bool LearningWiki::offline() const
{
    return _shared->offline;
}

void LearningWiki::close()
{
    _shared->closed = true;
    _shared->client = nullptr;
    _shared->owned.reset();
}

QString LearningWiki::key(const QString &slug, const QString &language)
{
    return keyStart + wikiLanguage(language) + u'.' + slug;
}

JsonMap LearningWiki::checkDocument(const QString &text, const QString &slug, const QString &language, bool article)
{
    if (text.toUtf8().size() > maxBytes)
        throw FormatError("Wiki too large");
    const Json decoded = decodeJson(text.toUtf8());
    const JsonMap *object = decoded.asMap();
    if (!object)
        throw FormatError("Wiki object required");
    const JsonMap document = *object;
    if (article) {
        JsonMap copy = document.copy();
        const Json checksum = copy[u"checksum"];
        copy.remove(u"checksum");
        if (!checksum.isText())
            throw FormatError("Wiki checksum mismatch");
        const QString computed = QString::fromLatin1(
            QCryptographicHash::hash(canonicalWikiJson(copy).toUtf8(), QCryptographicHash::Sha256).toHex());
        // Exact: an upper-case checksum is not the one the wiki publishes.
        if (checksum.toText() != computed)
            throw FormatError("Wiki checksum mismatch");
        if (!document[u"slug"].isText() || document[u"slug"].toText() != slug)
            throw FormatError("Wiki checksum mismatch");
        const WikiArticle checked(document);
        (void)checked.guide();
    } else {
        const WikiIndex checked(document);
        (void)checked.guides();
    }
    const Json &locale = document.contains(u"idioma") ? document[u"idioma"] : document[u"lang"];
    if (!locale.isText() || locale.toText() != wikiLanguage(language))
        throw FormatError("Wrong wiki locale");
    return document;
}

namespace {

// The body as the wiki sent it, at most `limit` bytes, or the network's
// failure.
QCoro::Task<QByteArray> fetchBody(std::shared_ptr<LearningWiki::Shared> shared, QUrl url, qsizetype limit)
{
    if (!shared->client || shared->closed)
        throw TransportError(u"The wiki client is closed"_s);
    QNetworkRequest request = detail::prepareRequest(url);
    // A redirect would leave the documents the checks were written for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    detail::ReplyHandle reply(shared->client->get(request));
    if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, LearningWiki::waitLimit, *shared->clock))
        throw RequestTimeout();
    if (!reply)
        throw TransportError(u"The request was abandoned"_s);
    if (detail::replyStatus(*reply.get()) == 0 && detail::hasTransportFailure(*reply.get()))
        throw TransportError(reply->errorString(), reply->error());
    if (detail::replyStatus(*reply.get()) != 200)
        throw FormatError("Wiki unavailable");
    QByteArray body;
    for (;;) {
        body += reply->readAll();
        if (body.size() > limit) {
            reply.reset();
            throw FormatError("Wiki too large");
        }
        if (reply->isFinished())
            break;
        if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Data, LearningWiki::waitLimit, *shared->clock))
            throw RequestTimeout();
        if (!reply)
            throw TransportError(u"The request was abandoned"_s);
    }
    if (detail::hasTransportFailure(*reply.get()))
        throw TransportError(reply->errorString(), reply->error());
    co_return body;
}

// The document's text as the wiki sent it, or the network's failure.
QCoro::Task<QString> fetchDocument(std::shared_ptr<LearningWiki::Shared> shared, QUrl url)
{
    const QByteArray body = co_await fetchBody(shared, url, LearningWiki::maxBytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw FormatError("Wiki text is not UTF-8");
    co_return text;
}

// The address on the origin the client fetches from.
QUrl onOrigin(const LearningWiki::Shared &shared, QUrl url)
{
    if (shared.origin.isValid() && !shared.origin.isEmpty()) {
        url.setScheme(shared.origin.scheme());
        url.setHost(shared.origin.host());
        url.setPort(shared.origin.port());
    }
    return url;
}

// The pictures fetched in this run, by address, least recently used first:
// an article read once still shows them while the wiki cannot be reached.
class PictureStore {
public:
    static constexpr qsizetype maxTotal = 16 * 1024 * 1024;

    std::optional<QByteArray> find(const QString &url)
    {
        const qsizetype at = _order.indexOf(url);
        if (at < 0)
            return std::nullopt;
        _order.move(at, _order.size() - 1);
        return _bytes.value(url);
    }
    void insert(const QString &url, const QByteArray &bytes)
    {
        if (bytes.size() > maxTotal)
            return;
        if (_bytes.contains(url)) {
            _total -= _bytes.value(url).size();
            _order.removeAll(url);
        }
        _bytes.insert(url, bytes);
        _order.append(url);
        _total += bytes.size();
        while (_total > maxTotal && !_order.isEmpty())
            _total -= _bytes.take(_order.takeFirst()).size();
    }

private:
    QHash<QString, QByteArray> _bytes;
    QStringList _order;
    qsizetype _total = 0;
};

PictureStore &pictureStore()
{
    static PictureStore store;
    return store;
}

// Keeps the language's index and at most `keptArticles` articles beside
// `written`, removing the first surplus ones in the store's order.
QCoro::Task<> evict(std::shared_ptr<WikiCache> cache, QString language, QString written)
{
    const QString start = keyStart + language + u'.';
    QStringList candidates;
    for (const QString &key : cache->keys())
        if (key.startsWith(start) && key != written && !key.endsWith(u".indice"))
            candidates.append(key);
    const qsizetype surplus = candidates.size() - LearningWiki::keptArticles;
    for (qsizetype index = 0; index < surplus; ++index)
        co_await cache->remove(candidates.at(index));
}

QCoro::Task<JsonMap> loadDocument(std::shared_ptr<LearningWiki::Shared> shared, QString slug, QString language,
                                  bool article)
{
    const QString lang = wikiLanguage(language);
    const QString key = LearningWiki::key(slug, lang);
    std::exception_ptr failure;
    try {
        const QUrl url = onOrigin(*shared, wikiUrl(slug, lang, true));
        const QString text = co_await fetchDocument(shared, url);
        const JsonMap document = LearningWiki::checkDocument(text, slug, lang, article);
        if (shared->cache) {
            // The document is good whatever the store does with it: a failed
            // write leaves the stored copy as it was and the page online.
            try {
                co_await shared->cache->write(key, text);
                co_await evict(shared->cache, lang, key);
            } catch (const std::exception &error) {
                qCWarning(wikiLog) << "could not store the wiki document" << key << error.what();
            }
        }
        shared->offline = false;
        co_return document;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<QString> stored = shared->cache ? shared->cache->read(key) : std::nullopt;
    if (!stored)
        std::rethrow_exception(failure);
    const JsonMap document = LearningWiki::checkDocument(*stored, slug, lang, article);
    shared->offline = true;
    co_return document;
}

} // namespace

QCoro::Task<JsonMap> LearningWiki::load(QString slug, QString language, bool article)
{
    return loadDocument(_shared, std::move(slug), std::move(language), article);
}

QCoro::Task<WikiIndex> LearningWiki::index(QString language)
{
    std::shared_ptr<Shared> shared = _shared;
    const JsonMap document = co_await loadDocument(shared, u"indice"_s, std::move(language), false);
    co_return WikiIndex(document);
}

QCoro::Task<WikiArticle> LearningWiki::article(QString slug, QString language)
{
    std::shared_ptr<Shared> shared = _shared;
    const JsonMap document = co_await loadDocument(shared, std::move(slug), std::move(language), true);
    co_return WikiArticle(document);
}

QCoro::Task<QByteArray> LearningWiki::picture(QUrl url)
{
    // Only the wiki's own pages and media: an article cannot make the reader
    // connect to a host of its choice.
    if (!wikiPublicUrl(url) && !wikiPublicMediaUrl(url))
        throw FormatError("Picture not on the wiki");
    std::shared_ptr<Shared> shared = _shared;
    const QString key = url.toString();
    std::exception_ptr failure;
    try {
        const QByteArray bytes = co_await fetchBody(shared, onOrigin(*shared, url), maxPictureBytes);
        pictureStore().insert(key, bytes);
        co_return bytes;
    } catch (...) {
        failure = std::current_exception();
    }
    if (const std::optional<QByteArray> stored = pictureStore().find(key))
        co_return *stored;
    std::rethrow_exception(failure);
}

} // namespace plimor
