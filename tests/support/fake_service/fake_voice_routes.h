#pragma once

// The voice rooms of the service double. One device of an account holds its
// media at a time, named by a media ownership id that is new for every
// join; a join from another sign-in of the same account is refused with
// "transfer_required" until it asks for the transfer, which tells the old
// device by "MEDIA_SESSION_TRANSFER".
//
// In SFU mode a join answers the SFU's "url" and an access "token" minted
// with the rooms' key; the same join map answers the mesh escalation's and
// the call engine's "sfu-token". A member's escalation moves a mesh room to
// the SFU and tells its members so, as the service does. A test that starts the SFU double
// (support/sfu_double) hands it `sfuKey` and sets `sfuUrl` to its address.
// Without a double `sfuUrl` stays empty and the replies carry "url": "": a
// room client given it fails at once instead of reaching for a server that
// is not there.

#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace plimor::test {

class FakeService;

// What an SFU access token grants: one identity in one room.
struct FakeSfuGrant {
    QString identity;
    QString name;
    QString room;
    bool canPublish = true;
    bool canSubscribe = true;
    bool canPublishData = true;
    // The sources it may publish ("camera", "microphone", "screen_share",
    // "screen_share_audio"); empty grants every source.
    QStringList sources;
    qint64 ttlSeconds = 3600;
};

// An HS256 token over the SFU's claims ("iss", "sub", "name", "nbf", "exp",
// "video"), signed with key; issued at now.
QString mintFakeSfuToken(const QString &key, const FakeSfuGrant &grant,
                         const QDateTime &now = QDateTime::currentDateTimeUtc());

// A fresh signing key: 32 random bytes as hex.
QString randomSfuKey();

struct FakeVoiceRooms {
    // Who holds an account's media: the sign-in, its ownership id, the room.
    struct Holder {
        QString family;
        QString ownershipId;
        QString channelId;
    };

    // The "mode" of every join reply, but for rooms moved to the SFU.
    QString mode = QStringLiteral("sfu");
    // Mesh rooms the service moved to the SFU on an escalation: their joins
    // answer "sfu" from then on.
    QSet<QString> movedToSfu;
    // Statuses the next escalations answer with, in order.
    QList<int> escalationFailures;
    // The "limits" of every join reply.
    JsonMap limits;
    // Per user, the "stage_role" a stage join answers; none leaves it out.
    QHash<QString, QString> stageRoles;
    // Statuses the next own-state reports answer with, in order.
    QList<int> stateFailures;
    // Holders by account.
    QHash<QString, Holder> holders;
    // The own state each account last reported for the media it holds
    // (the body of its accepted "/voice/state"), until that media goes.
    QHash<QString, JsonMap> states;
    // Every "MEDIA_SESSION_TRANSFER" sent, as sent.
    QList<JsonMap> transfers;
    // Bumped by every join, so that ownership ids are never reused.
    int joins = 0;
    // The key the SFU double checks tokens with; new for every double of
    // the service unless a test sets one.
    QString sfuKey = randomSfuKey();
    // The SFU double's address ("ws://127.0.0.1:<port>"); empty while no
    // test started one.
    QString sfuUrl;
};

// The SFU join map for a user in a room: "url", "token" (identity = the user
// id, name = the user's display name), "limits" and "ice".
JsonMap fakeSfuJoin(FakeService &service, const QString &userId, const QString &room);

// The members holding media in a voice channel, by id.
QStringList fakeVoiceMembers(FakeService &service, const QString &channelId);
// Tells the members of a mesh room that its record changed ("mode": "sfu"
// moves it to the SFU), as "VOICE_TRANSPORT_UPDATE".
void publishVoiceTransport(FakeService &service, const QString &channelId, const JsonMap &changes);

// The rooms of one double, kept beside it for as long as it lives.
FakeVoiceRooms &fakeVoiceRooms(FakeService &service);

} // namespace plimor::test
