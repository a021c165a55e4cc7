#pragma once

// Guides and videos from the maker's public wiki: read-only views over its
// index and article documents, its URL rules, and the rules that turn an
// article into Markdown that is safe to show. Format errors (FormatError)
// carry one of "Unknown wiki schema", "Unknown article schema", "Missing
// wiki guides", "Missing title" and "Invalid wiki slug".

#include "core/json/json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace plimor {

class WikiGuide {
public:
    // Throws for an invalid slug or an empty title.
    explicit WikiGuide(JsonMap json);

    const JsonMap &json() const { return _json; }
    QString slug() const;
    QString title() const;
    // Position in the index; 0 when not a number.
    double order() const;
    // Whether the guide is shown on the distribution channel, on this
    // platform.
    bool allowed(const QString &channel) const;

private:
    JsonMap _json;
};

class WikiIndex {
public:
    // Throws "Unknown wiki schema" unless the document is version 1 of the
    // product's index.
    explicit WikiIndex(JsonMap json);

    const JsonMap &json() const { return _json; }
    // Sorted by order, equal orders keeping their place. Throws when the
    // list is missing or one of its entries is not a valid guide.
    QList<WikiGuide> guides() const;
    QList<JsonMap> videos() const;

private:
    JsonMap _json;
};

class WikiArticle {
public:
    // Throws "Unknown article schema" unless the document is version 1 of
    // one of the product's articles.
    explicit WikiArticle(JsonMap json);

    const JsonMap &json() const { return _json; }
    WikiGuide guide() const { return WikiGuide(_json); }
    QString markdown() const;
    // The address to load for an image the article's Markdown names: on the
    // wiki's public media paths only (nothing otherwise), preferring the one
    // content-addressed file the article's html links to for that path.
    std::optional<QUrl> imageUrl(const QString &reference, const QString &language) const;

private:
    JsonMap _json;
};

bool validWikiSlug(const QString &slug);
// The wiki page of a guide, or its JSON document; throws "Invalid wiki slug".
QUrl wikiUrl(const QString &slug, const QString &language, bool json = false);
// "pt", "en" or "ja" when given exactly, else "en".
QString wikiLanguage(const QString &language);
// A page, or a media file, of the product on the wiki: https, the wiki host,
// no port or user, under the product's paths, no dot segments or backslashes.
bool wikiPublicUrl(const QUrl &url);
bool wikiPublicMediaUrl(const QUrl &url);
// Links to guides that are not shown on the channel, and links that leave
// the wiki, are reduced to their text; images stay.
QString filterWikiArticleLinks(const QString &markdown, const QList<WikiGuide> &guides, const QString &channel,
                               const QString &language);
// The slug of the guide a video belongs to, "aprender" when it names none.
QString wikiVideoGuide(const JsonMap &video, const QList<QString> &guideSlugs);
// Compact JSON with every object's keys sorted by UTF-16 code units: the
// text an article's checksum is computed over.
QString canonicalWikiJson(const JsonMap &map);

} // namespace plimor
