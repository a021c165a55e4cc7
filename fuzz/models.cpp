// The models' getters over any decoded record: none may fail on an
// unexpected shape, and what they read must agree with the record.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "core/models/attachment_sharing_policy.h"
#include "core/models/channel.h"
#include "core/models/chat_attention.h"
#include "core/models/guild.h"
#include "core/models/guild_onboarding.h"
#include "core/models/live_packet.h"
#include "core/models/live_points.h"
#include "core/models/live_poll.h"
#include "core/models/message.h"
#include "core/models/permissions.h"
#include "core/models/social_invitation.h"
#include "core/models/user.h"
#include "core/rules/guild_entry.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The fuzz entry decodes each input into one value and, when it is a map, runs checkRecord on it
// and on each map directly inside it. checkRecord hands that same map to every model in turn,
// whatever the record was meant to describe, so a model regularly meets fields of the wrong kind.
// Getters with a rule are compared with the stored fields; the others are called with the result
// discarded, so that they at least run. Rules about time use this fixed instant instead of the
// clock, which lets a saved input give the same result on every replay.
const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

void checkUser(const User &user)
{
    const Json &displayName = user.record()[u"display_name"];
    // The fallback depends on the field being missing, not on its being empty: a stored empty
    // display name must not be replaced by the username.
    check(user.name() == (displayName.isMissing() ? user.username() : string(displayName)),
          "a user's name is the display name when one is stored");
    check(user.admin() == (user.staff() || user.owner() || user.gm()), "admin is staff, owner or gm");
    (void)user.id(), (void)user.avatar(), (void)user.bot(), (void)user.officialBot(), (void)user.teen();
    (void)user.verifiedAdult(), (void)user.needsGuardian(), (void)user.orvane();
    // The table is shared by all users and cleared only when an input starts, so this covers art
    // learned from earlier records of the same input too.
    for (auto it = User::knownArt().cbegin(); it != User::knownArt().cend(); ++it)
        check(it.value().startsWith(u"https://"), "only https art is learned");
}

void checkChannel(const Channel &channel)
{
    check(!channel.record()[u"type"].isMissing() || channel.type() == u"text", "a channel without type is text");
    check(channel.stage() == (channel.type() == u"stage"), "a stage channel is of type stage");
    (void)channel.id(), (void)channel.name(), (void)channel.recipient(), (void)channel.guildId();
    (void)channel.voice(), (void)channel.forum(), (void)channel.topic();
    (void)channel.dmSendCode(), (void)channel.dmSubtitle(),
        (void)channel.dmSubtitle(object(channel.record()[u"presence"]));
}

void checkMessage(const Message &message)
{
    check(message.time().isValid(), "a message always has a valid time");
    const JsonList *mentions = message.record()[u"mentions"].asList();
    // The count must match even when elements are malformed: a list of three with one unusable
    // entry still gives three mentions. A field that is not a list gives none.
    check(message.mentions().size() == (mentions ? mentions->size() : 0), "every mention is kept in place");
    // Comparing a message with itself removes any difference of author or time, which leaves the
    // reply as the only thing that can prevent grouping.
    check(message.groupsWith(message) == message.record()[u"reply_to"].isMissing(),
          "a message groups with itself unless it is a reply");
    if (const std::optional<MessagePoll> poll = message.poll()) {
        // The same poll is asked at two instants a century apart, so an ending that could be
        // undone by time passing shows up here.
        const QDateTime later = now.addYears(100);
        check(!poll->ended(now) || poll->ended(later), "a poll that ended stays ended");
        check(!poll->closed || poll->ended(now), "a closed poll has ended");
    }
    if (const std::optional<ThreadSummary> thread = message.thread())
        for (const QString &author : thread->lastAuthors)
            check(!author.isEmpty(), "thread authors are never empty");
    if (const std::optional<QString> root = message.threadRootId())
        check(!root->isEmpty(), "a thread root id is never empty");
    checkUser(message.author());
    (void)message.id(), (void)message.content(), (void)message.channelId();
}

void checkPermissions(const JsonMap &record)
{
    const JsonList roles = record[u"roles"].toList();
    const QList<QString> memberRoles = _ids(record[u"member_roles"]);
    const JsonList overwrites = record[u"overwrites"].toList();
    const std::int64_t base = Permissions::combine(roles, memberRoles);
    const std::int64_t channel = Permissions::forChannel(roles, memberRoles, overwrites);
    // With the admin bit in the combined roles, the channel result must equal the base exactly,
    // whatever the overwrites deny or grant.
    if (base & Permissions::admin)
        check(channel == base, "overwrites never reduce an administrator");
    if (const std::optional<std::int64_t> parsed = Permissions::parse(record[u"permissions"])) {
        // The value has two stored forms, an integer and its decimal text. For 8, both 8 and "8"
        // must parse to 8.
        check(Permissions::parse(Json(*parsed)) == parsed, "a permission value reads back as an integer");
        check(Permissions::parse(Json(QString::number(*parsed))) == parsed, "a permission value reads back as text");
    }
    if (Permissions::onboardingRoleAllowed(record))
        check((Permissions::value(record[u"permissions"]) & Permissions::onboardingForbidden) == 0,
              "an onboarding role never hands out a forbidden power");
    const User user(object(record[u"user"]));
    if (Permissions::accessible(user, record))
        check(!user.needsGuardian(), "a user waiting for a guardian opens nothing");
}

void checkRecord(const JsonMap &record)
{
    checkUser(User(record));
    checkChannel(Channel(record, string(record[u"viewer"])));
    checkMessage(Message(record));
    checkPermissions(record);

    const Guild guild(record);
    const QList<Channel> channels = guild.channels();
    (void)guild.verifiedOfficial(), (void)guild.fanCommunity(), (void)guild.mandatoryMembership();
    // A user field that is not a map becomes no user at all, not a User over an empty record, so
    // the entry rules are run with and without a user.
    const std::optional<User> user =
        record[u"user"].isMap() ? std::optional(User(object(record[u"user"]))) : std::nullopt;
    (void)toText(guildEntry(record, user));
    if (const std::optional<Channel> entry = guildEntryChannel(guild, user, string(record[u"preferred"]))) {
        bool found = false;
        // isSameAs asks for the very same record, not an equal one, so a channel rebuilt with
        // identical content would not count as found.
        for (const Channel &channel : channels)
            found = found || channel.record().isSameAs(entry->record());
        check(found, "the entry channel is one of the server's channels");
    }

    // FormatError is the accepted way to refuse a record. Any other exception leaves the target
    // and ends the run.
    try {
        const ChatAttention attention(record);
        if (attention.next)
            checkMessage(*attention.next);
    } catch (const FormatError &) {}
    try {
        const AttachmentSharingPolicy policy = AttachmentSharingPolicy::fromJson(record);
        check(policy.maxFileBytes > 0, "an accepted policy has a positive file limit");
        // An absent retention passes; only a stored one has to be above zero.
        check(!policy.fileRetentionDays || *policy.fileRetentionDays > 0, "an accepted retention is positive");
    } catch (const FormatError &) {}
    if (attachmentIsExpired(record, now))
        check(attachmentIsExpired(record, now.addYears(100)), "an expired attachment stays expired");

    if (const std::optional<LivePacket> packet = LivePacket::from(record)) {
        // The packet shares the received record, unlike the onboarding below, which must equal its
        // source but be held separately.
        check(packet->record().isSameAs(record), "a packet keeps the record as received");
        (void)packet->id(), (void)packet->name(), (void)packet->username(), (void)packet->at(), (void)packet->count();
    }
    if (const std::optional<LivePoints> points = LivePoints::from(Json(record)))
        for (const LiveReward &reward : points->rewards) {
            const Json &stored = reward.record()[u"color"];
            // Only integers from 0 to 0xFFFFFF fit six hex digits, so other stored values are left
            // unjudged. The length catches lost padding: 255 needs four leading zeros to reach
            // seven characters with the "#".
            if (stored.isInteger() && stored.toInteger() >= 0 && stored.toInteger() <= 0xFFFFFF)
                check(reward.color().size() == 7 && reward.color().startsWith(u'#'),
                      "a colour number reads as #RRGGBB");
            (void)reward.title(), (void)reward.cost(), (void)reward.needsText(), (void)reward.cooldown();
            (void)reward.prompt(), (void)reward.enabled();
        }
    const LivePoll poll(record);
    (void)poll.options(), (void)poll.endsAt(), (void)poll.selection(), (void)poll.ended();
    if (const std::optional<GuildOnboarding> onboarding = GuildOnboarding::from(Json(record))) {
        check(onboarding->record() == record && !onboarding->record().isSameAs(record), "onboarding reads a copy");
        for (const OnboardingQuestion &question : onboarding->questions())
            (void)question.options(), (void)question.title(), (void)question.required();
        (void)onboarding->answers();
    }
    const SocialInvitation invitation(record);
    check(!invitation.expired(now) || invitation.expired(now.addYears(100)), "an expired invitation stays expired");
    (void)SocialInvitation::validId(invitation.id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Art learned from earlier inputs would only grow the table.
    User::knownArt().clear();
    const Json value = decodedOrAbsent(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (const JsonMap *record = value.asMap()) {
        checkRecord(*record);
        // Nesting is followed one level only: in {"a": {"b": {}}} the outer map and "a" are run as
        // records, while "b" is reached only through the getters.
        for (const JsonEntry &entry : *record)
            if (const JsonMap *nested = entry.value.asMap())
                checkRecord(*nested);
    }
    return 0;
}
