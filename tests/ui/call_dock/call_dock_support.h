#pragma once

// What the dock's tests and gallery share: people of a room, and a
// private call rung and answered through the service double.

#include "core/json/json.h"
#include "services/call_presentation.h"
#include "services/call_window.h"
#include "services/voice/voice_records.h"
#include "state/plimor_state.h"
#include "state/voice/calls_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/state_doubles.h"
#include "support/state_fixture.h"

#include <QList>
#include <QMetaType>
#include <QPair>

#include <memory>

namespace plimor::test {

// A main window that only keeps what it is told: bounds, maximised,
// above the others, minimum size.
class KeptCallWindow final : public CallWindow {
public:
    QRect geometry{100, 80, 1200, 800};
    bool isMaximized = true;
    bool isAbove = false;
    QSize minimum{800, 600};

    QCoro::Task<QRect> bounds() override { co_return geometry; }
    QCoro::Task<bool> maximized() override { co_return isMaximized; }
    QCoro::Task<bool> alwaysOnTop() override { co_return isAbove; }
    QCoro::Task<> setMinimumSize(QSize size) override
    {
        minimum = size;
        co_return;
    }
    QCoro::Task<> maximize() override
    {
        isMaximized = true;
        co_return;
    }
    QCoro::Task<> unmaximize() override
    {
        isMaximized = false;
        co_return;
    }
    QCoro::Task<> resize(QSize size) override
    {
        geometry.setSize(size);
        co_return;
    }
    QCoro::Task<> setBounds(QRect bounds) override
    {
        geometry = bounds;
        co_return;
    }
    QCoro::Task<> setAlwaysOnTop(bool above) override
    {
        isAbove = above;
        co_return;
    }
    QCoro::Task<> show() override { co_return; }
};

inline VoicePerson withCameraStream(VoicePerson person, const QString &stream)
{
    person.cameraStream = stream;
    return person;
}

inline VoicePerson withScreenStream(VoicePerson person, const QString &stream)
{
    person.screenStream = stream;
    return person;
}

inline VoicePerson withScreenTrack(VoicePerson person, const QString &track)
{
    person.screenTrack = MediaTrackRef{track, track + QStringLiteral("-stream"), QStringLiteral("pc")};
    return person;
}

// Rings the signed-in user and answers: the call
// then runs in `channelId` with `participants` as (user id, name, state),
// with video when `video`.
inline bool answerDockCall(StateFixture &fixture, const QList<std::tuple<QString, QString, QString>> &participants,
                           const QString &callId = QStringLiteral("c1"),
                           const QString &channelId = QStringLiteral("dm-1"), bool video = false)
{
    QStringList ids;
    JsonList list;
    for (const auto &[userId, name, standing] : participants) {
        ids.append(userId);
        list.append(JsonMap{
            {QStringLiteral("user_id"), userId},
            {QStringLiteral("user"), JsonMap{{QStringLiteral("id"), userId}, {QStringLiteral("display_name"), name}}},
            {QStringLiteral("state"), standing}});
    }
    // The service answers with its own record: the same people and states.
    JsonMap stored = addFakeCall(*fixture.service, callId, ids, video);
    stored.insert(QStringLiteral("participants"), list.copy());
    JsonMap call{{QStringLiteral("id"), callId},
                 {QStringLiteral("channel_id"), channelId},
                 {QStringLiteral("participants"), list}};
    await(fixture.state->calls().receiveCall(call));
    if (!fixture.state->calls().incomingCall())
        return false;
    await(fixture.state->calls().acceptCall());
    return fixture.state->calls().activeCall().has_value();
}

} // namespace plimor::test
