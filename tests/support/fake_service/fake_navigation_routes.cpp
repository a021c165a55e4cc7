// What links, the rail and invitations reach: guild previews and emojis,
// discovery joins, group invites, free library packs, profiles by
// name, one social invitation and the answer to it, a browser's sign-in
// approval, and saving the rail.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Gives a reply its own copies in the stored order, so that the reply and the records do not share
// maps. An empty list gives an empty JSON list.
JsonList copiesOf(const QList<JsonMap> &records)
{
    JsonList list;
    for (const JsonMap &record : records)
        list.append(record.copy());
    return list;
}

} // namespace

void installNavigationRoutes(FakeService &service)
{
    // Each handler looks things up here when its request arrives, so a test may add or change
    // records after the routes are installed.
    FakeRecords &records = service.records();

    // Anyone signed in may look at a guild's preview; members count too.
    service.route("GET", u"/guilds/{id}/preview"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap guild = records.guild(request.param(u"id"_s));
                      if (guild.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
                      // The member count is taken from the membership table, not from a field of
                      // the guild, so it follows joins made through the routes below.
                      JsonMap preview{{u"id"_s, guild[u"id"]},
                                      {u"name"_s, guild[u"name"]},
                                      {u"icon_url"_s, guild[u"icon_url"]},
                                      {u"member_count"_s, records.members.value(string(guild[u"id"])).size()}};
                      // What the access page shows of a server, when the
                      // guild carries it.
                      for (const QString &key : {u"banner_url"_s, u"description"_s, u"private"_s, u"public_page"_s,
                                                 u"online_count"_s, u"features"_s, u"verified_official"_s,
                                                 u"official"_s, u"fan_community"_s, u"age_rating"_s}) {
                          // A key the guild lacks is left out of the preview, not sent as null, so
                          // a test can tell an absent field from an empty one.
                          if (guild.contains(key))
                              preview.insert(key, guild[key]);
                      }
                      preview.insert(u"joined"_s, records.isMember(string(guild[u"id"]), userId));
                      return FakeReply::json(preview);
                  }));

    service.route("GET", u"/guilds/{id}/emojis"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (records.guild(guildId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
                      // Stricter than the preview above: here someone outside the guild gets 403.
                      if (!records.isMember(guildId, userId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      return FakeReply::json(copiesOf(records.emojis.value(guildId)));
                  }));

    // A join adds the membership once and tells the user's own devices, as
    // the service does for every server the user enters.
    service.route("POST", u"/discovery/guilds/{id}/join"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      const JsonMap guild = records.guild(guildId);
                      // A guild that exists but is not discoverable gets the same answer as an
                      // unknown one.
                      if (guild.isEmpty() || !records.discoverable.contains(guildId))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
                      // Only the membership is guarded. Someone already in the guild still gets
                      // the event and the full reply, so a repeated join succeeds.
                      if (!records.isMember(guildId, userId))
                          records.addMember(guildId, userId);
                      // Built after the membership is added, so that the user's view of the guild
                      // is taken as a member's. The event and the reply carry the same map.
                      const JsonMap reply = records.guildFor(userId, guild);
                      service.publish(u"GUILD_CREATE"_s, reply, {userId});
                      return FakeReply::json(reply);
                  }));

    service.route("POST", u"/dms/group-invites/{token}/accept"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      // Two lookups in one: the token gives a channel id and the id gives the
                      // channel. An unknown token gives an empty id, and the check below then
                      // depends on no channel being found for it.
                      JsonMap channel = records.channel(records.groupInvites.value(request.param(u"token"_s)));
                      if (channel.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown invite"_s);
                      JsonList recipients = objects(channel[u"recipients"]);
                      // The token is not used up by an acceptance, so the same user may come back
                      // with it; this check keeps them from being listed twice.
                      const bool present = std::any_of(recipients.begin(), recipients.end(), [&](const Json &one) {
                          return string(object(one)[u"id"]) == userId;
                      });
                      if (!present)
                          recipients.append(records.addUser(userId).copy());
                      // Put back before channelFor builds the answer, so that the reply already
                      // shows the new recipient.
                      channel.insert(u"recipients"_s, recipients);
                      return FakeReply::json(records.channelFor(userId, channel));
                  }));

    // The emoji packs add emojis; the icon and banner packs answer with
    // what they changed on the guild.
    service.route("POST", u"/guilds/{id}/library/{pack}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      JsonMap guild = records.guild(guildId);
                      if (guild.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
                      // Being a member is not enough; only the owner may install. This comes
                      // before the pack is examined, so a non-owner gets 403 even for an unknown
                      // pack.
                      if (string(guild[u"owner_id"]) != userId)
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      const QString pack = request.param(u"pack"_s);
                      JsonList installed;
                      if (pack == u"orvane-emojis" || pack == u"orvane-stickers") {
                          // Each install appends one entry named after the pack, without looking
                          // for an earlier one. Installing "orvane-emojis" twice therefore leaves
                          // two entries of that name in the guild's emoji list.
                          const JsonMap emoji{{u"id"_s, records.nextId()}, {u"name"_s, pack}};
                          records.emojis[guildId].append(emoji);
                          installed.append(emoji.copy());
                      } else if (pack == u"plimor-icon" || pack == u"plimor-banner") {
                          // The same key goes into the guild and into the reply: "plimor-icon"
                          // sets "icon_url" to an address ending in "plimor-icon.png". The preview
                          // route reads both keys from the guild, so it shows the change
                          // afterwards.
                          const QString key = pack == u"plimor-icon" ? u"icon_url"_s : u"banner_url"_s;
                          const QString url = u"https://cdn.example/"_s + pack + u".png"_s;
                          guild.insert(key, url);
                          installed.append(JsonMap{{key, url}});
                      } else {
                          return FakeReply::error(404, u"not_found"_s, u"Unknown pack"_s);
                      }
                      return FakeReply::json(JsonMap{{u"installed"_s, installed}});
                  }));

    service.route("GET", u"/profiles/by-username/{name}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &) {
                      const QString name = request.param(u"name"_s);
                      // The comparison is exact, including case: "Ana" does not find "ana".
                      for (const JsonMap &user : records.users)
                          if (string(user[u"username"]) == name)
                              return FakeReply::json(user.copy());
                      return FakeReply::error(404, u"not_found"_s, u"Unknown user"_s);
                  }));

    service.route("GET", u"/users/@me/invitations/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString id = request.param(u"id"_s);
                      // Searches only the asking user's invitations, so the id of someone else's
                      // is not found.
                      for (const JsonMap &invitation : records.socialInvitations.value(userId))
                          if (string(invitation[u"id"]) == id)
                              return FakeReply::json(invitation.copy());
                      return FakeReply::error(404, u"not_found"_s, u"Unknown invitation"_s);
                  }));

    // An answer resolves the invitation on every device of the user; a
    // server's acceptance also makes the user a member there.
    service.route(
        "POST", u"/users/@me/invitations/{id}"_s,
        service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
            const QString id = request.param(u"id"_s);
            const QString action = string(request.json().toMap()[u"action"]);
            // Checked before the list is touched, so an invalid action leaves the invitation open
            // for another answer.
            if (action != u"accept" && action != u"decline" && action != u"block")
                return FakeReply::error(400, u"invalid_action"_s, u"Unknown action"_s);
            QList<JsonMap> &list = records.socialInvitations[userId];
            JsonMap answered;
            // Copied before the removal below, because the origin is still needed once the entry
            // has left the list.
            for (const JsonMap &invitation : std::as_const(list))
                if (string(invitation[u"id"]) == id)
                    answered = invitation.copy();
            const qsizetype removed =
                list.removeIf([&](const JsonMap &invitation) { return string(invitation[u"id"]) == id; });
            // Any of the three actions uses the invitation up, so a second answer gets 404 and
            // publishes nothing.
            if (removed == 0)
                return FakeReply::error(404, u"not_found"_s, u"Unknown invitation"_s);
            const JsonMap origin = object(answered[u"origin"]);
            const QString guildId = string(origin[u"id"]);
            // If the guild is no longer in the records, accepting still resolves the invitation
            // but adds no membership. "decline" and "block" skip this branch and have the same
            // effect here.
            if (action == u"accept" && string(origin[u"kind"]) == u"guild" && !records.guild(guildId).isEmpty()) {
                if (!records.isMember(guildId, userId))
                    records.addMember(guildId, userId);
                service.publish(u"GUILD_CREATE"_s, records.guildFor(userId, records.guild(guildId)), {userId});
            }
            // Sent after any GUILD_CREATE, so the server is announced before the invitation is
            // reported as resolved.
            service.publish(u"SOCIAL_INVITATION_UPDATE"_s, JsonMap{{u"id"_s, id}, {u"state"_s, u"resolved"_s}},
                            {userId});
            return FakeReply::noContent();
        }));

    // A browser waiting to be signed in: what the approval card shows, and
    // the approval.
    service.route("GET", u"/auth/web/qr/{code}"_s, service.authenticated([](const FakeRequest &, const QString &) {
        // The code is not examined: each one gets this same card.
        return FakeReply::json(JsonMap{{u"browser"_s, u"Firefox on Linux"_s}, {u"verify"_s, u"42"_s}});
    }));
    service.route("POST", u"/auth/web/qr/approve"_s,
                  service.authenticated([](const FakeRequest &request, const QString &) {
                      // "confirm" must be true itself; a missing or false value is refused.
                      if (!request.json().toMap()[u"confirm"].isTrue())
                          return FakeReply::error(400, u"invalid_request"_s, u"Not confirmed"_s);
                      return FakeReply::noContent();
                  }));

    // Each accepted rail raises the revision; items are kept as sent.
    service.route("PUT", u"/users/@me/guild-rail"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      // Refused before the revision is worked out, so a bad request leaves both
                      // the saved rail and its number as they were.
                      if (!body[u"items"].isList())
                          return FakeReply::error(400, u"invalid_rail"_s, u"Items must be a list"_s);
                      // Counted per user from the stored rail: revision 4 is followed by 5. A
                      // revision sent in the body is ignored, so an outdated save is not refused
                      // but replaces the items.
                      const qint64 revision = _whole(records.guildRails.value(userId)[u"revision"]) + 1;
                      const JsonMap rail{{u"revision"_s, revision}, {u"items"_s, body[u"items"]}};
                      records.guildRails.insert(userId, rail);
                      return FakeReply::json(rail.copy());
                  }));
}

} // namespace plimor::test
