// The formatted text of a message: tokens written as Markdown, the Markdown
// read with entities decoded and raw HTML as text, the two parse caches,
// the link views and what a tapped link may do, and which pictures load.
#include "core/json/json.h"
#include "state/navigation/deep_links.h"
#include "state/servers/guild_entry_state.h"
#include "state/session/sign_in_steps.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/shown_tool_tip.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/markdown/html_entities.h"
#include "ui/chat/markdown/markdown_link_area.h"
#include "ui/chat/markdown/markdown_nodes.h"
#include "ui/chat/markdown/markdown_pictures.h"
#include "ui/chat/markdown/markdown_source.h"
#include "ui/chat/markdown/parse_cache.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_measures.h"
#include "ui/people/person_region.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextFrame>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The marks are random per process: tables write LINK and IMAGE instead.
QString marked(QString source)
{
    // Replaces each occurrence and minds the case, so a table must not use LINK or IMAGE in
    // capitals for anything but the marks.
    source.replace(u"LINK"_s, markdownLinkMark());
    source.replace(u"IMAGE"_s, markdownImageMark());
    return source;
}

MarkdownSourceLookups tableLookups(bool revealed = false)
{
    // Member 1 is a plain name, 2 would close its own link and open another if written unescaped,
    // and 3 holds a line break. Other ids yield nullopt, which makes the converter fall back to
    // the id or, for an emoji, to its name.
    MarkdownSourceLookups lookups;
    lookups.memberName = [](const QString &id) -> std::optional<QString> {
        if (id == u"1")
            return u"Ana"_s;
        if (id == u"2")
            return u"x](https://evil.example) ["_s;
        if (id == u"3")
            return u"two\nlines"_s;
        return std::nullopt;
    };
    lookups.channelName = [](const QString &id) -> std::optional<QString> {
        return id == u"9" ? std::optional<QString>(u"general"_s) : std::nullopt;
    };
    lookups.emojiUrl = [](const QString &id) -> std::optional<QString> {
        // The space and the brackets in this address would end a bare Markdown target early, so
        // the expected source wraps it in angle brackets.
        return id == u"50" ? std::optional<QString>(u"https://api.plimor.app/e (1).png"_s) : std::nullopt;
    };
    lookups.spoilerLabel = u"Spoiler"_s;
    lookups.spoilersRevealed = revealed;
    return lookups;
}

QList<const MarkdownNode *> nodesOf(const MarkdownNodes &nodes, MarkdownNode::Kind kind)
{
    // The list points into the tree it was given, so that tree must outlive it: callers keep the
    // parse result in a local and do not pass a temporary.
    QList<const MarkdownNode *> found;
    for (const MarkdownNode &node : nodes) {
        if (node.kind == kind)
            found.append(&node);
        // Children are searched even below a match, and a node comes before its descendants, so
        // first() is the first match in reading order.
        found.append(nodesOf(node.children, kind));
    }
    return found;
}

QByteArray pngBytes()
{
    // Eight pixels wide because the loading tests wait for an image wider than 1; an image that
    // has not arrived must not meet that.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Every test gets a fresh signed-in state and context, but the parse caches and text measures are
// reached through free functions and carry over between tests. Tests that count parses or layouts
// therefore put the current time into their text, so that an earlier entry cannot answer for them.
class MarkdownTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    PlimorState &state() { return *_fixture.state; }

    // A shown text in a window of its own.
    std::unique_ptr<QWidget> shown(const QString &text, PlimorMarkdown **view, const QString &id = u"m1"_s)
    {
        // The window owns the view, so the pointer handed out through the parameter is good only
        // while the returned window lives. When the window is not exposed the result is null and
        // the view is already gone, which is why callers check the window before they touch the
        // view.
        auto window = std::make_unique<QWidget>();
        window->resize(1000, 400);
        *view = new PlimorMarkdown(*_context, text, id, QString(), window.get());
        (*view)->setGeometry(0, 0, 600, (*view)->heightForWidth(600));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

    // The tips as the platform shows them over each link.
    QStringList tips(PlimorMarkdown *view)
    {
        QStringList found;
        // A link view without a markdown-link child adds no tip. The caller compares the number of
        // link views as well, so that such a gap cannot go unnoticed.
        for (QWidget *link : view->linkViews())
            if (auto *area = link->findChild<QWidget *>(u"markdown-link"_s))
                found.append(test::shownToolTip(area));
        QToolTip::hideText();
        return found;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        // Member 1 is the person most mentions name; member 4 has markup in the display name for
        // the tool tip rows.
        state().guilds().setMembers(JsonList{
            JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"1"_s}, {u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}}}},
            JsonMap{{u"user"_s,
                     JsonMap{{u"id"_s, u"4"_s}, {u"username"_s, u"staff"_s}, {u"display_name"_s, u"<b>STAFF</b>"_s}}}},
        });
        // Translates just the spoiler label and returns other keys as they are, so an expected
        // error text can be compared through the same key.
        _context = std::make_unique<PlimorContext>(
            _fixture.state.get(), [](const QString &key) { return key == u"spoiler" ? u"Spoiler"_s : key; });
        _context->setAnimationsDisabled(true);
    }
    void cleanup()
    {
        // The context was built on a bare pointer to the fixture's state, so it goes before the
        // fixture stops.
        _context.reset();
        _fixture.stop();
    }

    void tokensAsMarkdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("revealed");
        QTest::addColumn<QString>("source");
        // A token becomes a link whose title is the process's mark, which later tells a converted
        // link from one the author wrote. The @ is written as &#64; so the reader shows it without
        // giving it a meaning of its own.
        QTest::newRow("member") << u"hi <@1>"_s << false << u"hi [&#64;Ana](<plimor://profile/1> \"LINK\")"_s;
        QTest::newRow("unknown member") << u"<@77>"_s << false << u"[&#64;77](<plimor://profile/77> \"LINK\")"_s;
        // A role token takes the same path as a person: the id 5 becomes both the label and the
        // profile target.
        QTest::newRow("role") << u"<@&5>"_s << false << u"[&#64;5](<plimor://profile/5> \"LINK\")"_s;
        QTest::newRow("channel") << u"<#9>"_s << false << u"[&#35;general](<plimor://channel/9> \"LINK\")"_s;
        QTest::newRow("unknown channel") << u"<#8>"_s << false << u"[&#35;8](<plimor://channel/8> \"LINK\")"_s;
        QTest::newRow("spoiler hidden") << u"a ||b|| c"_s << false << u"a [Spoiler](<plimor://spoiler> \"LINK\") c"_s;
        QTest::newRow("spoiler shown") << u"a ||b|| c"_s << true << u"a b c"_s;
        QTest::newRow("emoji") << u"<:wave:50>"_s << false
                               << u"![wave](<https://api.plimor.app/e (1).png> \"IMAGE\")"_s;
        QTest::newRow("unknown emoji") << u"<:wave:51>"_s << false << u":wave:"_s;
        // The underscore becomes &#95; because a bare one could open or close emphasis with the
        // text around it.
        QTest::newRow("unknown emoji name") << u"<:big_wave:51>"_s << false << u":big&#95;wave:"_s;
        // The punctuation of the name turns into numeric entities: ] is &#93;, ( is &#40;, : is
        // &#58;, / is &#47; and . is &#46;. As entities they cannot end the label, so the one real
        // target is the profile address after it.
        QTest::newRow("name that writes a link")
            << u"<@2>"_s << false
            << u"[&#64;x&#93;&#40;https&#58;&#47;&#47;evil&#46;example&#41; &#91;](<plimor://profile/2> \"LINK\")"_s;
        // The break turns into a space, which keeps the label on one line.
        QTest::newRow("name over two lines")
            << u"<@3>"_s << false << u"[&#64;two lines](<plimor://profile/3> \"LINK\")"_s;
        // Formatting the author typed passes through unchanged; escaping is for the looked-up
        // names and for what stands right before a token.
        QTest::newRow("forms") << u"**b** _i_ `c` ```x```"_s << false << u"**b** _i_ `c` ```x```"_s;
        QTest::newRow("web link") << u"see https://a.example/x_y"_s << false << u"see https://a.example/x_y"_s;
        // An unescaped ! directly before [ would turn the link into an image, so a backslash is
        // put before it.
        QTest::newRow("after a bang") << u"wow!<@1>"_s << false << u"wow\\![&#64;Ana](<plimor://profile/1> \"LINK\")"_s;
        // A single backslash would escape the [ that the mention brings and leave plain text.
        // Doubled, it reads as one literal backslash followed by a link.
        QTest::newRow("after a backslash")
            << u"a\\<@1>"_s << false << u"a\\\\[&#64;Ana](<plimor://profile/1> \"LINK\")"_s;
        // This bang is already escaped and must be left alone: one more backslash would pair with
        // the first and set the ! free to start an image.
        QTest::newRow("after an escaped bang")
            << u"a\\!<@1>"_s << false << u"a\\![&#64;Ana](<plimor://profile/1> \"LINK\")"_s;
    }
    void tokensAsMarkdown()
    {
        QFETCH(QString, text);
        QFETCH(bool, revealed);
        QFETCH(QString, source);
        QCOMPARE(markdownSource(parseRichText(text), tableLookups(revealed)), marked(source));
    }

    // What the reader makes of a converted name: still one link to the
    // person, showing the whole name.
    void escapedNamesStayOneLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::newRow("brackets") << u"<@2>"_s << u"plimor://profile/2"_s << u"@x](https://evil.example) ["_s;
        QTest::newRow("bang before") << u"!<@1>"_s << u"plimor://profile/1"_s << u"@Ana"_s;
        QTest::newRow("backslash before") << u"\\<@1>"_s << u"plimor://profile/1"_s << u"@Ana"_s;
    }
    void escapedNamesStayOneLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, shown);
        // Runs the whole path, from tokens through Markdown source to nodes, so it checks what the
        // reader understands and not just how the source is spelled. The nodes stay in a local
        // because the links found below point into them.
        const MarkdownNodes nodes = parseMarkdown(markdownSource(parseRichText(text), tableLookups()));
        const QList<const MarkdownNode *> links = nodesOf(nodes, MarkdownNode::Kind::link);
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first()->target, target);
        // The mark has to survive as the title; without it the link would count as written by the
        // author.
        QCOMPARE(links.first()->title, markdownLinkMark());
        QCOMPARE(markdownPlainText(links.first()->children), shown);
        // Catches the row with a bang before the mention, which would otherwise be read as a
        // picture.
        QVERIFY(nodesOf(nodes, MarkdownNode::Kind::image).isEmpty());
    }

    // A name holding marks of its own, after an author's text that opens a
    // code span, a link or emphasis: still one link showing the whole name.
    void aMentionShowsTheNameAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Each of the 8 names is crossed with each of the 6 surroundings, 48 rows in all. The
        // invalid UTF-8 is decoded here, so that name already holds replacement characters when it
        // reaches the converter.
        const QList<std::pair<const char *, QString>> names{
            {"backtick", u"`"_s},
            {"backticks inside", u"a``b`"_s},
            {"brackets", u"[x](y)"_s},
            {"asterisks", u"**a*"_s},
            {"underscores", u"__a_"_s},
            {"backslashes", u"\\\\`\\"_s},
            {"NUL", QString(QChar(0)) + u"a"_s},
            {"invalid UTF-8", QString::fromUtf8("\xff\xfe`\xc3")},
        };
        const QList<std::pair<const char *, QString>> around{
            {"after an open code span", u"[`<@1>"_s},
            {"inside an open code span", u"`a <@1> b"_s},
            {"inside a link's text", u"[see <@1>](https://a.example)"_s},
            {"inside emphasis", u"*a <@1> b*"_s},
            {"after an open strong emphasis", u"__a <@1>"_s},
            {"after an open emphasis", u"_a <@1>"_s},
        };
        // The tag joins both parts, as in "backtick, inside emphasis", so a failing row names the
        // pair that broke.
        for (const auto &[nameTag, name] : names)
            for (const auto &[textTag, text] : around)
                QTest::addRow("%s, %s", nameTag, textTag) << name << text;
    }
    void aMentionShowsTheNameAsWritten()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        MarkdownSourceLookups lookups = tableLookups();
        // Replaces one lookup of the usual set. The name is captured by value because the function
        // is kept in the lookups and called later.
        lookups.memberName = [name](const QString &id) -> std::optional<QString> {
            return id == u"1" ? std::optional<QString>(name) : std::nullopt;
        };
        const MarkdownNodes nodes = parseMarkdown(markdownSource(parseRichText(text), lookups));
        QList<const MarkdownNode *> mentions;
        for (const MarkdownNode *link : nodesOf(nodes, MarkdownNode::Kind::link))
            if (link->target == u"plimor://profile/1")
                mentions.append(link);
        QCOMPARE(mentions.size(), 1);
        QCOMPARE(mentions.first()->title, markdownLinkMark());
        QString shown = name;
        // Markdown readers replace NUL with U+FFFD, so the expectation does the same: a NUL
        // followed by "a" is shown as U+FFFD and "a". Other names must come back character for
        // character.
        shown.replace(QChar(0), QChar(0xFFFD));
        QCOMPARE(markdownPlainText(mentions.first()->children), u'@' + shown);
    }

    void readsEntitiesAndKeepsHtmlAsText_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        // The tag must come out as the characters typed. The empty target means that no link was
        // found either.
        QTest::newRow("image tag") << u"<img src=\"https://a.example/x.png\">"_s
                                   << u"<img src=\"https://a.example/x.png\">"_s << QString();
        QTest::newRow("bold tag") << u"<b>loud</b>"_s << u"<b>loud</b>"_s << QString();
        // A known name is decoded, while an unknown one stays as typed, with its ampersand and
        // semicolon.
        QTest::newRow("named") << u"&amp; &copy; &nosuch;"_s << u"& \u00A9 &nosuch;"_s << QString();
        // 65 is A and 0x1F600 an emoji outside the 16-bit range. Zero and 0x110000, one past the
        // last code point, both become U+FFFD.
        QTest::newRow("numeric") << u"&#65;&#x1F600;&#0;&#x110000;"_s << u"A\U0001F600\uFFFD\uFFFD"_s << QString();
        // Targets are decoded too: &amp; gives & and &#50; gives 2, so the address ends in b=2.
        QTest::newRow("in a target") << u"[go](https://a.example/?a=1&amp;b=&#50;)"_s << u"go"_s
                                     << u"https://a.example/?a=1&b=2"_s;
        QTest::newRow("in a title") << u"[go](https://a.example \"&quot;t&quot;\")"_s << u"go"_s
                                    << u"https://a.example"_s;
        QTest::newRow("image alt") << u"![&lt;3](https://a.example/x.png)"_s << u"<3"_s << QString();
    }
    void readsEntitiesAndKeepsHtmlAsText()
    {
        QFETCH(QString, source);
        QFETCH(QString, text);
        QFETCH(QString, target);
        const MarkdownNodes nodes = parseMarkdown(source);
        QCOMPARE(markdownPlainText(nodes), text);
        const QList<const MarkdownNode *> links = nodesOf(nodes, MarkdownNode::Kind::link);
        // No link and an empty target are treated alike, so rows without a link leave the column
        // null.
        QCOMPARE(links.isEmpty() ? QString() : links.first()->target, target);
        // The title has no column of its own and is picked out by the row's tag; the two strings
        // must stay the same, or this check is silently passed over.
        if (qstrcmp(QTest::currentDataTag(), "in a title") == 0)
            QCOMPARE(links.first()->title, u"\"t\""_s);
    }

    // A web address the permissive rules find right before "~~" makes the
    // parser leave a strikethrough it never entered: the tree keeps every
    // element inside its parent all the same.
    void aLeaveWithoutItsEnterKeepsTheTree_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("topKind");
        QTest::addColumn<int>("links");
        QTest::addColumn<QString>("text");
        const int paragraph = int(MarkdownNode::Kind::paragraph);
        QTest::newRow("twice in a line") << u"www.x.y~~a~~ www.p.q~~b~~"_s << paragraph << 2
                                         << u"www.x.y~~a www.p.q~~b"_s;
        QTest::newRow("three times, more than were entered")
            << u"www.x.y~~a~~ www.p.q~~b~~ www.r.s~~c~~"_s << paragraph << 3 << u"www.x.y~~a www.p.q~~b www.r.s~~c"_s;
        QTest::newRow("in a quote") << u"> www.x.y~~a~~\n> www.p.q~~b~~"_s << int(MarkdownNode::Kind::quote) << 2
                                    << u"www.x.y~~a www.p.q~~b"_s;
        QTest::newRow("in list items") << u"- www.x.y~~a~~\n- www.p.q~~b~~\n- www.r.s~~c~~"_s
                                       << int(MarkdownNode::Kind::bulletList) << 3
                                       << u"www.x.y~~awww.p.q~~bwww.r.s~~c"_s;
    }
    void aLeaveWithoutItsEnterKeepsTheTree()
    {
        QFETCH(QString, source);
        QFETCH(int, topKind);
        QFETCH(int, links);
        QFETCH(QString, text);
        const MarkdownNodes nodes = parseMarkdown(source);
        // One top node of the expected kind shows that no stray leave closed the paragraph, quote
        // or list early; a parent closed too soon would leave what follows as a second top node.
        QCOMPARE(nodes.size(), qsizetype(1));
        QCOMPARE(int(nodes.first().kind), topKind);
        QCOMPARE(int(nodesOf(nodes, MarkdownNode::Kind::link).size()), links);
        QCOMPARE(markdownPlainText(nodes), text);
    }

    void namedEntityTableIsFull()
    {
        // Python's table has more than two thousand names with ";".
        QVERIFY(namedHtmlEntityCount() > 2000);
        // Names are looked up without the ampersand and semicolon. This one stands for two code
        // points, so the result has to be a string and not a single character.
        QCOMPARE(namedHtmlEntity(u"NotNestedGreaterGreater"), u"\u2AA2\u0338"_s);
        QCOMPARE(namedHtmlEntity(u"nope"), std::nullopt);
    }

    void cacheEvictsTheLeastRead()
    {
        ParseCache<int> cache;
        // Keys differ in their first part alone; the text is the same throughout, so a cache that
        // went by text would hold one entry instead of 512.
        const auto key = [](int n) { return ParseKey{QString::number(n), QString(), u"text"_s}; };
        // Fills the cache exactly to its capacity with keys 0 to 511, so nothing has been dropped
        // yet and key 0 is the oldest.
        for (int n = 0; n < ParseCache<int>::capacity; ++n)
            cache.read(key(n), [n] { return n; });
        QCOMPARE(cache.size(), 512);
        // Reading the oldest makes it the newest.
        QCOMPARE(cache.read(key(0), [] { return -1; }), 0);
        // The function passed for key 0 would have returned -1; getting 0 and an unchanged count
        // shows it was not called.
        QCOMPARE(cache.computed(), 512);
        // One key more than fits. Key 0 was just read again, so key 1 is now the least recently
        // read and makes room, which leaves key 2 as the oldest.
        cache.read(key(512), [] { return 512; });
        QCOMPARE(cache.size(), 512);
        QVERIFY(cache.contains(key(0)));
        QVERIFY(!cache.contains(key(1)));
        QVERIFY(cache.contains(key(2)));
        QCOMPARE(*cache.oldest(), key(2));
    }

    void sameTextInTwoMessagesHasTwoEntries()
    {
        // The time makes the text new to the caches, so the entries found below come from these
        // two views.
        const QString text = u"same **text** "_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        PlimorMarkdown first(*_context, text, u"a1"_s, QString());
        PlimorMarkdown second(*_context, text, u"a2"_s, u"2026-01-01T00:00:00Z"_s);
        // Tokens are filed under the text as typed and nodes under the Markdown made from it. Both
        // keys also carry the message id and the third string given to the view, so equal text in
        // two messages shares nothing.
        QVERIFY(richTokenCache().contains(ParseKey{u"a1"_s, QString(), text}));
        QVERIFY(richTokenCache().contains(ParseKey{u"a2"_s, u"2026-01-01T00:00:00Z"_s, text}));
        QVERIFY(markdownNodeCache().contains(ParseKey{u"a1"_s, QString(), first.source()}));
        QVERIFY(markdownNodeCache().contains(ParseKey{u"a2"_s, u"2026-01-01T00:00:00Z"_s, second.source()}));
    }

    void rebuildParsesNothing()
    {
        const QString text = u"rebuilt <@1> "_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        PlimorMarkdown view(*_context, text, u"r1"_s, QString());
        // Kept as an address: finding the same document there at the end shows that the view did
        // not replace it.
        const MarkdownDocument *built = &view.document();
        // Counts computations, not reads, so a hit leaves it unchanged. Taken after the first view
        // has parsed its text.
        const qint64 tokens = richTokenCache().computed();
        const qint64 nodes = markdownNodeCache().computed();
        // A state change that leaves the source as it was, and a row built
        // again for the same message.
        state().notifyListeners();
        QCoreApplication::processEvents();
        PlimorMarkdown again(*_context, text, u"r1"_s, QString());
        // Asks for a height so that layout, too, is covered by the counts that follow.
        QCOMPARE(again.heightForWidth(300) > 0, true);
        QCOMPARE(richTokenCache().computed(), tokens);
        QCOMPARE(markdownNodeCache().computed(), nodes);
        QCOMPARE(&view.document(), built);
        // Revealing the spoilers is a new source: parsed once more.
        view.revealSpoilers();
        // This text has no spoiler, so revealing changes nothing in its source and the cached
        // nodes still serve.
        QCOMPARE(markdownNodeCache().computed(), nodes);
        PlimorMarkdown spoiled(*_context, u"||x|| "_s + text, u"r1"_s, QString());
        spoiled.revealSpoilers();
        // The new text costs two parses: one for the source with the label when the view is built,
        // and one for the source with the words when they are revealed.
        QCOMPARE(markdownNodeCache().computed(), nodes + 2);
    }

    void measuresWithoutBeingShown()
    {
        PlimorMarkdown view(*_context, QString(u"word "_s).repeated(60), u"h1"_s, QString());
        QVERIFY(!view.isVisible());
        // Heights must be available without a window, as a list may measure a row before showing
        // it. Sixty words need more lines at 200 than at 800, hence the larger height.
        const int wide = view.heightForWidth(800);
        const int narrow = view.heightForWidth(200);
        QVERIFY(wide > 0);
        QVERIFY(narrow > wide);
        QVERIFY(view.linkViews().isEmpty());
    }

    // Rows of one text in one font are laid out once at a width, whichever
    // view asks: a list builds, drops and builds them again. New colours
    // keep the measure; a new width or text size does not.
    void aTextIsLaidOutOncePerWidthAndFont_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("laidOut");
        QTest::newRow("another row of the text") << u"none"_s << false;
        QTest::newRow("the light theme") << u"colours"_s << false;
        QTest::newRow("a narrower width") << u"width"_s << true;
        QTest::newRow("a larger text size") << u"size"_s << true;
    }
    void aTextIsLaidOutOncePerWidthAndFont()
    {
        QFETCH(QString, change);
        QFETCH(bool, laidOut);
        // A text no earlier test measured: the measures are the process's.
        const QString text =
            u"measured "_s + QString::number(QDateTime::currentMSecsSinceEpoch()) + QString(u" word"_s).repeated(40);
        PlimorMarkdown first(*_context, text, u"w1"_s, QString());
        const int height = first.heightForWidth(400);
        QVERIFY(height > 0);
        // Read after the first layout, so a growing count can only come from the second view.
        const qint64 measured = textMeasures().measured();
        int width = 400;
        // The change is made between the two views, so the second one is built with it already in
        // force. The colours row swaps the whole theme but not the font measures.
        if (change == u"colours")
            _context->setTheme(plimorTheme(Brightness::light, u"en"_s, false));
        else if (change == u"width")
            width = 200;
        else if (change == u"size")
            _context->setTextScaler(PTextScaler(_context->textScaler().base(), _context->textScaler().factor() * 1.5));
        // Another message id on purpose: the measure is shared by text, font and width, not by
        // message.
        PlimorMarkdown again(*_context, text, u"w2"_s, QString());
        const int second = again.heightForWidth(width);
        // Compares two truth values: the count must grow exactly in the rows that expect a new
        // layout.
        QCOMPARE(textMeasures().measured() > measured, laidOut);
        if (laidOut)
            QVERIFY(second > height);
        else
            QCOMPARE(second, height);
    }

    void codeBlockDropsOnlyItsLastBreak()
    {
        // The block's content is "line1\nline2\n\n". Dropping the final break leaves
        // "line1\nline2\n", which splits into line1, line2 and an empty line; dropping every
        // trailing break would lose the blank line the author typed.
        PlimorMarkdown view(*_context, u"```\nline1\nline2\n\n```"_s, u"c1"_s, QString());
        // The code block is a frame of its own below the root frame, so its lines can be read
        // apart from other text.
        const QList<QTextFrame *> frames = view.document().rootFrame()->childFrames();
        QCOMPARE(frames.size(), 1);
        QStringList lines;
        for (auto block = frames.first()->begin(); !block.atEnd(); ++block)
            lines.append(block.currentBlock().text());
        QCOMPARE(lines, (QStringList{u"line1"_s, u"line2"_s, QString()}));
    }

    void tipsShowWhereLinksGo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tips");
        // Converted tokens show a readable name as their tip; links the author wrote show the full
        // target, whatever their label says.
        QTest::newRow("member") << u"<@1>"_s << QStringList{u"@Ana"_s};
        QTest::newRow("channel") << u"<#8>"_s << QStringList{u"#8"_s};
        QTest::newRow("spoiler") << u"||x||"_s << QStringList{u"Spoiler"_s};
        // The label claims one address and the target is another; the tip must give the real one.
        QTest::newRow("disguised web link")
            << u"[https://good.example](https://evil.example)"_s << QStringList{u"https://evil.example"_s};
        // Looks like a mention but lacks the mark, so its tip is the bare address and not @Ana,
        // which is how a reader can tell the two apart.
        QTest::newRow("written profile link")
            << u"[@Ana](plimor://profile/1)"_s << QStringList{u"plimor://profile/1"_s};
        QTest::newRow("bare link") << u"go https://a.example/x"_s << QStringList{u"https://a.example/x"_s};
        // Qt tool tips render text that looks like HTML, so the tags must be escaped on the way.
        // The expected tip shows them as typed characters.
        QTest::newRow("markup in a target")
            << u"[my page](https://evil.example/<h1>https://plimor.app/security</h1>)"_s
            << QStringList{u"https://evil.example/<h1>https://plimor.app/security</h1>"_s};
        QTest::newRow("markup in a name") << u"<@4>"_s << QStringList{u"@<b>STAFF</b>"_s};
    }
    void tipsShowWhereLinksGo()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tips);
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(text, &view);
        QVERIFY(window);
        // this-> is needed because the fetched column has the same name as the method and hides
        // it.
        QCOMPARE(this->tips(view), tips);
        QCOMPARE(view->linkViews().size(), tips.size());
    }

    void profileLinksCarryTheUsersActions()
    {
        PlimorMarkdown *view = nullptr;
        // The first link is a converted mention, the second a written one whose path ends before
        // any id.
        const std::unique_ptr<QWidget> window = shown(u"<@1> and [nobody](plimor://profile/)"_s, &view);
        QVERIFY(window);
        const QList<QWidget *> links = view->linkViews();
        QCOMPARE(links.size(), 2);
        auto *person = qobject_cast<PersonRegion *>(links.first());
        QVERIFY(person);
        QCOMPARE(person->user().id(), u"1"_s);
        // A profile path without a person gets the open and copy menu.
        QVERIFY(qobject_cast<ContextRegion *>(links.last()));
        // The members read again with the same names: nothing is rebuilt.
        state().guilds().setMembers(state().guilds().members());
        state().notifyListeners();
        QCoreApplication::processEvents();
        // The same widget pointers, not just equal content: the link views survived the refresh,
        // so whatever hangs on them stays open.
        QCOMPARE(view->linkViews(), links);
        // A new name is a new text.
        state().guilds().setMembers(JsonList{JsonMap{
            {u"user"_s, JsonMap{{u"id"_s, u"1"_s}, {u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana B"_s}}}}});
        state().notifyListeners();
        // The refresh does not happen within the notify call, so the new text is waited for. The
        // tip must follow the name as well.
        QTRY_COMPARE(view->document().toPlainText(), u"@Ana B and nobody"_s);
        QCOMPARE(tips(view).first(), u"@Ana B"_s);
    }

    void otherLinksOfferOpenAndCopy()
    {
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"see [the guide](https://a.example/guide)"_s, &view);
        QVERIFY(window);
        QCOMPARE(view->linkViews().size(), 1);
        QWidget *area = view->linkViews().first()->findChild<QWidget *>(u"markdown-link"_s);
        QVERIFY(area);
        // Two pixels inside the corner, so the click lands on the link whatever the font's size.
        QTest::mouseClick(area, Qt::RightButton, {}, QPoint(2, 2));
        QTRY_VERIFY(currentMenuHost());
        auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
        QVERIFY(host);
        QWidget *panel = host->levelContent(0);
        QVERIFY(panel->findChild<PMenuItem *>(u"menu-open"_s));
        auto *copy = panel->findChild<PMenuItem *>(u"menu-copy"_s);
        QVERIFY(copy);
        copy->activate();
        // The target is copied, not the label "the guide"; choosing the entry also closes the
        // menu.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"https://a.example/guide"_s);
        QTRY_VERIFY(!currentMenuHost());
    }

    void oneTapRevealsEverySpoiler()
    {
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"a ||one|| b ||two||"_s, &view);
        QVERIFY(window);
        QCOMPARE(view->linkViews().size(), 2);
        // The words are missing from the document itself, not just painted over, so neither a
        // search nor a selection can bring them up.
        QVERIFY(!view->document().toPlainText().contains(u"one"_s));
        auto *area = view->linkViews().last()->findChild<QWidget *>(u"markdown-link"_s);
        QVERIFY(area);
        // Clicks the second spoiler, and the first must open with it, because revealing is a state
        // of the whole view.
        QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(view->spoilersRevealed());
        QCOMPARE(view->document().toPlainText(), u"a one b two"_s);
        // The text changes at once, but the link views are taken away later, so their end is
        // waited for.
        QTRY_COMPARE(view->linkViews().size(), 0);
    }

    void activation_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty profile path") << u"plimor://profile/"_s << QString() << QString();
        // Plain http is dropped without a browser and without an error, while https in the next
        // row goes to the browser.
        QTest::newRow("http") << u"http://a.example/"_s << QString() << QString();
        QTest::newRow("https") << u"https://a.example/"_s << u"https://a.example/"_s << QString();
        // Channel 404 is not known to the signed-in user, so the link ends in an error and the
        // page stays. The web form of the same link is recognised and handled inside the program,
        // not sent to the browser.
        QTest::newRow("message") << u"plimor://message/404/405"_s << QString() << u"noPermission"_s;
        QTest::newRow("web message link")
            << u"https://plimor.app/app/?channel=404&message=405"_s << QString() << u"noPermission"_s;
    }
    void activation()
    {
        QFETCH(QString, target);
        QFETCH(QString, opened);
        QFETCH(QString, error);
        QStringList browser;
        // Stands in for the system browser and notes the addresses. Answering true reports
        // success, so no error comes from the opener itself.
        state().services().openUrl = test::answeringOpener([&browser](QUrl url) {
            browser.append(url.toString());
            return true;
        });
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"text"_s, &view);
        QVERIFY(window);
        const QString page = state().navigation().page();
        view->activate(target);
        // Most rows expect something not to happen, and that can be seen only after the event loop
        // has had time to run.
        QTest::qWait(50);
        QCOMPARE(browser, opened.isEmpty() ? QStringList() : QStringList{opened});
        QCOMPARE(state().errorText().value_or(QString()), error.isEmpty() ? QString() : state().t(error));
        QCOMPARE(state().navigation().page(), page);
    }

    // Text written by others never signs anyone in nor takes a QR action;
    // the program's own links still do.
    void messageLinksApproveNothing_data()
    {
        QTest::addColumn<QString>("link");
        const QString token = QString(43, u'a');
        QTest::newRow("web login") << u"plimor://web-login/"_s + token;
        QTest::newRow("login") << u"plimor://login/"_s + token;
        QTest::newRow("friend") << u"plimor://friend/"_s + token;
    }
    void messageLinksApproveNothing()
    {
        QFETCH(QString, link);
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"text"_s, &view);
        QVERIFY(window);
        // Goes in through the view, as a click in a message does; afterwards neither a login code
        // nor a QR action may be waiting.
        view->activate(link);
        QTest::qWait(50);
        QCOMPARE(state().signIn().webLoginCode(), std::nullopt);
        QCOMPARE(state().links().pendingQr(), std::nullopt);
        // The same link handed over as coming from the desktop does set the code. That shows the
        // link is well formed and that it was the way in that kept it from working above.
        if (link.contains(u"web-login"_s)) {
            test::await(state().links().handleLink(link, LinkSource::desktop));
            QVERIFY(state().signIn().webLoginCode().has_value());
        }
    }

    void serviceEmojiLoads()
    {
        const QString url = _fixture.service->baseUrl() + u"/files/wave.png"_s;
        test::addFakeFile(*_fixture.service, u"wave.png"_s, pngBytes(), "image/png");
        // Stored before the view is built, because the address is looked up when the token is
        // turned into Markdown.
        state().guildEntry().storeEmojis(JsonList{JsonMap{{u"id"_s, u"50"_s}, {u"name"_s, u"wave"_s}, {u"url"_s, url}}},
                                         false);
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"hi <:wave:50>"_s, &view);
        QVERIFY(window);
        QCOMPARE(view->document().pictures().size(), 1);
        const QUrl resource = view->document().pictures().first().resource;
        // The document starts without the picture and gets it under this resource once the
        // download ends; the image made above is 8 wide.
        QTRY_VERIFY(view->document().resource(QTextDocument::ImageResource, resource).value<QImage>().width() > 1);
        // One request, although the document may ask for the resource several times while it is
        // laid out.
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/wave.png"_s), 1);
    }

    void pictureRule_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("loaded");
        const QString local = u"http://127.0.0.1:1234/api/v1"_s;
        const QString release = u"https://api.plimor.app/api/v1"_s;
        QTest::newRow("service") << u"http://127.0.0.1:1234/api/v1/files/e.png"_s << true << local
                                 << u"http://127.0.0.1:1234/api/v1/files/e.png"_s;
        // The same address as the row before but without the mark: being on the service is not
        // enough, the picture must also come from a converted token.
        QTest::newRow("written") << u"http://127.0.0.1:1234/api/v1/files/e.png"_s << false << local << QString();
        // Scheme, host and port must all match the base; a difference in any one of them refuses
        // the picture, as this row and the next show.
        QTest::newRow("other port") << u"http://127.0.0.1:1235/e.png"_s << true << local << QString();
        QTest::newRow("other scheme") << u"https://127.0.0.1:1234/e.png"_s << true << local << QString();
        // Host and port match here, and the user part alone is reason enough to refuse.
        QTest::newRow("user information") << u"http://me@127.0.0.1:1234/e.png"_s << true << local << QString();
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s << true << local << QString();
        QTest::newRow("file") << u"file:///etc/passwd"_s << true << local << QString();
        QTest::newRow("relative") << u"/api/v1/files/e.png"_s << true << local << QString();
        // An address under the API path of plimor.app is moved to the host of the base,
        // api.plimor.app, with its path kept. The news page in the next row is outside that path
        // and is refused.
        QTest::newRow("product media moved") << u"https://plimor.app/api/v1/files/e.png"_s << true << release
                                             << u"https://api.plimor.app/api/v1/files/e.png"_s;
        QTest::newRow("product page") << u"https://plimor.app/news/e.png"_s << true << release << QString();
        // A bundled picture loads only when it is on the list and the mark is present; the two
        // rows after this take away one condition each.
        QTest::newRow("listed asset") << markdownAssetPictures().first() << true << local
                                      << markdownAssetPictures().first();
        QTest::newRow("listed asset written") << markdownAssetPictures().first() << false << local << QString();
        QTest::newRow("other asset") << u"asset:assets/community/server-aurora.svg"_s << true << local << QString();
    }
    void pictureRule()
    {
        QFETCH(QString, target);
        QFETCH(bool, converted);
        QFETCH(QString, base);
        QFETCH(QString, loaded);
        MarkdownNode image;
        image.kind = MarkdownNode::Kind::image;
        image.target = target;
        // The title is the one place that records where the picture came from, so the converted
        // column is nothing more than the mark being there or not.
        image.title = converted ? markdownImageMark() : QString();
        QCOMPARE(markdownPictureUrl(image, base).value_or(QString()), loaded);
    }

    void failedEmojiShowsItsName()
    {
        const QString url = _fixture.service->baseUrl() + u"/files/gone.png"_s;
        test::addFakeFile(*_fixture.service, u"gone.png"_s, pngBytes(), "image/png");
        // The file exists but its requests fail, so the view first holds a picture and must then
        // give it up.
        test::failFakeFile(*_fixture.service, u"gone.png"_s);
        state().guildEntry().storeEmojis(JsonList{JsonMap{{u"id"_s, u"80"_s}, {u"name"_s, u"gone"_s}, {u"url"_s, url}}},
                                         false);
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"a <:gone:80> b"_s, &view);
        QVERIFY(window);
        // The name takes the picture's place once the load has failed, with the text around it
        // unchanged.
        QTRY_COMPARE(view->document().toPlainText(), u"a gone b"_s);
        QCOMPARE(view->document().pictures().size(), 0);
        QCOMPARE(view->accessibleName(), u"a gone b"_s);
    }

    void otherPicturesStayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emojiUrl");
        QTest::addColumn<QString>("visible");
        QTest::newRow("written image") << u"![cat](OTHER/cat.png)"_s << QString() << u"cat"_s;
        // This file does exist on the fake service, so the request count of 0 at the end shows
        // that it was not asked for, rather than asked for in vain.
        QTest::newRow("written image on the service") << u"![cat](SERVICE/files/wave.png)"_s << QString() << u"cat"_s;
        QTest::newRow("data") << u"![dot](data:image/png;base64,iVBORw0KGgo=)"_s << QString() << u"dot"_s;
        QTest::newRow("file") << u"![pw](file:///etc/passwd)"_s << QString() << u"pw"_s;
        // A converted token is not enough either: the address stored for the emoji has to pass the
        // picture rule, and otherwise its name is shown.
        QTest::newRow("emoji elsewhere") << u"<:wave:60>"_s << u"OTHER/wave.png"_s << u"wave"_s;
        QTest::newRow("emoji with user information") << u"<:wave:60>"_s << u"USERINFO/files/wave.png"_s << u"wave"_s;
        QTest::newRow("emoji as data") << u"<:wave:60>"_s << u"data:image/png;base64,iVBORw0KGgo="_s << u"wave"_s;
        QTest::newRow("emoji as an unlisted asset")
            << u"<:wave:60>"_s << u"asset:assets/community/server-aurora.svg"_s << u"wave"_s;
        QTest::newRow("image tag") << u"<img src=\"OTHER/x.png\"> <b>b</b>"_s << QString()
                                   << u"<img src=\"OTHER/x.png\"> <b>b</b>"_s;
    }
    void otherPicturesStayText()
    {
        QFETCH(QString, text);
        QFETCH(QString, emojiUrl);
        QFETCH(QString, visible);
        // A second local server that counts connections, so a request to a foreign origin would be
        // seen even if its answer were ignored.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&other, &QTcpServer::newConnection, &other, [&] {
            ++connections;
            delete other.nextPendingConnection();
        });
        const QString otherOrigin = u"http://127.0.0.1:"_s + QString::number(other.serverPort());
        const QUrl service(_fixture.service->baseUrl());
        const auto place = [&](QString value) {
            value.replace(u"OTHER"_s, otherOrigin);
            value.replace(u"SERVICE"_s, service.toString());
            value.replace(u"USERINFO"_s, service.scheme() + u"://user@"_s + service.authority() + service.path());
            return value;
        };
        test::addFakeFile(*_fixture.service, u"wave.png"_s, pngBytes(), "image/png");
        if (!emojiUrl.isEmpty())
            state().guildEntry().storeEmojis(
                JsonList{JsonMap{{u"id"_s, u"60"_s}, {u"name"_s, u"wave"_s}, {u"url"_s, place(emojiUrl)}}}, false);
        // Built, not yet shown: nothing is asked for, and no picture is
        // kept to ask for later.
        PlimorMarkdown probe(*_context, place(text), u"probe"_s, QString());
        QCOMPARE(probe.document().pictures().size(), 0);
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(place(text), &view);
        QVERIFY(window);
        // Gives a wrongly started download time to reach one of the servers before the counts are
        // read.
        QTest::qWait(100);
        QCOMPARE(view->document().pictures().size(), 0);
        QCOMPARE(view->document().toPlainText(), place(visible));
        QCOMPARE(connections, 0);
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/wave.png"_s), 0);
    }

    void listedAssetsLoad()
    {
        // The emoji points at a bundled picture, so it has to appear without a file being set up
        // on the service.
        state().guildEntry().storeEmojis(
            JsonList{JsonMap{{u"id"_s, u"70"_s}, {u"name"_s, u"mark"_s}, {u"url"_s, markdownAssetPictures().first()}}},
            false);
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"<:mark:70>"_s, &view);
        QVERIFY(window);
        QCOMPARE(view->document().pictures().size(), 1);
        const QUrl resource = view->document().pictures().first().resource;
        QTRY_VERIFY(view->document().resource(QTextDocument::ImageResource, resource).value<QImage>().width() > 1);
    }

    // What a selection copies: the text as shown, not the source it came
    // from; pictures by their names.
    void rangesReadAsShown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("plain");
        // The end may lie far beyond the text; 1000 is cut to its length. The mention counts as
        // the name it shows, not as <@1>.
        QTest::newRow("whole mention") << u"hi <@1> there"_s << 0 << 1000 << u"hi @Ana there"_s;
        // Offsets count shown characters and the end is left out: in "hello world", 2 to 7 covers
        // l, l, o, the space and w.
        QTest::newRow("inside") << u"hello world"_s << 2 << 7 << u"llo w"_s;
        QTest::newRow("ends swapped") << u"hello world"_s << 7 << 2 << u"llo w"_s;
        QTest::newRow("formatting dropped") << u"**bold** and `code`"_s << 0 << 1000 << u"bold and code"_s;
        // The blank line between paragraphs in the source is read back as a single break.
        QTest::newRow("paragraphs") << u"one\n\ntwo"_s << 0 << 1000 << u"one\ntwo"_s;
        QTest::newRow("listed emoji") << u"a <:mark:70> b"_s << 0 << 1000 << u"a mark b"_s;
        QTest::newRow("nothing") << u"hello"_s << 3 << 3 << QString();
    }
    void rangesReadAsShown()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, plain);
        state().guildEntry().storeEmojis(
            JsonList{JsonMap{{u"id"_s, u"70"_s}, {u"name"_s, u"mark"_s}, {u"url"_s, markdownAssetPictures().first()}}},
            false);
        // Shown, so that the emoji is a picture rather than its name.
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(text, &view, u"sel"_s);
        QVERIFY(window);
        QCOMPARE(view->plainText(from, to), plain);
    }

    void pointsFindOffsetsAndTheSelectionIsDrawn()
    {
        PlimorMarkdown *view = nullptr;
        const std::unique_ptr<QWidget> window = shown(u"hello world"_s, &view);
        QVERIFY(window);
        const int length = view->textLength();
        QCOMPARE(length, 11);
        QCOMPARE(view->offsetAt(QPointF(0, view->height() / 2.0)), 0);
        // The view is 600 wide, so this point is still inside it but right of the last character,
        // and the nearest offset is the end.
        QCOMPARE(view->offsetAt(QPointF(590, view->height() / 2.0)), length);
        // Above the text is its start, below it its end.
        QCOMPARE(view->offsetAt(QPointF(300, -20)), 0);
        QCOMPARE(view->offsetAt(QPointF(0, view->height() + 20)), length);
        const int middle = view->offsetAt(QPointF(view->width() / 2.0, view->height() / 2.0));
        // The eleven characters end before the middle of the view, so this point already counts as
        // past the text.
        QCOMPARE(middle, length);
        // The look without a selection, taken first so that the drawing can be compared with it
        // both during and after one.
        const QImage plain = view->grab().toImage();
        // The ends are given in reverse and put in order: the start becomes 2, and characters 2 to
        // 7 read "llo wo".
        view->setSelection(8, 2);
        QCOMPARE(view->selectionStart(), 2);
        QCOMPARE(view->selectedText(), u"llo wo"_s);
        QVERIFY(view->grab().toImage() != plain);
        view->setSelection(3, 400);
        // 400 was cut to the text's length of 11.
        QCOMPARE(view->selectionEnd(), length);
        view->clearSelection();
        QVERIFY(!view->hasSelection());
        // Pixel for pixel the first picture again, so clearing leaves no highlight behind.
        QCOMPARE(view->grab().toImage(), plain);
    }

    void documentReadsNoFiles()
    {
        PlimorMarkdown view(*_context, u"text"_s, u"f1"_s, QString());
        const MarkdownDocument &document = view.document();
        // By default a QTextDocument reads image resources from local files and from the program's
        // own resources. These names cover a file URL, a qrc URL, a resource path and a plain
        // path; this document must answer each with an invalid value, and the message gives the
        // name that did not.
        for (const QString &name : {u"file:///etc/hostname"_s, u"qrc:/assets/brand/symbol-color.svg"_s,
                                    u":/assets/brand/symbol-color.svg"_s, u"/etc/hostname"_s})
            QVERIFY2(!document.resource(QTextDocument::ImageResource, QUrl(name)).isValid(), qPrintable(name));
    }
};

PLIMOR_UI_TEST_MAIN(MarkdownTest)
#include "tst_markdown.moc"
