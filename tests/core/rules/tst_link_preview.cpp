/*
 * Checks which links of a message get a preview, when a preview is blurred, and which hosts count
 * as the maker's own. The first table feeds raw message text to messagePreviewUrls and compares
 * the whole list, so order, duplicates and the normalised form of each link matter. The blur table
 * combines the sensitive flag, the viewer's filter, the teen and trusted flags and the link's
 * host. The last table tests houseLinkHost by itself, whose verdict also shows in the blur rows
 * for teens.
 */
#include "core/build_constants.h"
#include "core/rules/link_preview.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class LinkPreviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void previewUrls_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("urls");

        QTest::newRow("first three of four")
            << u"https://a.com https://b.com/x http://c.com/y?q=1 https://d.com"_s
            << QStringList{u"https://a.com"_s, u"https://b.com/x"_s, u"http://c.com/y?q=1"_s};
        // The comma after the second copy is not part of the link; otherwise the two would differ
        // and both be listed.
        QTest::newRow("repeated link counts once") << u"https://a.com/x and again https://a.com/x, then https://b.com"_s
                                                   << QStringList{u"https://a.com/x"_s, u"https://b.com"_s};
        // The URL parser refuses such hosts, so no preview may offer one.
        QTest::newRow("host label ending in a hyphen")
            << u"see (https://exam3e-.org/x) and https://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("host label starting with a hyphen") << u"https://-a.com/x"_s << QStringList();
        QTest::newRow("empty host label") << u"https://a..com/x"_s << QStringList();
        QTest::newRow("escaped control character in the host") << u"https://a%01b.com/x"_s << QStringList();
        QTest::newRow("hyphen inside a label") << u"https://a-b.com/x"_s << QStringList{u"https://a-b.com/x"_s};
        // 63 characters is the longest label DNS allows. This row and the next one stand on either
        // side of that limit.
        QTest::newRow("label of 63 characters") << u"https://"_s + QString(63, u'a') + u".com"_s
                                                << QStringList{u"https://"_s + QString(63, u'a') + u".com"_s};
        QTest::newRow("label of 64 characters") << u"https://"_s + QString(64, u'a') + u".com"_s << QStringList();
        // An ampersand in the host makes the link unusable, while an underscore is let through.
        QTest::newRow("sub-delimiter in the host")
            << u"http://pli&mor/app and https://a_b.com"_s << QStringList{u"https://a_b.com"_s};
        // The fragment is removed before duplicates are compared, so two places in one page give a
        // single preview.
        QTest::newRow("fragment dropped")
            << u"https://a.com/doc#intro https://a.com/doc#end"_s << QStringList{u"https://a.com/doc"_s};
        QTest::newRow("duplicates do not use up the three")
            << u"https://a.com https://a.com https://a.com https://b.com https://c.com"_s
            << QStringList{u"https://a.com"_s, u"https://b.com"_s, u"https://c.com"_s};
        // Scheme and host are lower-cased, but the path keeps its capitals because servers may
        // tell them apart.
        QTest::newRow("upper-case scheme")
            << u"see HTTPS://Example.COM/Path"_s << QStringList{u"https://example.com/Path"_s};

        QTest::newRow("inline code") << u"run `curl https://a.com` now https://b.com"_s
                                     << QStringList{u"https://b.com"_s};
        // A backtick without a partner still hides what follows it, so a link in half-written code
        // gets no preview.
        QTest::newRow("unclosed backtick hides the rest") << u"a ` https://a.com"_s << QStringList();
        QTest::newRow("fenced block") << u"```\nhttps://a.com\n```\nhttps://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("unclosed fence at the end")
            << u"https://b.com\n```\nhttps://a.com"_s << QStringList{u"https://b.com"_s};
        // The closing fence ends the code at once: a link after it on the same line is offered
        // again.
        QTest::newRow("tilde fence") << u"~~~\nhttps://a.com\n~~~ https://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("spoiler") << u"||https://a.com|| https://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("indented by four spaces")
            << u"code:\n    https://a.com\nhttps://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("indented by a tab") << u"\thttps://a.com"_s << QStringList();
        // Code by indentation starts at four spaces or a tab, so three spaces leave the link in
        // plain text.
        QTest::newRow("three spaces are no code") << u"   https://a.com"_s << QStringList{u"https://a.com"_s};

        // The closing parenthesis has no opening one inside the link, so it is dropped together
        // with the full stop. In the next row the pair is complete within the link and stays.
        QTest::newRow("sentence in parentheses") << u"(see https://a.com/x)."_s << QStringList{u"https://a.com/x"_s};
        QTest::newRow("balanced parentheses kept") << u"https://en.wikipedia.org/wiki/Go_(game)"_s
                                                   << QStringList{u"https://en.wikipedia.org/wiki/Go_(game)"_s};
        QTest::newRow("trailing punctuation") << u"Look: https://a.com/x?!"_s << QStringList{u"https://a.com/x"_s};
        QTest::newRow("square bracket") << u"[https://a.com/x]"_s << QStringList{u"https://a.com/x"_s};
        QTest::newRow("angle brackets and quotes")
            << u"<https://a.com/x> \"https://b.com\""_s << QStringList{u"https://a.com/x"_s, u"https://b.com"_s};

        // A link with user information is dropped as a whole, not shortened to its host. The text
        // before the @ can look like a host while the link leads elsewhere.
        QTest::newRow("user information")
            << u"https://user:pw@a.com/x https://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("bare @ before the host")
            << u"https://@evil.example/x https://b.com"_s << QStringList{u"https://b.com"_s};
        QTest::newRow("user before the host") << u"https://user@evil.example/x"_s << QStringList();
        QTest::newRow("trusted name as user information")
            << u"https://"_s + build::webHost + u"@evil.example/x"_s << QStringList();
        QTest::newRow("empty user and password") << u"http://:@evil.example/"_s << QStringList();
        // An @ counts as user information only before the first slash of the path, so profile
        // links like this one stay.
        QTest::newRow("@ in the path is no user information")
            << u"https://a.com/@ana"_s << QStringList{u"https://a.com/@ana"_s};
        QTest::newRow("@ in the query is no user information")
            << u"https://a.com/x?to=a@b.com"_s << QStringList{u"https://a.com/x?to=a@b.com"_s};
        QTest::newRow("no host") << u"https:///path http://"_s << QStringList();
        QTest::newRow("bad port") << u"https://a.com:port/x"_s << QStringList();
        QTest::newRow("port kept") << u"https://a.com:8443/x"_s << QStringList{u"https://a.com:8443/x"_s};
        // Letters beyond ASCII are written as escaped UTF-8 bytes: ã becomes %C3%A3. In the host
        // the next row expects the xn-- form instead.
        QTest::newRow("path beyond ASCII") << u"https://pt.wikipedia.org/wiki/São_Paulo"_s
                                           << QStringList{u"https://pt.wikipedia.org/wiki/S%C3%A3o_Paulo"_s};
        QTest::newRow("host beyond ASCII")
            << u"https://café.example/menu"_s << QStringList{u"https://xn--caf-dma.example/menu"_s};
        // The bar becomes %7C and the lone percent sign %25, while the & that separates the
        // parameters stays as it is.
        QTest::newRow("query escaped where needed")
            << u"https://a.com/s?q=a|b&r=100%"_s << QStringList{u"https://a.com/s?q=a%7Cb&r=100%25"_s};
        QTest::newRow("IP-literal host") << u"https://[::1]/x"_s << QStringList();

        // The rows below cover invite links on the product's own hosts, which get no link preview
        // however the address is spelled.
        const QString host = build::webHost;
        QTest::newRow("own invite page") << u"join https://"_s + host + u"/i/abc"_s << QStringList();
        QTest::newRow("own invite page, upper-case host")
            << u"https://"_s + host.toUpper() + u"/i/abc"_s << QStringList();
        QTest::newRow("own invite page on the alternate host")
            << u"https://"_s + build::webAlternateHost + u"/i/abc"_s << QStringList();
        // Code is cut out first, so the first link ends at /i/ without a code, and /i/./ resolves
        // to the same path. Both are still refused, and the search goes on to the foreign link.
        QTest::newRow("own invite page still without its code")
            << u"http://"_s + host + u"/i/`abc` and https://"_s + host + u"/i/./ and https://b.com"_s
            << QStringList{u"https://b.com"_s};
        // Dot segments must be resolved before doubled slashes are merged. The ".." then removes
        // the empty segment after "i" and leaves //i//abc, which is /i/abc. Merging first would
        // give /i/../abc, which is /abc, and miss the invite page.
        QTest::newRow("own invite page as a browser resolves a dot segment")
            << u"http://"_s + host + u"//i//..//abc"_s << QStringList();
        // %69 is the letter i, so the path has to be unescaped before it is compared.
        QTest::newRow("own invite page behind an escape") << u"https://"_s + host + u"/%69/abc"_s << QStringList();
        // Read as a server reads them, these still name the invite page.
        QTest::newRow("own invite page behind a doubled slash") << u"https://"_s + host + u"//i/abc"_s << QStringList();
        QTest::newRow("own invite page behind a dot segment")
            << u"https://"_s + host + u"/x/../i/abc"_s << QStringList();
        QTest::newRow("own invite page on the host with a final dot")
            << u"https://"_s + host + u"./i/abc"_s << QStringList();
        // The exception covers the invite path on the product's hosts, not the hosts as a whole:
        // another page there is offered, and so is /i/abc on a foreign host below.
        QTest::newRow("other page of the product")
            << u"https://"_s + host + u"/live/ana"_s << QStringList{u"https://"_s + host + u"/live/ana"_s};
        QTest::newRow("invite path on a foreign host")
            << u"https://other.com/i/abc"_s << QStringList{u"https://other.com/i/abc"_s};
    }

    void previewUrls()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, urls);
        // Compares the lists element by element, so links in another order fail too.
        QCOMPARE(messagePreviewUrls(content), urls);
    }

    void blurred_data()
    {
        QTest::addColumn<bool>("sensitive");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("teen");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("blurred");

        const QString foreign = u"https://foreign.example/x"_s;
        const QString house = u"https://docs."_s + build::makerDeveloperDomain + u"/x"_s;
        // The first six rows are not sensitive. What blurs here is a teen viewer with a link to a
        // foreign host from someone not trusted; changing any one of these three, as the rows
        // below do, shows the preview.
        QTest::newRow("teen, foreign, stranger") << false << u"blur_all"_s << true << false << foreign << true;
        QTest::newRow("teen, foreign, friend") << false << u"blur_all"_s << true << true << foreign << false;
        QTest::newRow("teen, maker subdomain") << false << u"blur_all"_s << true << false << house << false;
        QTest::newRow("teen, excluded host")
            << false << u"blur_all"_s << true << false << u"https://"_s + build::makerExcludedHost + u"/x"_s << true;
        // Text without a host cannot be a house link, so for a teen it is treated like a foreign
        // one.
        QTest::newRow("teen, no url") << false << u"blur_all"_s << true << false << u"not a link"_s << true;
        QTest::newRow("adult, foreign, stranger") << false << u"blur_all"_s << false << false << foreign << false;

        // For sensitive content a teen's preview is blurred whatever else holds: neither the
        // filter "none", nor a trusted sender, nor a house link lifts it.
        QTest::newRow("sensitive, teen, friend") << true << u"none"_s << true << true << house << true;
        QTest::newRow("sensitive, blur all, friend") << true << u"blur_all"_s << false << true << house << true;
        // For adults the filter decides on sensitive content: blur_all ignores trust,
        // blur_strangers depends on it, and an unknown value such as "show" blurs nothing.
        QTest::newRow("sensitive, blur strangers, stranger")
            << true << u"blur_strangers"_s << false << false << foreign << true;
        QTest::newRow("sensitive, blur strangers, friend")
            << true << u"blur_strangers"_s << false << true << foreign << false;
        QTest::newRow("sensitive, other filter") << true << u"show"_s << false << false << foreign << false;
    }

    void blurred()
    {
        QFETCH(bool, sensitive);
        QFETCH(QString, filter);
        QFETCH(bool, teen);
        QFETCH(bool, trusted);
        QFETCH(QString, url);
        QFETCH(bool, blurred);
        const JsonMap preview{{u"sensitive"_s, sensitive}, {u"image_url"_s, u"https://cdn.example/i.png"_s}};
        QCOMPARE(linkPreviewBlurred(preview, filter, teen, trusted, url), blurred);
    }

    void sensitiveOnlyWhenExactlyTrue()
    {
        // The flag is the text "true", not a boolean. The viewer is an adult, so nothing else
        // could blur the preview, and with a real true the blur_all filter would.
        const JsonMap preview{{u"sensitive"_s, u"true"_s}};
        QVERIFY(!linkPreviewBlurred(preview, u"blur_all"_s, false, false, u"https://foreign.example"_s));
    }

    void houseHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("house");
        QTest::newRow("company domain") << build::makerDomain << true;
        QTest::newRow("developer domain") << build::makerDeveloperDomain << true;
        QTest::newRow("subdomain, upper case") << u"WIKI."_s + build::makerDomain.toUpper() << true;
        // One final full stop is the absolute form of the same host name and is ignored. Two of
        // them make an empty label, so the next row is no house host.
        QTest::newRow("trailing full stop") << build::makerDomain + u'.' << true;
        QTest::newRow("two trailing full stops") << build::makerDomain + u".."_s << false;
        QTest::newRow("excluded host") << build::makerExcludedHost << false;
        // The exclusion reaches the hosts below the excluded one, and a final full stop does not
        // get around it in the row after.
        QTest::newRow("under the excluded host") << u"cdn."_s + build::makerExcludedHost << false;
        QTest::newRow("excluded host with trailing full stop") << build::makerExcludedHost + u'.' << false;
        // The name ends in the maker's domain but without a dot in front of it, so it is a
        // different domain. A plain comparison of endings would accept it.
        QTest::newRow("suffix without a dot") << u"not"_s + build::makerDomain << false;
        QTest::newRow("domain as a prefix") << build::makerDomain + u".evil.example"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void houseHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, house);
        QCOMPARE(houseLinkHost(host), house);
    }
};

PLIMOR_TEST_GUILESS_MAIN(LinkPreviewTest)
#include "tst_link_preview.moc"
