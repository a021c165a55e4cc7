/*
 * Keeps the fake service's world in memory and answers questions about it: who is in a guild, who
 * sees a channel, what is unread. The adding methods fill it, with users created where they are
 * first needed, and the lookups scan the lists and return an empty map for an unknown id. The
 * viewer methods work on copies, adding one user's read state, poll choices or reactions to a
 * stored record. Conversations and guild channels share one list. Message ids follow their time,
 * and the order of messages and the unread marks rest on comparing those ids.
 */
#include "support/fake_service/fake_records.h"

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/models/permissions.h"

#include <QRegularExpression>

#include <algorithm>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Eighteen digits, like the service's ids.
constexpr qint64 idBase = 100'000'000'000'000'000;
// Message ids count milliseconds from here, a thousand to each, and stay
// clear of the serial ids below them for as long as there are records.
constexpr qint64 messageIdBase = 200'000'000'000'000'000;
// Two messages a millisecond apart get ids 1000 apart, which leaves room for a thousand in the
// same millisecond before they reach the next one's range.
constexpr qint64 messageIdsPerMillisecond = 1000;

} // namespace

// The counter goes up before it is used: with idSerial at 0 the id is 100000000000000001.
QString FakeRecords::nextId()
{
    return QString::number(idBase + ++idSerial);
}

// A message sent 5 ms after the epoch gets messageIdBase + 5000, and a second one at that time
// gets + 5001. Ids thus sort by time even when an older message is added late. Times before the
// epoch count as 0.
QString FakeRecords::messageIdAt(const QDateTime &time)
{
    qint64 id = messageIdBase + std::max<qint64>(0, time.toMSecsSinceEpoch()) * messageIdsPerMillisecond;
    while (messageIdsTaken.contains(id))
        ++id;
    messageIdsTaken.insert(id);
    return QString::number(id);
}

QDateTime FakeRecords::now() const
{
    return (clock ? clock : &Clock::instance())->now();
}

QString FakeRecords::timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// ---- lookups

JsonMap FakeRecords::guild(const QString &id) const
{
    for (const JsonMap &record : guilds) {
        if (string(record[u"id"]) == id)
            return record;
    }
    return JsonMap();
}

// Merges the body into the stored settings and returns a reference to the stored map, so a caller
// that changes the result changes the record. "mute_for" is not kept itself but turned into
// "muted_forever" and "muted_until".
JsonMap &FakeRecords::applyNotificationSettings(const QString &userId, const QString &scopeId, const JsonMap &body)
{
    JsonMap &settings = notificationSettings[userId][scopeId];
    for (const JsonEntry &entry : body)
        if (entry.key != u"mute_for")
            settings.insert(entry.key, entry.value);
    // A body without "mute_for" leaves a running mute alone. "1h" at 12:00 gives an end of 13:00
    // and muted_forever false; "forever" gives true and no end; another value, such as null,
    // clears both and so unmutes.
    if (body.contains(u"mute_for")) {
        static const QHash<QString, int> minutes = {{u"15m"_s, 15}, {u"1h"_s, 60}, {u"8h"_s, 480}, {u"24h"_s, 1440}};
        const QString muteFor = string(body[u"mute_for"]);
        settings.insert(u"muted_forever"_s, muteFor == u"forever");
        if (minutes.contains(muteFor))
            settings.insert(u"muted_until"_s, now().addSecs(60LL * minutes.value(muteFor)).toString(Qt::ISODate));
        else
            settings.insert(u"muted_until"_s, nullptr);
    }
    return settings;
}

JsonMap FakeRecords::channel(const QString &id) const
{
    for (const JsonMap &record : channels) {
        if (string(record[u"id"]) == id)
            return record;
    }
    return JsonMap();
}

JsonMap FakeRecords::message(const QString &channelId, const QString &id) const
{
    // Newest first: the messages asked for are nearly always recent ones.
    const QList<JsonMap> held = messages.value(channelId);
    for (auto record = held.crbegin(); record != held.crend(); ++record) {
        if (string((*record)[u"id"]) == id)
            return *record;
    }
    return JsonMap();
}

JsonMap FakeRecords::member(const QString &guildId, const QString &userId) const
{
    for (const JsonMap &record : members.value(guildId)) {
        if (string(object(record[u"user"])[u"id"]) == userId)
            return record;
    }
    return JsonMap();
}

// Both the guild and the membership must exist. The owner passes whatever their roles, and the
// admin permission passes any question. Otherwise each bit asked for must be in the mask, so
// asking for 6 with a mask of 2 fails.
bool FakeRecords::memberCan(const QString &guildId, const QString &userId, qint64 bits) const
{
    const JsonMap record = guild(guildId);
    const JsonMap entry = member(guildId, userId);
    if (record.isEmpty() || entry.isEmpty())
        return false;
    if (string(record[u"owner_id"]) == userId)
        return true;
    QList<QString> roleIds;
    for (const Json &role : entry[u"roles"].toList())
        roleIds.append(string(role));
    const qint64 mask = Permissions::combine(objects(record[u"roles"]), roleIds);
    return (mask & Permissions::admin) != 0 || (mask & bits) == bits;
}

// No value means no refusal, which covers an unknown code as well as a usable one, so callers have
// to check separately that the code exists. The first reason that applies is given, in the order
// revoked, expired, used up.
std::optional<QString> FakeRecords::inviteRefusal(const QString &code) const
{
    const JsonMap details = inviteDetails.value(code);
    if (details.isEmpty())
        return std::nullopt;
    if (details[u"revoked"].isTrue())
        return u"invite_revoked"_s;
    if (const std::optional<QDateTime> expires = date(details[u"expires_at"]); expires && *expires <= now())
        return u"invite_expired"_s;
    // A limit of 0 means unlimited uses. With a limit of 5 the fourth use leaves the invite open
    // and the fifth closes it.
    const qint64 limit = _whole(details[u"max_uses"]);
    if (limit > 0 && _whole(details[u"uses"]) >= limit)
        return u"invite_maxed"_s;
    return std::nullopt;
}

JsonMap FakeRecords::addAudit(const QString &guildId, const QString &userId, const QString &action,
                              const QString &targetId, const JsonMap &changes)
{
    JsonMap entry{{u"id"_s, nextId()},     {u"action"_s, action},
                  {u"user_id"_s, userId},  {u"target_id"_s, targetId.isEmpty() ? Json(nullptr) : Json(targetId)},
                  {u"changes"_s, changes}, {u"created_at"_s, timestamp(now())}};
    auditLog[guildId].append(entry);
    return entry;
}

// "group_dm" contains "dm" too, so one test covers both kinds. A record with a guild id is not a
// conversation, whatever its type.
bool FakeRecords::isConversation(const JsonMap &record) const
{
    return string(record[u"guild_id"]).isEmpty() && string(record[u"type"]).contains(u"dm");
}

// In a guild each member counts as a viewer of each channel, without a look at roles. A
// conversation is seen by its recipients, and an unknown channel by nobody.
QStringList FakeRecords::viewersOf(const QString &channelId) const
{
    const JsonMap record = channel(channelId);
    QStringList viewers;
    if (record.isEmpty())
        return viewers;
    if (isConversation(record)) {
        for (const Json &recipient : objects(record[u"recipients"]))
            viewers.append(string(recipient.toMap()[u"id"]));
        return viewers;
    }
    for (const JsonMap &entry : members.value(string(record[u"guild_id"])))
        viewers.append(string(object(entry[u"user"])[u"id"]));
    return viewers;
}

bool FakeRecords::canSee(const QString &userId, const QString &channelId) const
{
    // The empty id is refused first, as it could otherwise match a member or recipient whose own
    // id reads as empty.
    return !userId.isEmpty() && viewersOf(channelId).contains(userId);
}

QList<JsonMap> FakeRecords::guildsOf(const QString &userId) const
{
    QList<JsonMap> found;
    for (const JsonMap &record : guilds) {
        if (isMember(string(record[u"id"]), userId))
            found.append(record);
    }
    return found;
}

QList<JsonMap> FakeRecords::channelsOf(const QString &guildId) const
{
    QList<JsonMap> found;
    for (const JsonMap &record : channels) {
        if (string(record[u"guild_id"]) == guildId)
            found.append(record);
    }
    return found;
}

QList<JsonMap> FakeRecords::conversationsOf(const QString &userId) const
{
    QList<JsonMap> found;
    for (const JsonMap &record : channels) {
        if (isConversation(record) && canSee(userId, string(record[u"id"])))
            found.append(record);
    }
    // Newest first, as the conversation list shows them.
    std::stable_sort(found.begin(), found.end(), [](const JsonMap &a, const JsonMap &b) {
        return compareIds(string(a[u"last_message_id"]), string(b[u"last_message_id"])) > 0;
    });
    return found;
}

// ---- what a viewer is sent

JsonMap FakeRecords::channelFor(const QString &userId, const JsonMap &record) const
{
    JsonMap copy = record.copy();
    const JsonMap state = readStates.value(userId).value(string(record[u"id"]));
    const QString lastMessage = string(record[u"last_message_id"]);
    const Json lastRead = state.isEmpty() ? Json(nullptr) : state[u"last_read_id"];
    copy.insert(u"last_read_id"_s, lastRead);
    copy.insert(u"mention_count"_s, state[u"mention_count"].toInteger(0));
    // A channel without messages is not unread. With a last message of 205 the channel is unread
    // for someone who read up to 203, and read for someone at 205.
    copy.insert(u"unread"_s, !lastMessage.isEmpty() && !idAtOrBefore(lastMessage, string(lastRead)));
    // A group says whether its viewer administers it.
    if (string(record[u"type"]) == u"group_dm") {
        bool admin = false;
        for (const Json &recipient : objects(record[u"recipients"]))
            admin = admin || (string(object(recipient)[u"id"]) == userId && object(recipient)[u"group_admin"].isTrue());
        copy.insert(u"group_admin"_s, admin);
    }
    return copy;
}

JsonMap FakeRecords::guildFor(const QString &userId, const JsonMap &record) const
{
    JsonMap copy = record.copy();
    JsonList list;
    for (const JsonMap &entry : channelsOf(string(record[u"id"])))
        list.append(channelFor(userId, entry));
    copy.insert(u"channels"_s, list);
    return copy;
}

JsonList FakeRecords::readStatesOf(const QString &userId) const
{
    JsonList list;
    for (const JsonMap &state : readStates.value(userId))
        list.append(state.copy());
    return list;
}

JsonMap FakeRecords::unreadSummaryOf(const QString &userId) const
{
    JsonList byChannel;
    qint64 badge = 0;
    auto add = [&](const JsonMap &record, bool conversation) {
        const JsonMap view = channelFor(userId, record);
        const qint64 mentions = view[u"mention_count"].toInteger();
        const bool unread = view[u"unread"].isTrue();
        // Conversations count every unread one; guild channels only their
        // mentions, as the dock badge does.
        const qint64 channelBadge = conversation ? (unread ? std::max<qint64>(mentions, 1) : 0) : mentions;
        // The badge is the sum of the rows. A conversation with unread messages and no mention
        // adds 1, with three mentions 3, and once read 0. A guild channel that is unread without a
        // mention is marked unread but adds 0.
        badge += channelBadge;
        byChannel.append(JsonMap{{u"id"_s, string(record[u"id"])},
                                 {u"unread"_s, unread ? 1 : 0},
                                 {u"badge_count"_s, channelBadge},
                                 {u"mentions"_s, mentions}});
    };
    for (const JsonMap &entry : guildsOf(userId)) {
        for (const JsonMap &record : channelsOf(string(entry[u"id"]))) {
            // Voice channels and categories get no row, so they do not reach the badge either.
            if (record[u"type"].toText() != u"voice" && record[u"type"].toText() != u"category")
                add(record, false);
        }
    }
    for (const JsonMap &record : conversationsOf(userId))
        add(record, true);
    return JsonMap{{u"badge_count"_s, badge}, {u"by_channel"_s, byChannel}};
}

JsonMap FakeRecords::sharedPoll(const JsonMap &message) const
{
    // The counts come from pollVotes and not from the stored options. If one voter chose options 0
    // and 1 and another chose 1, the options get 1 and 2 votes while total_voters is 2, as it
    // counts people and not choices.
    JsonMap poll = object(message[u"poll"]).copy();
    const QHash<QString, QList<qint64>> votes = pollVotes.value(string(message[u"id"]));
    JsonList options;
    for (const Json &element : objects(poll[u"options"])) {
        JsonMap option = element.toMap().copy();
        const qint64 index = option[u"idx"].toInteger();
        qint64 count = 0;
        for (const QList<qint64> &chosen : votes)
            count += chosen.contains(index) ? 1 : 0;
        option.insert(u"votes"_s, count);
        options.append(option);
    }
    poll.insert(u"options"_s, options);
    poll.insert(u"total_voters"_s, qint64(votes.size()));
    // The choices of a single viewer must not be in a poll that is shared; pollFor() puts them
    // back for one user.
    poll.remove(u"me"_s);
    return poll;
}

JsonMap FakeRecords::pollFor(const JsonMap &message, const QString &userId) const
{
    JsonMap poll = sharedPoll(message);
    JsonList mine;
    for (const qint64 index : pollVotes.value(string(message[u"id"])).value(userId))
        mine.append(index);
    poll.insert(u"me"_s, mine);
    return poll;
}

JsonMap FakeRecords::messageFor(const JsonMap &message, const QString &userId) const
{
    JsonMap copy = message.copy();
    if (copy[u"poll"].isMap())
        copy.insert(u"poll"_s, pollFor(message, userId));
    // The reactions as the service counts them, with the viewer's own, so
    // that a page read after a reaction carries it as its event did.
    const QString prefix = string(message[u"id"]) + u"/"_s;
    // Reactions are keyed by message id, slash and emoji. With the slash in the prefix, message 12
    // does not pick up the reactions of message 123. An emoji whose set of users is empty is left
    // out.
    QStringList emojis;
    for (auto entry = reactions.cbegin(); entry != reactions.cend(); ++entry) {
        if (entry.key().startsWith(prefix) && !entry.value().isEmpty())
            emojis.append(entry.key().mid(prefix.size()));
    }
    // With no reactions held, the "reactions" of the stored message stay in the copy as they are.
    if (!emojis.isEmpty()) {
        emojis.sort();
        JsonList counted;
        for (const QString &emoji : std::as_const(emojis)) {
            const QSet<QString> &users = reactions[prefix + emoji];
            counted.append(JsonMap{{u"emoji"_s, emoji},
                                   {u"count"_s, qint64(users.size())},
                                   {u"me"_s, !userId.isEmpty() && users.contains(userId)}});
        }
        copy.insert(u"reactions"_s, counted);
    }
    return copy;
}

// ---- building a world

JsonMap FakeRecords::publicUser(const QString &id) const
{
    // The contact details are removed from a copy, so the stored record keeps them. An unknown id
    // gives an empty map.
    JsonMap record = users.value(id).copy();
    record.remove(u"email"_s);
    record.remove(u"phone"_s);
    return record;
}

// A known id returns its record and the given username is ignored, so a name has to come with the
// first call. Without one, id 42 becomes "user42" with the display name "User42".
JsonMap FakeRecords::addUser(const QString &id, const QString &username)
{
    if (const auto existing = users.constFind(id); existing != users.constEnd())
        return *existing;
    const QString name = username.isEmpty() ? u"user"_s + id : username;
    JsonMap record{
        {u"id"_s, id},
        {u"username"_s, name},
        {u"display_name"_s, name.left(1).toUpper() + name.mid(1)},
        {u"avatar_url"_s, nullptr},
        {u"age_group"_s, u"adult"_s},
        {u"flags"_s, JsonMap()},
    };
    users.insert(id, record);
    return record;
}

JsonMap FakeRecords::addGuild(const QString &name, const QString &ownerId)
{
    JsonMap record{
        {u"id"_s, nextId()},    {u"name"_s, name},           {u"icon_url"_s, nullptr}, {u"owner_id"_s, ownerId},
        {u"official"_s, false}, {u"features"_s, JsonList()}, {u"roles"_s, JsonList()},
    };
    guilds.append(record);
    // The owner joins like anyone else, which also creates their user record if needed. Without
    // this step viewersOf() would leave the owner out of the guild's channels.
    addMember(string(record[u"id"]), ownerId);
    return record;
}

void FakeRecords::addMember(const QString &guildId, const QString &userId)
{
    if (isMember(guildId, userId))
        return;
    members[guildId].append(JsonMap{
        {u"guild_id"_s, guildId},
        {u"user"_s, addUser(userId).copy()},
        {u"nick"_s, nullptr},
        {u"roles"_s, JsonList()},
        {u"joined_at"_s, timestamp(now())},
    });
}

JsonMap FakeRecords::addChannel(const QString &guildId, const QString &name, const QString &type)
{
    // The position is counted before the new channel is appended, so a guild's first channel gets
    // 0 and the next one 1.
    JsonMap record{
        {u"id"_s, nextId()},
        {u"guild_id"_s, guildId},
        {u"type"_s, type},
        {u"name"_s, name},
        {u"topic"_s, nullptr},
        {u"position"_s, qint64(channelsOf(guildId).size())},
        {u"last_message_id"_s, nullptr},
    };
    channels.append(record);
    return record;
}

// The list must name everyone, the one who starts it included: two ids make a "dm", three or more
// a "group_dm".
JsonMap FakeRecords::addConversation(const QStringList &userIds)
{
    JsonList recipients;
    for (const QString &id : userIds) {
        // The user has to exist before publicUser() is asked, which would otherwise put an empty
        // map among the recipients.
        addUser(id);
        recipients.append(publicUser(id));
    }
    JsonMap record{
        {u"id"_s, nextId()},
        {u"type"_s, userIds.size() > 2 ? u"group_dm"_s : u"dm"_s},
        {u"name"_s, nullptr},
        {u"recipients"_s, recipients},
        {u"last_message_id"_s, nullptr},
        {u"can_send"_s, true},
    };
    channels.append(record);
    return record;
}

JsonMap FakeRecords::addMessage(const QString &channelId, const QString &authorId, const QString &content,
                                std::optional<QDateTime> at, const QString &threadRootId)
{
    static const QRegularExpression mention(u"<@!?(\\d+)>"_s);
    JsonList mentions;
    for (auto match = mention.globalMatch(content); match.hasNext();)
        mentions.append(match.next().captured(1));
    // An unknown channel gives an empty map. The message is still stored under the channel id, but
    // without a guild id, and the update of last message and mentions below is skipped.
    JsonMap channelRecord = channel(channelId);
    const QDateTime time = at.value_or(now());
    JsonMap record{
        {u"id"_s, messageIdAt(time)},
        {u"channel_id"_s, channelId},
    };
    if (!string(channelRecord[u"guild_id"]).isEmpty())
        record.insert(u"guild_id"_s, string(channelRecord[u"guild_id"]));
    record.insert(u"author"_s, addUser(authorId).copy());
    record.insert(u"content"_s, content);
    record.insert(u"created_at"_s, timestamp(time));
    record.insert(u"edited_at"_s, nullptr);
    record.insert(u"mentions"_s, mentions);
    record.insert(u"mention_everyone"_s, content.contains(u"@everyone"));
    record.insert(u"attachments"_s, JsonList());
    record.insert(u"reactions"_s, JsonList());
    if (!threadRootId.isEmpty())
        record.insert(u"thread_root_id"_s, threadRootId);
    QList<JsonMap> &list = messages[channelId];
    const QString messageId = string(record[u"id"]);
    // Finds the first held message with a higher id, and the new one goes in before it: with 201
    // and 205 held, 203 lands between them. If there is none, it goes to the end.
    const auto later = std::find_if(list.cbegin(), list.cend(), [&messageId](const JsonMap &held) {
        return compareIds(string(held[u"id"]), messageId) > 0;
    });
    list.insert(later, record);
    // A thread reply changes neither the channel's last message nor the mention counts, so it does
    // not make the channel unread.
    if (threadRootId.isEmpty() && !channelRecord.isEmpty()) {
        const QString last = string(channelRecord[u"last_message_id"]);
        // A message added with an earlier time must not move the mark back. The insert reaches the
        // stored channel through the handle that channel() returned, so it counts on JsonMap
        // copies sharing their contents.
        if (last.isEmpty() || compareIds(last, messageId) < 0)
            channelRecord.insert(u"last_message_id"_s, messageId);
        // A mention waits for its reader until they read past it.
        for (const Json &id : mentions) {
            // Authors who mention themselves, and people who cannot see the channel, get no
            // mention counted.
            if (id.toText() == authorId || !canSee(id.toText(), channelId))
                continue;
            JsonMap state = readStates.value(id.toText()).value(channelId);
            // A reader with no state yet gets one with nothing read, so that the count has a
            // stored map to go into.
            if (state.isEmpty())
                state = setReadState(id.toText(), channelId, QString());
            state.insert(u"mention_count"_s, state[u"mention_count"].toInteger() + 1);
        }
    }
    return record;
}

void FakeRecords::addFriendship(const QString &a, const QString &b)
{
    // An earlier entry for the same person is removed first, so a pending request turns into the
    // friendship and the person is not listed twice.
    auto link = [this](const QString &from, const QString &to, const QString &type) {
        QList<JsonMap> &list = relationships[from];
        list.removeIf([&](const JsonMap &entry) { return string(entry[u"id"]) == to; });
        list.append(JsonMap{{u"id"_s, to}, {u"type"_s, type}, {u"user"_s, addUser(to).copy()}});
    };
    link(a, b, u"friend"_s);
    link(b, a, u"friend"_s);
}

void FakeRecords::addFriendRequest(const QString &fromId, const QString &toId)
{
    // Each side's entry carries the other person's id: the sender's list names the receiver as
    // "outgoing", the receiver's names the sender as "incoming".
    relationships[fromId].append(
        JsonMap{{u"id"_s, toId}, {u"type"_s, u"outgoing"_s}, {u"user"_s, addUser(toId).copy()}});
    relationships[toId].append(
        JsonMap{{u"id"_s, fromId}, {u"type"_s, u"incoming"_s}, {u"user"_s, addUser(fromId).copy()}});
}

// Sets both values outright, so the count replaces the old one and is not added to it. An empty
// lastReadId is stored as null, for nothing read yet. Other keys of an existing state stay.
JsonMap FakeRecords::setReadState(const QString &userId, const QString &channelId, const QString &lastReadId,
                                  qint64 mentionCount)
{
    JsonMap &state = readStates[userId][channelId];
    if (state.isEmpty())
        state = JsonMap{{u"channel_id"_s, channelId}};
    state.insert(u"last_read_id"_s, lastReadId.isEmpty() ? Json(nullptr) : Json(lastReadId));
    state.insert(u"mention_count"_s, mentionCount);
    return state;
}

// Stores the defaults on the first call for a user and returns the held map afterwards, so even a
// read can add an entry.
JsonMap FakeRecords::settingsOf(const QString &userId)
{
    auto found = settings.find(userId);
    if (found == settings.end()) {
        found = settings.insert(userId, JsonMap{
                                            {u"status"_s, u"online"_s},
                                            {u"presence_status"_s, u"online"_s},
                                            {u"presence_expires_at"_s, nullptr},
                                            {u"theme"_s, u"dark"_s},
                                            {u"notify_golive"_s, true},
                                            {u"notifications"_s, JsonMap{{u"all"_s, true}}},
                                            {u"sounds"_s, JsonMap{{u"message"_s, true}, {u"mention"_s, true}}},
                                            {u"voice"_s, JsonMap{{u"sensitivity"_s, -50}}},
                                            {u"keybinds"_s, JsonMap{{u"push_to_talk"_s, u"F13"_s}}},
                                            {u"streamer_mode"_s, false},
                                            {u"dm_policy"_s, u"everyone"_s},
                                            {u"activity_enabled"_s, true},
                                        });
    }
    return *found;
}

// The id must be a decimal number, as the other three people take the next three: 42 gives the
// friend 43, the member 44 and the requester 45. An id that is not a number reads as 0 and gives
// them 1, 2 and 3.
FakeSeededAccount FakeRecords::seedAccount(const QString &userId)
{
    FakeSeededAccount seeded;
    seeded.userId = userId;
    seeded.friendId = QString::number(userId.toLongLong() + 1);
    seeded.memberId = QString::number(userId.toLongLong() + 2);
    seeded.requesterId = QString::number(userId.toLongLong() + 3);
    // The four are named before anything else refers to them, because addUser() keeps the first
    // name it is given; addGuild() would otherwise create a "user42".
    addUser(userId, u"ana"_s);
    addUser(seeded.friendId, u"bruno"_s);
    addUser(seeded.memberId, u"carla"_s);
    addUser(seeded.requesterId, u"davi"_s);

    const QDateTime start = now().addSecs(-3600);
    int minute = 0;
    // Each call moves one minute on from an hour ago, so the messages get rising ids, and the last
    // of the eleven lies 49 minutes in the past.
    auto say = [&](const QString &channelId, const QString &author, const QString &content) {
        return addMessage(channelId, author, content, start.addSecs(60 * ++minute));
    };

    const JsonMap own = addGuild(u"Ana's Corner"_s, userId);
    const QString ownId = string(own[u"id"]);
    addMember(ownId, seeded.friendId);
    addMember(ownId, seeded.memberId);
    const QString general = string(addChannel(ownId, u"general"_s)[u"id"]);
    const QString clips = string(addChannel(ownId, u"clips"_s)[u"id"]);
    const QString lounge = string(addChannel(ownId, u"Lounge"_s, u"voice"_s)[u"id"]);

    const JsonMap theirs = addGuild(u"Bruno's Workshop"_s, seeded.friendId);
    const QString theirsId = string(theirs[u"id"]);
    addMember(theirsId, userId);
    const QString builds = string(addChannel(theirsId, u"general"_s)[u"id"]);

    seeded.guildIds = {ownId, theirsId};
    seeded.channelIds.insert(ownId, {general, clips, lounge});
    seeded.channelIds.insert(theirsId, {builds});

    const JsonMap firstGeneral = say(general, userId, u"Welcome, everyone!"_s);
    say(general, seeded.friendId, u"Thanks for having us"_s);
    say(general, seeded.memberId, u"Hello from Carla"_s);
    say(general, seeded.friendId, u"<@%1> the new map is up"_s.arg(userId));
    say(general, seeded.memberId, u"See you tonight"_s);
    say(clips, seeded.memberId, u"Best play of the week"_s);
    const JsonMap lastClip = say(clips, userId, u"Saved it"_s);
    const JsonMap lastBuild = say(builds, seeded.friendId, u"Workshop opens at nine"_s);

    seeded.dmId = string(addConversation({userId, seeded.friendId})[u"id"]);
    const JsonMap firstDm = say(seeded.dmId, userId, u"Are you coming?"_s);
    say(seeded.dmId, seeded.friendId, u"On my way"_s);
    say(seeded.dmId, seeded.friendId, u"Bring the cables"_s);

    // Read up to the first message of "general" (one mention since), all of
    // "clips" and the workshop, and the first message of the conversation.
    setReadState(userId, general, string(firstGeneral[u"id"]), 1);
    // The read marks come after the messages because they need their ids, and because addMessage()
    // has already counted the mention in "general", which setReadState() then overwrites with the
    // same 1.
    setReadState(userId, clips, string(lastClip[u"id"]));
    setReadState(userId, builds, string(lastBuild[u"id"]));
    // Two messages follow the one read, neither with a mention, so the conversation adds 1 to the
    // badge. With the mention in "general" the user's unread summary comes to 2.
    setReadState(userId, seeded.dmId, string(firstDm[u"id"]));
    seeded.unreadChannelId = general;
    seeded.readChannelId = clips;

    addFriendship(userId, seeded.friendId);
    addFriendRequest(seeded.requesterId, userId);
    settingsOf(userId);
    return seeded;
}

} // namespace plimor::test
