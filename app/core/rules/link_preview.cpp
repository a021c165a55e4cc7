#include "core/rules/link_preview.h"

#include "core/build_constants.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qsizetype maximumPreviews = 3;

// Code and spoilers are blanked in one pass, so a fence inside a spoiler (or
// the reverse) is taken by whichever opens first. An unclosed one runs to the
// end of the text, as the chat renders it.
QString withoutCodeAndSpoilers(const QString &content)
{
    static const QRegularExpression hidden(u"```[\\s\\S]*?(?:```|\\z)"
                                           u"|~~~[\\s\\S]*?(?:~~~|\\z)"
                                           u"|`[^`]*(?:`|\\z)"
                                           u"|\\|\\|[\\s\\S]*?(?:\\|\\||\\z)"_s);
    static const QRegularExpression indented(u"^(?: {4}|\\t)[^\\n]*(?:\\n|\\z)"_s, QRegularExpression::MultilineOption);
    QString text = content;
    text.replace(hidden, u" "_s);
    text.replace(indented, u" "_s);
    return text;
}

// Punctuation that ends a sentence, and closing brackets that belong to the
// text around the link rather than to the link itself.
QString trimmedLinkRun(QString run)
{
    qsizetype end = run.size();
    while (end > 0 && u".,;!?"_s.contains(run[end - 1]))
        --end;
    run.truncate(end);
    for (const auto &[open, close] : {std::pair(u'(', u')'), std::pair(u'[', u']'), std::pair(u'{', u'}')}) {
        while (run.endsWith(close) && run.count(close) > run.count(open))
            run.chop(1);
    }
    return run;
}

// Read as the server reads the link: a final dot on the host and doubled
// slashes or dot segments in the path still reach the invite page.
bool isProductInvitePage(const QUrl &url)
{
    QString host = url.host().toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    const bool productHost = host == build::webHost.toLower() || host == build::webAlternateHost.toLower();
    return productHost && url.adjusted(QUrl::NormalizePathSegments).path().startsWith(u"/i/");
}

bool isUnder(const QString &host, const QString &domain)
{
    return host == domain || host.endsWith(u'.' + domain);
}

} // namespace

QList<QString> messagePreviewUrls(const QString &content)
{
    static const QRegularExpression link(u"https?://[^\\s<>\"'`]+"_s,
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    QList<QString> urls;
    const QString text = withoutCodeAndSpoilers(content);
    for (const QRegularExpressionMatch &match : link.globalMatch(text)) {
        QUrl url(trimmedLinkRun(match.captured()));
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
            continue;
        if (isProductInvitePage(url))
            continue;
        url.setFragment(QString());
        const QString form = url.toString(QUrl::FullyEncoded);
        if (urls.contains(form))
            continue;
        urls.append(form);
        if (urls.size() == maximumPreviews)
            break;
    }
    return urls;
}

bool linkPreviewBlurred(const JsonMap &preview, const QString &filter, bool teen, bool trusted, const QString &url)
{
    if (preview[u"sensitive"].isTrue()) {
        if (teen || filter == u"blur_all")
            return true;
        return filter == u"blur_strangers" && !trusted;
    }
    // Teens also see images of foreign sites blurred unless a friend sent them.
    return teen && !trusted && !houseLinkHost(QUrl(url).host());
}

bool houseLinkHost(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    if (isUnder(name, build::makerExcludedHost.toLower()))
        return false;
    return isUnder(name, build::makerDomain.toLower()) || isUnder(name, build::makerDeveloperDomain.toLower());
}

} // namespace plimor
