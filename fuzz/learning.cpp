// The learning area's readers of outside input: the wiki's index and article
// documents as the reader checks them, the Markdown and image addresses an
// article gives, and the tour's progress as the settings record stores it.
// An article is taken only with its own checksum; what an article shows
// links and loads only on the wiki; the progress reads back from what it
// stores.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/learning_progress.h"
#include "core/models/wiki.h"
#include "data/public/learning_wiki.h"

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

const QString languages[] = {u"pt"_s, u"en"_s, u"ja"_s, u"es"_s};

// The checksum the wiki publishes beside an article.
QString sealed(const JsonMap &document)
{
    JsonMap copy = document.copy();
    copy.remove(u"checksum");
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalWikiJson(copy).toUtf8(), QCryptographicHash::Sha256).toHex());
}

void checkArticle(const JsonMap &document, const QList<WikiGuide> &guides, const QString &language)
{
    const WikiArticle article(document);
    const QString markdown = article.markdown();
    for (const QString &channel : {u"stable"_s, u"beta"_s}) {
        const QString shown = filterWikiArticleLinks(markdown, guides, channel, language);
        check(filterWikiArticleLinks(shown, guides, channel, language) == shown,
              "no link the filter drops is left in what it gives", markdown);
    }
    // The images the Markdown names, as the article view asks for them.
    static const QRegularExpression images(u"!\\[[^\\]]*\\]\\(([^\\s)]+)\\)"_s);
    QRegularExpressionMatchIterator matches = images.globalMatch(markdown);
    for (int taken = 0; matches.hasNext() && taken < 8; ++taken) {
        const QString reference = matches.next().captured(1);
        if (const std::optional<QUrl> url = article.imageUrl(reference, language))
            check(wikiPublicMediaUrl(*url), "an article's image comes from the wiki's media",
                  reference + u" -> "_s + url->toString());
    }
}

void checkDocument(const QString &text, const QString &slug, const QString &language, bool article)
{
    JsonMap document;
    try {
        document = LearningWiki::checkDocument(text, slug, language, article);
    } catch (const FormatError &) {
        return;
    } catch (const JsonDecodeError &) {
        return;
    }
    if (article) {
        check(document[u"checksum"].isText() && document[u"checksum"].toText() == sealed(document),
              "an article is taken only with its own checksum", text);
        checkArticle(document, {}, language);
        return;
    }
    const WikiIndex index(document);
    const QList<WikiGuide> guides = index.guides();
    QList<QString> slugs;
    for (qsizetype i = 0; i < guides.size(); ++i) {
        check(validWikiSlug(guides.at(i).slug()) && !guides.at(i).title().isEmpty(), "a guide is valid");
        if (i > 0)
            check(!(guides.at(i).order() < guides.at(i - 1).order()), "guides are in order");
        slugs.append(guides.at(i).slug());
    }
    for (const JsonMap &video : index.videos())
        check(validWikiSlug(wikiVideoGuide(video, slugs)), "a video belongs to a valid guide");
}

void checkProgress(const Json &stored)
{
    const LearningProgress progress = LearningProgress::fromJson(stored);
    check(progress.profile().isEmpty() || LearningProgress::isProfile(progress.profile()), "a profile is known");
    check(!progress.active() || !progress.profile().isEmpty(), "only a chosen tour is active");
    check(progress.cursor() >= 0, "the cursor is never negative");
    check(LearningProgress::fromJson(progress.toJson()) == progress, "progress reads back from what it stores");
    const QList<LearningStep> steps = progress.steps();
    check(steps.contains(progress.current()), "the current step is one of the tour's");
    check(progress.completed() <= steps.size(), "no more steps done than there are");
    // What the buttons of the tour do to it, each from what was read.
    (void)progress.next(), (void)progress.skip(), (void)progress.back(), (void)progress.pause();
    (void)progress.dismiss(), (void)progress.start();
    (void)progress.observe(true, string(object(stored)[u"page"]), string(object(stored)[u"section"]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const bool article = mode & 1;
    const QString &language = languages[(mode >> 1) % std::size(languages)];
    QString text = input.restText();

    const Json decoded = decodedOrAbsent(input.rest());
    checkProgress(decoded);
    if (const JsonMap *map = decoded.asMap())
        checkProgress((*map)[u"learning"]);

    QString slug = u"indice"_s;
    if (article) {
        const JsonMap *map = decoded.asMap();
        slug = map ? string((*map)[u"slug"]) : QString();
        // Most inputs are sealed again, so that the reader behind the
        // checksum is reached; the rest keep whatever checksum they carry.
        if (map && (mode & 8)) {
            JsonMap copy = map->copy();
            copy.insert(u"checksum"_s, sealed(copy));
            text = QString::fromUtf8(encodeJson(Json(copy)));
        }
    }
    checkDocument(text, slug, language, article);
    return 0;
}
