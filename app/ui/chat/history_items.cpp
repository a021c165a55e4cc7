#include "ui/chat/history_items.h"

#include "core/json/readers.h"

namespace plimor {

namespace {

// The author's id read in place: the list is made again over the whole
// history at each change, and most neighbours differ in author, which
// settles grouping without the copies and time parsing of groupsWith.
QString historyAuthorId(const Message &message)
{
    const JsonMap *author = message.record()[u"author"].asMap();
    return author ? string((*author)[u"id"]) : QString();
}

} // namespace

std::vector<HistoryItem> historyItems(const QList<Message> &messages, HistoryInputs inputs)
{
    std::vector<HistoryItem> items;
    items.reserve(size_t(messages.size()) + 2);
    items.push_back({.kind = inputs.browsingContext ? HistoryItem::Kind::contextTop : HistoryItem::Kind::welcome,
                     .key = HistoryItem::welcomeKey});
    QDate previousDay;
    QString previousAuthor;
    for (qsizetype index = 0; index < messages.size(); ++index) {
        const Message &message = messages[index];
        // Days are the reader's: a message just after local midnight starts
        // a new one even when the service's day has not changed.
        const QDate day = message.time().toLocalTime().date();
        QString author = historyAuthorId(message);
        HistoryItem item{.kind = HistoryItem::Kind::message, .key = message.id(), .message = message};
        if (index > 0) {
            if (day != previousDay)
                item.dayDivider = day;
            item.grouped = author == previousAuthor && message.groupsWith(messages[index - 1]);
        }
        item.unreadLine = inputs.channelUnread && index == messages.size() - 1;
        previousDay = day;
        previousAuthor = std::move(author);
        items.push_back(std::move(item));
    }
    if (inputs.browsingContext)
        items.push_back({.kind = HistoryItem::Kind::newer, .key = HistoryItem::newerKey});
    return items;
}

void HistoryEntrances::observe(const QString &channelId, const QList<Message> &messages)
{
    if (channelId != _channelId) {
        _channelId = channelId;
        _newestSeenAt.reset();
        _seenIds.clear();
        _freshIds.clear();
    }
    for (const Message &message : messages) {
        const QString id = message.id();
        if (_seenIds.contains(id))
            continue;
        _seenIds.insert(id);
        // Before the newest of the last build means an older page, not an
        // arrival.
        if (_newestSeenAt && message.time() >= *_newestSeenAt)
            _freshIds.insert(id);
    }
    if (!messages.isEmpty())
        _newestSeenAt = messages.last().time();
}

} // namespace plimor
