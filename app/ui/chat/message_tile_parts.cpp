/*
 * Works out what a message row needs to know about its author and its contents: name colour,
 * member record, whether to hide the text, whether a user is mentioned, and which embed and
 * picture form a notice. For the colour, the context overload finds the open server's member
 * through an index, then passes plain records to the other overload, which picks the role and
 * adjusts its colour. The index and the colour cache are function-local statics that outlive the
 * calls, and both are checked against their sources before use. They have no lock, so callers must
 * stay on one thread.
 */
#include "ui/chat/message_tile_parts.h"

#include "core/json/readers.h"
#include "core/models/attachment_sharing_policy.h"
#include "core/rules/links.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int tileRoleColourSteps = 8;
constexpr qreal tileReadableContrast = 4.5;

// A role's colour as the service writes it ("#rrggbb", or the bare hex); none
// when it does not read as a number.
std::optional<QColor> tileRoleColour(const Json &value)
{
    if (value.isAbsent() || value.isNull())
        return std::nullopt;
    QString text = string(value);
    const qsizetype hash = text.indexOf(u'#');
    if (hash >= 0)
        text.remove(hash, 1);
    bool parsed = false;
    const qulonglong number = text.toULongLong(&parsed, 16);
    if (!parsed || text.isEmpty())
        return std::nullopt;
    // Only the low 24 bits count: "#ff8800" gives 255, 136, 0, and anything above those bits is
    // masked away.
    return QColor(int((number >> 16) & 0xFF), int((number >> 8) & 0xFF), int(number & 0xFF));
}

// A role without a numeric position ranks as 0, so it still takes part in the sort.
qint64 tileRolePosition(const JsonMap &role)
{
    const Json &position = role[u"position"];
    return position.isNumber() ? qint64(position.toNumber()) : 0;
}

} // namespace

QColor authorRoleColor(const JsonList &members, const JsonList &guildRoles, const QString &userId, QColor text,
                       QColor background)
{
    QList<QString> held;
    for (const Json &entry : members) {
        const JsonMap member = object(entry);
        if (string(object(member[u"user"])[u"id"]) != userId)
            continue;
        if (member[u"roles"].isList()) {
            for (const Json &id : member[u"roles"].toList())
                held.append(string(id));
        }
        // The first record with this id decides, even when it holds no roles; openServerMember
        // keeps the same rule.
        break;
    }
    QList<JsonMap> roles;
    for (const Json &entry : guildRoles) {
        const JsonMap role = object(entry);
        // Walking the server's roles, not the member's, drops ids the server no longer lists and
        // gives the sort its starting order.
        if (held.contains(string(role[u"id"])))
            roles.append(role);
    }
    if (roles.isEmpty())
        return text;
    // Equal positions keep the server's order.
    std::stable_sort(roles.begin(), roles.end(), [](const JsonMap &left, const JsonMap &right) {
        // The comparison must stay strict: with ">=" two equal positions would each come before
        // the other, which a sort does not allow.
        return tileRolePosition(left) > tileRolePosition(right);
    });
    // Only the top role is asked. When it has no readable colour, a coloured role further down
    // does not step in.
    std::optional<QColor> colour = tileRoleColour(roles.first()[u"color"]);
    if (!colour)
        return text;
    const QColor page = background;
    QColor result = *colour;
    for (int step = 0; step < tileRoleColourSteps; ++step) {
        // Tested before each step, so a colour that already reads on the page is returned
        // unchanged.
        if (contrastRatio(result, page) >= tileReadableContrast)
            return result;
        // Each step closes a quarter of the gap that is left: a channel at 0.2 with text at 1.0
        // goes to 0.4, then 0.55. After eight steps about a tenth of the first gap remains.
        const auto toward = [](float from, float to) { return from + (to - from) * 0.25f; };
        result = QColor::fromRgbF(toward(result.redF(), text.redF()), toward(result.greenF(), text.greenF()),
                                  toward(result.blueF(), text.blueF()));
    }
    // Reached when the contrast was still too low before the last step; the eighth result is
    // returned without another test.
    return result;
}

std::optional<JsonMap> openServerMember(const PlimorContext &context, const QString &userId)
{
    PlimorState *state = context.app();
    if (!state || userId.isEmpty())
        return std::nullopt;
    struct Index {
        // Compared by address only and never dereferenced. It starts null, so the first call
        // always builds the index.
        const GuildsState *owner = nullptr;
        JsonList list;
        qint64 revision = -1;
        QHash<QString, JsonMap> byId;
    };
    static Index index;
    const GuildsState &guilds = state->guilds();
    const JsonList &members = guilds.members();
    if (index.owner != &guilds || !index.list.isSameAs(members) || index.revision != guilds.membersRevision()) {
        index.owner = &guilds;
        index.list = members;
        index.revision = guilds.membersRevision();
        // Stale entries must go first, because the loop below never overwrites an id that is
        // already present.
        index.byId.clear();
        for (const Json &entry : members) {
            const JsonMap member = object(entry);
            const QString id = string(object(member[u"user"])[u"id"]);
            if (!index.byId.contains(id))
                index.byId.insert(id, member);
        }
    }
    const auto found = index.byId.constFind(userId);
    if (found == index.byId.constEnd())
        return std::nullopt;
    return *found;
}

QColor authorRoleColor(const PlimorContext &context, const User &user)
{
    const QColor text = context.colors().onSurface;
    PlimorState *state = context.app();
    if (!state)
        return text;
    const std::optional<Guild> &guild = state->navigation().guild();
    // Looked up before the cache is read, so an author who is not in the member list gets the text
    // colour, whatever was cached for them.
    const std::optional<JsonMap> member = openServerMember(context, user.id());
    if (!guild || !member)
        return text;
    const Json &roles = guild->record()[u"roles"];
    const JsonList roleList = roles.isList() ? roles.toList() : JsonList();
    const QColor page = context.theme().scaffoldBackground;
    // Every row of a conversation asks for its author's colour: kept per
    // author while the member list, the servers, the open server's roles and
    // the theme stay as they were.
    struct Colours {
        const GuildsState *owner = nullptr;
        qint64 revision = -1;
        qint64 guildsRevision = -1;
        JsonList roles;
        QRgb text = 0;
        QRgb page = 0;
        QHash<QString, QColor> byUser;
    };
    static Colours cache;
    const GuildsState &guilds = state->guilds();
    // Text and page colour are part of the key because both shape the result: one is the target of
    // the steps, the other the measure of contrast. Any difference replaces the whole cache,
    // including the colours of all other authors.
    if (cache.owner != &guilds || cache.revision != guilds.membersRevision() ||
        cache.guildsRevision != guilds.guildsRevision() || !cache.roles.isSameAs(roleList) ||
        cache.text != text.rgba() || cache.page != page.rgba()) {
        cache =
            Colours{&guilds, guilds.membersRevision(), guilds.guildsRevision(), roleList, text.rgba(), page.rgba(), {}};
    }
    const auto found = cache.byUser.constFind(user.id());
    if (found != cache.byUser.constEnd())
        return *found;
    // The member is already known, so a list of one spares the overload a walk through the whole
    // server.
    const QColor colour = authorRoleColor(JsonList{*member}, roleList, user.id(), text, page);
    cache.byUser.insert(user.id(), colour);
    return colour;
}

bool messagePreviewHidden(const PlimorContext &context, const Message &message, bool searchResult)
{
    PlimorState *state = context.app();
    // The order matters: the state is tested for null before its settings are read.
    if (!searchResult || !state || !state->settings().streamer())
        return false;
    const QString channelId = message.channelId();
    if (channelId.isEmpty())
        return false;
    const QList<Channel> &dms = state->directMessages().dms();
    return std::any_of(dms.begin(), dms.end(), [&](const Channel &dm) { return dm.id() == channelId; });
}

bool messageMentions(const Message &message, const QString &userId)
{
    if (userId.isEmpty())
        return false;
    // The closing bracket is part of the token, so id 42 matches "<@42>" but not "<@421>". An
    // empty id was turned away above, as it would look for "<@>".
    return message.mentions().contains(userId) || message.content().contains(u"<@"_s + userId + u">"_s);
}

std::optional<JsonMap> messageNoticeEmbed(const Message &message)
{
    for (const Json &entry : objects(message.record()[u"embeds"])) {
        const JsonMap embed = entry.toMap();
        if (string(embed[u"type"]) == u"system_notice")
            return embed;
    }
    return std::nullopt;
}

std::optional<JsonMap> messageNoticePicture(const Message &message, const JsonMap &notice, const QDateTime &now)
{
    const QString mediaId = string(notice[u"media_id"]);
    for (const Json &entry : objects(message.record()[u"attachments"])) {
        const JsonMap attachment = entry.toMap();
        const QString id = string(attachment[u"id"]);
        // An empty id is skipped, so a notice that names no media cannot pair with an attachment
        // that has no id.
        if (id.isEmpty() || id != mediaId)
            continue;
        const QString moderation = string(attachment[u"moderation"]);
        // A failed check moves on to the next attachment instead of ending the search. Expiry is
        // judged at the caller's `now`, so the same message can lose its picture later.
        if (!string(attachment[u"content_type"]).startsWith(u"image/") || string(attachment[u"url"]).isEmpty() ||
            attachment[u"hidden"].isTrue() || attachment[u"sensitive"].isTrue() || moderation == u"restricted" ||
            moderation == u"rejected" || attachmentIsExpired(attachment, now))
            continue;
        return attachment;
    }
    return std::nullopt;
}

} // namespace plimor
