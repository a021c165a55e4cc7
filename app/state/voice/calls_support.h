#pragma once

#include "core/json/json.h"
#include "core/json/readers.h"

#include <QString>
#include <QStringList>

// Readers of call records shared by the calls area's sources.
namespace plimor::calls {

// A participant who already took the call, here or on another device.
inline bool answered(const QString &state)
{
    return state == u"joined" || state == u"accepted" || state == u"active";
}

// The first participant who is this user (by its user map's id, else its
// "user_id"); an empty map when there is none.
inline JsonMap participantOf(const JsonMap &call, const QString &userId)
{
    for (const Json &item : objects(call[u"participants"])) {
        const JsonMap participant = item.toMap();
        const QString nested = string(object(participant[u"user"])[u"id"]);
        const QString id = nested.isEmpty() ? string(participant[u"user_id"]) : nested;
        if (id == userId)
            return participant;
    }
    return JsonMap();
}

// The users a reply tells this device to dial, each as text.
inline QStringList peersOf(const JsonMap &reply)
{
    QStringList peers;
    for (const Json &peer : reply[u"peers"].toList())
        peers.append(string(peer));
    return peers;
}

} // namespace plimor::calls
