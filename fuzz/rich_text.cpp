// Message text split into rich-text runs: the runs, with the markers each
// form drops put back, give the text again, and runs never nest.

#include "fuzz_support.h"

#include "core/models/rich_text.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The input is parsed once, and each run is turned back into source text by this function and
// appended, so that the joined result can be compared with the input. Kinds not named here must
// already hold their full source, which is why tags are expected to keep their brackets. Along the
// way the loop remembers whether the last run was plain text, as adjacent plain runs should have
// been merged.
QString written(const RichToken &token)
{
    if (token.kind == u"codeblock")
        return u"```"_s + token.text + u"```"_s;
    if (token.kind == u"code")
        return u'`' + token.text + u'`';
    if (token.kind == u"spoiler")
        return u"||"_s + token.text + u"||"_s;
    if (token.kind == u"bold")
        return u"**"_s + token.text + u"**"_s;
    if (token.kind == u"italic")
        return u'_' + token.text + u'_';
    return token.text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<RichToken> tokens = parseRichText(text);
    QString joined;
    bool previousText = false;
    for (const RichToken &token : tokens) {
        joined += written(token);
        const bool tag = token.kind == u"mention" || token.kind == u"channel" || token.kind == u"emoji";
        // This comes before the id is dereferenced below: a tag without an id stops the run here.
        check(token.id.has_value() == tag, "only mentions, channels and emoji carry an id", text);
        if (tag) {
            check(token.text.startsWith(u'<') && token.text.endsWith(u'>'), "a tag keeps its brackets", text);
            check(!token.id->isEmpty(), "a tag's id is never empty", text);
        }
        if (token.kind == u"text") {
            check(!token.text.isEmpty(), "a text run is never empty", text);
            check(!previousText, "two text runs never follow each other", text);
        }
        if (token.kind == u"link")
            check(token.text.startsWith(u"http"), "a link run is a link", text);
        previousText = token.kind == u"text";
    }
    // For "a **b**" the runs are "a " and bold "b", which join to the same seven characters.
    check(joined == text, "the runs cover the text from start to end", text + u"\n -> "_s + joined);
    return 0;
}
