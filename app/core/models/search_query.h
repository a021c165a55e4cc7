#pragma once

#include "core/json/json.h"

#include <optional>

namespace plimor {

// Builds the query record of a message search from what the user typed.
// Operators such as from:, in:, has:, before: and after: (and their
// Portuguese forms) become keys of the record and leave the text; the rest
// is q. Ids given here replace any parsed author or channel. Throws
// FormatError "searchInvalidDate" for a before:/after: date that is no real
// calendar day.
JsonMap searchQuery(const QString &text, const std::optional<QString> &authorId = {},
                    const std::optional<QString> &channelId = {}, const std::optional<QString> &guildId = {});

} // namespace plimor
