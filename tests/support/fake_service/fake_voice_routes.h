#pragma once

// The voice rooms of the service double. One device of an account holds its
// media at a time, named by a media ownership id that is new for every
// join; a join from another sign-in of the same account is refused with
// "transfer_required" until it asks for the transfer, which tells the old
// device by "MEDIA_SESSION_TRANSFER".

#include "core/json/json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace plimor::test {

class FakeService;

struct FakeVoiceRooms {
    // Who holds an account's media: the sign-in, its ownership id, the room.
    struct Holder {
        QString family;
        QString ownershipId;
        QString channelId;
    };

    // The "mode" of every join reply.
    QString mode = QStringLiteral("sfu");
    // The "limits" of every join reply.
    JsonMap limits;
    // Per user, the "stage_role" a stage join answers; none leaves it out.
    QHash<QString, QString> stageRoles;
    // Statuses the next own-state reports answer with, in order.
    QList<int> stateFailures;
    // Holders by account.
    QHash<QString, Holder> holders;
    // Every "MEDIA_SESSION_TRANSFER" sent, as sent.
    QList<JsonMap> transfers;
    // Bumped by every join, so that ownership ids are never reused.
    int joins = 0;
};

// The rooms of one double, kept beside it for as long as it lives.
FakeVoiceRooms &fakeVoiceRooms(FakeService &service);

} // namespace plimor::test
