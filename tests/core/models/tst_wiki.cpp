/*
 * Checks how wiki documents are read and how their text, links and addresses are narrowed down
 * before use. Most tests are pairs: a slot ending in _data fills a table, and the slot of the same
 * name runs once per row and fetches the columns. Documents come from decodedMap or from
 * article(), and refusals arrive as FormatError, which formatErrorOf turns into a string to
 * compare. Rows write WIKI for the host, and onWiki puts in the built-in one, so the expectations
 * follow the build constants.
 */
#include "core/models/wiki.h"
#include "support/test_main/test_main.h"

#include "core/build_constants.h"
#include "core/format_error.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Runs test text through the same decoder as real documents, so 1, 1.0 and "1" reach the models
// with the types decodeJson gives them.
JsonMap decodedMap(const QString &text)
{
    return decodeJson(text.toUtf8()).toMap();
}

QString host()
{
    return build::wikiHost;
}

// The text with WIKI standing for the wiki host.
QString onWiki(QString text)
{
    // The parameter is a copy, so replacing in place leaves the caller's string alone. The match
    // is case-sensitive, so WIKI in capitals must not appear in a row for another purpose.
    return text.replace(u"WIKI"_s, host());
}

// Makes a refusal comparable as a value: the message if the call threw FormatError, an empty
// string if it returned. Another type of exception passes through and fails the test.
QString formatErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const FormatError &error) {
        return error.message();
    }
    return QString();
}

// A minimal article that passes the schema check, with the row's own fields added. The brackets in
// the title are there for the markdown rows, where the title becomes the text of a link.
JsonMap article(const JsonMap &extra)
{
    JsonMap json{{u"schema_version"_s, 1},
                 {u"produto"_s, u"plimor"_s},
                 {u"slug"_s, u"comecar"_s},
                 {u"titulo"_s, u"Começar [já]"_s}};
    for (const JsonEntry &entry : extra)
        json.insert(entry.key, entry.value);
    return json;
}

// Two different 64-digit path segments, so that one file path can be stored under two addresses.
const QString digest = QString(64, u'a');
const QString otherDigest = QString(64, u'b');

} // namespace

class WikiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documentSchema_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("error");
        // The version is compared as a number, so 1.0 counts as 1, while the text "1" in the next
        // row is refused.
        QTest::newRow("version 1.0") << u"{\"schema_version\":1.0,\"produto\":\"plimor\"}"_s << QString();
        QTest::newRow("version as text") << u"{\"schema_version\":\"1\",\"produto\":\"plimor\"}"_s
                                         << u"Unknown wiki schema"_s;
        QTest::newRow("other product") << u"{\"schema_version\":1,\"produto\":\"vexlor\"}"_s
                                       << u"Unknown wiki schema"_s;
    }

    void documentSchema()
    {
        QFETCH(QString, document);
        QFETCH(QString, error);
        QCOMPARE(formatErrorOf([&] { WikiIndex index(decodedMap(document)); }), error);
        // Both readers get the same document but word their refusal differently, so the article's
        // message is derived from the column: empty stays empty, anything else becomes its own
        // text. The accepted row has no guides, slug or title, so the constructors must not ask
        // for them.
        QCOMPARE(formatErrorOf([&] { WikiArticle read(decodedMap(document)); }),
                 error.isEmpty() ? error : u"Unknown article schema"_s);
    }

    void indexGuides()
    {
        // A null artigos counts as absent and guias is read in its place. The lists are
        // alternatives and are not merged: zzz from articles must not turn up in the result.
        const WikiIndex index(decodedMap(QString::fromUtf8(
            "{\"schema_version\":1,\"produto\":\"plimor\",\"artigos\":null, "
            "\"guias\":[{\"slug\":\"b\",\"titulo\":\"B\",\"ordem\":2},{\"slug\":\"a\",\"title\":\"A\"},7,{\"slug\":"
            "\"c\",\"titulo\":42,\"ordem\":1}], \"articles\":[{\"slug\":\"zzz\",\"title\":\"Z\"}], "
            "\"videos\":[{\"id\":\"v\"},\"x\",{\"id\":\"w\"}]}")));
        const QList<WikiGuide> guides = index.guides();
        QStringList slugs;
        for (const WikiGuide &guide : guides)
            slugs.append(guide.slug() + u':' + guide.title());
        // Guides are sorted by ordem: a has none and comes before c with 1 and b with 2. The stray
        // 7 is skipped, and the number 42 becomes the title text "42".
        QCOMPARE(slugs, (QStringList{u"a:A"_s, u"c:42"_s, u"b:B"_s}));
        QCOMPARE(index.videos().size(), 2);

        // An empty artigos list is still a list, so it ends the search and the guide under guias
        // stays unread.
        const WikiIndex emptyFirst(
            decodedMap(QString::fromUtf8("{\"schema_version\":1,\"produto\":\"plimor\",\"artigos\":[],\"guias\":[{"
                                         "\"slug\":\"a\",\"title\":\"A\"}]}")));
        QVERIFY(emptyFirst.guides().isEmpty());

        // Puts the given text in as the value of artigos. Calling guides() matters here, because
        // the entries' errors may come up only when the list is read.
        const auto guidesError = [](const QString &list) {
            return formatErrorOf([&] {
                WikiIndex(decodedMap(QString::fromUtf8("{\"schema_version\":1,\"produto\":\"plimor\",\"artigos\":") +
                                     list + u"}"_s))
                    .guides();
            });
        };
        // An object is no list, and this document has no other list to turn to. Further down, a
        // map with a bad slug or no title raises an error for the whole call, unlike the stray
        // number above, which is skipped.
        QCOMPARE(guidesError(u"{}"_s), u"Missing wiki guides"_s);
        QCOMPARE(guidesError(QString::fromUtf8("[{\"slug\":\"Começar\",\"title\":\"C\"}]")), u"Invalid wiki slug"_s);
        QCOMPARE(guidesError(QString::fromUtf8("[{\"slug\":\"a--b\",\"title\":\"C\"}]")), u"Invalid wiki slug"_s);
        QCOMPARE(guidesError(QString::fromUtf8("[{\"slug\":\"ok\"}]")), u"Missing title"_s);
    }

    void visibility_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no lists") << u"{}"_s << true;
        // An empty channel list restricts nothing, and the platform entry "Todas" lets the guide
        // through.
        QTest::newRow("empty channels, every platform")
            << QString::fromUtf8("{\"canais\":[],\"plataformas\":[\"Todas\"]}") << true;
        // A channel value that is not a list hides the guide, even though its text is the very
        // channel asked for.
        QTest::newRow("channels as text") << QString::fromUtf8("{\"canais\":\"site\"}") << false;
        QTest::newRow("other channel") << QString::fromUtf8("{\"canais\":[\"store\"]}") << false;
        QTest::newRow("our channel") << QString::fromUtf8("{\"canais\":[\"store\",\"site\"]}") << true;
        // One item that is not text spoils the channel list: the guide is hidden although "site"
        // is in it.
        QTest::newRow("number among channels") << QString::fromUtf8("{\"canais\":[\"site\",1]}") << false;
        QTest::newRow("another platform") << QString::fromUtf8("{\"plataformas\":[\"ios\"]}") << false;
        // Platforms are treated the other way round from channels: a value that is not a list is
        // ignored and the guide stays visible.
        QTest::newRow("platforms not a list") << QString::fromUtf8("{\"plataformas\":\"ios\"}") << true;
        // Platform names match regardless of case. The row relies on linux being the platform the
        // test runs on.
        QTest::newRow("this platform") << QString::fromUtf8("{\"plataformas\":[\"ios\",\"LINUX\"]}") << true;
    }

    void visibility()
    {
        QFETCH(QString, entry);
        QFETCH(bool, shown);
        JsonMap json = decodedMap(entry);
        // A guide cannot be read without slug and title, so they are added here and the rows hold
        // just the fields under test.
        json.insert(u"slug"_s, u"a"_s);
        json.insert(u"title"_s, u"A"_s);
        QCOMPARE(WikiGuide(json).allowed(u"site"_s), shown);
    }

    void urls()
    {
        // The language is mapped, not copied: "pt-BR" comes out as lang=en, whereas "ja" below is
        // kept. With true as the last argument the address ends in .json.
        QCOMPARE(wikiUrl(u"comecar"_s, u"pt-BR"_s, true).toString(),
                 onWiki(u"https://WIKI/plimor/comecar.json?lang=en"_s));
        QCOMPARE(wikiLanguage(u"ja"_s), u"ja"_s);
        QCOMPARE(formatErrorOf([] { wikiUrl(u"../x"_s, u"en"_s); }), u"Invalid wiki slug"_s);

        // The accepted address comes first; the refused ones each change one thing: scheme, port,
        // user name, path or host.
        QVERIFY(wikiPublicUrl(QUrl(onWiki(u"https://WIKI/plimor/a"_s))));
        QVERIFY(!wikiPublicUrl(QUrl(onWiki(u"http://WIKI/plimor/a"_s))));
        QVERIFY(!wikiPublicUrl(QUrl(onWiki(u"https://WIKI:8443/plimor/a"_s))));
        QVERIFY(!wikiPublicUrl(QUrl(onWiki(u"https://me@WIKI/plimor/a"_s))));
        // The path begins with /plimor/ as written but resolves to /admin, so a bare prefix test
        // would let it pass. The next two rows try the same with percent-encoded dots and an
        // encoded backslash.
        QVERIFY(!wikiPublicUrl(QUrl(onWiki(u"https://WIKI/plimor/../admin"_s))));
        QVERIFY(!wikiPublicUrl(QUrl(onWiki(u"https://WIKI/plimor/%2e%2e/admin"_s))));
        QVERIFY(!wikiPublicUrl(QUrl(onWiki(u"https://WIKI/plimor/a%5Cb"_s))));
        QVERIFY(!wikiPublicUrl(QUrl(u"https://example.com/plimor/a"_s)));
        // Media addresses are held to a narrower path: /plimor/midia/ passes, a picture directly
        // under /plimor/ does not.
        QVERIFY(wikiPublicMediaUrl(QUrl(onWiki(u"https://WIKI/plimor/midia/a.png"_s))));
        QVERIFY(!wikiPublicMediaUrl(QUrl(onWiki(u"https://WIKI/plimor/a.png"_s))));
    }

    void markdown_data()
    {
        QTest::addColumn<JsonMap>("extra");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain markdown beats html")
            << JsonMap{{u"markdown"_s, u"# Hi"_s}, {u"html"_s, u"<p>other</p>"_s}} << u"# Hi"_s;
        // Each video placeholder becomes a link to the article itself in its own language. The
        // title "Começar [já]" loses its brackets there, since they would break the link text. The
        // unknown toc placeholder vanishes.
        QTest::newRow("video placeholders become a link")
            << JsonMap{{u"markdown"_s, u"See {{videos}} and {{video:intro}}{{toc}}."_s}, {u"idioma"_s, u"pt"_s}}
            << onWiki(u"See [Começar já ↗](https://WIKI/plimor/comecar?lang=pt) and "
                      u"[Começar já ↗](https://WIKI/plimor/comecar?lang=pt)."_s);
        // A planos placeholder in the markdown switches to the html, reduced to plain text: style
        // and script go with their contents, list items become bullets whatever their case or
        // attributes, and entities are decoded. The closing space entity and placeholder leave
        // nothing behind.
        QTest::newRow("plans placeholder takes the html")
            << JsonMap{{u"markdown"_s, u"{{planos}}"_s},
                       {u"html"_s, u"<style>p{}</style><h1>Plans</h1><ul><LI class=x>A &amp; B</li></ul>"
                                   u"<script>alert(1)</script>x&lt;y&nbsp;{{planos}}"_s}}
            << u"Plans\n\n\n• A & B\n\nx<y"_s;
        // Markdown that is not text is passed over for texto. The placeholder is cut out but the
        // space before it stays, hence "Olá !".
        QTest::newRow("text without markdown")
            << JsonMap{{u"markdown"_s, 5}, {u"texto"_s, u"Olá {{x}}!"_s}} << u"Olá !"_s;
        QTest::newRow("nothing") << JsonMap() << QString();
    }

    void markdown()
    {
        QFETCH(JsonMap, extra);
        QFETCH(QString, expected);
        QCOMPARE(WikiArticle(article(extra)).markdown(), expected);
    }

    void linkFiltering()
    {
        // Offered to the store channel alone, so when filtering for "site" a link to it must
        // shrink to its text.
        JsonMap hidden{{u"slug"_s, u"oculto"_s}, {u"title"_s, u"H"_s}, {u"canais"_s, JsonList{u"store"_s}}};
        const QList<WikiGuide> guides{WikiGuide(JsonMap{{u"slug"_s, u"amigos"_s}, {u"title"_s, u"A"_s}}),
                                      WikiGuide(hidden)};
        // The picture stays although its host is foreign, and both links to amigos stay. A path
        // below a guide is not a guide, so "deep" loses its link. The javascript link ends at the
        // first closing parenthesis, which leaves the second one behind as "js)".
        const QString markdown =
            onWiki(u"![pic](https://example.com/a.png) [rel](amigos) [abs](https://WIKI/plimor/amigos?lang=pt) "
                   u"[hidden](oculto) [far](https://example.com/x) [deep](https://WIKI/plimor/amigos/more) "
                   u"[js](javascript:alert(1))"_s);
        QCOMPARE(filterWikiArticleLinks(markdown, guides, u"site"_s, u"pt"_s),
                 onWiki(u"![pic](https://example.com/a.png) [rel](amigos) [abs](https://WIKI/plimor/amigos?lang=pt) "
                        u"hidden far deep js)"_s));
    }

    // A reduced link's own brackets never join what follows into a link the
    // filter did not check.
    void linkFilteringBrackets_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nested") << u"[[x](https://far.example)](https://far.example)"_s
                                << u"\\[x](https://far.example)"_s;
        QTest::newRow("bracket inside the text")
            << u"[a [b](https://far.example) c](https://far.example)"_s << u"a \\[b c](https://far.example)"_s;
        // Two backslashes are one escaped backslash, so the bracket after them opens a real link,
        // which is reduced. With a single backslash, as in the next row, the bracket itself is
        // escaped and nothing changes.
        QTest::newRow("escaped backslash before a link") << u"\\\\[far](https://far.example)"_s << u"\\\\far"_s;
        QTest::newRow("escaped bracket") << u"\\[far](https://far.example)"_s << u"\\[far](https://far.example)"_s;
        QTest::newRow("parenthesis after a bracket")
            << u"[p][(https://far.example) [r](https://far.example)"_s << u"[p]\\(https://far.example\\) \\[r"_s;
        // The text ends in a backslash, which is doubled so that it cannot escape whatever
        // follows.
        QTest::newRow("backslash in the text") << u"[a\\](https://far.example)"_s << u"a\\\\"_s;
    }

    void linkFilteringBrackets()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString shown = filterWikiArticleLinks(markdown, {}, u"site"_s, u"pt"_s);
        QCOMPARE(shown, expected);
        // Filtering the result again must change nothing. With an empty guide list a link still
        // alive in it would be reduced now and show up as a difference.
        QCOMPARE(filterWikiArticleLinks(shown, {}, u"site"_s, u"pt"_s), shown);
    }

    void imageAddresses_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("expected"); // empty: nothing is fetched
        // The form an article's html uses for a stored file: the digest stands between
        // /midia/plimor/ and the file's own path.
        const QString stored = u"https://WIKI/midia/plimor/"_s + digest + u"/img/a.png"_s;
        // Attribute case, spaces round the equals sign and single quotes must not hide the
        // address. The reference writes /plimor/midia/ and the html /midia/plimor/, yet both mean
        // the same file.
        QTest::newRow("content-addressed file found")
            << u"<img SRC = '/midia/plimor/"_s + digest + u"/img/a.png'>"_s << u"/plimor/midia/img/a.png"_s << stored;
        // An absolute and a relative mention of one file count as one match, not as a conflict.
        QTest::newRow("same file named twice")
            << u"<img src=\""_s + stored + u"\"><a href=\"/midia/plimor/"_s + digest + u"/img/a.png\">"_s
            << u"/midia/plimor/img/a.png"_s << stored;
        // Two digests for one path leave no way to choose, so the address stays as the reference
        // gave it.
        QTest::newRow("two different files keep the plain address")
            << u"<img src=\"/midia/plimor/"_s + digest + u"/img/a.png\"><img src=\"/midia/plimor/"_s + otherDigest +
                   u"/img/a.png\">"_s
            << u"/midia/plimor/img/a.png"_s << u"https://WIKI/midia/plimor/img/a.png"_s;
        QTest::newRow("already content-addressed") << QString() << u"/midia/plimor/"_s + digest + u"/x.png"_s
                                                   << u"https://WIKI/midia/plimor/"_s + digest + u"/x.png"_s;
        // A query keeps the reference from being looked up, although the html names the same file.
        QTest::newRow("with a query") << u"<img src=\""_s + stored + u"\">"_s << u"/midia/plimor/img/a.png?w=2"_s
                                      << u"https://WIKI/midia/plimor/img/a.png?w=2"_s;
        QTest::newRow("foreign address") << u"<img src=\"https://tracker.example/p.png\">"_s
                                         << u"https://tracker.example/p.png"_s << QString();
        QTest::newRow("wiki page, not media") << QString() << u"/plimor/outro"_s << QString();
        // Resolves to /secret.png, so the check has to look at the resolved path and not at how it
        // begins.
        QTest::newRow("relative climb out of media") << QString() << u"/midia/plimor/../../secret.png"_s << QString();
    }

    void imageAddresses()
    {
        QFETCH(QString, html);
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        const WikiArticle read(article(JsonMap{{u"html"_s, onWiki(html)}}));
        const std::optional<QUrl> url = read.imageUrl(reference, u"en"_s);
        // A missing address is compared as an empty string. References do not go through onWiki,
        // so they must be written without the host.
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), onWiki(expected));
    }

    void videoGuides()
    {
        const QList<QString> slugs{u"amigos"_s};
        // An artigo is taken although "perfil" is not in the slug list. Next, "Bad" is no valid
        // slug, so the id is used because the list has it. An id the list lacks falls back to
        // "aprender".
        QCOMPARE(wikiVideoGuide(JsonMap{{u"artigo"_s, u"perfil"_s}}, slugs), u"perfil"_s);
        QCOMPARE(wikiVideoGuide(JsonMap{{u"guia"_s, u"Bad"_s}, {u"id"_s, u"amigos"_s}}, slugs), u"amigos"_s);
        QCOMPARE(wikiVideoGuide(JsonMap{{u"id"_s, u"outro"_s}}, slugs), u"aprender"_s);
    }

    void canonicalText()
    {
        const Json value = decodeJson(QByteArray("{\"b\":1,\"a\":{\"z\":[3,{\"y\":2.0,\"x\":\"é/"
                                                 "\\\"\\\\\\n\\u0001\"}],\"Z\":null},\"B\":true,\"c\":1.5e-7}"));
        // Keys are sorted at every depth by code, capitals first: B, a, b, c. Lists keep their
        // order, 2.0 does not shrink to 2, and é and the slash stay unescaped.
        QCOMPARE(canonicalWikiJson(value.toMap()),
                 QString::fromUtf8("{\"B\":true,\"a\":{\"Z\":null,\"z\":[3,{\"x\":\"é/"
                                   "\\\"\\\\\\n\\u0001\",\"y\":2.0}]},\"b\":1,\"c\":1.5e-7}"));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
PLIMOR_TEST_GUILESS_MAIN(WikiTest)
#include "tst_wiki.moc"
