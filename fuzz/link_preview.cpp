// Which links of a message get a preview, over any message text: at most
// three distinct http(s) links, never one with user information, never one in
// code, and never the product's own invite page, also once the link is
// normalised the way a browser would before fetching it.

#include "fuzz_support.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/rules/link_preview.h"

#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Compares the host without regard to case or trailing dots, and the path after its dot segments
// are resolved: /x/../i/abc counts as /i/abc. Both ways of writing lead to the same page, so a
// plain text comparison would miss them.
bool productInvitePage(const QUrl &url)
{
    QString host = url.host().toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    const bool productHost = host == build::webHost.toLower() || host == build::webAlternateHost.toLower();
    return productHost && url.adjusted(QUrl::NormalizePathSegments).path().startsWith(u"/i/");
}

void checkUrls(const QString &content)
{
    const QList<QString> urls = messagePreviewUrls(content);
    check(urls.size() <= 3, "at most three previews", content);
    for (qsizetype i = 0; i < urls.size(); ++i) {
        // indexOf gives the first place of an equal link, so a repeated one answers with a smaller
        // position than its own.
        check(urls.indexOf(urls[i]) == i, "no link is previewed twice", content);
        const QUrl url(urls[i]);
        const QString scheme = url.scheme().toLower();
        check(url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty(),
              "a preview is of an http(s) link with a host", content + u" -> "_s + urls[i]);
        check(url.userInfo().isEmpty() && !url.hasFragment(), "a preview link has no user or fragment",
              content + u" -> "_s + urls[i]);
        check(!productInvitePage(url), "the product's invite pages get no preview", content + u" -> "_s + urls[i]);
    }
    QString hidden = content;
    // The backticks go first, since a run of them inside the content could close the fence early
    // and leave a link outside the code.
    hidden.remove(u'`');
    check(messagePreviewUrls(u"```"_s + hidden + u"```"_s).isEmpty(), "links in code get no preview", content);
}

// Holds linkPreviewBlurred to rules between its answers, not to a table of them: the same preview
// is asked about for a teen and a non-teen, and each time for a friend and a stranger.
void checkBlur(const JsonMap &preview, const QString &filter, const QString &url)
{
    const bool sensitive = preview[u"sensitive"].isTrue();
    for (const bool teen : {false, true}) {
        const bool trusted = linkPreviewBlurred(preview, filter, teen, true, url);
        const bool stranger = linkPreviewBlurred(preview, filter, teen, false, url);
        // Reads as "if blurred from a friend, then from a stranger"; the reverse, blurred from a
        // stranger only, is allowed.
        check(!trusted || stranger, "what is blurred from a friend is blurred from a stranger");
        if (sensitive && (teen || filter == u"blur_all"))
            check(trusted && stranger, "a sensitive image is blurred for teens and under blur_all");
        // The case of a sensitive image, a non-teen and another filter is bound by the friend and
        // stranger rule alone.
        if (!sensitive && !teen)
            check(!trusted && !stranger, "only teens see harmless images blurred");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString content = QString::fromUtf8(bytes);
    checkUrls(content);
    // The same bytes serve twice: above as message text, here as a preview record when they decode
    // to a map.
    const Json value = decodedOrAbsent(bytes);
    if (const JsonMap *preview = value.asMap()) {
        const QString url = string((*preview)[u"url"]);
        for (const QString &filter : {QStringLiteral("blur_all"), QStringLiteral("blur_strangers"), QString()})
            checkBlur(*preview, filter, url);
    }
    return 0;
}
