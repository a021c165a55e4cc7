#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

namespace plimor {

class PlimorContext;

// Named values for a translated text, in the order the caller gives them.
using CommunityValues = QList<std::pair<QString, QVariant>>;

// Pure: `text` with every "{name}" that has an entry in `values` replaced by
// the entry's text form (numbers as their decimal text). Placeholders without
// an entry stay as they are, braces included. The text is read once from left
// to right and inserted values are never read again, so a user named "{n}"
// stays "{n}" instead of turning into a number.
QString fillPlaceholders(const QString &text, const CommunityValues &values);

// The translation of `key` with its named values filled in.
QString communityText(const PlimorContext &context, const QString &key, const CommunityValues &values);
// The same for a text that counts `count` ("{count, plural, ...}"), in the
// plural form the interface language gives that number.
QString communityText(const PlimorContext &context, const QString &key, qint64 count, const CommunityValues &values);

} // namespace plimor
