#include "ui/chat/history_items.h"

namespace plimor {

std::vector<HistoryItem> historyItems(const QList<Message> &messages, HistoryInputs inputs)
{
    std::vector<HistoryItem> items;
    items.reserve(size_t(messages.size()) + 2);
    items.push_back({.kind = inputs.browsingContext ? HistoryItem::Kind::contextTop : HistoryItem::Kind::welcome,
                     .key = HistoryItem::welcomeKey});
    QDate previousDay;
    for (qsizetype index = 0; index < messages.size(); ++index) {
        const Message &message = messages[index];
        // Days are the reader's: a message just after local midnight starts
        // a new one even when the service's day has not changed.
        const QDate day = message.time().toLocalTime().date();
        HistoryItem item{.kind = HistoryItem::Kind::message, .key = message.id(), .message = message};
        if (index > 0) {
            if (day != previousDay)
                item.dayDivider = day;
            item.grouped = message.groupsWith(messages[index - 1]);
        }
        item.unreadLine = inputs.channelUnread && index == messages.size() - 1;
        previousDay = day;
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
