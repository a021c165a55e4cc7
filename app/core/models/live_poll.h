#pragma once

#include "core/json/readers.h"
#include "core/models/message.h"

#include <optional>

namespace plimor {

// A view over a poll running on a live channel.
class LivePoll {
public:
    explicit LivePoll(JsonMap record) : _record(std::move(record)) {}

    const JsonMap &record() const { return _record; }

    QString id() const { return string(_record[u"id"]); }
    QString question() const { return string(_record[u"question"]); }
    QList<PollOption> options() const;
    std::optional<QDateTime> endsAt() const { return date(_record[u"ends_at"]); }
    // The option index the viewer chose, if any.
    std::optional<std::int64_t> selection() const;
    bool ended() const;

private:
    JsonMap _record;
};

} // namespace plimor
