/*
 * Keeps one shared attention record per channel and answers from it whether announcements and
 * decision polls may be offered. Requests follow one path: note the scope and the alive flag, wait
 * for the reply, then drop it if the user, session family or message access generation has
 * changed. Loads also carry a number per channel, so that a newer load outdates an older one.
 * Announcement updates go into the cached messages instead, and views hear of accepted changes
 * through the hub's listeners.
 */
#include "state/chat/chat_attention_state.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool directType(const QString &type)
{
    return type == u"dm" || type == u"group_dm";
}

// Whose scope a reply belongs to: the account, its session and what the
// user may read.
struct AttentionScope {
    QString userId;
    std::optional<QString> sessionFamily;
    // Raised, for example, when a channel's history is discarded, so a reply asked for before that
    // no longer matches.
    qint64 access = 0;
    bool operator==(const AttentionScope &) const = default;
};

AttentionScope scopeOf(PlimorState &hub)
{
    return AttentionScope{hub.session().userId(), hub.session().sessionFamily(),
                          hub.session().messageAccessGeneration()};
}

// A reply fits its channel only when every message in it is from there.
bool belongsTo(const ChatAttention &attention, const QString &channelId)
{
    // A record with neither a next item nor announcements passes, since nothing in it names
    // another channel.
    if (attention.next && attention.next->channelId() != channelId)
        return false;
    return std::all_of(attention.announcements.cbegin(), attention.announcements.cend(),
                       [&](const Message &message) { return message.channelId() == channelId; });
}

} // namespace

ChatAttentionState::ChatAttentionState(PlimorState &hub) : _hub(hub) {}

// Coroutines still waiting hold their own share of this flag, so they can read it after the object
// is gone.
ChatAttentionState::~ChatAttentionState()
{
    *_alive = false;
}

const ChatAttention *ChatAttentionState::attention(const QString &channelId) const
{
    // The pointer is null without a record; otherwise the hash owns the object, so it may dangle
    // once a reload or `forget` replaces or removes the entry. Code that holds on to a record
    // takes `attentionRecord` instead.
    return _attention.value(channelId).get();
}

std::shared_ptr<const ChatAttention> ChatAttentionState::attentionRecord(const QString &channelId) const
{
    return _attention.value(channelId);
}

QCoro::Task<> ChatAttentionState::loadChatAttention(QString channelId)
{
    if (_hub.disposed() || !_hub.session().signedIn() || !_hub.chat()._readableChannel(channelId))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const AttentionScope scope = scopeOf(_hub);
    // Two overlapping loads of a channel get, say, 1 and 2; the reply to 1 then finds 2 in the
    // hash and is dropped, whichever arrives first.
    const qint64 load = ++_loads[channelId];
    const auto current = [&] {
        // The alive flag has to be tested first: the other tests go through members of this
        // object.
        return *alive && !_hub.disposed() && scopeOf(_hub) == scope && _loads.value(channelId) == load &&
               _hub.chat()._readableChannel(channelId).has_value();
    };
    Json reply;
    try {
        const QString path = apiPathOf(u"channels"_s, channelId, u"attention"_s);
        reply = co_await _hub.services().rest().request(HttpMethod::Get, path);
    } catch (const ApiError &error) {
        // A channel without the feature: its strip and decisions go away.
        const bool unsupported = error.unsupported() || error.status == 403;
        // Listeners are told only when a record was really removed, so repeated refusals cause no
        // repaint.
        if (unsupported && current() && _attention.remove(channelId) > 0)
            _hub.notifyListeners();
        co_return;
    } catch (...) {
        // Any other failure keeps the last accepted record.
        co_return;
    }
    if (!current())
        co_return;
    const JsonMap record = object(reply);
    if (!record[u"pending_count"].isNumber())
        co_return;
    try {
        auto attention = std::make_shared<const ChatAttention>(record);
        if (!belongsTo(*attention, channelId))
            co_return;
        _attention.insert(channelId, std::move(attention));
    } catch (const FormatError &) {
        co_return;
    }
    _hub.notifyListeners();
}

QCoro::Task<> ChatAttentionState::createAnnouncement(JsonMap body)
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    if (!open || !canAnnounce())
        throw ApiError(u"forbidden"_s, _hub.t(u"noPermission"), 403);
    const std::shared_ptr<bool> alive = _alive;
    // Copied before the wait, because `open` refers to the navigation's own channel, which may
    // change meanwhile.
    const QString channelId = open->id();
    const AttentionScope scope = scopeOf(_hub);
    const QString path = apiPathOf(u"channels"_s, channelId, u"announcements"_s);
    const Json reply = co_await _hub.services().rest().request(HttpMethod::Post, path, body);
    if (!*alive || _hub.disposed() || scopeOf(_hub) != scope)
        co_return;
    _hub.chat()._upsert(Message(object(reply)));
    co_await loadChatAttention(channelId);
    // The reload notifies only when it accepts a reply or removes a record; this call shows the
    // new message in the other cases too.
    if (*alive && !_hub.disposed())
        _hub.notifyListeners();
}

QCoro::Task<> ChatAttentionState::readAnnouncement(Message message)
{
    const std::shared_ptr<bool> alive = _alive;
    const AttentionScope scope = scopeOf(_hub);
    const QString channelId = message.channelId();
    const QString path = apiPathOf(u"channels"_s, channelId, u"announcements"_s, message.id(), u"read"_s);
    const Json reply = co_await _hub.services().rest().request(HttpMethod::Put, path);
    if (!*alive || _hub.disposed() || scopeOf(_hub) != scope)
        co_return;
    _applyAnnouncement(channelId, message.id(), object(reply));
    _hub.notifyListeners();
}

void ChatAttentionState::_applyAnnouncement(const QString &channelId, const QString &messageId, const JsonMap &update)
{
    for (const Message &copy : _hub.communityLive()._communityMessages(channelId, messageId)) {
        // The map is shared with the cached message, so the insert below changes what the lists
        // show.
        JsonMap record = copy.record();
        const JsonMap old = record[u"announcement"].isMap() ? *record[u"announcement"].asMap() : JsonMap();
        // A real copy keeps `old` unchanged, so its count can still be compared after the update
        // is merged.
        JsonMap merged = old.copy();
        for (const JsonEntry &entry : update)
            merged.insert(entry.key, entry.value);
        // Replies may arrive out of order: a late one never lowers the count.
        const qint64 count = std::max(old[u"read_count"].toInteger(), update[u"read_count"].toInteger());
        // Must follow the merge: with 7 held and a late 5, the loop writes 5 and this puts 7 back.
        merged.insert(u"read_count"_s, count);
        record.insert(u"announcement"_s, merged);
    }
    // Without ids this marks the whole channel as changed, so views holding an earlier revision
    // cannot ask for single messages.
    _hub.chat()._messageChanged(channelId);
}

bool ChatAttentionState::chatAttentionAvailable() const
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    return open && _attention.contains(open->id());
}

bool ChatAttentionState::canAnnounce() const
{
    if (!chatAttentionAvailable())
        return false;
    const Channel &open = *_hub.navigation().channel();
    if (open.type() == u"forum" || open.type() == u"category")
        return false;
    if (!_hub.guilds().can(Permissions::send))
        return false;
    // Direct conversations need only the right to send; elsewhere managing messages is required as
    // well.
    return directType(open.type()) || _hub.guilds().can(Permissions::manageMessages);
}

bool ChatAttentionState::canMentionEveryone() const
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    if (open && directType(open->type()))
        return true;
    // Also the answer when no channel is open.
    return _hub.guilds().can(Permissions::mentionEveryone);
}

bool ChatAttentionState::canDecide() const
{
    return chatAttentionAvailable() && _hub.communityLive().pollsAvailable() && _hub.guilds().can(Permissions::send);
}

void ChatAttentionState::forget(const QString &channelId)
{
    _attention.remove(channelId);
    // A load still running then reads 0 here, which matches none, as numbering starts at 1.
    _loads.remove(channelId);
}

void ChatAttentionState::clearSignedOut()
{
    _attention.clear();
    _loads.clear();
}

} // namespace plimor
