/*
 * Works out permission bit masks from role and overwrite records and decides on access to channels
 * and on roles for onboarding. A channel's mask starts as the union of the member's roles, then
 * takes the overwrites of the everyone role and after them those of the member's own roles; this
 * order decides which rule wins. The functions keep no results between calls.
 */
#include "core/models/permissions.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

const QString everyoneName = u"@everyone"_s;

// Roles and overwrites are read as records; anything else reads as empty.
QString field(const Json &element, QStringView key)
{
    const JsonMap *record = element.asMap();
    return record ? string(record->value(key)) : QString();
}

// An element that is no record gives 0, which adds no bit to a mask.
std::int64_t permissionField(const Json &element, QStringView key)
{
    const JsonMap *record = element.asMap();
    return record ? Permissions::value(record->value(key)) : 0;
}

} // namespace

// Built at the first call and kept, so the returned reference stays valid.
const QList<PermissionEntry> &Permissions::editorEntries()
{
    static const QList<PermissionEntry> entries{
        {u"view"_s, view},
        {u"send"_s, send},
        {u"attach"_s, attach},
        {u"reaction"_s, reaction},
        {u"joinCall"_s, joinCall},
        {u"speak"_s, speak},
        {u"camera"_s, camera},
        {u"manageMessages"_s, manageMessages},
        {u"manageChannels"_s, manageChannels},
        {u"manageRoles"_s, manageRoles},
        {u"serverSettings"_s, serverSettings},
        {u"invite"_s, invite},
        {u"kick"_s, kick},
        {u"ban"_s, ban},
        {u"timeout"_s, timeout},
        {u"admin"_s, admin},
    };
    return entries;
}

std::optional<std::int64_t> Permissions::parse(const Json &value)
{
    if (const std::int64_t whole = _whole(value); whole != 0)
        return whole;
    // `_whole` gives 0 both for zero and for text that is no integer; only the
    // written forms of zero are a real value.
    static const QRegularExpression zero(u"\\A[+-]?(?:0+|0[xX]0+)\\z"_s);
    // So "0", " -0 " and "0x00" give 0, while "abc" gives no value.
    if (zero.match(string(value).trimmed()).hasMatch())
        return 0;
    return std::nullopt;
}

std::int64_t Permissions::combine(const JsonList &roles, const QList<QString> &memberRoleIds)
{
    std::int64_t mask = 0;
    for (const Json &role : roles) {
        // Masks are joined by OR: roles with 1 and 4 give 5, and a further role can only add bits.
        if (field(role, u"name") == everyoneName || memberRoleIds.contains(field(role, u"id")))
            mask |= permissionField(role, u"permissions");
    }
    return mask;
}

std::int64_t Permissions::forChannel(const JsonList &roles, const QList<QString> &memberRoleIds,
                                     const JsonList &overwrites)
{
    std::int64_t base = combine(roles, memberRoleIds);
    // An admin skips the overwrites, so no channel can take a bit away.
    if (base & admin)
        return base;

    QString everyoneId;
    for (const Json &role : roles) {
        if (field(role, u"name") == everyoneName) {
            everyoneId = field(role, u"id");
            break;
        }
    }

    for (const Json &overwrite : overwrites) {
        // Deny is cleared before allow is set, so allow wins a bit named by both: base 6, deny 2
        // and allow 10 give 4 | 10 = 14.
        if (field(overwrite, u"role_id") == everyoneId)
            base = (base & ~permissionField(overwrite, u"deny")) | permissionField(overwrite, u"allow");
    }

    // The member's own roles count together, so one role's allow is never
    // undone by another role's deny.
    std::int64_t allows = 0;
    std::int64_t denies = 0;
    for (const Json &overwrite : overwrites) {
        const QString roleId = field(overwrite, u"role_id");
        if (roleId != everyoneId && memberRoleIds.contains(roleId)) {
            allows |= permissionField(overwrite, u"allow");
            denies |= permissionField(overwrite, u"deny");
        }
    }
    // With base 1, one role allowing 4 and another denying 5 leave 0 | 4 = 4.
    return (base & ~denies) | allows;
}

bool Permissions::accessible(const User &user, const JsonMap &channel)
{
    if (user.needsGuardian())
        return false;
    if (!channel[u"age_restricted"].isTrue())
        return true;
    // Both are required: the age group alone does not open a restricted channel.
    return string(user.record()[u"age_group"]) == u"adult" && user.verifiedAdult();
}

bool Permissions::onboardingRoleAllowed(const JsonMap &role)
{
    if (string(role[u"name"]) == everyoneName || role[u"managed"].isTrue())
        return false;
    // Permissions that cannot be read refuse the role, while a readable 0 is accepted; taking both
    // as 0 would let the unreadable ones through.
    const std::optional<std::int64_t> permissions = parse(role[u"permissions"]);
    return permissions && (*permissions & onboardingForbidden) == 0;
}

} // namespace plimor
