/*
 * Keeps composer drafts in a hash keyed by account and channel, with a generation counter that
 * decides whether a save still counts.
 */
#include "core/models/session_text_drafts.h"

namespace plimor {

QString SessionTextDrafts::read(const QString &accountId, const QString &channelId) const
{
    return _drafts.value({accountId, channelId});
}

void SessionTextDrafts::save(const QString &accountId, const QString &channelId, const QString &text, int generation)
{
    if (generation != _generation || accountId.isEmpty() || channelId.isEmpty())
        return;
    if (text.isEmpty())
        _drafts.remove({accountId, channelId});
    else
        _drafts.insert({accountId, channelId}, text);
}

void SessionTextDrafts::clear()
{
    // Saves that carry the old number now fail the check in save.
    ++_generation;
    _drafts.clear();
}

} // namespace plimor
