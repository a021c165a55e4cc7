// Community features of channels and guilds: the attention strip and its
// announcements, message polls, onboarding questionnaires and the
// soundboard. Changes go out on the gateway to the channel's viewers; a
// voter also hears of their own vote.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"

#include <algorithm>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Registers the handlers for announcements, polls, onboarding and sounds. Each handler first
// settles access with refuseChannel or refuseGuild, which give a refusal to return or nothing,
// then checks its input and reads or changes the shared records; changes that others must hear of
// are published last. Announcements and polls are ordinary messages with an extra map under
// "announcement" or "poll", while who read or voted is kept apart in the records by message id, so
// an answer can be worked out for its reader. Personal parts travel in the reply or in an event to
// that person alone.
std::optional<FakeReply> refuseChannel(const FakeRecords &records, const QString &channelId, const QString &userId)
{
    if (records.channel(channelId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
    if (!records.canSee(userId, channelId))
        return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
    return std::nullopt;
}

// Gives 404 for a guild without a record and 403 for one the user has not joined; an empty result
// lets the handler go on. It proves membership and no more, so editing onboarding and deciding on
// sounds ask memberCan afterwards.
std::optional<FakeReply> refuseGuild(const FakeRecords &records, const QString &guildId, const QString &userId)
{
    if (records.guild(guildId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
    if (!records.isMember(guildId, userId))
        return FakeReply::error(403, u"forbidden"_s, u"Not a member"_s);
    return std::nullopt;
}

// The guild is found through the channel's guild_id. Where there is no guild record, as in a
// conversation, nobody counts as owner, so only a poll's author can end it there.
bool ownsGuildOf(const FakeRecords &records, const QString &channelId, const QString &userId)
{
    const JsonMap guild = records.guild(string(records.channel(channelId)[u"guild_id"]));
    return !guild.isEmpty() && string(guild[u"owner_id"]) == userId;
}

// The poll goes to everyone; each voter's own choice only to them.
void publishPoll(FakeService &service, const JsonMap &message, const QString &voterId)
{
    FakeRecords &records = service.records();
    const QString channelId = string(message[u"channel_id"]);
    const QString messageId = string(message[u"id"]);
    // Both versions of the poll are built from the records at this moment, so a caller must store
    // the vote or set closed before calling. An empty voterId, as when a poll is ended, leaves out
    // the personal event below.
    service.publishToChannel(
        u"MESSAGE_POLL_UPDATE"_s,
        JsonMap{{u"channel_id"_s, channelId}, {u"message_id"_s, messageId}, {u"poll"_s, records.sharedPoll(message)}},
        channelId);
    if (!voterId.isEmpty())
        service.publish(u"MESSAGE_POLL_SELF_UPDATE"_s,
                        JsonMap{{u"channel_id"_s, channelId},
                                {u"message_id"_s, messageId},
                                {u"poll"_s, records.pollFor(message, voterId)}},
                        {voterId});
}

// The count is taken from the set of readers each time, so the read_count stored at creation is
// only a starting value that is overwritten here. Working on a copy keeps one user's flags out of
// the message others read. With readers A and B, A gets count 2 and true, C gets count 2 and
// false.
JsonMap announcementOf(const FakeRecords &records, const JsonMap &message, const QString &userId)
{
    JsonMap announcement = object(message[u"announcement"]).copy();
    const QSet<QString> readers = records.announcementReads.value(string(message[u"id"]));
    announcement.insert(u"read_count"_s, qint64(readers.size()));
    announcement.insert(u"read"_s, readers.contains(userId));
    announcement.insert(u"me"_s, readers.contains(userId));
    return announcement;
}

// A decision waits for a user until they vote in it, it closes or it ends.
bool isPendingDecision(const FakeRecords &records, const JsonMap &message, const QString &userId)
{
    const JsonMap poll = object(message[u"poll"]);
    if (!poll[u"is_decision"].isTrue() || poll[u"closed"].isTrue())
        return false;
    // An end that is missing or cannot be parsed gives an invalid time, and the decision then has
    // no time limit. An end equal to the present moment counts as over, because the comparison is
    // <=.
    const QDateTime ends = QDateTime::fromString(string(poll[u"expires_at"]), Qt::ISODateWithMs);
    if (ends.isValid() && ends <= records.now())
        return false;
    // A stored vote settles it whichever option was picked. Withdrawing the vote removes the
    // user's key, so the decision is pending again.
    return !records.pollVotes.value(string(message[u"id"])).contains(userId);
}

// The poll a creation body asks for: options as texts or as {"text",
// "emoji"} maps, its end "duration_hours" from now, anonymous unless the
// body says otherwise.
JsonMap newPoll(const JsonMap &body, const QDateTime &now)
{
    JsonList options;
    // The index is the option's place in the list, counted from 0, and the votes handler accepts 0
    // to count - 1. The two must stay in step, since a stored vote holds this number and not the
    // option's text.
    qint64 index = 0;
    // An options field that is not a list counts as no options. Nothing is refused here; the
    // handler that creates the poll turns it down afterwards for having fewer than two.
    for (const Json &element : body[u"options"].isList() ? *body[u"options"].asList() : JsonList()) {
        const QString text = element.isMap() ? string((*element.asMap())[u"text"]) : string(element);
        JsonMap option{{u"idx"_s, index++}, {u"text"_s, text}, {u"votes"_s, qint64(0)}};
        if (element.isMap() && !string((*element.asMap())[u"emoji"]).isEmpty())
            option.insert(u"emoji"_s, string((*element.asMap())[u"emoji"]));
        options.append(option);
    }
    // The flags have different defaults: allow_multiple and is_decision need an explicit true,
    // while anonymous is switched off only by an explicit false. A body that names none of them
    // gives an anonymous poll with one choice that is no decision.
    JsonMap poll{{u"question"_s, string(body[u"question"])},
                 {u"options"_s, options},
                 {u"allow_multiple"_s, body[u"allow_multiple"].isTrue()},
                 {u"is_decision"_s, body[u"is_decision"].isTrue()},
                 {u"anonymous"_s, !body[u"anonymous"].isFalse()},
                 {u"closed"_s, false},
                 {u"total_voters"_s, qint64(0)}};
    // A given expires_at is stored as sent and wins over duration_hours. Otherwise a positive
    // whole number of hours becomes seconds, 24 giving 86400, and is written as UTC text with
    // milliseconds, the format isPendingDecision parses. Zero or negative hours leave the poll
    // without an end.
    if (body.contains(u"expires_at"))
        poll.insert(u"expires_at"_s, body[u"expires_at"]);
    else if (body[u"duration_hours"].isInteger() && body[u"duration_hours"].toInteger() > 0)
        poll.insert(u"expires_at"_s,
                    now.addSecs(body[u"duration_hours"].toInteger() * 3600).toUTC().toString(Qt::ISODateWithMs));
    return poll;
}

void installAttentionRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    // Attention asks for the decisions the user has still to vote in and
    // lists the announcements they have not read, oldest first.
    service.route("GET", u"/channels/{id}/attention"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      JsonList decisions;
                      JsonList announcements;
                      for (const JsonMap &message : records.messages.value(channelId)) {
                          if (isPendingDecision(records, message, userId))
                              decisions.append(records.messageFor(message, userId));
                          if (message[u"announcement"].isMap() &&
                              !records.announcementReads.value(string(message[u"id"])).contains(userId)) {
                              // The announcement inside the message is replaced by the one worked
                              // out for this user, since the stored map has neither their read
                              // flag nor a current count.
                              JsonMap copy = records.messageFor(message, userId);
                              copy.insert(u"announcement"_s, announcementOf(records, message, userId));
                              announcements.append(copy);
                          }
                      }
                      // pending_count covers all waiting decisions while next carries just the
                      // first. With three waiting the answer says 3 and shows the oldest; once
                      // that one is voted in, the next request says 2 and shows the one after it.
                      return FakeReply::json(JsonMap{{u"pending_count"_s, qint64(decisions.size())},
                                                     {u"refresh_in_seconds"_s, qint64(60)},
                                                     {u"next"_s, decisions.isEmpty() ? Json(nullptr) : decisions.at(0)},
                                                     {u"announcements"_s, announcements}});
                  }));

    service.route("POST", u"/channels/{id}/announcements"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const JsonMap body = request.json().toMap();
                      const QString content = string(body[u"content"]);
                      if (content.trimmed().isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"An announcement needs content"_s);
                      // The message is stored first and marked as an announcement afterwards, so
                      // the marking has to come before the publish; otherwise viewers would
                      // receive a plain message.
                      JsonMap message = records.addMessage(channelId, userId, content);
                      JsonMap announcement{{u"read_count"_s, qint64(0)}};
                      if (body.contains(u"title"))
                          announcement.insert(u"title"_s, body[u"title"]);
                      message.insert(u"announcement"_s, announcement);
                      service.publishToChannel(u"MESSAGE_CREATE"_s, message.copy(), channelId);
                      return FakeReply::json(message.copy());
                  }));

    service.route("PUT", u"/channels/{id}/announcements/{message}/read"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const JsonMap message = records.message(channelId, request.param(u"message"_s));
                      if (message.isEmpty() || !message[u"announcement"].isMap())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown announcement"_s);
                      // Readers form a set, so reading twice counts once, though the update is
                      // published again. The insert must come before announcementOf, whose result
                      // has to include this user: the third reader gets a count of 3 and true.
                      records.announcementReads[string(message[u"id"])].insert(userId);
                      const JsonMap announcement = announcementOf(records, message, userId);
                      // The flags read and me are true for the caller only, so they are taken out
                      // of the version that goes to every viewer.
                      JsonMap shared = announcement.copy();
                      shared.remove(u"read"_s);
                      shared.remove(u"me"_s);
                      service.publishToChannel(u"MESSAGE_ANNOUNCEMENT_UPDATE"_s,
                                               JsonMap{{u"channel_id"_s, channelId},
                                                       {u"message_id"_s, string(message[u"id"])},
                                                       {u"announcement"_s, shared}},
                                               channelId);
                      return FakeReply::json(announcement);
                  }));
}

void installPollRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    // A retry with a nonce already seen gets the poll it made the first time.
    auto nonces = std::make_shared<QHash<QString, QString>>();
    // The handler captures the shared pointer itself, which keeps the nonce map alive after this
    // function has returned and lets later requests see what earlier ones noted.
    service.route(
        "POST", u"/channels/{id}/polls"_s,
        service.authenticated([&service, &records, nonces](const FakeRequest &request, const QString &userId) {
            const QString channelId = request.param(u"id"_s);
            if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                return *refused;
            const JsonMap body = request.json().toMap();
            const QString nonce = string(body[u"nonce"]);
            if (!nonce.isEmpty() && nonces->contains(userId + u'/' + nonce)) {
                // The lookup is in this request's channel. If the first poll was deleted, or the
                // nonce was used in another channel, nothing is found and a new poll is made,
                // whose id then replaces the old one under the same key.
                const JsonMap earlier = records.message(channelId, nonces->value(userId + u'/' + nonce));
                if (!earlier.isEmpty())
                    return FakeReply::json(records.messageFor(earlier, userId));
            }
            // The poll is built first and judged afterwards, so the limits apply to what would be
            // stored. 2 and 10 options pass, 1 and 11 do not; a question of 300 characters passes
            // and one of 301 does not, counted with its outer spaces.
            const JsonMap poll = newPoll(body, records.now());
            const qint64 optionCount = objects(poll[u"options"]).size();
            if (string(poll[u"question"]).trimmed().isEmpty() || optionCount < 2 || optionCount > 10)
                return FakeReply::error(400, u"bad_request"_s, u"A poll needs a question and 2 to 10 options"_s);
            if (string(poll[u"question"]).size() > 300)
                return FakeReply::error(400, u"bad_request"_s, u"The question is too long"_s);
            // Nothing has been stored up to here, and the nonce is noted only once the poll
            // exists, so a refused attempt can be corrected and sent again with the same nonce.
            JsonMap message = records.addMessage(channelId, userId, string(body[u"content"]));
            message.insert(u"type"_s, u"poll"_s);
            message.insert(u"poll"_s, poll);
            if (!nonce.isEmpty())
                nonces->insert(userId + u'/' + nonce, string(message[u"id"]));
            // Viewers get the message built for no particular user, so that nobody's own choice is
            // part of it. The author's answer is built separately.
            service.publishToChannel(u"MESSAGE_CREATE"_s, records.messageFor(message, QString()), channelId);
            return FakeReply::json(records.messageFor(message, userId));
        }));

    service.route("PUT", u"/channels/{id}/polls/{message}/votes"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const JsonMap message = records.message(channelId, request.param(u"message"_s));
                      if (message.isEmpty() || !message[u"poll"].isMap())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown poll"_s);
                      const JsonMap poll = *message[u"poll"].asMap();
                      if (poll[u"closed"].isTrue())
                          return FakeReply::error(409, u"poll_closed"_s, u"The poll has ended"_s);
                      const JsonMap body = request.json().toMap();
                      // asList gives null for anything that is not a list. That separates a
                      // missing field, which is refused, from an empty list, which is valid and
                      // withdraws the vote.
                      const JsonList *chosen = body[u"options"].asList();
                      if (!chosen)
                          return FakeReply::error(400, u"bad_request"_s, u"options is required"_s);
                      QList<qint64> indexes;
                      const qint64 optionCount = objects(poll[u"options"]).size();
                      // A repeated index is dropped, not refused. With three options, [2, 0, 2]
                      // becomes 2, 0 and is sorted to 0, 2 below, while a 3 is refused. Because
                      // repeats go before the count is checked, [1, 1] passes as one choice in a
                      // poll that allows only one.
                      for (const Json &index : *chosen) {
                          if (!index.isInteger() || index.toInteger() < 0 || index.toInteger() >= optionCount)
                              return FakeReply::error(400, u"bad_request"_s, u"Unknown option"_s);
                          if (!indexes.contains(index.toInteger()))
                              indexes.append(index.toInteger());
                      }
                      if (indexes.size() > 1 && !poll[u"allow_multiple"].isTrue())
                          return FakeReply::error(400, u"bad_request"_s, u"One option only"_s);
                      std::sort(indexes.begin(), indexes.end());
                      // A vote replaces the user's whole former choice: after 0, 2 a vote for 1
                      // leaves just 1. An empty choice removes the entry instead of storing an
                      // empty list, because isPendingDecision looks only for the user's key.
                      QHash<QString, QList<qint64>> &votes = records.pollVotes[string(message[u"id"])];
                      if (indexes.isEmpty())
                          votes.remove(userId);
                      else
                          votes.insert(userId, indexes);
                      publishPoll(service, message, userId);
                      return FakeReply::json(JsonMap{{u"poll"_s, records.pollFor(message, userId)}});
                  }));

    // Who voted for what, for public polls only: at most the latest 100.
    service.route("GET", u"/channels/{id}/polls/{message}/voters"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const JsonMap message = records.message(channelId, request.param(u"message"_s));
                      if (message.isEmpty() || !message[u"poll"].isMap())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown poll"_s);
                      // Only an explicit false opens the list of voters; a poll without the field
                      // is treated as anonymous.
                      if (!(*message[u"poll"].asMap())[u"anonymous"].isFalse())
                          return FakeReply::error(403, u"forbidden"_s, u"The poll is anonymous"_s);
                      const QHash<QString, QList<qint64>> votes = records.pollVotes.value(string(message[u"id"]));
                      // A QHash gives its keys in no fixed order, so they are sorted, as text, to
                      // make the answer repeatable. The loop keeps the end of that order: 130
                      // voters skip the first 30, and with 40 the max holds the start at 0 instead
                      // of -60.
                      QStringList voterIds = votes.keys();
                      std::sort(voterIds.begin(), voterIds.end());
                      JsonList voters;
                      for (const QString &voterId : voterIds.mid(std::max<qsizetype>(0, voterIds.size() - 100))) {
                          JsonList chosen;
                          for (const qint64 index : votes.value(voterId))
                              chosen.append(index);
                          voters.append(JsonMap{{u"user"_s, records.publicUser(voterId)}, {u"options"_s, chosen}});
                      }
                      return FakeReply::json(voters);
                  }));

    // The author or the guild's owner ends a poll.
    service.route("POST", u"/channels/{id}/polls/{message}/end"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const JsonMap message = records.message(channelId, request.param(u"message"_s));
                      if (message.isEmpty() || !message[u"poll"].isMap())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown poll"_s);
                      if (string(object(message[u"author"])[u"id"]) != userId &&
                          !ownsGuildOf(records, channelId, userId))
                          return FakeReply::error(403, u"forbidden"_s, u"Only the author can end a poll"_s);
                      JsonMap poll = *message[u"poll"].asMap();
                      if (poll[u"closed"].isTrue())
                          return FakeReply::error(409, u"poll_closed"_s, u"The poll has ended"_s);
                      // closed is set before publishPoll builds the event from this message. It
                      // also bars later votes and a second end, both of which answer 409.
                      poll.insert(u"closed"_s, true);
                      publishPoll(service, message, QString());
                      return FakeReply::json(JsonMap{{u"poll"_s, records.pollFor(message, userId)}});
                  }));
}

// The first role an answer would grant that the caller may not hand out:
// one the server does not have, the everyone role, a managed role, a role
// with moderation bits, or (for anyone but the owner) a role at or above the
// caller's highest.
std::optional<QString> refusedOnboardingRole(const FakeRecords &records, const QString &guildId, const QString &userId,
                                             const JsonMap &body)
{
    const JsonMap guild = records.guild(guildId);
    const bool owner = string(guild[u"owner_id"]) == userId;
    // Indexing the roles by id makes an id the guild does not have come back as an empty map,
    // which the test below refuses.
    QHash<QString, JsonMap> roles;
    for (const Json &role : objects(guild[u"roles"]))
        roles.insert(string(object(role)[u"id"]), object(role));
    // Positions of 2 and 5 give 5. A caller without roles keeps 0, and as the test below uses >=,
    // they can grant no role at position 0 or above unless they own the guild.
    std::int64_t highest = 0;
    // The records hand out maps of their own: each is held while its
    // lists are read.
    const JsonMap member = records.member(guildId, userId);
    if (const JsonList *held = member[u"roles"].asList())
        for (const Json &id : *held)
            highest = std::max(highest, _whole(roles.value(string(id))[u"position"]));
    for (const Json &question : objects(body[u"questions"]))
        for (const Json &option : objects(object(question)[u"options"])) {
            const JsonMap choice = object(option);
            const JsonList *granted = choice[u"role_ids"].asList();
            for (const Json &id : granted ? *granted : JsonList()) {
                const QString roleId = string(id);
                const JsonMap role = roles.value(roleId);
                // The owner is excused from the position test only; the other two bind them as
                // well. For anyone else the position must be strictly lower: with a highest of 5,
                // a role at 4 passes and one at 5 is refused. The first role that fails ends the
                // search, and its id goes back to the client.
                if (role.isEmpty() || !Permissions::onboardingRoleAllowed(role) ||
                    (!owner && _whole(role[u"position"]) >= highest))
                    return roleId;
            }
        }
    return std::nullopt;
}

// The roles of every chosen option go to the member, who keeps the roles
// held before; the server's members hear of the change.
void grantOnboardingRoles(FakeService &service, const QString &guildId, const QString &userId,
                          const JsonMap &onboarding, const JsonMap &answers)
{
    FakeRecords &records = service.records();
    JsonMap member = records.member(guildId, userId);
    if (member.isEmpty())
        return;
    // New roles are collected in a copy and written to the member in one step at the end. The set
    // beside it answers quickly whether a role is already held, while the list keeps the order.
    JsonList roles = member[u"roles"].toList().copy();
    QSet<QString> held;
    for (const Json &role : roles)
        held.insert(string(role));
    // Stays false when the chosen options bring nothing new, and then neither the member is
    // written nor an event sent. Sending the same answers twice therefore announces the roles
    // once.
    bool granted = false;
    for (const Json &element : objects(onboarding[u"questions"])) {
        const JsonMap question = element.toMap();
        QSet<QString> chosen;
        for (const Json &choice : answers[string(question[u"id"])].toList())
            chosen.insert(string(choice));
        for (const Json &option : objects(question[u"options"])) {
            const JsonMap record = option.toMap();
            if (!chosen.contains(string(record[u"id"])))
                continue;
            for (const Json &role : record[u"role_ids"].toList()) {
                const QString roleId = string(role);
                // Roles granted in this run join held at once, so two options that grant the same
                // role add it a single time. Nothing is ever taken away here: a member who changes
                // their answers keeps the roles the former ones brought.
                if (roleId.isEmpty() || held.contains(roleId))
                    continue;
                held.insert(roleId);
                roles.append(roleId);
                granted = true;
            }
        }
    }
    if (!granted)
        return;
    member.insert(u"roles"_s, roles);
    // guild_id goes into a copy because the event needs it and the member's own record does not
    // carry it from here. The list of people told is read from the guild's members, so the
    // member's own sessions are included.
    JsonMap event = member.copy();
    event.insert(u"guild_id"_s, guildId);
    QStringList told;
    for (const JsonMap &other : records.members.value(guildId))
        told.append(string(object(other[u"user"])[u"id"]));
    service.publish(u"GUILD_MEMBER_UPDATE"_s, event, told);
}

void installOnboardingRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/guilds/{id}/onboarding"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      const auto found = records.onboarding.constFind(guildId);
                      if (found == records.onboarding.constEnd())
                          return FakeReply::error(404, u"not_found"_s, u"No onboarding"_s);
                      // The user's answers are added to a copy, so they do not end up in the
                      // questionnaire that other members read.
                      JsonMap onboarding = found->copy();
                      const auto answers = records.onboardingAnswers.value(guildId).constFind(userId);
                      const bool answered = answers != records.onboardingAnswers.value(guildId).constEnd();
                      onboarding.insert(u"answered"_s, answered);
                      onboarding.insert(u"answers"_s, answered ? answers->copy() : JsonMap());
                      return FakeReply::json(onboarding);
                  }));

    // Every answer names a known question and its options; every required
    // question is answered.
    service.route("PUT", u"/guilds/{id}/onboarding/answers"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      const JsonMap onboarding = records.onboarding.value(guildId);
                      if (onboarding.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"No onboarding"_s);
                      const Json answers = request.json().toMap()[u"answers"];
                      if (!answers.isMap())
                          return FakeReply::error(400, u"bad_request"_s, u"answers is required"_s);
                      const JsonMap given = *answers.asMap();
                      QSet<QString> known;
                      for (const Json &element : objects(onboarding[u"questions"])) {
                          const JsonMap question = element.toMap();
                          const QString questionId = string(question[u"id"]);
                          known.insert(questionId);
                          QSet<QString> options;
                          for (const Json &option : objects(question[u"options"]))
                              options.insert(string(option.toMap()[u"id"]));
                          // chosen is null when the question was left out or its answer is no
                          // list. That is accepted for an optional question; a required one needs
                          // a list with at least one entry, so an empty list is refused as
                          // incomplete too.
                          const JsonList *chosen = given[questionId].asList();
                          if (question[u"required"].isTrue() && (!chosen || chosen->isEmpty()))
                              return FakeReply::error(400, u"onboarding_incomplete"_s, u"A required question"_s);
                          for (const Json &choice : chosen ? *chosen : JsonList()) {
                              if (!options.contains(string(choice)))
                                  return FakeReply::error(400, u"bad_request"_s, u"Unknown option"_s);
                          }
                      }
                      // The loop above starts from the questions and so cannot notice an answer to
                      // a question that does not exist. This second pass goes through the answers
                      // and compares their keys with the ids gathered before.
                      for (const JsonEntry &entry : given) {
                          if (!known.contains(entry.key))
                              return FakeReply::error(400, u"bad_request"_s, u"Unknown question"_s);
                      }
                      // Saving waits until both passes are done, so a refused request keeps the
                      // former answers and grants no role. The new map replaces the old one whole:
                      // an optional question left out this time has no answer afterwards.
                      records.onboardingAnswers[guildId].insert(userId, given.copy());
                      grantOnboardingRoles(service, guildId, userId, onboarding, given);
                      return FakeReply::noContent();
                  }));

    service.route("PUT", u"/guilds/{id}/onboarding"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      if (!records.memberCan(guildId, userId, Permissions::manageRoles | Permissions::serverSettings))
                          return FakeReply::error(403, u"forbidden"_s, u"Only managers edit onboarding"_s);
                      const JsonMap body = request.json().toMap();
                      if (!body[u"enabled"].isBool() || !body[u"questions"].isList())
                          return FakeReply::error(400, u"bad_request"_s, u"enabled and questions are required"_s);
                      // One refused role turns down the whole questionnaire, and the stored one
                      // stays in force. The reply names the role beside the error so that the
                      // client can point to it.
                      if (std::optional<QString> refused = refusedOnboardingRole(records, guildId, userId, body)) {
                          JsonMap error{{u"code"_s, u"onboarding_role_not_allowed"_s},
                                        {u"message"_s, u"That role cannot be granted by onboarding"_s}};
                          return FakeReply::json(JsonMap{{u"error"_s, error}, {u"role_id"_s, *refused}}, 403);
                      }
                      // Only enabled and questions are kept, and they replace the former record
                      // completely. Answers members gave earlier are not cleared here. The event
                      // sent afterwards carries the guild's id and not the new questions.
                      records.onboarding.insert(
                          guildId, JsonMap{{u"enabled"_s, body[u"enabled"]}, {u"questions"_s, body[u"questions"]}});
                      QStringList members;
                      for (const JsonMap &member : records.members.value(guildId))
                          members.append(string(object(member[u"user"])[u"id"]));
                      service.publish(u"GUILD_ONBOARDING_UPDATE"_s, JsonMap{{u"guild_id"_s, guildId}}, members);
                      return FakeReply::noContent();
                  }));
}

void installSoundboardRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route(
        "GET", u"/soundboard"_s, service.authenticated([&records](const FakeRequest &request, const QString &userId) {
            const QString channelId = request.query.queryItemValue(u"channel_id"_s);
            if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                return *refused;
            const QString channelGuild = string(records.channel(channelId)[u"guild_id"]);
            // A server channel lists its own server; a private call lists
            // every server of the user.
            QStringList guildIds;
            if (!channelGuild.isEmpty())
                guildIds.append(channelGuild);
            else
                for (const JsonMap &guild : records.guildsOf(userId))
                    guildIds.append(string(guild[u"id"]));
            // Lists one server's sounds that a moderator has let through. The file's bytes are
            // removed from a copy, so the stored sound keeps them and the list stays small.
            const auto approved = [&records](const QString &guildId) {
                JsonList sounds;
                for (const JsonMap &sound : records.sounds.value(guildId)) {
                    if (string(sound[u"status"]) != u"approved")
                        continue;
                    JsonMap shown = sound.copy();
                    shown.remove(u"file_bytes"_s);
                    sounds.append(shown);
                }
                return sounds;
            };
            JsonList guilds;
            for (const QString &guildId : guildIds) {
                const JsonMap guild = records.guild(guildId);
                guilds.append(JsonMap{{u"id"_s, guildId},
                                      {u"guild_id"_s, guildId},
                                      {u"name"_s, guild[u"name"]},
                                      {u"icon"_s, guild[u"icon"]},
                                      {u"icon_url"_s, guild[u"icon_url"]},
                                      {u"locked"_s, guild[u"soundboard_locked"].toBool()},
                                      {u"sounds"_s, approved(guildId)}});
            }
            const QString popularGuild = guildIds.isEmpty() ? QString() : guildIds.first();
            // Popular sounds set in the records are used before the first server's own. They are
            // copied because the loop below shortens the list in place: with 8 sounds the last
            // three are removed one by one, which must not touch the records.
            JsonList popularSounds =
                records.popularSounds.isEmpty() ? approved(popularGuild) : records.popularSounds.copy();
            while (popularSounds.size() > 5)
                popularSounds.removeAt(popularSounds.size() - 1);
            const JsonMap popular{{u"name"_s, records.guild(popularGuild)[u"name"]}, {u"sounds"_s, popularSounds}};
            // The flat list repeats the approved sounds of the first server alone, uncut, even
            // when a private call lists several. A user without servers gets an empty list.
            const JsonList flat = guildIds.isEmpty() ? JsonList() : approved(guildIds.first());
            return FakeReply::json(JsonMap{
                {u"channel_id"_s, channelId}, {u"popular"_s, popular}, {u"guilds"_s, guilds}, {u"sounds"_s, flat}});
        }));

    service.route("POST", u"/voice/channels/{id}/sound"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const QString soundId = string(request.json().toMap()[u"sound_id"]);
                      if (soundId.isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"sound_id is required"_s);
                      if (records.channel(channelId)[u"sounds_disallowed"].toBool())
                          return FakeReply::error(403, u"forbidden"_s, u"Sounds are off in this channel"_s);
                      // One sound per user every 3 s.
                      const qint64 now = service.clock().elapsed();
                      // The window is read from the records on each request, so a change to it
                      // works at once. With 3000 ms, a last play at 10000 and now at 11000, 1000
                      // have passed and retry_after is (3000 - 1000) / 1000 = 2.0 seconds. At
                      // exactly 3000 the sound is let through. The key is the user alone, so
                      // changing channels does not help.
                      const qint64 cooldown = records.soundCooldownMs;
                      const auto last = records.lastSoundPlay.constFind(userId);
                      if (last != records.lastSoundPlay.cend() && now - *last < cooldown) {
                          JsonMap body{{u"code"_s, u"rate_limited"_s},
                                       {u"message"_s, u"Wait before playing another sound"_s},
                                       {u"retry_after"_s, double(cooldown - (now - *last)) / 1000.0}};
                          return FakeReply::json(body, 429);
                      }
                      // The time is noted only for a sound that is let through, so tries refused
                      // with 429 do not lengthen the wait.
                      records.lastSoundPlay.insert(userId, now);
                      service.publishToChannel(
                          u"voice_sound"_s,
                          JsonMap{{u"channel_id"_s, channelId}, {u"sound_id"_s, soundId}, {u"user_id"_s, userId}},
                          channelId);
                      return FakeReply::noContent();
                  }));

    service.route("POST", u"/guilds/{id}/sounds"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      JsonMap sound{{u"id"_s, records.nextId()}, {u"status"_s, u"pending"_s}, {u"user_id"_s, userId}};
                      bool hasFile = false;
                      // The form's parts may come in any order, so the file is looked for over the
                      // whole loop and judged after it. An empty file counts as none. The bytes
                      // are turned into Base64 because the record holds text, and the other parts
                      // become fields under their own names.
                      for (const FakeFormPart &part : request.formParts()) {
                          if (part.name == "file") {
                              hasFile = !part.body.isEmpty();
                              // Kept for tests, which read what was sent.
                              sound.insert(u"file_bytes"_s, QString::fromLatin1(part.body.toBase64()));
                              sound.insert(u"file_name"_s, QString::fromUtf8(part.fileName.value_or(QByteArray())));
                          } else
                              sound.insert(QString::fromUtf8(part.name), QString::fromUtf8(part.body));
                      }
                      if (!hasFile)
                          return FakeReply::error(400, u"bad_request"_s, u"A sound needs a file"_s);
                      // The sound is stored with the others but waits as pending: the soundboard
                      // shows approved ones only, so it appears there after a moderator's
                      // decision.
                      records.sounds[guildId].append(sound);
                      return FakeReply::json(JsonMap{{u"sound"_s, sound.copy()}});
                  }));

    service.route("GET", u"/guilds/{id}/sounds/pending"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      JsonList pending;
                      for (const JsonMap &sound : records.sounds.value(guildId)) {
                          if (string(sound[u"status"]) == u"pending")
                              pending.append(sound.copy());
                      }
                      return FakeReply::json(JsonMap{{u"sounds"_s, pending}});
                  }));

    // One loop registers both routes, which differ in the last part of the path and the status
    // they set. The handler must capture verdict by value, because the loop's variable is gone by
    // the time a request arrives.
    for (const QString &verdict : {u"approve"_s, u"reject"_s}) {
        service.route("POST", u"/guilds/{id}/sounds/{sound}/"_s + verdict,
                      service.authenticated([&records, verdict](const FakeRequest &request, const QString &userId) {
                          const QString guildId = request.param(u"id"_s);
                          if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                              return *refused;
                          // The owner, and holders of the server settings or
                          // the timeout permission, moderate the sounds.
                          if (!records.memberCan(guildId, userId, Permissions::serverSettings) &&
                              !records.memberCan(guildId, userId, Permissions::timeout))
                              return FakeReply::error(403, u"forbidden"_s, u"Only moderators decide"_s);
                          // The loop goes by reference so that the status changes in the stored
                          // sound. The former status is not looked at, so a later verdict replaces
                          // an earlier one: a sound approved once can still be rejected and then
                          // leaves the soundboard.
                          for (JsonMap &sound : records.sounds[guildId]) {
                              if (string(sound[u"id"]) == request.param(u"sound"_s)) {
                                  sound.insert(u"status"_s, verdict == u"approve" ? u"approved"_s : u"rejected"_s);
                                  return FakeReply::noContent();
                              }
                          }
                          return FakeReply::error(404, u"not_found"_s, u"Unknown sound"_s);
                      }));
    }
}

} // namespace

// The way in for the service's setup. The four functions called here sit in the unnamed namespace,
// as do the helpers, so refuseChannel can share its name with the one in the channel routes
// without a clash at link time.
void installCommunityRoutes(FakeService &service)
{
    installAttentionRoutes(service);
    installPollRoutes(service);
    installOnboardingRoutes(service);
    installSoundboardRoutes(service);
}

} // namespace plimor::test
