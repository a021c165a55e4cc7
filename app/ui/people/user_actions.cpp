/*
 * Decides what the signed-in user can do with a person and builds the menu entries that do it. The
 * entries and their labels are chosen from the state as it is when the menu is built; a chosen
 * entry's callback then starts its work in the background, usually through run. Because the state
 * can move on in between, friend changes and joining check it again before acting. Questions about
 * calls and voice rooms are answered from a VoicePresence snapshot. A relationship request that
 * succeeds is followed by a fresh fetch of the whole list.
 */
#include "ui/people/user_actions.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/adaptive_voice.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/open_dm.h"
#include "ui/people/report_dialog.h"
#include "ui/people/show_profile.h"
#include "ui/people/user_volume.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <exception>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

namespace glyph {
constexpr char32_t profile = 59731;
constexpr char32_t message = 59698;
constexpr char32_t joinCall = 59710;
constexpr char32_t serverMute = 59700;
constexpr char32_t serverDeafen = 59682;
constexpr char32_t stream = 59704;
constexpr char32_t volume = 59736;
constexpr char32_t cancel = 59737;
constexpr char32_t accept = 59659;
constexpr char32_t removeFriend = 59731;
constexpr char32_t addFriend = 59733;
constexpr char32_t block = 59722;
constexpr char32_t report = 59673;
constexpr char32_t copyId = 59668;
} // namespace glyph

// A voice state or call participant names its person either way.
QString personOf(const JsonMap &record)
{
    // The flat "user_id" wins over the nested user's "id"; a record with neither gives an empty
    // string.
    const QString direct = string(record[u"user_id"]);
    return direct.isEmpty() ? string(object(record[u"user"])[u"id"]) : direct;
}

bool listsPerson(const JsonList &states, const QString &userId)
{
    for (const Json &entry : states)
        if (personOf(object(entry)) == userId)
            return true;
    return false;
}

bool anyJoined(const JsonMap &call, const QString &userId)
{
    // A participants field that is missing or is not a list counts as empty, so nobody has joined.
    for (const Json &participant : call[u"participants"].isList() ? call[u"participants"].toList() : JsonList())
        if (joined(object(participant), userId))
            return true;
    return false;
}

bool ended(const JsonMap &call)
{
    return string(call[u"state"]) == u"ended";
}

MenuAction entry(QString id, char32_t icon, std::function<void()> onSelected)
{
    // Only the parts shared by all entries are set. A caller that wants a row of its own adds the
    // builder afterwards, as the volume entries do.
    MenuAction action;
    action.id = std::move(id);
    action.icon = PGlyph::line(icon);
    action.onSelected = std::move(onSelected);
    return action;
}

// Runs a state operation as the user's action: its failure becomes the
// error toast and the steps after it do not run.
void run(QPointer<QWidget> context, PlimorContext *plimor, ActionFactory action, const QString &what)
{
    runInBackground(perform(std::move(context), plimor, std::move(action)), what);
}

// A relationship change, made only while the relationship is still the one
// the entry was built for.
QCoro::Task<> updateRelationship(PlimorState *state, QString userId, QString seen, bool accept)
{
    // An entry built for "incoming" does nothing if the request was withdrawn meanwhile: the type
    // is then empty and no longer matches. Without this check a stale "reject" could remove a
    // friendship made since.
    if (relationshipType(*state, userId) != seen)
        co_return;
    const QString path = apiPathOf(u"relationships"_s, userId);
    // Accepting is a PUT on the person's path. Cancelling, rejecting and removing a friend are all
    // the same delete.
    if (accept)
        co_await state->services().rest().request(HttpMethod::Put, path);
    else
        co_await IdempotentApi::deleteIfExists(state->services().rest(), path);
    co_await refreshUserRelationships(*state);
}

QCoro::Task<> addFriend(PlimorState *state, User user)
{
    // Goes on only where there is no relationship at all, so a request, friendship or block that
    // appeared after the menu was built stops it silently.
    if (!relationshipType(*state, user.id()).isEmpty())
        co_return;
    QString username = user.username();
    // The request names the person by username, not by id, so a record that lacks it is completed
    // from the service first.
    if (username.isEmpty()) {
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, apiPathOf(u"users"_s, user.id()));
        username = string(object(reply)[u"username"]);
    }
    const Json body = JsonMap{{u"username"_s, username}};
    co_await state->services().rest().request(HttpMethod::Post, u"/relationships"_s, body);
    co_await refreshUserRelationships(*state);
}

// The relationship list takes the change at once: a menu opened before the
// service answers already offers to undo it. A refusal puts back the list
// as it was, and the failure is told.
QCoro::Task<> changeBlock(PlimorState *state, User user, bool unblock)
{
    const QString userId = user.id();
    DirectMessagesState &direct = state->directMessages();
    // A copy of the whole list, needed to put it back if the request fails.
    const JsonList before = direct.relationships();
    JsonList changed;
    // The person's old entry goes in both cases. Blocking a friend thus replaces "friend" with
    // "blocked"; with both in the list, relationshipType would return whichever came first.
    for (const Json &entry : before)
        if (string(object(object(entry)[u"user"])[u"id"]) != userId)
            changed.append(entry);
    if (!unblock)
        changed.append(JsonMap{{u"id"_s, userId}, {u"type"_s, u"blocked"_s}, {u"user"_s, user.record()}});
    direct.setRelationships(changed);
    state->notifyListeners();
    std::exception_ptr failure;
    try {
        if (unblock)
            co_await IdempotentApi::deleteIfExists(state->services().rest(), apiPathOf(u"relationships"_s, userId));
        else
            co_await state->services().rest().request(HttpMethod::Put,
                                                      apiPathOf(u"relationships"_s, userId, u"block"_s));
    } catch (...) {
        // Kept so that the list is restored and the listeners told before the error travels on to
        // the caller, which reports it.
        failure = std::current_exception();
    }
    if (failure) {
        direct.setRelationships(before);
        state->notifyListeners();
        std::rethrow_exception(failure);
    }
    // The service's own list now replaces the entry made up above.
    co_await refreshUserRelationships(*state);
}

QCoro::Task<> stopStream(QPointer<QWidget> context, PlimorContext *plimor, PlimorState *state, QString userId)
{
    const bool confirmed = co_await confirmAction(context, plimor, u"stopStreamConfirm"_s);
    // The widget may have gone while the question was open, so it is checked again after the wait
    // as well as the answer.
    if (!confirmed || !context)
        co_return;
    const ActionFactory action = [state, userId]() -> QCoro::Task<> {
        co_await state->voice().stopParticipantScreen(userId);
    };
    // Only the stop request runs as the reported action; declining the question ends the task
    // earlier without an error.
    co_await perform(context, plimor, action);
}

} // namespace

bool joined(const JsonMap &participant, const QString &userId)
{
    // Any of these four states counts as being in the call. A participant in another state, such
    // as one still ringing, does not.
    static const QStringList states{u"joined"_s, u"accepted"_s, u"active"_s, u"connected"_s};
    return personOf(participant) == userId && states.contains(string(participant[u"state"]));
}

bool mutedVolume(double volume)
{
    // Exactly zero: a volume of 0.01 is very quiet but not muted, so the menu would still offer to
    // mute.
    return volume == 0;
}

bool restrictedSession(PlimorState &state)
{
    SessionState &session = state.session();
    // No signed-in user counts as restricted too, so callers get one answer for everyone who may
    // not take part in calls.
    return !session.user() || session.standingOnly() || session.sanction() || session.guardianLocked();
}

QString relationshipType(PlimorState &state, const QString &userId)
{
    for (const Json &entry : state.directMessages().relationships()) {
        const JsonMap relationship = object(entry);
        if (string(object(relationship[u"user"])[u"id"]) == userId)
            return string(relationship[u"type"]);
    }
    // An empty string means no relationship. addFriend relies on this, and so does the comparison
    // in updateRelationship.
    return QString();
}

QCoro::Task<> refreshUserRelationships(PlimorState &state)
{
    const Json reply = co_await state.services().rest().request(HttpMethod::Get, u"/relationships"_s);
    // Raises the revision and starts the send-state refresh of the open
    // conversation, which a change of friendship may open or close.
    state.directMessages().setRelationships(objects(reply));
    state.notifyListeners();
}

VoicePresence voicePresence(PlimorState &state)
{
    VoicePresence presence;
    presence.me = state.session().user();
    presence.restricted = restrictedSession(state);
    presence.call = state.calls().activeCall();
    presence.incomingCall = state.calls().incomingCall();
    const std::optional<Channel> &room = state.voice().voiceChannel();
    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;
    // The room fields are filled only when a channel is chosen and the engine is connected to it.
    // Otherwise the channel id stays unset, which sharesUserAudio reads as being in no room.
    if (room && engine && engine->connected()) {
        presence.connectedChannelId = room->id();
        for (const VoicePerson &person : engine->participants())
            presence.roomParticipants.append(person.id);
        // A channel without known voice states gives an empty list here.
        presence.connectedChannelStates = state.voiceStates().voiceStates().value(room->id());
    }
    return presence;
}

bool canAcceptUserCall(const VoicePresence &presence, const QString &userId)
{
    // The viewer must be signed in, unrestricted and someone else than the person asked about.
    if (presence.restricted || !presence.me || presence.me->id() == userId)
        return false;
    if (!presence.incomingCall || ended(*presence.incomingCall))
        return false;
    // A ringing call is not enough: the person must have joined it, so in a group call the entry
    // does not appear for someone who has yet to answer.
    return anyJoined(*presence.incomingCall, userId);
}

bool canAcceptUserCall(PlimorState &state, const QString &userId)
{
    // Takes a fresh snapshot for a single question. Code with several questions takes one snapshot
    // and passes it to the other overload, so the answers agree.
    return canAcceptUserCall(voicePresence(state), userId);
}

bool sharesUserAudio(const VoicePresence &presence, const QString &userId)
{
    if (!presence.me || presence.me->id() == userId)
        return false;
    // An active call decides alone. While there is one, ended or not, the voice room is not looked
    // at.
    if (presence.call)
        return !ended(*presence.call) && anyJoined(*presence.call, userId);
    if (!presence.connectedChannelId)
        return false;
    // Being in either list is enough: the participants the engine reports or the channel's voice
    // states.
    return presence.roomParticipants.contains(userId) || listsPerson(presence.connectedChannelStates, userId);
}

bool sharesUserAudio(PlimorState &state, const QString &userId)
{
    return sharesUserAudio(voicePresence(state), userId);
}

std::optional<std::pair<Guild, Channel>> joinableUserVoice(PlimorState &state, const QString &userId)
{
    const std::optional<User> &me = state.session().user();
    if (restrictedSession(state) || !me || me->id() == userId)
        return std::nullopt;
    const std::optional<Guild> &open = state.navigation().guild();
    // The viewer's own roles from the loaded member list. They are used only for the open server,
    // the one server the loop below lets through.
    QList<QString> myRoles;
    for (const Json &entry : state.guilds().members()) {
        const JsonMap member = object(entry);
        if (string(object(member[u"user"])[u"id"]) != me->id())
            continue;
        for (const Json &role : member[u"roles"].isList() ? member[u"roles"].toList() : JsonList())
            myRoles.append(string(role));
    }
    const QHash<QString, JsonList> &voiceStates = state.voiceStates().voiceStates();
    for (const Guild &guild : state.guilds().guilds()) {
        for (const Channel &channel : guild.channels()) {
            // Finds the voice channel the person is in; the checks on the viewer's access follow
            // only for such a channel.
            if (!channel.voice() || !listsPerson(voiceStates.value(channel.id()), userId))
                continue;
            // A person in a voice channel of a server that is not open is passed over, as is a
            // channel the viewer has no access to.
            if (!open || open->id() != guild.id() || !Permissions::accessible(*me, channel))
                continue;
            const Json &overwrites = channel.record()[u"overwrites"];
            const Json &roles = guild.record()[u"roles"];
            const std::int64_t mask = Permissions::forChannel(roles.isList() ? roles.toList() : JsonList(), myRoles,
                                                              overwrites.isList() ? overwrites.toList() : JsonList());
            // Owning the server, or being an owner by the user record, stands in for both
            // permissions below, as the admin bit does.
            const bool owner = string(guild.record()[u"owner_id"]) == me->id() || me->owner();
            const bool admin = (mask & Permissions::admin) != 0;
            // Seeing and joining are both needed: a mask with the join bit but not the view bit
            // does not pass.
            if ((owner || admin || (mask & Permissions::view) != 0) &&
                (owner || admin || (mask & Permissions::joinCall) != 0))
                return std::pair(guild, channel);
        }
    }
    return std::nullopt;
}

QCoro::Task<> joinUser(PlimorState *state, QString userId)
{
    // The order matters: audio already shared is only brought to view, a call the person is in is
    // accepted next, and a voice channel is tried last. Checked later, the first case would join a
    // room the viewer is already in.
    if (sharesUserAudio(*state, userId)) {
        if (state->calls().activeCall())
            co_await state->calls().openConversation();
        else
            state->navigation().open(u"voice"_s);
        co_return;
    }
    if (canAcceptUserCall(*state, userId)) {
        co_await state->calls().acceptCall();
        co_return;
    }
    const std::optional<std::pair<Guild, Channel>> target = joinableUserVoice(*state, userId);
    if (!target)
        co_return;
    // A copy, kept to compare with what is found after the wait.
    const Channel channel = target->second;
    co_await state->chat().selectChannel(channel, std::nullopt, false);
    // The person may have moved on while the channel opened.
    const std::optional<std::pair<Guild, Channel>> still = joinableUserVoice(*state, userId);
    // If the person left or went to another channel, nothing is joined; the channel that was
    // opened stays open.
    if (!still || still->second.id() != channel.id())
        co_return;
    co_await state->voice().joinVoice(still->second);
}

QList<MenuAction> userRelationshipActions(PlimorContext &plimor, QWidget *context, const User &user)
{
    PlimorState *state = plimor.app();
    if (!state)
        return {};
    const QPointer<QWidget> target(context);
    PlimorContext *ui = &plimor;
    const QString id = user.id();
    // The type at build time goes into the callbacks, and updateRelationship compares it with the
    // type at the time of the choice.
    const QString seen = relationshipType(*state, id);
    // Makes the callback for one answer: update(true) accepts, update(false) deletes the
    // relationship. Each callback holds its own copies, as it runs after this function has
    // returned.
    const auto update = [target, ui, state, id, seen](bool accept) {
        return [target, ui, state, id, seen, accept] {
            run(
                target, ui, [state, id, seen, accept] { return updateRelationship(state, id, seen, accept); },
                u"relationship change"_s);
        };
    };
    if (seen == u"outgoing")
        return {entry(u"cancelFriendRequest"_s, glyph::cancel, update(false))};
    if (seen == u"incoming")
        return {entry(u"accept"_s, glyph::accept, update(true)), entry(u"reject"_s, glyph::cancel, update(false))};
    if (seen == u"friend")
        return {entry(u"removeFriend"_s, glyph::removeFriend, update(false))};
    // No friend entry for a blocked person; the separate block entry in userContextActions offers
    // the way back.
    if (seen == u"blocked")
        return {};
    return {entry(u"addFriend"_s, glyph::addFriend, [target, ui, state, user] {
        run(
            target, ui, [state, user] { return addFriend(state, user); }, u"friend request"_s);
    })};
}

QList<MenuAction> userContextActions(PlimorContext &plimor, QWidget *context, const User &user,
                                     std::optional<JsonMap> member)
{
    // The menu's widget may be gone when an entry is chosen, so the callbacks keep a guarded
    // pointer.
    const QPointer<QWidget> target(context);
    PlimorContext *ui = &plimor;
    const QString id = user.id();
    QList<MenuAction> actions;
    actions.append(entry(u"profile"_s, glyph::profile, [target, ui, user, member] {
        ProfileOpening opening;
        // Asked when the entry is chosen, not when the menu is built, so it follows the window as
        // it is then.
        opening.full = target && desktopPopovers(target);
        opening.member = member;
        runInBackground(showProfile(target, ui, user, opening), u"profile"_s);
    }));
    PlimorState *state = plimor.app();
    const std::optional<User> me = state ? state->session().user() : std::nullopt;
    // Nobody signed in counts as "other", so these entries depend on the state being there and on
    // the person not being the viewer.
    const bool other = !me || me->id() != id;
    if (state && other) {
        // Through openDm, so a teen is stopped here by the same rule as
        // everywhere else instead of sending a request the client refuses.
        actions.append(entry(u"message"_s, glyph::message, [target, ui, user] {
            run(
                target, ui, [ui, user] { return openDm(ui, user); }, u"open conversation"_s);
        }));
        // One snapshot serves both checks below, so they see the same call and room.
        const VoicePresence presence = voicePresence(*state);
        const bool sharesAudio = sharesUserAudio(presence, id);
        if (sharesAudio || canAcceptUserCall(presence, id) || joinableUserVoice(*state, id)) {
            actions.append(entry(u"joinCall"_s, glyph::joinCall, [target, ui, state, id] {
                run(
                    target, ui, [state, id] { return joinUser(state, id); }, u"join"_s);
            }));
        }
        const JsonMap voiceState = state->voice().voiceStateFor(id);
        // Moderation needs an open server, the permission in it and a voice state for this person;
        // someone not in voice has nothing to mute.
        if (state->navigation().guild() && state->guilds().can(Permissions::voiceModeration) && !voiceState.isEmpty()) {
            const bool muted = voiceState[u"server_mute"].isTrue();
            const bool deafened = voiceState[u"server_deaf"].isTrue();
            // The value sent is fixed when the menu is built, not flipped on choice. For a muted
            // person the entry reads "serverUnmute" and sends mute = false, so label and effect
            // agree even if someone else unmutes first.
            const auto moderate = [target, ui, state, id](QString key, bool value) {
                return [target, ui, state, id, key, value] {
                    run(
                        target, ui,
                        [state, id, key, value] {
                            return state->voice().moderateVoice(id, JsonMap{{key, value}});
                        },
                        u"voice moderation"_s);
                };
            };
            actions.append(
                entry(muted ? u"serverUnmute"_s : u"serverMute"_s, glyph::serverMute, moderate(u"mute"_s, !muted)));
            actions.append(entry(deafened ? u"serverUndeafen"_s : u"serverDeafen"_s, glyph::serverDeafen,
                                 moderate(u"deaf"_s, !deafened)));
            if (state->voice().participantSharing(id)) {
                actions.append(entry(u"stopStream"_s, glyph::stream, [target, ui, state, id] {
                    // Started directly rather than through run, because stopStream wraps its
                    // request in perform itself once the question is answered.
                    runInBackground(stopStream(target, ui, state, id), u"stop stream"_s);
                }));
            }
        }
        if (sharesAudio) {
            const bool sharing = state->voice().participantSharing(id);
            // Each volume entry carries two forms: a row of its own that the menu can build, and a
            // callback that opens the volume through showUserVolume.
            const auto volumeEntry = [target, ui, user](QString key, bool stream) {
                MenuAction action = entry(key, stream ? glyph::stream : glyph::volume, [target, ui, stream, user] {
                    runInBackground(showUserVolume(target, ui, stream, user), u"volume"_s);
                });
                action.rowBuilder = [stream, user](PlimorContext &menu) -> QWidget * {
                    return new UserVolumeRow(menu, stream, user);
                };
                return action;
            };
            // Unlike the server moderation above, this flips whatever the mute is at the time of
            // the choice.
            const auto toggle = [target, ui, state, id](bool stream) {
                return [target, ui, state, id, stream] {
                    run(
                        target, ui,
                        [state, id, stream] {
                            return stream ? state->voice().toggleParticipantScreenMute(id)
                                          : state->voice().toggleParticipantMute(id);
                        },
                        u"participant mute"_s);
                };
            };
            actions.append(volumeEntry(u"volume"_s, false));
            // The stream has a volume and a mute apart from the person's voice, offered only while
            // the person is sharing.
            if (sharing) {
                actions.append(volumeEntry(u"streamVolume"_s, true));
                const bool streamMuted = mutedVolume(state->voice().participantScreenVolume(id));
                actions.append(entry(streamMuted ? u"unmuteStream"_s : u"muteStream"_s, glyph::stream, toggle(true)));
            }
            const bool userMuted = mutedVolume(state->voice().participantVolume(id));
            actions.append(entry(userMuted ? u"unmuteUser"_s : u"muteUser"_s, glyph::volume, toggle(false)));
        }
        actions.append(userRelationshipActions(plimor, context, user));
        // Fixes both the label and the direction: a person blocked now gets "unblock", and
        // changeBlock receives true for its unblock argument.
        const bool blocked = relationshipType(*state, id) == u"blocked";
        actions.append(entry(blocked ? u"unblock"_s : u"block"_s, glyph::block, [target, ui, state, user, blocked] {
            run(
                target, ui, [state, user, blocked] { return changeBlock(state, user, blocked); }, u"block"_s);
        }));
        actions.append(entry(u"report"_s, glyph::report, [target, ui, id] {
            runInBackground(reportDialog(target, ui, u"user"_s, id), u"report"_s);
        }));
    }
    // Outside the block above, so it is there for the viewer's own entry and without an app state
    // too, like the profile entry.
    actions.append(entry(u"copyId"_s, glyph::copyId, [id] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(id);
    }));
    return actions;
}

} // namespace plimor
