/*
 * Works out the onboarding missions as a fresh list on each request, from the session's user, the
 * guild list, the message cache, the voice service and the stored per-user flags. missionTasks
 * reads the user once and passes it to one check per mission, then pairs the answer with an action
 * that navigates. Nothing is kept between calls, so a caller that wants new done marks has to ask
 * again. The actions run later than the list is made, so they test a guarded state pointer first.
 */
#include "ui/learning/mission_tasks.h"

#include "core/models/message.h"
#include "core/models/user.h"
#include "data/preferences/preference_store.h"
#include "services/adaptive_voice.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A missing flag, or no store at all, reads as not done.
bool missionFlag(PlimorState &state, const QString &prefix, const QString &userId)
{
    // The key is the prefix with the user's id, so user "42" has the message flag
    // "mission:message:42". Without an id there is no user to look up, and the answer is false.
    const std::shared_ptr<PreferenceStore> &store = state.services().preferences;
    return store && !userId.isEmpty() && store->boolean(prefix + userId).value_or(false);
}

bool profileComplete(const std::optional<User> &user)
{
    if (!user)
        return false;
    // All three have to be filled: a name and an avatar with an empty bio still leave the mission
    // open.
    return !user->name().isEmpty() && !string(user->record()[u"bio"]).isEmpty() && !user->avatar().isEmpty();
}

bool sentAMessage(PlimorState &state, const QString &userId)
{
    // An empty id would match a cached message whose author id is empty too.
    if (userId.isEmpty())
        return false;
    if (missionFlag(state, u"mission:message:"_s, userId))
        return true;
    // The scan sees just what the cache holds, so without the flag a done mission can turn undone
    // when those messages leave it.
    const ChatState::MessageCache &cache = state.chat().messageCache();
    for (auto list = cache.cbegin(); list != cache.cend(); ++list)
        for (const Message &message : list.value())
            if (message.author().id() == userId)
                return true;
    return false;
}

bool joinedACall(PlimorState &state, const QString &userId)
{
    const std::shared_ptr<AdaptiveVoice> &voice = state.services().voice;
    // Being connected now counts without a stored flag; the flag keeps the mission done after the
    // call ends.
    return (voice && voice->connected()) || missionFlag(state, u"mission:call:"_s, userId);
}

bool twoFactorOn(PlimorState &state, const std::optional<User> &user, const QString &userId)
{
    if (user && object(user->record()[u"flags"])[u"mfa_enabled"].isTrue())
        return true;
    return missionFlag(state, u"mission:mfa:"_s, userId);
}

// The action keeps only a guarded pointer: a card may outlive the context's
// state when the window is torn down.
std::function<void()> openPage(PlimorState *state, QString page)
{
    QPointer<PlimorState> guarded(state);
    return [guarded, page = std::move(page)] {
        if (guarded)
            guarded->navigation().open(page);
    };
}

} // namespace

QList<MissionTask> missionTasks(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state) {
        QList<MissionTask> none;
        // Keep these keys and their order in step with the full list below. The actions are empty
        // functions, not null ones, so they can be called untested.
        for (const QString &key :
             {u"missionProfile"_s, u"missionServer"_s, u"missionMessage"_s, u"missionCall"_s, u"missionMfa"_s})
            none.append({key, false, [] {}});
        return none;
    }
    const std::optional<User> &user = state->session().user();
    const QString userId = user ? user->id() : QString();
    QPointer<PlimorState> guarded(state);
    return {
        {u"missionProfile"_s, profileComplete(user), openPage(state, u"profile"_s)},
        {u"missionServer"_s, !state->guilds().guilds().isEmpty(), openPage(state, u"explore"_s)},
        {u"missionMessage"_s, sentAMessage(*state, userId), openPage(state, u"chat"_s)},
        {u"missionCall"_s, joinedACall(*state, userId), openPage(state, u"voice"_s)},
        {u"missionMfa"_s, twoFactorOn(*state, user, userId),
         [guarded] {
             if (!guarded)
                 return;
             // Opening the settings clears the section, so it is chosen after
             // and the views told once more.
             guarded->navigation().open(u"settings"_s);
             guarded->navigation().setSettingsSection(u"myAccount"_s);
             guarded->notifyListeners();
         }},
    };
}

int missionsDone(const QList<MissionTask> &tasks)
{
    return int(std::count_if(tasks.cbegin(), tasks.cend(), [](const MissionTask &task) { return task.done; }));
}

} // namespace plimor
