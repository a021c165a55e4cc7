/*
 * Holds the conversations and relationships and fills their gaps from the service in the
 * background. After setDms has filtered a new list, hydration asks for recipients that lack a name
 * or avatar field, and rewriteRecipient merges each reply into the held conversations. New
 * relationships instead make the open conversation's send state be asked for again. The coroutines
 * note the user id before they wait and drop a reply that arrives for someone else. The shared
 * _alive flag can outlive the object, so after a wait it is read before any member.
 */
#include "state/chat/direct_messages_state.h"

#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/game_master_badges.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool isDm(const Channel &channel)
{
    return channel.type() == u"dm";
}

// Whether a recipient list names someone other than the viewer, read in
// place (the list setter runs over every conversation at READY).
bool namesSomeoneElse(const JsonList &recipients, const std::optional<QString> &viewer)
{
    // With viewer "7", the list [{"id":"7"}, {"id":"0"}] gives false, and so does an empty list.
    // Signed out there is no id to exclude, so one usable id is enough.
    for (const Json &element : recipients) {
        const JsonMap *recipient = element.asMap();
        const QString id = recipient ? string((*recipient)[u"id"]) : QString();
        if (!id.isEmpty() && id != u"0" && (!viewer || id != *viewer))
            return true;
    }
    return false;
}

} // namespace

DirectMessagesState::DirectMessagesState(PlimorState &hub) : _hub(hub) {}

DirectMessagesState::~DirectMessagesState()
{
    *_alive = false;
}

void DirectMessagesState::setDms(const QList<Channel> &dms)
{
    const std::optional<QString> viewer =
        _hub.session().signedIn() ? std::optional<QString>(_hub.session().userId()) : std::nullopt;
    QList<Channel> kept;
    kept.reserve(dms.size());
    for (const Channel &given : dms) {
        Channel channel(given.record(), viewer);
        // A conversation whose recipients are known but hold nobody else
        // cannot be shown; one without the list may still be completed.
        const JsonList *recipients = channel.record()[u"recipients"].asList();
        // Only type "dm" can be dropped here: a group stays even when its list names nobody else,
        // and a "dm" whose recipients field is not a list stays too.
        if (recipients && isDm(channel) && !namesSomeoneElse(*recipients, viewer))
            continue;
        kept.append(channel);
    }
    _dms = std::move(kept);
    ++_dmsRevision;
    runInBackground(hydrateDmRecipients(), u"recipient hydration"_s);
}

void DirectMessagesState::setRelationships(JsonList relationships)
{
    _relationships = std::move(relationships);
    ++_relationshipsRevision;
    runInBackground(refreshDmSendState(), u"send state refresh"_s);
}

QList<Channel> DirectMessagesState::candidates() const
{
    // The open conversation may be missing from the list, or be in it as well, so callers can meet
    // the same channel twice.
    QList<Channel> all = _dms;
    const std::optional<Channel> &open = _hub.navigation().channel();
    if (open && isDm(*open))
        all.append(*open);
    return all;
}

QCoro::Task<> DirectMessagesState::hydrateDmRecipients()
{
    if (!_hub.session().signedIn() || _hub.disposed() || !_hub.services().api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    // The loop runs over its own list, so a setDms during one of the waits does not disturb it.
    // Recipients are looked up one after another, and the state is checked again before each.
    for (const Channel &candidate : candidates()) {
        if (!*alive || _hub.disposed() || _hub.session().userId() != userId)
            co_return;
        if (!isDm(candidate))
            continue;
        const Channel viewed(candidate.record(), userId);
        const std::optional<JsonMap> recipient = viewed.recipient();
        if (!recipient)
            continue;
        // Only the presence of avatar_url is tested, not its value, so a recipient known to have
        // no avatar is not asked for again and again.
        if (!User(*recipient).name().isEmpty() && recipient->contains(u"avatar_url"))
            continue;
        co_await hydrateOne(userId, string((*recipient)[u"id"]));
    }
}

QCoro::Task<> DirectMessagesState::hydrateOne(QString userId, QString recipientId)
{
    const std::shared_ptr<bool> alive = _alive;
    // The user id is part of the key, so a lookup begun by one account is not joined by another.
    const QString key = userId + u':' + recipientId;
    auto found = _recipientLookups.constFind(key);
    Completion<Json> lookup;
    if (found != _recipientLookups.constEnd()) {
        lookup = *found;
    } else {
        // Concurrent hydrations share one request per recipient.
        lookup = share(_hub.services().rest().request(HttpMethod::Get, apiPathOf(u"users"_s, recipientId)));
        if (!lookup.isDone())
            _recipientLookups.insert(key, lookup);
    }
    // Removes the entry only while it is still this lookup: after clearSignedOut a newer request
    // may stand under the same key and must stay. It touches a member, so callers check `alive`
    // first.
    const auto release = [&] {
        auto held = _recipientLookups.find(key);
        if (held != _recipientLookups.end() && held->isSameAs(lookup))
            _recipientLookups.erase(held);
    };
    try {
        const JsonMap reply = object(co_await lookup);
        if (!*alive)
            co_return;
        // Released before the user is compared, so that a reply nobody uses any more does not
        // leave its entry behind.
        release();
        if (_hub.disposed() || _hub.session().userId() != userId)
            co_return;
        if (string(reply[u"id"]) == recipientId)
            rewriteRecipient(recipientId, reply);
    } catch (...) {
        // Even "not found" keeps the conversation: a profile the service
        // will not show is no proof that the conversation is gone, and only
        // the service's channel events remove one. The next hydration tries
        // again.
        if (*alive)
            release();
    }
}

void DirectMessagesState::rewriteRecipient(const QString &recipientId, const JsonMap &reply)
{
    GameMasterBadges &badges = _hub.badges();
    for (const Channel &channel : candidates()) {
        if (!isDm(channel))
            continue;
        JsonList rewritten;
        const Json &old = channel.record()[u"recipients"];
        if (const JsonList *list = old.asList()) {
            for (const Json &element : *list) {
                JsonMap entry = object(element);
                if (string(entry[u"id"]) == recipientId) {
                    // The reply's fields replace those of the same name, and what the reply does
                    // not mention stays in the entry. Other recipients are carried over in their
                    // order.
                    for (const JsonEntry &field : reply)
                        entry.insert(field.key, field.value);
                    // The badge is worked out from the merged entry, after the reply's fields are
                    // in it.
                    const User user(entry);
                    const bool badge = badges.hasGameMasterBadge(user);
                    if (badge != user.gm())
                        entry = GameMasterBadges::_withGameMasterBadge(entry, badge);
                }
                rewritten.append(entry);
            }
        }
        JsonMap record = channel.record();
        record.insert(u"recipients"_s, rewritten);
    }
    ++_dmsRevision;
    _hub.notifyListeners();
}

QCoro::Task<> DirectMessagesState::refreshDmSendState()
{
    const std::optional<Channel> recorded = _hub.navigation().channel();
    const QString userId = _hub.session().userId();
    const qint64 access = _hub.session().messageAccessGeneration();
    if (!recorded || !recorded->guildId().isEmpty() || !_hub.session().signedIn() || !_hub.services().api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // Taken only after the early exits, so a call that asks nothing does not make a running one
    // stale. If two calls take 5 and 6, the reply to the first finds 6 and is dropped, whichever
    // arrives first.
    const qint64 generation = ++_dmSendStateGeneration;
    const QString channelId = recorded->id();
    JsonMap reply;
    try {
        reply = object(co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"channels"_s, channelId)));
    } catch (...) {
        // The send state stays as it was.
        co_return;
    }
    if (!*alive || _hub.disposed() || _hub.session().userId() != userId ||
        _hub.session().messageAccessGeneration() != access || generation != _dmSendStateGeneration)
        co_return;
    const std::optional<Channel> &open = _hub.navigation().channel();
    // The user may have opened another conversation meanwhile, and a reply without a boolean
    // can_send says nothing usable.
    if (!open || open->id() != channelId || string(reply[u"id"]) != channelId || !reply[u"can_send"].isBool())
        co_return;
    const auto copyInto = [&](JsonMap record) {
        // A key the reply lacks is written as null instead of being skipped, so an earlier
        // dm_send_code does not survive a reply that only says can_send is true.
        for (const QString &key : {u"can_send"_s, u"dm_send_code"_s, u"dm_can_request_friend"_s})
            record.insert(key, reply[key].isAbsent() ? Json(nullptr) : reply[key]);
    };
    // The channel noted before the request, the one open now and the list's entry can be separate
    // objects for one id, so each is updated.
    copyInto(recorded->record());
    copyInto(open->record());
    for (const Channel &dm : _dms) {
        if (dm.id() == channelId)
            copyInto(dm.record());
    }
    _hub.notifyListeners();
}

// Revisions are raised, not set back to zero, so that whoever compares them sees a change.
// Requests still running are not cancelled: the raised generation makes a send-state reply stale,
// and a recipient's reply is stopped by the user id check.
void DirectMessagesState::clearSignedOut()
{
    _dms.clear();
    ++_dmsRevision;
    _relationships = JsonList();
    ++_relationshipsRevision;
    _recipientLookups.clear();
    ++_dmSendStateGeneration;
}

} // namespace plimor
