// Message text through the formatting pipeline: tokens written as Markdown
// with a member name from the input, read back by md4c. A picture loads
// only when the conversion made it from a custom emoji on the service (or a
// listed built-in picture); a converted name shows exactly as written; an
// HTML tag reaches the reader as text.

#include "fuzz_support.h"

#include "ui/chat/markdown/markdown_nodes.h"
#include "ui/chat/markdown/markdown_pictures.h"
#include "ui/chat/markdown/markdown_source.h"

#include <QHash>
#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

const QString fuzzApiBase = u"https://api.plimor.app/api/v1"_s;

// Emoji ids 50 to 55, on the service, on the product's web host (moved to
// the service), elsewhere, as data, as a listed and an unlisted asset.
std::optional<QString> fuzzEmojiUrl(const QString &id)
{
    static const QHash<QString, QString> urls{
        {u"50"_s, u"https://api.plimor.app/files/e.png"_s},  {u"51"_s, u"https://plimor.app/api/v1/files/e.png"_s},
        {u"52"_s, u"https://evil.example/e.png"_s},          {u"53"_s, u"data:image/png;base64,iVBORw0KGgo="_s},
        {u"54"_s, u"asset:assets/brand/symbol-color.svg"_s}, {u"55"_s, u"asset:assets/community/server-aurora.svg"_s},
    };
    const auto found = urls.constFind(id);
    return found == urls.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

void visit(const MarkdownNodes &nodes, const std::function<void(const MarkdownNode &)> &each)
{
    for (const MarkdownNode &node : nodes) {
        each(node);
        visit(node.children, each);
    }
}

// What md4c shows of a name that was escaped: line breaks became spaces
// and NUL the replacement character.
QString shownName(QString name)
{
    name.replace(u'\r', u' ');
    name.replace(u'\n', u' ');
    name.replace(QChar(0), QChar(0xFFFD));
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QString name = input.text(64);
    const bool revealed = input.flag();
    const QString tag = input.text(32);
    const QString text = input.restText();

    MarkdownSourceLookups lookups;
    lookups.memberName = [name](const QString &id) -> std::optional<QString> {
        return id == u"1" ? std::optional<QString>(name) : std::nullopt;
    };
    lookups.channelName = [name](const QString &id) -> std::optional<QString> {
        return id == u"9" ? std::optional<QString>(name) : std::nullopt;
    };
    lookups.emojiUrl = fuzzEmojiUrl;
    lookups.spoilerLabel = u"Spoiler"_s;
    lookups.spoilersRevealed = revealed;

    const MarkdownNodes nodes = parseMarkdown(markdownSource(parseRichText(text), lookups));
    const QStringList allowed{u"https://api.plimor.app/files/e.png"_s, u"https://api.plimor.app/api/v1/files/e.png"_s,
                              u"asset:assets/brand/symbol-color.svg"_s};
    visit(nodes, [&](const MarkdownNode &node) {
        if (node.kind == MarkdownNode::Kind::image) {
            if (const std::optional<QString> url = markdownPictureUrl(node, fuzzApiBase)) {
                check(node.title == markdownImageMark(), "only converted pictures load", text);
                check(allowed.contains(*url), "a picture loads only from the service or the listed assets",
                      text + u"\n -> "_s + *url);
            }
        }
        if (node.kind == MarkdownNode::Kind::link && node.title == markdownLinkMark()) {
            const bool app = node.target.startsWith(u"plimor://profile/"_s) ||
                             node.target.startsWith(u"plimor://channel/"_s) || node.target == u"plimor://spoiler"_s;
            check(app, "a converted link goes to a person, a channel or a spoiler", text + u"\n -> "_s + node.target);
            const QString shown = markdownPlainText(node.children);
            if (node.target == u"plimor://profile/1"_s)
                check(shown == u'@' + shownName(name), "a member's name shows as written", name + u"\n -> "_s + shown);
            if (node.target == u"plimor://channel/9"_s)
                check(shown == u'#' + shownName(name), "a channel's name shows as written", name + u"\n -> "_s + shown);
        }
    });

    // A tag as an author writes it, with letters, digits, spaces, quotes,
    // "=", "/", "." and ":" inside, stays text.
    QString inside;
    for (const QChar c : tag)
        if (c.isLetterOrNumber() || QStringView(u" \"'=/.:").contains(c))
            inside += c;
    for (const QString &element : {u"img"_s, u"b"_s, u"script"_s, u"iframe"_s}) {
        const QString written = u'<' + element + u' ' + inside + u'>';
        const QString shown = markdownPlainText(parseMarkdown(u"say "_s + written + u" done"_s));
        check(shown.contains(u'<' + element), "an HTML tag stays text", written + u"\n -> "_s + shown);
        check(!shown.contains(u"\uFFFC"_s), "an HTML tag makes no object", written);
    }
    return 0;
}
