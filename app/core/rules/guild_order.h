#pragma once

// Pinned servers and the order of the servers the rail does not place.
//
// Pin lists are plain `QList<QString>` values: a rule that changes nothing
// returns the list it was given (sharing its data), and because a cleaned pin
// list holds no duplicates, comparing the result with the given list tells as
// well whether there is anything to save.

#include "core/json/json.h"
#include "core/models/guild.h"

namespace plimor {

inline constexpr qsizetype guildPinLimit = 5;

// The stored pin list (any JSON value; elements taken in text form) cleaned
// against the joined servers: known ids only, no duplicates, stored order,
// at most `guildPinLimit`.
QList<QString> validPins(const Json &stored, const QList<Guild> &guilds);
QList<QString> validPins(const QList<QString> &stored, const QList<Guild> &guilds);

// `id` removed when pinned, else appended; nothing (refused) when it is not
// pinned and the limit is reached.
std::optional<QList<QString>> togglePin(const QList<QString> &pins, const QString &id);

// `id` moved by `offset` places; the given list when it is not pinned or the
// target lies outside the list.
QList<QString> movePin(const QList<QString> &pins, const QString &id, qsizetype offset);

struct OrderedGuilds {
    QList<Guild> unpinned; // sorted by `sort`
    QList<Guild> pinned;   // in pin order
};

// Splits the joined servers into the unpinned ones, sorted ("recent": newest
// channel message first; anything else: by name), and the pinned ones in pin
// order. `pinned` is cleaned with `validPins` first.
OrderedGuilds orderGuilds(const QList<Guild> &guilds, const QString &sort, const QList<QString> &pinned = {});

} // namespace plimor
