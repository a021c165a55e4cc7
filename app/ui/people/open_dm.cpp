/*
 * Takes a person and ends with the one-to-one conversation selected. A local check of the viewer
 * comes first, then the POST to /dms, then the local list, and navigation and chat last. An
 * exception from the check or the request leaves the list and the selection as they were.
 */
#include "ui/people/open_dm.h"

#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// A teen writes only to friends; the service refuses the rest anyway, so
// nothing is sent.
bool teenMayWrite(PlimorState &state, const User &viewer, const QString &personId)
{
    if (!viewer.teen())
        return true;
    for (const Json &entry : state.directMessages().relationships()) {
        const JsonMap relationship = object(entry);
        if (string(relationship[u"type"]) == u"friend" && string(object(relationship[u"user"])[u"id"]) == personId)
            return true;
    }
    // An empty relationship list ends here too, so a teen with no friend entry for this person is
    // refused.
    return false;
}

} // namespace

QCoro::Task<> openDm(PlimorContext *plimor, User user)
{
    PlimorState *state = plimor->app();
    if (!state)
        co_return;
    const std::optional<User> viewer = state->session().user();
    if (viewer && !teenMayWrite(*state, *viewer, user.id()))
        throw ApiErrorDisplay(plimor->t(u"teenPrivacy"_s));
    const Json body = JsonMap{{u"recipients"_s, JsonList{Json(user.id())}}};
    const Json reply = co_await state->services().rest().request(HttpMethod::Post, u"/dms"_s, body);
    const Channel channel(object(reply));
    DirectMessagesState &direct = state->directMessages();
    bool listed = false;
    for (const Channel &dm : direct.dms())
        listed = listed || dm.id() == channel.id();
    // The reply may name a conversation that is already listed; appending it again would show it
    // twice.
    if (!listed) {
        QList<Channel> dms = direct.dms();
        dms.append(channel);
        direct.setDms(dms);
    }
    state->navigation().setGuild(std::nullopt);
    co_await state->chat().selectChannel(channel);
}

} // namespace plimor
