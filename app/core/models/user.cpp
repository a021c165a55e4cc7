/*
 * Answers questions about a user from its JSON record. Building a User also writes its https
 * decoration art into one process-wide hash, where a later record with the same key replaces the
 * earlier address. Flag lookups share one helper that accepts nothing but a true value.
 */
#include "core/models/user.h"

namespace plimor {

User::User(JsonMap record) : _record(std::move(record))
{
    const Json &art = _record[u"decoration_art"];
    if (const JsonMap *entries = art.asMap()) {
        for (const JsonEntry &entry : *entries) {
            const QString url = string(entry.value);
            if (url.startsWith(u"https://"))
                knownArt().insert(entry.key, url);
        }
    }
}

QHash<QString, QString> &User::knownArt()
{
    static QHash<QString, QString> art;
    return art;
}

QString User::name() const
{
    // An empty display name is still the user's choice: the username only
    // stands in when no display name is stored at all.
    const Json &displayName = _record[u"display_name"];
    return displayName.isMissing() ? username() : string(displayName);
}

bool User::flag(QStringView key) const
{
    return object(_record[u"flags"])[key].isTrue();
}

bool User::bot() const
{
    return _record[u"bot"].isTrue() || flag(u"bot");
}

bool User::officialBot() const
{
    // A stored official_bot flag decides even when false; without one, being a bot is enough.
    const JsonMap flags = object(_record[u"flags"]);
    return flags.contains(u"official_bot") ? flags[u"official_bot"].isTrue() : bot();
}

bool User::teen() const
{
    // Only the exact text "adult" ends teen treatment; every other value counts as a teen.
    return string(_record[u"age_group"]) != u"adult";
}

bool User::needsGuardian() const
{
    const QString link = string(_record[u"guardian_link"]);
    return link == u"required" || link == u"pending" || link == u"pending_verification" ||
           link == u"pending_confirmation";
}

} // namespace plimor
