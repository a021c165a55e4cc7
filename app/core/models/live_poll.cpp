#include "core/models/live_poll.h"

namespace plimor {

QList<PollOption> LivePoll::options() const
{
    QList<PollOption> result;
    for (const Json &option : objects(_record[u"options"]))
        result.append(PollOption(option.toMap()));
    return result;
}

std::optional<std::int64_t> LivePoll::selection() const
{
    // The service has named the viewer's vote differently over time; the
    // first key present decides, even when it holds no number.
    static constexpr QStringView keys[] = {u"me", u"my_vote", u"voted_idx"};
    for (const QStringView key : keys) {
        const Json &vote = _record[key];
        if (!vote.isMissing())
            return integerText(string(vote));
    }
    return std::nullopt;
}

bool LivePoll::ended() const
{
    const Json &type = _record[u"type"];
    return (type.isText() && type.toText() == u"poll_end") || _record[u"closed"].isTrue();
}

} // namespace plimor
