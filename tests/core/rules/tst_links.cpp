/*
 * Checks how plimor links are read and built: the general LinkUrl reader first, then the message,
 * invite, live, profile and QR parsers, and the functions that build public addresses. Each slot
 * ending in _data fills a table, and Qt Test runs the slot of the same name without that suffix
 * once per row, fetching columns by name. Expected columns left empty stand for a refusal. Web
 * rows take their host from the build constants, so they follow the configured build. The parsers
 * differ on purpose-specific points such as trimming, ports, trailing slashes and the alternate
 * host, so a rule shown for one must not be carried over to another.
 */
#include "core/build_constants.h"
#include "core/rules/links.h"
#include "core/rules/plimor_qr_action.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The path is appended as it stands, with no escaping, so a row writes its own query, fragment and
// percent escapes and can be deliberately malformed.
QString web(const QString &path)
{
    return u"https://"_s + build::webHost + path;
}

// The second web host is not accepted everywhere: live links and QR invites take it, while message
// links, parseInviteCode and profile links refuse it.
QString alternate(const QString &path)
{
    return u"https://"_s + build::webAlternateHost + path;
}

// Used for rows that sit right on a length limit, where a typed-out literal would be hard to
// count.
QString repeated(QChar c, qsizetype count)
{
    return QString(count, c);
}

// 40 letters plus 3 more characters make 43. The tail puts an underscore, a hyphen and a digit
// into the accepted token, and left(42) gives one that is a single character short.
const QString token43 = repeated(u'a', 40) + u"_-9"_s;
// 30 letters plus 2 make 32 characters, the length a clip id needs. The tail also shows that
// underscore and hyphen are allowed in it.
const QString clip32 = repeated(u'C', 30) + u"_-"_s;

} // namespace

class LinksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One crowded link covers the reader's normalising and splitting, and two short ones cover a
    // bare slash and a port without a number.
    void readLink()
    {
        // Scheme and host come back in lower case, and %41 decodes to A, so "%41b" reads "Ab". The
        // double slash and the final slash each leave an empty path segment. Parameter x occurs
        // twice but is named once, with both values kept in order; the plus in "2+3" becomes a
        // space, and "=z" has an empty name.
        const std::optional<LinkUrl> url =
            LinkUrl::read(u"HTTPS://Ana@Plimor.APP:8443/a/%41b//c/?x=1&x=2+3&y&=z#top"_s);
        QVERIFY(url);
        QCOMPARE(url->scheme(), u"https"_s);
        QVERIFY(url->hasUserInfo());
        QCOMPARE(url->host(), u"plimor.app"_s);
        QCOMPARE(url->port(), 8443);
        QCOMPARE(url->pathSegments(), (QStringList{u"a"_s, u"Ab"_s, QString(), u"c"_s, QString()}));
        QCOMPARE(url->queryNames(), (QStringList{u"x"_s, u"y"_s, QString()}));
        QCOMPARE(url->queryValues(u"x"), (QStringList{u"1"_s, u"2 3"_s}));
        QVERIFY(url->hasFragment());

        // A path of just "/" gives no segments at all, unlike "/c/" above, whose final slash adds
        // an empty one.
        const std::optional<LinkUrl> bare = LinkUrl::read(u"plimor://invite/"_s);
        QVERIFY(bare && bare->pathSegments().isEmpty() && !bare->hasQuery() && !bare->hasPort());
        // A colon with no number after it still counts as a port being present, while port() has
        // no value. Callers need both answers to tell "no port" from "empty port".
        const std::optional<LinkUrl> emptyPort = LinkUrl::read(u"plimor://live:/x"_s);
        QVERIFY(emptyPort && emptyPort->hasPort() && !emptyPort->port());
    }

    // Each row breaks a single rule of the reader, so a failing row points to the check that was
    // lost.
    void refusedLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("space") << u"https://plimor.app/a b"_s;
        // The escape is cut off at the end of the text: one hex digit follows the percent sign
        // where two are needed.
        QTest::newRow("broken escape") << u"plimor://invite/abc%2"_s;
        QTest::newRow("non-hex escape") << u"plimor://invite/%zz"_s;
        QTest::newRow("letters in port") << u"https://plimor.app:44a/"_s;
        // One above 65535, the highest number a 16-bit port can hold.
        QTest::newRow("port out of range") << u"https://plimor.app:65536/"_s;
        QTest::newRow("ip literal") << u"https://[::1]/live/ana"_s;
        QTest::newRow("non-ascii") << u"plimor://invite/caf\u00e9"_s;
        QTest::newRow("bad scheme") << u"1plimor://invite/abc"_s;
        QTest::newRow("second @") << u"https://a@b@plimor.app/"_s;
        QTest::newRow("host label ending in a hyphen") << u"https://exam3e-.org/x"_s;
        QTest::newRow("host label starting with a hyphen") << u"https://-plimor.app/x"_s;
        QTest::newRow("empty host label") << u"https://plimor..app/x"_s;
        // %2D is an escaped hyphen, so the rule against a label ending in a hyphen has to hold for
        // the escaped spelling too.
        QTest::newRow("escaped hyphen ending a label") << u"https://plimor%2D.app/x"_s;
        QTest::newRow("sub-delimiter in the host") << u"http://pli&mor/app"_s;
        QTest::newRow("tilde in the host") << u"https://pli~mor.app/"_s;
        // DNS allows at most 63 characters in a label, so 64 is the first length to refuse.
        QTest::newRow("host label over 63 characters") << u"https://"_s + QString(64, u'a') + u".app/"_s;
    }

    // A refusal is an empty optional, so no half-read link ever reaches the caller.
    void refusedLinks()
    {
        QFETCH(QString, text);
        QVERIFY(!LinkUrl::read(text));
    }

    // Two forms name a message: the app form has channel and message as path segments, the web
    // form has them as query parameters under "/app/". Nearly everything beyond those two ids
    // makes the link invalid.
    void parseMessageLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("channel"); // empty when no target
        QTest::addColumn<QString>("message");
        QTest::newRow("app") << u"plimor://message/123/456"_s << u"123"_s << u"456"_s;
        QTest::newRow("app, surrounding space") << u"  plimor://message/1/2\n"_s << u"1"_s << u"2"_s;
        QTest::newRow("app, upper-case scheme and host") << u"PLIMOR://Message/1/2"_s << u"1"_s << u"2"_s;
        // %31 is the digit 1, so the digit check has to run on the decoded segment.
        QTest::newRow("app, escaped digits") << u"plimor://message/%31/2"_s << u"1"_s << u"2"_s;
        QTest::newRow("app, 19 digits") << u"plimor://message/1234567890123456789/2"_s << u"1234567890123456789"_s
                                        << u"2"_s;
        // Nineteen digits pass in the row above and twenty do not. This number is also too large
        // for a signed 64-bit integer, so the row alone does not tell a length limit from a range
        // limit.
        QTest::newRow("app, 20 digits") << u"plimor://message/12345678901234567890/2"_s << QString() << QString();
        QTest::newRow("app, trailing slash") << u"plimor://message/123/456/"_s << QString() << QString();
        QTest::newRow("app, leading zero") << u"plimor://message/0123/456"_s << QString() << QString();
        QTest::newRow("app, one segment") << u"plimor://message/123"_s << QString() << QString();
        QTest::newRow("app, query") << u"plimor://message/1/2?x=1"_s << QString() << QString();
        // A question mark with nothing after it still counts as a query, and the app form takes
        // none.
        QTest::newRow("app, empty query") << u"plimor://message/1/2?"_s << QString() << QString();
        QTest::newRow("app, fragment") << u"plimor://message/1/2#x"_s << QString() << QString();
        QTest::newRow("app, port") << u"plimor://message:1/1/2"_s << QString() << QString();
        QTest::newRow("app, user info") << u"plimor://u@message/1/2"_s << QString() << QString();
        QTest::newRow("app, wrong host") << u"plimor://messages/1/2"_s << QString() << QString();
        QTest::newRow("web") << web(u"/app/?channel=7&message=8"_s) << u"7"_s << u"8"_s;
        // The ids are found by parameter name, so swapping the parameters must not swap channel
        // and message.
        QTest::newRow("web, reversed order") << web(u"/app/?message=8&channel=7"_s) << u"7"_s << u"8"_s;
        QTest::newRow("web, extra parameter") << web(u"/app/?channel=7&message=8&x=1"_s) << QString() << QString();
        QTest::newRow("web, channel twice") << web(u"/app/?channel=7&channel=7&message=8"_s) << QString() << QString();
        // There are two parameters here, as in a valid link, so counting them is not enough; both
        // names have to be present.
        QTest::newRow("web, message missing") << web(u"/app/?channel=7&x=8"_s) << QString() << QString();
        QTest::newRow("web, alternate host") << alternate(u"/app/?channel=7&message=8"_s) << QString() << QString();
        QTest::newRow("web, http") << (u"http://"_s + build::webHost + u"/app/?channel=7&message=8"_s) << QString()
                                   << QString();
        QTest::newRow("web, path without slash") << web(u"/app?channel=7&message=8"_s) << QString() << QString();
        // An explicit 443 is refused here although it is the https default, whereas parseLiveLink
        // accepts the same port.
        QTest::newRow("web, port 443") << (u"https://"_s + build::webHost + u":443/app/?channel=7&message=8"_s)
                                       << QString() << QString();
        QTest::newRow("web, fragment") << web(u"/app/?channel=7&message=8#m"_s) << QString() << QString();
        QTest::newRow("web, non-id value") << web(u"/app/?channel=7&message=8a"_s) << QString() << QString();
        // The doubled and the trailing ampersand leave empty pieces. These are skipped and do not
        // count as extra parameters.
        QTest::newRow("web, stray ampersands") << web(u"/app/?channel=7&&message=8&"_s) << u"7"_s << u"8"_s;
        QTest::newRow("not a link") << u"hello"_s << QString() << QString();
    }

    // This slot has the same name as the function under test and hides it inside the class, so the
    // call needs the plimor:: prefix. An empty channel column selects the refusal check. Otherwise
    // the optional is compared directly with the target, which fails cleanly when it holds
    // nothing.
    void parseMessageLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, channel);
        QFETCH(QString, message);
        const std::optional<MessageLinkTarget> target = plimor::parseMessageLink(text);
        if (channel.isEmpty())
            QVERIFY(!target);
        else
            QCOMPARE(target, (MessageLinkTarget{channel, message}));
    }

    // The builder and the parser have to agree on one web form, so the built text is checked first
    // and then read back.
    void messageLinkRoundTrip()
    {
        const QString link = messageLink(u"12"_s, u"34"_s);
        QCOMPARE(link, web(u"/app/?channel=12&message=34"_s));
        QCOMPARE(plimor::parseMessageLink(link), (MessageLinkTarget{u"12"_s, u"34"_s}));
        // The builder does not insist on numeric ids, but it has to escape them: the space becomes
        // a plus, and "&" becomes %26 because a raw one would start a new parameter.
        QCOMPARE(messageLink(u"a b"_s, u"&"_s), web(u"/app/?channel=a+b&message=%26"_s));
        // A target needs both ids. The first call has no channel and the second has an empty
        // message id, and neither gives one.
        QVERIFY(!messageLinkTarget(std::nullopt, u"1"_s));
        QVERIFY(!messageLinkTarget(u"1"_s, u""_s));
    }

    // The input may be a bare code, a web link or an app link. The result is a plain string, with
    // empty meaning that no code was found.
    void parseInviteCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("bare") << u"Ab_9-x"_s << u"Ab_9-x"_s;
        QTest::newRow("bare, trimmed") << u"  abc \n"_s << u"abc"_s;
        // The longest bare code accepted; the next row is one character over.
        QTest::newRow("bare, 100 characters") << repeated(u'z', 100) << repeated(u'z', 100);
        QTest::newRow("bare, 101 characters") << repeated(u'z', 101) << QString();
        QTest::newRow("bare, inner space") << u"ab c"_s << QString();
        QTest::newRow("web") << web(u"/i/abc"_s) << u"abc"_s;
        // A single trailing slash is tolerated, while two of them, further down, are not.
        QTest::newRow("web, trailing slash") << web(u"/i/abc/"_s) << u"abc"_s;
        QTest::newRow("web, query and fragment ignored") << web(u"/i/abc?ref=x#y"_s) << u"abc"_s;
        // The query and fragment hold raw characters that a strict link would have to escape. They
        // are ignored for the code, so they must not cause a refusal either.
        QTest::newRow("web, decoded query ignored") << web(u"/i/abc?ref=café|x#a[1]"_s) << u"abc"_s;
        // The host is matched without regard to case here. profileUsernameFromLink is stricter and
        // refuses the same spelling.
        QTest::newRow("web, upper-case host") << (u"https://"_s + build::webHost.toUpper() + u"/i/abc"_s) << u"abc"_s;
        QTest::newRow("web, alternate host") << alternate(u"/i/abc"_s) << QString();
        QTest::newRow("web, port") << (u"https://"_s + build::webHost + u":443/i/abc"_s) << QString();
        QTest::newRow("web, user info") << (u"https://a@"_s + build::webHost + u"/i/abc"_s) << QString();
        QTest::newRow("web, two trailing slashes") << web(u"/i/abc//"_s) << QString();
        QTest::newRow("web, no code") << web(u"/i/"_s) << QString();
        QTest::newRow("web, other folder") << web(u"/j/abc"_s) << QString();
        QTest::newRow("web, http") << (u"http://"_s + build::webHost + u"/i/abc"_s) << QString();
        QTest::newRow("app") << u"plimor://invite/abc"_s << u"abc"_s;
        QTest::newRow("app, trailing slash") << u"plimor://invite/abc/"_s << u"abc"_s;
        QTest::newRow("app, no code") << u"plimor://invite/"_s << QString();
        QTest::newRow("app, two segments") << u"plimor://invite/abc/def"_s << QString();
        // Whether the escaped slash is taken as a separator or as part of the code, the result is
        // not a valid code.
        QTest::newRow("app, escaped slash") << u"plimor://invite/ab%2Fc"_s << QString();
        QTest::newRow("app, port") << u"plimor://invite:1/abc"_s << QString();
        QTest::newRow("broken escape") << u"plimor://invite/abc%"_s << QString();
        QTest::newRow("foreign host") << u"https://example.com/i/abc"_s << QString();
    }

    // No branch for refusals is needed, because a null and an empty QString compare equal.
    void parseInviteCode()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(plimor::parseInviteCode(text), code);
    }

    // Live and clip links share one result type, told apart by the kind column. Web links may use
    // either host and carry a query or fragment, but surrounding space and a trailing slash are
    // refused, unlike in parseInviteCode.
    void parseLiveLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind"); // empty when no target
        QTest::addColumn<QString>("id");
        QTest::newRow("web live") << web(u"/live/ana"_s) << u"live"_s << u"ana"_s;
        QTest::newRow("alternate host") << alternate(u"/live/a.b-c_d"_s) << u"live"_s << u"a.b-c_d"_s;
        // 443 is the https default, so writing it out names the same address. The next two rows
        // show that another port, or a colon without a number, is refused.
        QTest::newRow("port 443") << (u"https://"_s + build::webHost + u":443/live/ana"_s) << u"live"_s << u"ana"_s;
        QTest::newRow("port 8443") << (u"https://"_s + build::webHost + u":8443/live/ana"_s) << QString() << QString();
        QTest::newRow("empty port") << (u"https://"_s + build::webHost + u":/live/ana"_s) << QString() << QString();
        QTest::newRow("trailing slash") << web(u"/live/ana/"_s) << QString() << QString();
        QTest::newRow("query and fragment ignored") << web(u"/live/ana?t=1#x"_s) << u"live"_s << u"ana"_s;
        QTest::newRow("user info") << (u"https://x@"_s + build::webHost + u"/live/ana"_s) << QString() << QString();
        // 32 characters is the longest live name accepted, and 33 in the next row is refused.
        QTest::newRow("name of 32") << web(u"/live/"_s + repeated(u'n', 32)) << u"live"_s << repeated(u'n', 32);
        QTest::newRow("name of 33") << web(u"/live/"_s + repeated(u'n', 33)) << QString() << QString();
        QTest::newRow("untrimmed") << (u" "_s + web(u"/live/ana"_s)) << QString() << QString();
        QTest::newRow("web clip") << web(u"/clip/"_s + clip32) << u"clip"_s << clip32;
        QTest::newRow("clip of 31") << web(u"/clip/"_s + clip32.left(31)) << QString() << QString();
        // 31 characters and the dot make the right length of 32, so only the character check can
        // refuse this id. Live names, in contrast, may contain dots.
        QTest::newRow("clip with a dot") << web(u"/clip/"_s + clip32.left(31) + u'.') << QString() << QString();
        QTest::newRow("app live") << u"plimor://live/ana"_s << u"live"_s << u"ana"_s;
        QTest::newRow("app clip") << (u"plimor://clip/"_s + clip32) << u"clip"_s << clip32;
        QTest::newRow("app live, trailing slash") << u"plimor://live/ana/"_s << QString() << QString();
        // Without "//" the text has no host, so "live" is merely part of the path and selects
        // nothing.
        QTest::newRow("app without authority") << u"plimor:live/ana"_s << QString() << QString();
        QTest::newRow("foreign host") << u"https://example.com/live/ana"_s << QString() << QString();
        QTest::newRow("http") << (u"http://"_s + build::webHost + u"/live/ana"_s) << QString() << QString();
    }

    // An empty kind marks a refused link; otherwise kind and id have to match together.
    void parseLiveLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, id);
        const std::optional<LiveLinkTarget> target = plimor::parseLiveLink(text);
        if (kind.isEmpty())
            QVERIFY(!target);
        else
            QCOMPARE(target, (LiveLinkTarget{kind, id}));
    }

    // Names go into a path segment here, so a space becomes %20, not the plus used in the query
    // built by messageLink.
    void publicUrls()
    {
        // The slash has to become %2F or it would split the name into two segments. The accented
        // letter is escaped as its two UTF-8 bytes, C3 and A7, and the exclamation mark stays as
        // it is.
        QCOMPARE(livePublicUrl(u"a b/\u00e7!"_s), web(u"/live/a%20b%2F%C3%A7!"_s));
        QCOMPARE(clipPublicUrl(u"x?y"_s), web(u"/clip/x%3Fy"_s));
        QCOMPARE(plimor::parseLiveLink(livePublicUrl(u"ana.b"_s)), (LiveLinkTarget{u"live"_s, u"ana.b"_s}));
        QCOMPARE(profileUrl(u"a b/\u00e7"_s), web(u"/u/a%20b%2F%C3%A7"_s));
        // Reading the link back keeps the capital A, so user names are not folded to lower case.
        QCOMPARE(plimor::profileUsernameFromLink(profileUrl(u"Ana_1"_s)), u"Ana_1"_s);
    }

    // The expected addresses are for the number 7. The function appends "-7" to the value of
    // parameter v, adding the parameter when it is absent, so that the address changes with the
    // number.
    void liveThumbnailUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("busted");
        QTest::newRow("empty") << QString() << QString();
        // An address with the asset: scheme comes back unchanged.
        QTest::newRow("asset") << u"asset:thumbs/a.png"_s << u"asset:thumbs/a.png"_s;
        // There is no earlier v, so its value counts as empty and the result is just "-7".
        QTest::newRow("no query") << u"https://cdn.x/t.jpg"_s << u"https://cdn.x/t.jpg?v=-7"_s;
        QTest::newRow("new v goes last") << u"https://cdn.x/t.jpg?a=1&b=2"_s << u"https://cdn.x/t.jpg?a=1&b=2&v=-7"_s;
        QTest::newRow("v keeps its place")
            << u"https://cdn.x/t.jpg?v=abc&a=1"_s << u"https://cdn.x/t.jpg?v=abc-7&a=1"_s;
        // The last value, c, is the one kept, but it takes the position of the first v. The later
        // v is removed, which leaves b after it.
        QTest::newRow("repeated v") << u"https://cdn.x/t.jpg?v=a&b=1&v=c"_s << u"https://cdn.x/t.jpg?v=c-7&b=1"_s;
        QTest::newRow("fragment kept") << u"https://cdn.x/t.jpg?v=1#f"_s << u"https://cdn.x/t.jpg?v=1-7#f"_s;
        // The value is decoded and encoded again on the way, so %20 comes back as a plus.
        QTest::newRow("escaped value") << u"https://cdn.x/t.jpg?v=a%20b"_s << u"https://cdn.x/t.jpg?v=a+b-7"_s;
    }

    void liveThumbnailUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, busted);
        QCOMPARE(plimor::liveThumbnailUrl(url, 7), busted);
    }

    // Accepted names have 3 to 32 characters, with letters, digits and underscore among those
    // allowed. Hyphen and dot are refused, although live names may contain both.
    void profileUsernameFromLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name"); // empty when none
        QTest::newRow("web") << web(u"/u/ana_1"_s) << u"ana_1"_s;
        QTest::newRow("web, trailing slash") << web(u"/u/ana/"_s) << u"ana"_s;
        QTest::newRow("web, two trailing slashes") << web(u"/u/ana//"_s) << QString();
        QTest::newRow("app") << u"plimor://user/Bia"_s << u"Bia"_s;
        QTest::newRow("trimmed") << u" plimor://user/bia "_s << u"bia"_s;
        QTest::newRow("2 characters") << u"plimor://user/ab"_s << QString();
        QTest::newRow("32 characters") << (u"plimor://user/"_s + repeated(u'a', 32)) << repeated(u'a', 32);
        QTest::newRow("33 characters") << (u"plimor://user/"_s + repeated(u'a', 33)) << QString();
        QTest::newRow("hyphen") << u"plimor://user/a-b"_s << QString();
        QTest::newRow("dot") << web(u"/u/a.b"_s) << QString();
        QTest::newRow("http") << (u"http://"_s + build::webHost + u"/u/ana"_s) << QString();
        QTest::newRow("query") << web(u"/u/ana?x=1"_s) << QString();
        // Scheme and host have to be in lower case here, as this row and the next show; message
        // links accept upper case.
        QTest::newRow("upper-case scheme") << u"PLIMOR://user/ana"_s << QString();
        QTest::newRow("upper-case host") << (u"https://"_s + build::webHost.toUpper() + u"/u/ana"_s) << QString();
        QTest::newRow("alternate host") << alternate(u"/u/ana"_s) << QString();
    }

    // value_or turns a missing name into an empty string, so one comparison serves accepted and
    // refused rows alike.
    void profileUsernameFromLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(plimor::profileUsernameFromLink(text).value_or(QString()), name);
    }

    // A scanned text maps to a kind, an id and, for login alone, a key. The web invite rows are
    // stricter than parseInviteCode: a trailing slash or a query is refused, yet the alternate
    // host is accepted.
    void qrAction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind"); // empty when no action
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        // 20 characters is the shortest login value accepted; a row below cuts it to 19 and
        // expects a refusal.
        const QString value = repeated(u'v', 20);
        const QString key = repeated(u'k', 100);

        QTest::newRow("profile") << web(u"/u/ana"_s) << u"QrActionKind.profile"_s << u"ana"_s << QString();
        QTest::newRow("app profile") << u"plimor://user/ana/"_s << u"QrActionKind.profile"_s << u"ana"_s << QString();
        QTest::newRow("web invite") << web(u"/i/abc"_s) << u"QrActionKind.invite"_s << u"abc"_s << QString();
        QTest::newRow("web invite, alternate host")
            << alternate(u"/i/abc"_s) << u"QrActionKind.invite"_s << u"abc"_s << QString();
        QTest::newRow("web invite, trailing slash") << web(u"/i/abc/"_s) << QString() << QString() << QString();
        QTest::newRow("web invite, query") << web(u"/i/abc?x=1"_s) << QString() << QString() << QString();
        QTest::newRow("web invite, port")
            << (u"https://"_s + build::webHost + u":443/i/abc"_s) << QString() << QString() << QString();
        QTest::newRow("web invite, user info")
            << (u"https://a@"_s + build::webHost + u"/i/abc"_s) << QString() << QString() << QString();
        QTest::newRow("web invite, fragment") << web(u"/i/abc#x"_s) << QString() << QString() << QString();
        QTest::newRow("app invite") << u"plimor://invite/abc"_s << u"QrActionKind.invite"_s << u"abc"_s << QString();
        QTest::newRow("app invite, query") << u"plimor://invite/abc?x"_s << QString() << QString() << QString();
        QTest::newRow("web login") << (u"plimor://web-login/"_s + token43) << u"QrActionKind.webLogin"_s << token43
                                   << QString();
        // One character short of the 43-character token accepted in the row above.
        QTest::newRow("web login, 42") << (u"plimor://web-login/"_s + token43.left(42)) << QString() << QString()
                                       << QString();
        QTest::newRow("web login, query")
            << (u"plimor://web-login/"_s + token43 + u"?a=1"_s) << QString() << QString() << QString();
        QTest::newRow("login") << (u"plimor://login/"_s + value + u"?key="_s + key) << u"QrActionKind.login"_s << value
                               << key;
        // The trailing ampersand adds only an empty piece, so the key is still the sole parameter.
        QTest::newRow("login, trailing ampersand")
            << (u"plimor://login/"_s + value + u"?key="_s + key + u"&"_s) << u"QrActionKind.login"_s << value << key;
        QTest::newRow("login, extra parameter")
            << (u"plimor://login/"_s + value + u"?key="_s + key + u"&x=1"_s) << QString() << QString() << QString();
        // The second key is refused even though it repeats the same value, so there is no choice
        // to make between the two.
        QTest::newRow("login, key twice") << (u"plimor://login/"_s + value + u"?key="_s + key + u"&key="_s + key)
                                          << QString() << QString() << QString();
        QTest::newRow("login, key of 19")
            << (u"plimor://login/"_s + value + u"?key="_s + key.left(19)) << QString() << QString() << QString();
        QTest::newRow("login, no key") << (u"plimor://login/"_s + value) << QString() << QString() << QString();
        QTest::newRow("login, value of 19")
            << (u"plimor://login/"_s + value.left(19) + u"?key="_s + key) << QString() << QString() << QString();
        QTest::newRow("friend") << u"plimor://friend/42"_s << u"QrActionKind.friend"_s << u"42"_s << QString();
        // The text is all digits, but zero is not accepted as an id.
        QTest::newRow("friend 0") << u"plimor://friend/0"_s << QString() << QString() << QString();
        // The final slash counts as a second, empty segment. The app profile form above accepts
        // such a slash.
        QTest::newRow("friend, two segments") << u"plimor://friend/42/"_s << QString() << QString() << QString();
        QTest::newRow("friend, upper-case scheme")
            << u"PLIMOR://FRIEND/42"_s << u"QrActionKind.friend"_s << u"42"_s << QString();
        QTest::newRow("port") << u"plimor://friend:80/42"_s << QString() << QString() << QString();
        QTest::newRow("password") << u"plimor://a:b@friend/42"_s << QString() << QString() << QString();
        QTest::newRow("user info") << u"plimor://a@friend/42"_s << QString() << QString() << QString();
        // Scanned text is not trimmed, whereas parseInviteCode and parseMessageLink drop
        // surrounding space.
        QTest::newRow("space") << u"plimor://friend/42 "_s << QString() << QString() << QString();
        // U+007F is the delete character. It lies within ASCII, so a check for non-ASCII
        // characters alone would let it through. The escape takes exactly four hex digits, which
        // leaves the 2 as a character of its own.
        QTest::newRow("control character") << u"plimor://friend/4\u007f2"_s << QString() << QString() << QString();
        QTest::newRow("no scheme") << u"friend/42"_s << QString() << QString() << QString();
        QTest::newRow("unknown host") << u"plimor://group-invite/abc"_s << QString() << QString() << QString();
        QTest::newRow("foreign https") << u"https://example.com/i/abc"_s << QString() << QString() << QString();
    }

    // With no action, kind, id and key are each read as empty, so a refused row has to leave the
    // three columns empty.
    void qrAction()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, key);
        const std::optional<PlimorQrAction> action = PlimorQrAction::parse(text);
        QCOMPARE(action ? qrActionKindText(action->kind) : QString(), kind);
        QCOMPARE(action ? action->id : QString(), id);
        QCOMPARE(action ? action->key : QString(), key);
    }
};

// The .moc file included after this line is needed because the Q_OBJECT class is defined in a
// source file and not in a header.
PLIMOR_TEST_GUILESS_MAIN(LinksTest)
#include "tst_links.moc"
