/*
 * Serves wiki documents as JSON files and can spoil an answer on demand, to test how a client
 * copes with redirects, bad checksums, wrong languages and bodies of awkward size. Tests build and
 * seal articles, add them under a language and slug, and set a cue for one slug or for all. The
 * route counts the request, picks the cue, then either answers at once with a bare status or
 * alters a copy of the stored document. All of this state belongs to one service and goes when
 * that service is destroyed.
 */
#include "support/fake_service/fake_wiki_routes.h"

#include "core/models/wiki.h"
#include "support/fake_service/fake_service.h"

#include <QCryptographicHash>
#include <QHash>

#include <memory>
#include <optional>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Cues and request counts are kept by slug alone, so they span all languages, while documents are
// kept per language. A value in all overrides every entry in cues.
struct WikiStore {
    QHash<QString, JsonMap> documents; // language + "/" + slug
    QHash<QString, FakeWikiCue> cues;
    std::optional<FakeWikiCue> all;
    QHash<QString, int> requests;
};

WikiStore &wikiOf(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<WikiStore>> stores;
    std::shared_ptr<WikiStore> &store = stores[&service];
    if (!store) {
        store = std::make_shared<WikiStore>();
        const FakeService *key = &service;
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

// The document padded with spaces inside the JSON to exactly `size` bytes.
QByteArray paddedTo(const QByteArray &json, qsizetype size)
{
    // The closing brace is taken off, spaces are added and the brace is put back, so the JSON
    // stays valid. A 100-byte object padded to 150 is 99 bytes, 50 spaces and the brace. A size
    // below the current one adds nothing and does not shorten the body.
    QByteArray padded = json;
    padded.chop(1);
    padded += QByteArray(qMax<qsizetype>(0, size - json.size()), ' ');
    padded += '}';
    return padded;
}

} // namespace

void sealFakeWikiArticle(JsonMap article)
{
    // The old checksum goes first because the digest covers the article without it; sealing twice
    // therefore gives the same value. The callers read the result from the map they passed in.
    article.remove(u"checksum");
    const QByteArray digest =
        QCryptographicHash::hash(canonicalWikiJson(article).toUtf8(), QCryptographicHash::Sha256).toHex();
    article.insert(u"checksum"_s, QString::fromLatin1(digest));
}

JsonMap fakeWikiArticle(const QString &slug, const QString &language, const QString &title, const QString &markdown)
{
    JsonMap article{{u"schema_version"_s, qint64(1)},
                    {u"produto"_s, u"plimor"_s},
                    {u"idioma"_s, language},
                    {u"slug"_s, slug},
                    {u"titulo"_s, title},
                    {u"markdown"_s, markdown}};
    sealFakeWikiArticle(article);
    return article;
}

JsonMap fakeWikiIndex(const QString &language, JsonList guides, JsonList videos)
{
    return JsonMap{{u"schema_version"_s, qint64(1)},
                   {u"produto"_s, u"plimor"_s},
                   {u"idioma"_s, language},
                   {u"artigos"_s, guides},
                   {u"videos"_s, videos}};
}

void addFakeWikiDocument(FakeService &service, const QString &language, const QString &slug, JsonMap document)
{
    wikiOf(service).documents.insert(language + u'/' + slug, std::move(document));
}

void setFakeWikiCue(FakeService &service, const QString &slug, FakeWikiCue cue)
{
    wikiOf(service).cues.insert(slug, cue);
}

void setFakeWikiCueForAll(FakeService &service, FakeWikiCue cue)
{
    WikiStore &store = wikiOf(service);
    // The serve cue clears the override instead of storing it; stored, it would hide the cues set
    // for single slugs.
    store.all = cue == FakeWikiCue::serve ? std::nullopt : std::optional<FakeWikiCue>(cue);
}

int fakeWikiRequests(FakeService &service, const QString &slug)
{
    return wikiOf(service).requests.value(slug);
}

void installWikiRoutes(FakeService &service)
{
    FakeService *owner = &service;
    service.routeRaw("GET", u"/plimor/{file}"_s, [owner](const FakeRequest &request) {
        WikiStore &store = wikiOf(*owner);
        QString slug = request.param(u"file"_s);
        if (!slug.endsWith(u".json"))
            return FakeReply::text(404, "Not found");
        slug.chop(5);
        // Counted before the cue is looked at, so redirects, 304s, failures and unknown slugs
        // count as requests too.
        ++store.requests[slug];
        const QString language = request.query.queryItemValue(u"lang"_s);
        const FakeWikiCue cue = store.all.value_or(store.cues.value(slug, FakeWikiCue::serve));
        // These three answers come before the document lookup, so they work for slugs that were
        // never added.
        if (cue == FakeWikiCue::moved)
            return FakeReply::text(301, "Moved").withHeader("Location", "/elsewhere.json");
        if (cue == FakeWikiCue::notModified)
            return FakeReply::text(304, "");
        if (cue == FakeWikiCue::unavailable)
            return FakeReply::text(503, "Unavailable");
        JsonMap document = store.documents.value(language + u'/' + slug);
        if (document.isEmpty())
            return FakeReply::text(404, "Not found");
        // The cues below write into the document; without the copy, one spoiled answer would stay
        // in the store and show up in later ones.
        document = document.copy();
        if (cue == FakeWikiCue::otherLocale) {
            document.insert(u"idioma"_s, language == u"ja" ? u"en"_s : u"ja"_s);
            // Sealed again so that the language is the only thing wrong and a client cannot reject
            // the article for its checksum instead. Documents without a checksum, such as the
            // index, do not gain one.
            if (document.contains(u"checksum"))
                sealFakeWikiArticle(document);
        }
        // Keeps the length of a real SHA-256 in hex, 64 characters, so the value is well formed
        // and fails only on comparison.
        if (cue == FakeWikiCue::wrongChecksum)
            document.insert(u"checksum"_s, QString(64, u'0'));
        const QByteArray json = encodeJson(Json(document));
        QByteArray body = json;
        // The two sizes sit on either side of the 2 MiB boundary: 2097153 bytes here and 2097152
        // below. Both bodies remain valid JSON, so only their length can make a client refuse
        // them.
        if (cue == FakeWikiCue::oneByteTooMany)
            body = paddedTo(json, qsizetype(2097152) + 1);
        if (cue == FakeWikiCue::exactlyAtLimit)
            body = paddedTo(json, qsizetype(2097152));
        FakeReply reply = FakeReply::bytes(body, "application/json");
        if (cue == FakeWikiCue::pauseInBody)
            reply.stalledAfter(body.size() / 2);
        return reply;
    });
}

} // namespace plimor::test
