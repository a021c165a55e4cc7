// Guilds: the user's guild list, one guild, its channels and its members.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "core/models/ids.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The guild a member asks for, or the refusal the service gives.
std::optional<FakeReply> refuseGuild(const FakeRecords &records, const QString &guildId, const QString &userId)
{
    // Existence is checked before membership, so 404 means no such guild and 403 means a guild the
    // caller isn't in. The leave route below relies on that difference in status.
    if (records.guild(guildId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
    if (!records.isMember(guildId, userId))
        return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
    return std::nullopt;
}

} // namespace

// Apart from the guild list, the routes here run refuseGuild() first and go on with a known guild
// and a caller who is its member. The handlers hold the records by reference, so these must
// outlive the routes.
void installGuildRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/guilds"_s, service.authenticated([&records](const FakeRequest &, const QString &userId) {
        JsonList list;
        // Each guild goes through guildFor() with the caller's id, as in the single guild route,
        // so both give the same view of a guild. A user without guilds gets an empty list, not an
        // error.
        for (const JsonMap &guild : records.guildsOf(userId))
            list.append(records.guildFor(userId, guild));
        return FakeReply::json(list);
    }));

    service.route("GET", u"/guilds/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      return FakeReply::json(records.guildFor(userId, records.guild(guildId)));
                  }));

    service.route("GET", u"/guilds/{id}/notification-settings"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      // Missing settings are no error: both value() calls fall back to a default,
                      // and the reply then holds little more than the guild_id. The copy keeps
                      // that added key out of the stored settings.
                      JsonMap settings = records.notificationSettings.value(userId).value(guildId).copy();
                      settings.insert(u"guild_id"_s, guildId);
                      return FakeReply::json(settings);
                  }));

    service.route("PATCH", u"/guilds/{id}/notification-settings"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      // This is a reference to the stored settings, so guild_id is kept with them
                      // here, unlike in the GET route. The reply is a copy, so later changes to
                      // the settings don't alter it.
                      JsonMap &settings = records.applyNotificationSettings(userId, guildId, request.json().toMap());
                      settings.insert(u"guild_id"_s, guildId);
                      return FakeReply::json(settings.copy());
                  }));

    service.route("GET", u"/guilds/{id}/channels"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      JsonList list;
                      for (const JsonMap &channel : records.channelsOf(guildId))
                          list.append(records.channelFor(userId, channel));
                      return FakeReply::json(list);
                  }));

    // "q" filters by username, display name or nick, "after" pages by user id, "limit" caps the page
    // (100 at most).
    service.route("GET", u"/guilds/{id}/members"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId))
                          return *refused;
                      // Both the search text and the names are lowered, which makes the match
                      // ignore case. Full decoding turns an escape such as %20 back into a space
                      // before comparing.
                      const QString search = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).toLower();
                      const QString after = request.query.queryItemValue(u"after"_s);
                      bool limited = false;
                      // toInt() reports through limited whether a number was sent. "500" becomes
                      // 100, while "0" and "-5" become 1. Missing or unreadable text gives 0,
                      // clamped to 1, but limited is then false and the cap below falls back to
                      // 100.
                      const int limit = std::clamp(request.query.queryItemValue(u"limit"_s).toInt(&limited), 1, 100);
                      JsonList list;
                      for (const JsonMap &member : records.members.value(guildId)) {
                          const JsonMap user = object(member[u"user"]);
                          // The "after" id itself is skipped, so a client can pass the last id it
                          // received without seeing that member twice. Nothing here sorts, so
                          // paging depends on the members being stored in ascending id order.
                          if (!after.isEmpty() && compareIds(string(user[u"id"]), after) <= 0)
                              continue;
                          // The spaces keep the end of one name from running into the start of the
                          // next: without them, username "ann" and display name "abe" would match
                          // a search for "nna".
                          const QString names = (string(user[u"username"]) + u' ' + string(user[u"display_name"]) +
                                                 u' ' + string(member[u"nick"]))
                                                    .toLower();
                          if (!search.isEmpty() && !names.contains(search))
                              continue;
                          // The cap is tested after the filters, so members that were skipped
                          // don't use up places on the page.
                          if (list.size() >= (limited ? limit : 100))
                              break;
                          list.append(member.copy());
                      }
                      return FakeReply::json(list);
                  }));

    // Leaving: the member record goes; a guild the user is not in is 404.
    service.route("DELETE", u"/guilds/{id}/members/@me"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      // refuseGuild() answers 403 to a caller who isn't a member. Here that means
                      // there is nothing to leave, so it is turned into a 404 with its own
                      // message, while the 404 of an unknown guild passes through unchanged.
                      if (std::optional<FakeReply> refused = refuseGuild(records, guildId, userId)) {
                          if (refused->status != 403)
                              return *refused;
                          return FakeReply::error(404, u"not_found"_s, u"Unknown member"_s);
                      }
                      // The reference is needed so that the removal changes the stored list;
                      // value() would give a separate list. removeIf() takes out whatever entries
                      // carry the caller's id.
                      QList<JsonMap> &members = records.members[guildId];
                      members.removeIf([&userId](const JsonMap &member) {
                          return string(object(member[u"user"])[u"id"]) == userId;
                      });
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
