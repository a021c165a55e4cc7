/*
 * Decides whether a notification is shown, through two independent gates.
 * notificationCatalogAllows checks on/off switches by kind and by the category that
 * notificationCategory folds the kind into. NotificationPolicy::allows weighs quiet hours,
 * do-not-disturb, mutes and the levels of the guild and channel scopes; its checks return early,
 * so their order decides which setting wins.
 */
#include "core/rules/notification_policy.h"

#include "core/json/readers.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool policyKindIn(QStringView kind, std::initializer_list<QStringView> kinds)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// "HH:MM" exactly, as minutes of the day; no range check, as the settings
// screen writes only valid times.
std::optional<int> quietMinutes(const Json &value)
{
    const QString *text = value.isText() ? &value.toText() : nullptr;
    if (!text || text->size() != 5 || text->at(2) != u':')
        return std::nullopt;
    for (int index : {0, 1, 3, 4})
        if (text->at(index).unicode() < u'0' || text->at(index).unicode() > u'9')
            return std::nullopt;
    // "07:30" gives (0 * 10 + 7) * 60 + 3 * 10 + 0 = 450.
    const auto digit = [text](int index) { return text->at(index).unicode() - u'0'; };
    return (digit(0) * 10 + digit(1)) * 60 + digit(3) * 10 + digit(4);
}

// The three zones the settings offer, at fixed offsets: the service counts
// them without daylight saving.
std::optional<int> quietZoneOffset(const Json &zone)
{
    const QString name = string(zone);
    if (name == u"UTC")
        return 0;
    if (name == u"America/Sao_Paulo")
        return -3;
    if (name == u"Asia/Tokyo")
        return 9;
    // An unknown zone gives no offset, and quiet() then treats quiet hours as off.
    return std::nullopt;
}

bool scopeMuted(const JsonMap &scope, const QDateTime &now)
{
    if (scope[u"muted_forever"].isTrue())
        return true;
    const std::optional<QDateTime> until = textDate(scope[u"muted_until"]);
    // A mute that ends exactly now is already over.
    return until && until->isValid() && *until > now;
}

} // namespace

// Kinds that are already category names map to themselves, so the result can be looked up in the
// catalog like a kind. An unknown kind has no category.
std::optional<QString> notificationCategory(QStringView kind)
{
    if (policyKindIn(kind, {u"announcement", u"follow", u"channel_message", u"guild_message"}))
        return u"message"_s;
    if (kind == u"reply")
        return u"mention"_s;
    if (kind == u"friend_accept")
        return u"friend_request"_s;
    if (kind == u"golive")
        return u"live"_s;
    if (policyKindIn(kind, {u"call", u"missed_call"}))
        return u"calls"_s;
    if (kind == u"event_start")
        return u"events"_s;
    if (kind == u"break_reminder")
        return u"reminder"_s;
    if (policyKindIn(kind, {u"dm", u"message", u"mention", u"friend_request", u"invite", u"live", u"calls", u"events",
                            u"reminder"}))
        return kind.toString();
    return std::nullopt;
}

bool notificationCatalogAllows(const QHash<QString, bool> &catalog, const QString &kind, bool messageBound)
{
    // These kinds pass even with the "all" switch off.
    if (policyKindIn(kind,
                     {u"call_end", u"security", u"safety", u"spend_limit_refund", u"uvo_relato", u"unread_state"}))
        return true;
    if (!catalog.value(u"all"_s, true))
        return false;
    const std::optional<QString> category = notificationCategory(kind);
    // An unknown kind tied to a message is refused; other unknown kinds still go by their own
    // switch.
    if (!category && messageBound)
        return false;
    if (!catalog.value(kind, true))
        return false;
    // Kind and category must both be on, and a switch missing from the catalog counts as on:
    // "golive" is stopped by either "golive" or "live" being false.
    return !category || catalog.value(*category, true);
}

bool NotificationPolicy::quiet(const QDateTime &now) const
{
    if (!quietHours[u"enabled"].isTrue())
        return false;
    const std::optional<int> offset = quietZoneOffset(quietHours[u"tz"]);
    const std::optional<int> start = quietMinutes(quietHours[u"start"]);
    const std::optional<int> end = quietMinutes(quietHours[u"end"]);
    if (!offset || !start || !end)
        return false;
    // Shifting the UTC time makes its clock read as local time: 15:30 UTC is 00:30 in Tokyo,
    // minute 30.
    const QTime local = now.toUTC().addSecs(qint64(*offset) * 3600).time();
    const int minute = local.hour() * 60 + local.minute();
    // Equal times mean the whole day, not an empty span.
    if (*start == *end)
        return true;
    if (*start < *end)
        return *start <= minute && minute < *end;
    // The span crosses midnight: with 22:00 to 07:00 (1320 to 420), 23:30 is quiet, and 07:00
    // itself no longer is.
    return minute >= *start || minute < *end;
}

bool NotificationPolicy::allows(const QString &channelId, bool doNotDisturb, const QString &kind,
                                const Context &context, const QDateTime &now) const
{
    // Tested first, so quiet hours hold back even the kinds let through next.
    if (quiet(now))
        return false;
    if (policyKindIn(kind, {u"reminder", u"security", u"missed_call"}))
        return true;
    // An absent guild or an empty channel id finds no scope.
    const JsonMap guildScope = context.guild.isEmpty() ? JsonMap() : object(scopes[context.guild]);
    const JsonMap channelScope = channelId.isEmpty() ? JsonMap() : object(scopes[channelId]);
    const bool live = kind == u"golive" || kind == u"live";
    if (live && (!goLive || guildScope[u"notify_golive"].isFalse()))
        return false;
    if (doNotDisturb)
        return false;
    // Looks at the guild's level alone; a channel level does not override it for these kinds.
    if ((live || kind == u"invite") && string(guildScope[u"level"]) == u"none")
        return false;
    const bool isMention = context.mention || kind == u"reply";
    // A mute on either scope wins, even over a mention.
    if (scopeMuted(guildScope, now) || scopeMuted(channelScope, now))
        return false;
    // A key present in the channel scope overrides the guild's, whatever it holds. The returned
    // reference points into the two local maps.
    const auto effective = [&](QStringView key) -> const Json & {
        return channelScope.contains(key) ? channelScope[key] : guildScope[key];
    };
    // A direct mention still gets through when everyone-mentions are suppressed.
    if (context.everyone && effective(u"suppress_everyone").isTrue() && !isMention)
        return false;
    const QString level = string(effective(u"level"));
    if (level == u"none")
        return false;
    if (level == u"mentions")
        return isMention || policyKindIn(kind, {u"dm", u"reply", u"golive", u"live"});
    return true;
}

} // namespace plimor
