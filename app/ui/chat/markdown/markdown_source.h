#pragma once

#include "core/models/rich_text.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace plimor {

class PlimorState;

// What the conversion reads besides the tokens: names of members and of the
// open server's channels, the custom emoji pictures, the spoiler label and
// whether this text's spoilers are shown.
struct MarkdownSourceLookups {
    std::function<std::optional<QString>(const QString &userId)> memberName;
    std::function<std::optional<QString>(const QString &channelId)> channelName;
    std::function<std::optional<QString>(const QString &emojiId)> emojiUrl;
    QString spoilerLabel;
    bool spoilersRevealed = false;
};

// The lookups over the state as it is now: the open server's members and
// channels and the custom emoji table.
MarkdownSourceLookups markdownSourceLookups(PlimorState &state, QString spoilerLabel, bool spoilersRevealed);

// The titles the conversion gives its own links and pictures, so that the
// view can tell them from links and pictures that the author wrote: drawn
// at random once per process, so no message can carry one.
const QString &markdownLinkMark();
const QString &markdownImageMark();

// `text` as Markdown that shows exactly `text`, whatever stands around it:
// every ASCII mark and NUL as a character reference, line breaks as spaces
// (a name never opens a link, a code span, a list or a new paragraph).
QString escapeMarkdownText(QStringView text);

// The Markdown source of one token; names and labels are escaped, the
// author's own text is kept as written.
QString markdownPiece(const RichToken &token, const MarkdownSourceLookups &lookups);

// The pieces of all tokens, joined. A piece the conversion makes (a link or
// a picture) is kept whole whatever text stands before it: a trailing "!"
// or an odd backslash of the author's text would turn it into something
// else.
QString markdownSource(const QList<RichToken> &tokens, const MarkdownSourceLookups &lookups);

// The tokens as a reader sees them on one line of plain text, with no
// marks: mentions and channels by name ("@" or "#" and the id when the name
// is unknown), emoji by name, a hidden spoiler by its label, the author's
// emphasis and code as their text.
QString richPlainText(const QList<RichToken> &tokens, const MarkdownSourceLookups &lookups);

} // namespace plimor
