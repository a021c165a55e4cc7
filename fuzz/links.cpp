// The client's own link parsers over any text. What a parser accepts is
// always a well-formed target that its own link form gives back, and the
// parsers that read through LinkUrl answer the same for a link and for its
// normal form (scheme and host in lower case, the rest as written), so a
// refused link stays refused after normalisation.

#include "fuzz_support.h"

#include "core/build_constants.h"
#include "core/rules/links.h"

#include <QRegularExpression>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

const QString webHost = build::webHost;

// The link as LinkUrl reads it, written out again.
QString normalForm(const LinkUrl &url)
{
    QString out;
    if (!url.scheme().isEmpty())
        out += url.scheme() + u':';
    if (url.hasAuthority()) {
        out += u"//";
        if (url.hasUserInfo())
            out += u"user@";
        out += url.host();
        // A link can have a port part without a port number; the bare colon is then written, so
        // that hasPort answers the same on the second reading.
        if (url.hasPort())
            out += u':' + (url.port() ? QString::number(*url.port()) : QString());
    }
    out += url.path();
    if (url.hasQuery())
        out += u'?' + url.query();
    if (url.hasFragment())
        out += u'#';
    return out;
}

void checkSameReading(const LinkUrl &a, const LinkUrl &b, const QString &text)
{
    // User information and fragment are compared by presence alone, because normalForm does not
    // carry their content over.
    check(a.scheme() == b.scheme() && a.hasAuthority() == b.hasAuthority() && a.hasUserInfo() == b.hasUserInfo() &&
              a.host() == b.host() && a.port() == b.port() && a.hasPort() == b.hasPort() && a.path() == b.path() &&
              a.pathSegments() == b.pathSegments() && a.queryItems() == b.queryItems() &&
              a.hasFragment() == b.hasFragment(),
          "a link's normal form reads the same", text);
}

bool isLiveName(const QString &text)
{
    // \A and \z bind the pattern to the whole text; a $ at the end would also accept a name
    // followed by a line break.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_.-]{1,32}\\z"));
    return pattern.match(text).hasMatch();
}

bool isClipId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{32}\\z"));
    return pattern.match(text).hasMatch();
}

bool isUsername(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_]{3,32}\\z"));
    return pattern.match(text).hasMatch();
}

void checkMessageLink(const QString &text)
{
    const std::optional<MessageLinkTarget> target = parseMessageLink(text);
    // This comparison comes before the return for a refused link on purpose: two empty results are
    // equal, so a link that is refused must also be refused in its normal form. The text is
    // trimmed for LinkUrl but given whole to the parser, which therefore has to answer the same
    // with or without outer spaces.
    if (const std::optional<LinkUrl> url = LinkUrl::read(text.trimmed()))
        check(parseMessageLink(normalForm(*url)) == target, "a message link and its normal form agree", text);
    if (!target)
        return;
    check(isIdText(target->channelId) && isIdText(target->messageId), "message link ids are id texts", text);
    check(parseMessageLink(messageLink(target->channelId, target->messageId)) == target,
          "a message link target reads back from its shareable link");
    // The app link is built by hand here, as messageLink gives the shareable form only.
    check(parseMessageLink(u"plimor://message/"_s + target->channelId + u'/' + target->messageId) == target,
          "a message link target reads back from its app link");
}

void checkInviteCode(const QString &text)
{
    const QString code = parseInviteCode(text);
    // An empty code means refused, and it takes part in this comparison as well, so normalising
    // cannot turn a refused link into an invite.
    if (const std::optional<LinkUrl> url = LinkUrl::read(text.trimmed()))
        check(parseInviteCode(normalForm(*url)) == code, "an invite link and its normal form agree", text);
    if (code.isEmpty())
        return;
    check(isInviteCode(code), "an invite code has the invite code form", text);
    check(parseInviteCode(u"https://"_s + webHost + u"/i/"_s + code) == code,
          "an invite code reads back from its link");
    check(parseInviteCode(u"plimor://invite/"_s + code) == code, "an invite code reads back from its app link");
}

void checkLiveLink(const QString &text)
{
    const std::optional<LiveLinkTarget> target = parseLiveLink(text);
    // The text is read untrimmed, unlike in the message and invite checks, so the parser is not
    // held to ignoring outer spaces.
    if (const std::optional<LinkUrl> url = LinkUrl::read(text))
        check(parseLiveLink(normalForm(*url)) == target, "a live link and its normal form agree", text);
    if (!target)
        return;
    if (target->kind == u"live") {
        check(isLiveName(target->id), "a live name has its form", text);
        check(parseLiveLink(livePublicUrl(target->id)) == target, "a live target reads back from its link");
    } else {
        // Any kind other than live ends here, so a new kind of target fails until it gets a branch
        // with its own form and link.
        check(target->kind == u"clip", "a live link is live or clip");
        check(isClipId(target->id), "a clip id has its form", text);
        check(parseLiveLink(clipPublicUrl(target->id)) == target, "a clip target reads back from its link");
    }
}

void checkProfileLink(const QString &text)
{
    const std::optional<QString> username = profileUsernameFromLink(text);
    if (!username)
        return;
    check(isUsername(*username), "a profile user name has its form", text);
    check(profileUsernameFromLink(profileUrl(*username)) == username, "a profile reads back from its link");
    // An accepted profile link must also be readable by LinkUrl; the test of url comes first in
    // the check because the rest dereferences it.
    const std::optional<LinkUrl> url = LinkUrl::read(text.trimmed());
    check(url && !url->hasUserInfo() && !url->hasPort() && !url->hasQuery() && !url->hasFragment(),
          "a profile link is a plain link", text);
}

// Checks that liveThumbnailUrl changes the query and nothing else. With a?v=1#x and revision 7 the
// base is "a", so the result must start with "a?", end with "#x" and hold a single v that ends in
// "-7".
void checkThumbnail(const QString &text, std::int64_t revision)
{
    const QString result = liveThumbnailUrl(text, revision);
    if (text.isEmpty() || text.startsWith(u"asset:")) {
        check(result == text, "asset and empty thumbnails stay as they are");
        return;
    }
    // The fragment is cut off before the question mark is looked for, since one behind the #
    // belongs to the fragment: the base of a#b?c is "a".
    const qsizetype hash = text.indexOf(u'#');
    const QString head = hash < 0 ? text : text.left(hash);
    const QString base = head.left(head.indexOf(u'?') < 0 ? head.size() : head.indexOf(u'?'));
    check(result.startsWith(base + u'?'), "only the query of a thumbnail is rewritten", text);
    if (hash >= 0)
        check(result.endsWith(text.mid(hash)), "a thumbnail keeps its fragment", text);
    const std::optional<LinkUrl> url =
        LinkUrl::read(result.left(result.indexOf(u'#') < 0 ? result.size() : result.indexOf(u'#')));
    // A thumbnail may be any text, so a result that is no link is held only to the checks above.
    if (!url)
        return;
    // Exactly one v may remain, however many the given text carried.
    const QStringList versions = url->queryValues(u"v");
    check(versions.size() == 1 && versions.front().endsWith(u'-' + QString::number(revision)),
          "a thumbnail carries one version ending in the revision", text + u" -> "_s + result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    // The remainder keeps the sign and lies between -999999 and 999999, so the revision + 1 below
    // cannot overflow. The text is made from all the bytes, those used for the revision included.
    const std::int64_t revision = input.integer() % 1000000;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<LinkUrl> url = LinkUrl::read(text)) {
        const std::optional<LinkUrl> again = LinkUrl::read(normalForm(*url));
        // Must come before the next line, which dereferences the second reading.
        check(again.has_value(), "a link's normal form is a link", text);
        checkSameReading(*url, *again, text);
    }
    checkMessageLink(text);
    checkInviteCode(text);
    checkLiveLink(text);
    checkProfileLink(text);
    checkThumbnail(text, revision);
    // Feeds a result back in with the next revision: the version already there has to be replaced,
    // not joined by a second one.
    checkThumbnail(liveThumbnailUrl(text, revision), revision + 1);
    return 0;
}
