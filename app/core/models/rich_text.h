#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace plimor {

// One run of message text: "text", "codeblock", "code", "spoiler", "mention",
// "channel", "emoji", "bold", "italic" or "link". The id is set only for
// mentions, channels and emoji.
struct RichToken {
    QString kind;
    QString text;
    std::optional<QString> id;

    friend bool operator==(const RichToken &, const RichToken &) = default;
};

// Splits message text into runs that cover it from start to end. Forms never
// nest, and unbalanced markers stay in the surrounding text.
QList<RichToken> parseRichText(const QString &text);

} // namespace plimor
