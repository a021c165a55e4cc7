/*
 * Reads a server record's channels and its official and fan community marks, accepting more than
 * one form of each mark.
 */
#include "core/models/guild.h"

namespace plimor {

QList<Channel> Guild::channels() const
{
    QList<Channel> result;
    if (const JsonList *list = _record[u"channels"].asList()) {
        result.reserve(list->size());
        // An element that is no map becomes a channel with an empty record, so the result keeps
        // the length and positions of the stored list.
        for (const Json &element : *list)
            result.append(Channel(element.isMap() ? *element.asMap() : JsonMap()));
    }
    return result;
}

bool Guild::verifiedOfficial() const
{
    const Json &verified = _record[u"verified_official"];
    // A boolean verified_official decides alone, even when false; "official" counts only without
    // one.
    return verified.isBool() ? verified.isTrue() : _record[u"official"].isTrue();
}

bool Guild::fanCommunity() const
{
    if (_record[u"fan_community"].isTrue())
        return true;
    if (const JsonList *features = _record[u"features"].asList())
        for (const Json &feature : *features)
            if (feature.isText() && feature.toText() == u"fan-community")
                return true;
    return false;
}

} // namespace plimor
