#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

namespace plimor {

class PlimorContext;
class PlimorState;

// Everything the user can do with another person, built from the state as
// it is now. `context` is the widget the actions report to and open their
// surfaces from; it must outlive the menu that shows them (a card passes
// its window, not itself).
QList<MenuAction> userContextActions(PlimorContext &plimor, QWidget *context, const User &user,
                                     std::optional<JsonMap> member = std::nullopt);

// The friendship entries alone. Each captures the relationship seen now and
// does nothing when it has changed by the time it is chosen.
QList<MenuAction> userRelationshipActions(PlimorContext &plimor, QWidget *context, const User &user);

// Reads the relationships again and tells every view.
QCoro::Task<> refreshUserRelationships(PlimorState &state);

// "friend", "incoming", "outgoing", "blocked", or empty for none.
QString relationshipType(PlimorState &state, const QString &userId);

// A signed-out, standing-only, sanctioned or guardian-locked session may not
// join anybody.
bool restrictedSession(PlimorState &state);

// A per-person volume offers unmuting only at exactly 0: a volume that is
// no number is not silence.
bool mutedVolume(double volume);

// A call participant that is in the call, not merely rung or gone.
bool joined(const JsonMap &participant, const QString &userId);

// What the call and room rules read of the state, gathered so that they can
// be checked apart from the areas that hold it.
struct VoicePresence {
    std::optional<User> me;
    bool restricted = false;
    std::optional<JsonMap> call;
    std::optional<JsonMap> incomingCall;
    // The room this device is in, only while the engine is connected to it.
    std::optional<QString> connectedChannelId;
    QStringList roomParticipants;
    JsonList connectedChannelStates;
};
VoicePresence voicePresence(PlimorState &state);

// The ringing private call can be answered to reach the person.
bool canAcceptUserCall(const VoicePresence &presence, const QString &userId);
bool canAcceptUserCall(PlimorState &state, const QString &userId);
// The person is with the user in the connected room or the current call,
// so their audio is heard here.
bool sharesUserAudio(const VoicePresence &presence, const QString &userId);
bool sharesUserAudio(PlimorState &state, const QString &userId);
// A voice channel of the open server that the person is in and the user may
// see and join.
std::optional<std::pair<Guild, Channel>> joinableUserVoice(PlimorState &state, const QString &userId);

// Goes where the person is: their room or call page when already together,
// else answers their ringing call, else opens and joins their channel while
// they are still in it.
QCoro::Task<> joinUser(PlimorState *state, QString userId);

} // namespace plimor
