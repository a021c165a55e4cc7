/*
 * Keeps two tables, the voice states of each channel and the live broadcasts by user, from server
 * events and from requests. Voice events move a user between channel lists and then drive the
 * hooks for presence and sounds, while requests replace whole lists. Each table has a revision
 * that rises when it is written; the live refresh compares its own to discard a reply that an
 * event has overtaken. Replies are also dropped when the object is gone or the session has changed
 * during the wait.
 */
#include "state/voice/voice_states_state.h"

#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

VoiceStatesState::VoiceStatesState(PlimorState &hub) : _hub(hub) {}

VoiceStatesState::~VoiceStatesState()
{
    *_alive = false;
}

QString VoiceStatesState::userOf(const JsonMap &state)
{
    // Records come in two shapes, {"user_id": …} and {"user": {"id": …}}; the flat field wins when
    // both are present.
    if (!state[u"user_id"].isMissing())
        return string(state[u"user_id"]);
    return string(object(state[u"user"])[u"id"]);
}

QSet<QString> VoiceStatesState::participants(const QString &channelId) const
{
    QSet<QString> ids;
    // An unknown channel yields an empty list here, and records without a user id are left out of
    // the set.
    for (const Json &state : _voiceStates.value(channelId)) {
        const QString id = userOf(object(state));
        if (!id.isEmpty())
            ids.insert(id);
    }
    return ids;
}

void VoiceStatesState::setChannelStates(const QString &channelId, JsonList states)
{
    ++_voiceStatesRevision;
    _voiceStates.insert(channelId, std::move(states));
}

QCoro::Task<> VoiceStatesState::_loadVoiceStates(Guild guild)
{
    if (!_hub.services().api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // Remembered so that a reply arriving after a change of account is not stored for the new
    // user.
    const QString userId = _hub.session().userId();
    QList<QString> voiceChannels;
    for (const Channel &channel : guild.channels()) {
        if (channel.voice())
            voiceChannels.append(channel.id());
    }
    // Ten voice channels give batches of 4, 4 and 2; mid() shortens the last one.
    for (qsizetype start = 0; start < voiceChannels.size(); start += 4) {
        std::vector<QCoro::Task<>> batch;
        for (const QString &channelId : voiceChannels.mid(start, 4)) {
            // The values are passed as parameters, not captured: a coroutine copies its parameters
            // into its frame, while captures would die with this temporary lambda at the end of
            // the statement.
            batch.push_back([](VoiceStatesState *self, std::shared_ptr<bool> living, QString owner,
                               QString voiceChannel) -> QCoro::Task<> {
                try {
                    const Json reply = co_await self->_hub.services().rest().request(
                        HttpMethod::Get, apiPathOf(u"channels"_s, voiceChannel, u"voice-states"_s));
                    // The flag has to be tested first, since self may no longer exist when the
                    // reply arrives.
                    if (*living && !self->_hub.disposed() && self->_hub.session().userId() == owner)
                        self->setChannelStates(voiceChannel, objects(reply));
                } catch (...) {
                    // The channel keeps what it had.
                }
            }(this, alive, userId, channelId));
        }
        co_await whenAll(std::move(batch));
        if (!*alive)
            co_return;
        // Once the user has opened another server, the remaining batches are not requested.
        const std::optional<Guild> &open = _hub.navigation().guild();
        if (!open || open->id() != guild.id())
            co_return;
        if (!_hub.disposed())
            _hub.notifyListeners();
    }
}

void VoiceStatesState::applyVoiceState(const QString &type, const JsonMap &data)
{
    ++_voiceStatesRevision;
    // The participants are taken before the lists change, because the sounds below come from
    // comparing this set with the one afterwards.
    const std::optional<QString> own = hooks.voiceChannelId();
    const QSet<QString> before = own ? participants(*own) : QSet<QString>();
    const QString user = userOf(data);
    const QString channel = string(data[u"channel_id"]);

    // Looked up before the removal below, and only in the target channel: fields carry over for an
    // update in place, not for a move from another channel.
    std::optional<JsonMap> previous;
    for (const Json &state : _voiceStates.value(channel)) {
        const JsonMap record = object(state);
        if (userOf(record) == user) {
            previous = record;
            break;
        }
    }
    // A user is in one voice channel at most.
    for (auto it = _voiceStates.begin(); it != _voiceStates.end(); ++it) {
        // The list is rebuilt aside and assigned after the inner loop, so it does not change while
        // being iterated.
        JsonList kept;
        bool removed = false;
        for (const Json &state : *it) {
            if (userOf(object(state)) == user)
                removed = true;
            else
                kept.append(state);
        }
        if (removed)
            *it = kept;
    }
    // An empty channel id or a true "left" means the user has gone, and the removal above is then
    // the whole change.
    if (!channel.isEmpty() && !data[u"left"].isTrue()) {
        // Events may be partial, so they are laid over the held record: {a: 1, b: 2} with an event
        // {b: 3} gives {a: 1, b: 3}.
        JsonMap record = previous ? previous->copy() : JsonMap();
        for (const JsonEntry &entry : data)
            record.insert(entry.key, entry.value);
        _voiceStates[channel].append(record);
    }
    // Presence is passed on for every event type, even before voice is connected; the sounds below
    // need both the right type and a connection.
    if (own)
        hooks.presence(_voiceStates.value(*own));
    if (type != u"VOICE_STATE_UPDATE" || !own || !hooks.voiceConnected())
        return;
    const QString me = _hub.session().userId();
    if (user == me && channel == *own)
        hooks.ownStateChanged();
    // With {A, B} before and {B, C} after, C gets a join sound and A a leave sound. The user's own
    // id is skipped in both loops.
    const QSet<QString> after = participants(*own);
    for (const QString &id : after) {
        if (!before.contains(id) && id != me)
            hooks.voiceSound(u"join"_s, id);
    }
    for (const QString &id : before) {
        if (!after.contains(id) && id != me)
            hooks.voiceSound(u"leave"_s, id);
    }
}

void VoiceStatesState::applyLiveState(const JsonMap &data)
{
    const QString user = string(data[u"user_id"]);
    if (user.isEmpty())
        return;
    if (data[u"live"].isTrue()) {
        // Merged like a voice state, so fields missing from this event keep their held values.
        JsonMap record = _livesByUser.value(user).copy();
        for (const JsonEntry &entry : data)
            record.insert(entry.key, entry.value);
        putLive(user, record);
    } else if (_livesByUser.contains(user)) {
        const JsonMap held = _livesByUser.value(user);
        // An end that names no broadcast removes whichever one is held for the user.
        if (data[u"live_id"].isMissing()) {
            removeLive(user);
        } else {
            // A held record may carry its id under either key. If it holds 8 and the end of 7
            // arrives, the record stays.
            const QString heldId = held[u"live_id"].isMissing() ? string(held[u"id"]) : string(held[u"live_id"]);
            // The end of an older broadcast leaves a newer one in place.
            if (heldId == string(data[u"live_id"]))
                removeLive(user);
        }
    }
    // Raised even when nothing was removed, which makes a refresh already under way discard its
    // reply.
    ++_liveRevision;
    _hub.notifyListeners();
}

QCoro::Task<> VoiceStatesState::refreshLiveNow(std::optional<Milliseconds> stale)
{
    if (!_hub.session().fullSession() || _liveRefreshing || !_hub.services().api)
        co_return;
    Clock &clock = *_hub.services().clock;
    // With a limit of 30000 ms and a last refresh 20000 ms ago, nothing is requested. Without a
    // limit the age is not considered.
    if (stale && _liveRefreshedAt && clock.elapsed() - *_liveRefreshedAt < stale->count())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // Stamped before the request, so a failed attempt also counts towards the age limit.
    _liveRefreshedAt = clock.elapsed();
    const QString userId = _hub.session().userId();
    const std::optional<QString> family = _hub.session().sessionFamily();
    const qint64 revision = _liveRevision;
    _liveRefreshing = true;
    try {
        const JsonMap reply = object(co_await _hub.services().rest().request(HttpMethod::Get, u"/live/now"_s));
        if (*alive && !_hub.disposed() && _hub.session().userId() == userId &&
            _hub.session().sessionFamily() == family && _liveRevision == revision) {
            // The reply is the full list, so users absent from it are dropped and the order
            // becomes that of the reply.
            clearLives();
            for (const Json &live : objects(reply[u"lives"]))
                putLive(string(live.toMap()[u"user_id"]), live.toMap());
            ++_liveRevision;
            _hub.notifyListeners();
        }
    } catch (...) {
        // Not reported: the list stays as it was.
    }
    if (*alive)
        _liveRefreshing = false;
}

void VoiceStatesState::putLive(const QString &user, JsonMap record)
{
    // The id joins the order only when it is new, which keeps both containers holding the same
    // users without duplicates.
    if (!_livesByUser.contains(user))
        _liveOrder.append(user);
    _livesByUser.insert(user, std::move(record));
}

void VoiceStatesState::removeLive(const QString &user)
{
    if (_livesByUser.remove(user))
        _liveOrder.removeOne(user);
}

void VoiceStatesState::clearLives()
{
    _livesByUser.clear();
    _liveOrder.clear();
}

void VoiceStatesState::clearSignedOut()
{
    _voiceStates.clear();
    ++_voiceStatesRevision;
    clearLives();
    // Makes a refresh still in flight discard its reply, and the cleared time below lets the next
    // session refresh at once.
    ++_liveRevision;
    _liveRefreshedAt = std::nullopt;
}

} // namespace plimor
