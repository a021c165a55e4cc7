#pragma once

// The messages around a jumped-to message (a search result, a link, a reply)
// shown in place of a channel's latest page, widened page by page toward
// older or newer messages.
//
// Messages are held as the records the service sent; a held record is
// replaced, never edited, when a newer copy arrives.

#include "core/json/json.h"

#include "core/format_error.h"

namespace plimor {

class MessageContextWindow {
public:
    // Reads a context reply {"messages", "has_before", "has_after"}, keeping
    // the reply's order; throws FormatError("message context channel").
    MessageContextWindow(QString channelId, const JsonMap &reply);

    const QString &channelId() const { return _channelId; }
    const QList<JsonMap> &messages() const { return _messages; }
    // Older messages exist beyond the window.
    bool hasBefore() const { return _hasBefore; }
    // Newer messages exist beyond the window.
    bool hasAfter() const { return _hasAfter; }

    // Replaces a held message of this channel by a newer copy; a message the
    // window does not hold is not added.
    void update(const JsonMap &message);
    // Drops the held messages of this channel with that id; whether any was
    // held.
    bool remove(const QString &channelId, const QString &id);
    // Merges a further page, older or `newer`, keeping the held copy of a
    // message in both and sorting oldest first. A refused page (throws
    // FormatError) leaves the window as it was.
    void extend(const JsonMap &reply, bool newer);

private:
    QString _channelId;
    QList<JsonMap> _messages;
    bool _hasBefore = false;
    bool _hasAfter = false;
};

// Oldest first: by id as unbounded integers when both ids are numbers,
// otherwise by creation time.
int compareMessageIds(const JsonMap &a, const JsonMap &b);

} // namespace plimor
