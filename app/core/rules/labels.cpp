/*
 * Turns service codes into text in two steps: a constant table or a fixed prefix gives a
 * translation key, then the caller's translation function gives the text, with a fallback key if
 * either step finds nothing. Live errors stop at the key, and provider names skip translation
 * altogether. The same tables feed the list of keys used to check the text tables, so lookup and
 * check cannot drift apart. Event texts use no table: they are picked from the event's own
 * translations. Nothing here keeps state between calls.
 */
#include "core/rules/labels.h"

#include "core/json/readers.h"
#include "core/text/text_probe.h"

#include <algorithm>
#include <span>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// One row of a lookup table. Both views point at string literals, so the tables are compile-time
// constants and a view taken from a row stays valid after the lookup.
struct Label {
    QStringView code;
    // A translation key, except in `connectionNames`, where it is the finished display name.
    QStringView key;
};

// Audit action keys follow from the code ("auditAction_" and the code with
// "." and "-" turned into "_"), so only the codes are listed.
constexpr QStringView auditActionCodes[] = {
    u"admin.qa_account.delete",
    u"admin.read",
    u"auth.web_qr.approve",
    u"automod.update",
    u"bot.attachment",
    u"bot.attachment.delete",
    u"bot.event",
    u"bot.event.create",
    u"bot.event.delete",
    u"bot.event.update",
    u"bot.message",
    u"bot.pin",
    u"bot.unpin",
    u"case.revert",
    u"channel.create",
    u"channel.delete",
    u"channel.update",
    u"event.create",
    u"event.delete",
    u"event.update",
    u"gm.add",
    u"gm.remove",
    u"grave.file.denied",
    u"grave.files.read",
    u"grave.read",
    u"guild.ban",
    u"guild.banner",
    u"guild.create",
    u"guild.hide",
    u"guild.icon",
    u"guild.kick",
    u"guild.library.apply",
    u"guild.library.install",
    u"guild.profile.read",
    u"guild.restore",
    u"guild.transfer",
    u"guild.update",
    u"invite.revoke",
    u"link-attempts.read",
    u"link-check",
    u"link-list.refresh",
    u"link-list.refresh.failed",
    u"link-list.refresh.request",
    u"link-list.update",
    u"link-lists.read",
    u"link-rule.add",
    u"link-rule.remove",
    u"link-rules.import",
    u"link-rules.read",
    u"member.ban",
    u"member.kick",
    u"member.role",
    u"member.update",
    u"message.delete",
    u"official.ecosystem",
    u"order.refund",
    u"photo.takedown",
    u"platform.channel.access",
    u"platform.guild.access",
    u"prices.update",
    u"promotion.file.read",
    u"promotion.stop",
    u"report.auto_decision",
    u"report.auto_no_evidence",
    u"report.resolve",
    u"role.create",
    u"role.delete",
    u"role.update",
    u"sound.approve",
    u"sound.delete",
    u"sound.reject",
    u"sound.review",
    u"sound.seed",
    u"sound.upload",
    u"sticker.create",
    u"sticker.remove",
    u"ticket.file.read",
    u"user.ban",
    u"user.mute",
    u"user.profile.read",
    u"user.revert",
    u"user.revoke_sessions",
    u"user.suspend",
    u"voice.moderate",
    u"voice.screen.stop",
};

// Several codes may share a key, as "image" and "photo" do, and some keys, such as "server" or
// "stickers", lack the "serverType" prefix. The key therefore cannot be derived from the code the
// way audit keys are.
constexpr Label serverTypes[] = {
    {u"user", u"serverTypeUser"},
    {u"message", u"serverTypeMessage"},
    {u"guild", u"server"},
    {u"channel", u"serverTypeChannel"},
    {u"image", u"serverTypeImage"},
    {u"photo", u"serverTypeImage"},
    {u"avatar", u"serverTypeAvatar"},
    {u"banner", u"serverTypeBanner"},
    {u"guild_icon", u"serverTypeGuildIcon"},
    {u"guild_banner", u"serverTypeGuildBanner"},
    {u"attachment", u"serverTypeAttachment"},
    {u"chat", u"serverTypeChat"},
    {u"soundboard", u"soundboard"},
    {u"sound", u"sound"},
    {u"sticker", u"stickers"},
    {u"emoji", u"serverTypeEmoji"},
    {u"promotion", u"promotionTitle"},
    {u"live_thumbnail", u"serverTypeLiveThumbnail"},
    {u"live_clip", u"liveClips"},
    {u"purchase", u"serverTypePurchase"},
    {u"guardian_link", u"pendingConfirmation"},
    {u"refund", u"serverTypeRefund"},
    {u"partial_refund", u"serverTypePartialRefund"},
    {u"promo_refund", u"serverTypePromoRefund"},
    {u"guardian_check_refund", u"serverTypeGuardianRefund"},
    {u"spend_limit_refund", u"serverTypeLimitRefund"},
    {u"limit_cancel", u"serverTypeLimitCancel"},
    {u"dispute_cancel", u"serverTypeDisputeCancel"},
};

// Codes are in snake case and keys in camel case, so "minor_safety" needs its row to reach
// "minorSafety" although most rows look like plain copies.
constexpr Label reportReasons[] = {
    {u"spam", u"spam"},     {u"harassment", u"harassment"},    {u"hate", u"hate"},
    {u"sexual", u"sexual"}, {u"violence", u"violence"},        {u"impersonation", u"impersonation"},
    {u"other", u"other"},   {u"minor_safety", u"minorSafety"}, {u"self_harm", u"selfHarm"},
};

// Many codes fold into few labels: three give "serverOriginReview" and eight give
// "serverOriginQA". "equipe" borrows the key that `serverStateLabel` builds for the state "staff",
// so changing that text changes both labels.
constexpr Label origins[] = {
    {u"registration", u"serverOriginRegistration"},
    {u"social", u"serverOriginSocial"},
    {u"real", u"serverOriginReal"},
    {u"equipe", u"adminState_staff"},
    {u"qa_apple", u"serverOriginReview"},
    {u"qa_google", u"serverOriginReview"},
    {u"revisor", u"serverOriginReview"},
    {u"bot_apple", u"serverOriginQA"},
    {u"bot_google", u"serverOriginQA"},
    {u"test_apple", u"serverOriginQA"},
    {u"test_google", u"serverOriginQA"},
    {u"qa", u"serverOriginQA"},
    {u"qa_interno", u"serverOriginQA"},
    {u"test", u"serverOriginQA"},
    {u"teste", u"serverOriginQA"},
};

constexpr Label ticketCategories[] = {
    {u"account", u"myAccount"}, {u"voice", u"voice"}, {u"billing", u"receipts"},
    {u"safety", u"safety"},     {u"other", u"other"},
};

// Different causes may share one message: "rate_limited" and "clip_pin_limit" both read as the
// clip limit, "clips_disabled" and "clips_unavailable" both as clips being off.
constexpr Label liveErrors[] = {
    {u"adult_verification_required", u"liveAdultRequired"},
    {u"live_full", u"liveFull"},
    {u"teen_clip_disabled", u"liveClipTeen"},
    {u"clips_disabled", u"liveClipsDisabled"},
    {u"clips_unavailable", u"liveClipsDisabled"},
    {u"rate_limited", u"liveClipLimit"},
    {u"clip_pin_limit", u"liveClipLimit"},
    {u"email_required", u"liveClipEmailRequired"},
    {u"teen_chat_disabled", u"liveChatTeen"},
    {u"chat_off", u"liveChatOff"},
    {u"live_banned", u"liveBanned"},
    {u"live_chat_slow", u"liveChatWait"},
    {u"live_chat_followers_only", u"liveChatFollowFirst"},
    {u"live_chat_emotes_only", u"liveChatEmotesRequired"},
    {u"not_found", u"liveOffline"},
    {u"clip_failed", u"liveClipFailed"},
};

// Product names keep their owners' spelling.
constexpr Label connectionNames[] = {
    {u"youtube", u"YouTube"},     {u"twitch", u"Twitch"}, {u"kick", u"Kick"}, {u"tiktok", u"TikTok"},
    {u"instagram", u"Instagram"}, {u"steam", u"Steam"},   {u"xbox", u"Xbox"}, {u"playstation", u"PlayStation"},
    {u"spotify", u"Spotify"},     {u"github", u"GitHub"},
};

// Except for the state and live error ones, each fallback works twice: as the key for an unknown
// code, and as the second try when a known code's key has no text. A missing translation for a
// fallback would put the raw key on screen.
constexpr QStringView auditActionFallback = u"auditActionOther";
constexpr QStringView serverTypeFallback = u"serverOtherType";
constexpr QStringView reportReasonFallback = u"serverOtherReason";
constexpr QStringView originFallback = u"serverOtherOrigin";
constexpr QStringView ticketCategoryFallback = u"serverOtherCategory";
constexpr QStringView stateFallback = u"serverOtherStatus";
constexpr QStringView liveErrorFallback = u"liveRefreshFailed";

// The match is exact and case-sensitive. No row has an empty code, so an empty one takes the
// fallback like any unknown code.
QStringView lookUp(std::span<const Label> table, QStringView code, QStringView fallback)
{
    const auto found = std::ranges::find(table, code, &Label::code);
    return found == table.end() ? fallback : found->key;
}

// "link-list.refresh.failed" becomes "auditAction_link_list_refresh_failed". Two codes that differ
// only in ".", "-" or "_" would share a key, which matters when adding one to the list.
QString auditActionKey(QStringView code)
{
    QString suffix = code.toString();
    suffix.replace(u'.', u'_').replace(u'-', u'_');
    return u"auditAction_"_s + suffix;
}

// The fallback is passed on to both steps: an unknown code has it as its key already, while a
// known code without a translation reaches it in the second step.
QString tableLabel(const Translate &translate, std::span<const Label> table, const QString &code, QStringView fallback)
{
    return translatedServerLabel(translate, lookUp(table, code, fallback).toString(), fallback.toString());
}

} // namespace

// The fallback's own result is returned unchecked, so if it has no translation either, the caller
// gets the fallback key.
QString translatedServerLabel(const Translate &translate, const QString &key, const QString &fallback)
{
    QString text;
    {
        // A code this build has no text for is expected here: the fallback
        // stands in for it.
        const TextProbe probe;
        // Only this lookup runs under the probe. The fallback is translated after the probe's
        // scope has ended, since a missing fallback is not an expected case.
        text = translate(key);
    }
    // The translation function answers a missing key with the key itself.
    if (!text.isEmpty() && text != key)
        return text;
    return translate(fallback);
}

QString auditActionLabel(const Translate &translate, const QString &code)
{
    // The code is checked against the list before a key is built, so an unlisted code goes
    // straight to the fallback even if a text exists under the key it would form.
    const bool known = std::ranges::find(auditActionCodes, QStringView(code)) != std::end(auditActionCodes);
    const QString key = known ? auditActionKey(code) : auditActionFallback.toString();
    return translatedServerLabel(translate, key, auditActionFallback.toString());
}

QString serverTypeLabel(const Translate &translate, const QString &code)
{
    return tableLabel(translate, serverTypes, code, serverTypeFallback);
}

QString serverReportReasonLabel(const Translate &translate, const QString &code)
{
    return tableLabel(translate, reportReasons, code, reportReasonFallback);
}

QString serverOriginLabel(const Translate &translate, const QString &code)
{
    return tableLabel(translate, origins, code, originFallback);
}

QString serverTicketCategoryLabel(const Translate &translate, const QString &code)
{
    return tableLabel(translate, ticketCategories, code, ticketCategoryFallback);
}

QString serverStateLabel(const Translate &translate, const QString &state)
{
    if (state.isEmpty())
        return QStringLiteral("—");
    // There is no table of states: any non-empty state forms a key, and the translation alone
    // decides whether it is known. A new state needs only its text.
    return translatedServerLabel(translate, u"adminState_"_s + state, stateFallback.toString());
}

QString liveErrorKey(const QString &code)
{
    return lookUp(liveErrors, code, liveErrorFallback).toString();
}

// The result is meant for display as it stands; passing it through the translation function would
// treat "YouTube" as a key.
QString connectionName(const QString &provider)
{
    const auto found = std::ranges::find(connectionNames, QStringView(provider), &Label::code);
    return found == std::end(connectionNames) ? provider : found->key.toString();
}

// Keys come in table order, each once, with the fallbacks last. State keys depend on the incoming
// state, so of those only the fallback is listed, besides "adminState_staff" from the origins
// table.
QList<QString> labelKeys()
{
    QList<QString> keys;
    // Shared keys make repeats normal: "serverOriginQA" is offered eight times and kept once.
    const auto add = [&keys](QStringView key) {
        if (!keys.contains(key))
            keys.append(key.toString());
    };
    for (QStringView code : auditActionCodes)
        add(auditActionKey(code));
    // A new table has to be added here by hand, and its fallback to the loop below, or its keys go
    // unchecked. `connectionNames` stays out because it holds names, not keys.
    for (std::span<const Label> table :
         {std::span<const Label>(serverTypes), std::span<const Label>(reportReasons), std::span<const Label>(origins),
          std::span<const Label>(ticketCategories), std::span<const Label>(liveErrors)}) {
        for (const Label &label : table)
            add(label.key);
    }
    for (QStringView fallback : {auditActionFallback, serverTypeFallback, reportReasonFallback, originFallback,
                                 ticketCategoryFallback, stateFallback, liveErrorFallback})
        add(fallback);
    return keys;
}

// Name and description fall back separately, so an entry that translates only the name still gets
// the event's own description.
EventText eventText(const QString &language, const JsonMap &event)
{
    QString code = language.toLower();
    const auto cut = std::ranges::find_if(code, [](QChar c) { return c == u'-' || c == u'_'; });
    // "pt-BR" is lowered to "pt-br" and cut at index 2, leaving "pt". Without a separator the
    // search ends at the end of the string and nothing is cut.
    code.truncate(cut - code.begin());
    const JsonMap entry = object(object(event[u"i18n"])[code]);

    EventText text;
    text.name = string(entry[u"name"]);
    // An empty translated name counts as none. Between the other two, presence decides rather than
    // content: a "name_base" that is there wins over "name" even when empty.
    if (text.name.isEmpty())
        text.name = string(event[u"name_base"].isMissing() ? event[u"name"] : event[u"name_base"]);
    // Unlike the name, a translated description may be deliberately empty.
    if (!entry[u"description"].isMissing())
        text.description = string(entry[u"description"]);
    else if (!event[u"description_base"].isMissing())
        text.description = string(event[u"description_base"]);
    else
        text.description = string(event[u"description"]);
    return text;
}

} // namespace plimor
