#pragma once

// What the call page's tests and gallery share: a private call rung and
// answered through the service double, over the scripted call engine.

#include "core/json/json.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/voice/calls_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/state_fixture.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <tuple>

namespace plimor::test {

// (user id, display name or none, username, state) of one participant.
using CallParticipant = std::tuple<QString, QString, QString, QString>;

inline JsonMap callRecordOf(const QString &callId, const QString &channelId, const QList<CallParticipant> &participants,
                            bool video)
{
    JsonList list;
    for (const auto &[userId, display, username, standing] : participants) {
        JsonMap user{{QStringLiteral("id"), userId}, {QStringLiteral("username"), username}};
        if (!display.isEmpty())
            user.insert(QStringLiteral("display_name"), display);
        list.append(JsonMap{
            {QStringLiteral("user_id"), userId}, {QStringLiteral("user"), user}, {QStringLiteral("state"), standing}});
    }
    return JsonMap{{QStringLiteral("id"), callId},
                   {QStringLiteral("channel_id"), channelId},
                   {QStringLiteral("video"), video},
                   {QStringLiteral("participants"), list}};
}

// Rings the signed-in user with `participants`; true once it rings.
// The signed-in user is listed as rung when `participants` leave them out.
inline bool ringCall(StateFixture &fixture, QList<CallParticipant> participants, bool video = false,
                     const QString &callId = QStringLiteral("c1"), const QString &channelId = QStringLiteral("dm-1"))
{
    QStringList ids;
    for (const CallParticipant &participant : participants)
        ids.append(std::get<0>(participant));
    const QString own = fixture.state->session().userId();
    if (!ids.contains(own)) {
        participants.append({own, QStringLiteral("Me"), QStringLiteral("me"), QStringLiteral("ringing")});
        ids.append(own);
    }
    const JsonMap call = callRecordOf(callId, channelId, participants, video);
    JsonMap stored = addFakeCall(*fixture.service, callId, ids, video);
    stored.insert(QStringLiteral("participants"), call[QStringLiteral("participants")].toList().copy());
    await(fixture.state->calls().receiveCall(call));
    return fixture.state->calls().incomingCall().has_value();
}

// Rings and answers; true once the call runs.
inline bool answerCall(StateFixture &fixture, const QList<CallParticipant> &participants, bool video = false,
                       const QString &callId = QStringLiteral("c1"), const QString &channelId = QStringLiteral("dm-1"))
{
    if (!ringCall(fixture, participants, video, callId, channelId))
        return false;
    await(fixture.state->calls().acceptCall());
    return fixture.state->calls().activeCall().has_value();
}

} // namespace plimor::test

Q_DECLARE_METATYPE(plimor::test::CallParticipant)
