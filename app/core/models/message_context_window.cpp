#include "core/models/message_context_window.h"

#include "core/json/readers.h"

#include <algorithm>

namespace plimor {

namespace {

// An id read as an unbounded integer: ids outgrow 64 bits, and as texts "99"
// would sort after "100".
struct DecimalInteger {
    bool negative = false;
    QString digits; // without leading zeros; empty for zero
};

std::optional<DecimalInteger> readDecimal(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text)
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return std::nullopt;
    qsizetype start = 0;
    while (start < text.size() && text[start] == u'0')
        ++start;
    DecimalInteger result;
    result.digits = text.sliced(start).toString();
    result.negative = negative && !result.digits.isEmpty();
    return result;
}

int compare(const DecimalInteger &a, const DecimalInteger &b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int magnitude = 0;
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else
        magnitude = QStringView(a.digits).compare(QStringView(b.digits));
    magnitude = (magnitude > 0) - (magnitude < 0);
    return a.negative ? -magnitude : magnitude;
}

// The creation time, or the epoch when it is missing or unreadable.
QDateTime messageTime(const JsonMap &message)
{
    return date(message[u"created_at"]).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

QString idOf(const JsonMap &message)
{
    return string(message[u"id"]);
}

struct Page {
    QList<JsonMap> messages;
    bool hasBefore = false;
    bool hasAfter = false;
};

Page readPage(const QString &channelId, const JsonMap &reply)
{
    Page page;
    for (const Json &element : objects(reply[u"messages"])) {
        const JsonMap &message = *element.asMap();
        if (string(message[u"channel_id"]) != channelId)
            throw MessageContextError();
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

void MessageContextWindow::extend(const JsonMap &reply, bool newer)
{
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
    for (const JsonMap &message : _messages)
        put(message);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const JsonMap &a, const JsonMap &b) { return compareMessageIds(a, b) < 0; });

    _messages = std::move(merged);
    if (newer)
        _hasAfter = page.hasAfter;
    else
        _hasBefore = page.hasBefore;
}

int compareMessageIds(const JsonMap &a, const JsonMap &b)
{
    const std::optional<DecimalInteger> idA = readDecimal(idOf(a));
    const std::optional<DecimalInteger> idB = readDecimal(idOf(b));
    if (idA && idB)
        return compare(*idA, *idB);
    const qint64 timeA = messageTime(a).toMSecsSinceEpoch();
    const qint64 timeB = messageTime(b).toMSecsSinceEpoch();
    return (timeA > timeB) - (timeA < timeB);
}

} // namespace plimor
