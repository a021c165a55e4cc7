/*
 * Keeps a run of message records for one channel and widens it with further pages. The first page
 * and the later ones go through one reader, which refuses messages of another channel before any
 * of the page is taken over. Single records then replace or drop held ones by id, while a merge
 * rebuilds the whole list, sorts it and swaps it in. The id comparison at the end of the file
 * decides that sort.
 */
#include "core/models/message_context_window.h"

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/models/message.h"

#include <algorithm>

namespace plimor {

namespace {

QString idOf(const JsonMap &message)
{
    return string(message[u"id"]);
}

struct Page {
    QList<JsonMap> messages;
    bool hasBefore = false;
    bool hasAfter = false;
};

// One message of another channel refuses the whole reply, so callers get a complete page or none.
Page readPage(const QString &channelId, const JsonMap &reply)
{
    Page page;
    for (const Json &element : objects(reply[u"messages"])) {
        const JsonMap &message = *element.asMap();
        if (string(message[u"channel_id"]) != channelId)
            throw FormatError(QStringLiteral("message context channel"));
        page.messages.append(message);
    }
    page.hasBefore = reply[u"has_before"].isTrue();
    page.hasAfter = reply[u"has_after"].isTrue();
    return page;
}

} // namespace

MessageContextWindow::MessageContextWindow(QString channelId, const JsonMap &reply) : _channelId(std::move(channelId))
{
    Page page = readPage(_channelId, reply);
    _messages = std::move(page.messages);
    _hasBefore = page.hasBefore;
    _hasAfter = page.hasAfter;
}

void MessageContextWindow::update(const JsonMap &message)
{
    if (string(message[u"channel_id"]) != _channelId)
        return;
    const QString id = idOf(message);
    for (JsonMap &held : _messages)
        if (idOf(held) == id) {
            held = message;
            return;
        }
}

bool MessageContextWindow::remove(const QString &channelId, const QString &id)
{
    if (channelId != _channelId)
        return false;
    return _messages.removeIf([&](const JsonMap &held) { return idOf(held) == id; }) > 0;
}

void MessageContextWindow::extend(const JsonMap &reply, bool newer)
{
    // Reading comes first because it may throw; nothing of the window has changed at this point.
    Page page = readPage(_channelId, reply);

    // By id, each at its first place; the held copy wins over the page's.
    QList<JsonMap> merged;
    QHash<QString, qsizetype> indexById;
    auto put = [&](const JsonMap &message) {
        const QString id = idOf(message);
        if (auto it = indexById.constFind(id); it != indexById.cend()) {
            merged[*it] = message;
        } else {
            indexById.insert(id, merged.size());
            merged.append(message);
        }
    };
    for (const JsonMap &message : page.messages)
        put(message);
    // Held messages go in second, so for an id in both the later put overwrites the record but not
    // its place.
    for (const JsonMap &message : _messages)
        put(message);
    const auto before = [](const JsonMap &a, const JsonMap &b) { return compareMessageIds(a, b) < 0; };
    const bool allNumeric = std::ranges::all_of(
        merged, [](const JsonMap &message) { return readUnboundedInteger(idOf(message)).has_value(); });
    if (allNumeric) {
        std::stable_sort(merged.begin(), merged.end(), before);
    } else {
        // Numeric ids compared by value and the rest by time need not form a
        // consistent order, which std::stable_sort requires; a stable
        // insertion sort gives a definite result for any comparison.
        for (qsizetype i = 1; i < merged.size(); ++i) {
            // Only strictly later neighbours move up, so messages that compare equal keep their
            // order.
            JsonMap moving = merged[i];
            qsizetype j = i;
            for (; j > 0 && before(moving, merged[j - 1]); --j)
                merged[j] = merged[j - 1];
            merged[j] = moving;
        }
    }

    _messages = std::move(merged);
    // The page speaks only for the end it was fetched at; the other end keeps its flag.
    if (newer)
        _hasAfter = page.hasAfter;
    else
        _hasBefore = page.hasBefore;
}

int compareMessageIds(const JsonMap &a, const JsonMap &b)
{
    const std::optional<UnboundedInteger> idA = readUnboundedInteger(idOf(a));
    const std::optional<UnboundedInteger> idB = readUnboundedInteger(idOf(b));
    // By value 9 comes before 10, where text order would put it after.
    if (idA && idB)
        return compareUnbounded(*idA, *idB);
    const qint64 timeA = Message(a).time().toMSecsSinceEpoch();
    const qint64 timeB = Message(b).time().toMSecsSinceEpoch();
    // Gives -1, 0 or 1, since a difference of 64-bit milliseconds may not fit an int: times 5 and
    // 8 give 0 - 1 = -1.
    return (timeA > timeB) - (timeA < timeB);
}

} // namespace plimor
