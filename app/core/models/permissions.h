#pragma once

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/user.h"

#include <cstdint>
#include <optional>

namespace plimor {

// One entry of the role editor: the translation key it is listed under and
// the bit it toggles.
struct PermissionEntry {
    QString key;
    std::int64_t bit;
};

// What a member may do in a server channel, computed from the server's roles,
// the member's role ids and the channel's overwrites the same way the service
// computes it, so the client never offers what the service would refuse.
class Permissions {
public:
    static constexpr std::int64_t view = 0x1;
    static constexpr std::int64_t send = 0x2;
    // Acting on other members' messages: deleting them, closing threads.
    static constexpr std::int64_t manageMessages = 0x4;
    static constexpr std::int64_t attach = 0x8;
    // Needed to mention all members of a server channel at once.
    static constexpr std::int64_t mentionEveryone = 0x10;
    static constexpr std::int64_t reaction = 0x20;
    static constexpr std::int64_t joinCall = 0x40;
    static constexpr std::int64_t speak = 0x80;
    // Camera video and going live.
    static constexpr std::int64_t camera = 0x100;
    // Stopping another member's screen share, running a stage, changing
    // others' voice state.
    static constexpr std::int64_t voiceModeration = 0x200;
    // 0x400 has no name of its own: it only travels inside the moderation masks.
    static constexpr std::int64_t kick = 0x800;
    static constexpr std::int64_t ban = 0x1000;
    static constexpr std::int64_t manageChannels = 0x2000;
    static constexpr std::int64_t manageRoles = 0x4000;
    static constexpr std::int64_t serverSettings = 0x8000;
    static constexpr std::int64_t invite = 0x10000;
    static constexpr std::int64_t timeout = 0x20000;
    // Every permission in every channel; overwrites never reduce it.
    static constexpr std::int64_t admin = 0x40000000;

    // Bits that an onboarding answer may never hand out: every moderation and
    // management power, the unnamed 0x400 and administrator.
    static constexpr std::int64_t onboardingForbidden = manageMessages | voiceModeration | 0x400 | kick | ban |
                                                        manageChannels | manageRoles | serverSettings | timeout | admin;

    // The bits the role editor lists, in its order, with their translation keys.
    static const QList<PermissionEntry> &editorEntries();

    // A stored permission value (an integer, or a text holding one in the
    // integer text form of `_whole`); absent when it is no integer text.
    static std::optional<std::int64_t> parse(const Json &value);
    // `parse`, with anything that is no integer counting as 0.
    static std::int64_t value(const Json &value) { return parse(value).value_or(0); }

    // The OR of the permissions of every role the member holds, the
    // "@everyone" role always included.
    static std::int64_t combine(const JsonList &roles, const QList<QString> &memberRoleIds);
    // The member's mask in one channel: the "@everyone" overwrites first, then
    // the member's role overwrites together, where an allow beats a deny.
    static std::int64_t forChannel(const JsonList &roles, const QList<QString> &memberRoleIds,
                                   const JsonList &overwrites);
    // Whether the user may open the channel at all: the guardian and age gate.
    static bool accessible(const User &user, const JsonMap &channel);
    static bool accessible(const User &user, const Channel &channel) { return accessible(user, channel.record()); }
    // Whether an onboarding answer may hand out this role.
    static bool onboardingRoleAllowed(const JsonMap &role);
};

} // namespace plimor
