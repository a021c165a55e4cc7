/*
 * Derives what the app shows for a channel from its JSON record, reading it again on each call and
 * caching nothing. Direct messages and groups get filtered text, while other kinds show their
 * stored name and topic as they are. recipient() finds the other person by skipping the viewer,
 * and both name() and dmSubtitle() build on it, so their results depend on the viewer id given at
 * construction.
 */
#include "core/models/channel.h"

#include <QRegularExpression>

namespace plimor {

namespace {

// Searches anywhere in the text and needs one character that is neither space nor "@" on each
// side: "a@b" matches, "@bob" and "a @ b" do not.
bool containsEmailLike(const QString &text)
{
    // Unicode white space too: a full-width space separates words as well.
    static const QRegularExpression email(QStringLiteral("[^\\s@]+@[^\\s@]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    return email.match(text).hasMatch();
}

QString publicText(const QString &raw)
{
    // One match blanks the whole text, not just the address, so callers can treat it like a
    // missing text and fall back.
    const QString trimmed = raw.trimmed();
    return containsEmailLike(trimmed) ? QString() : trimmed;
}

} // namespace

QString dmPublicText(const Json &value)
{
    return publicText(string(value));
}

QString dmUsername(const Json &value)
{
    // \A and \z tie the pattern to the whole text. The text is not trimmed first, so " bob" gives
    // an empty result.
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_.\\-]+\\z"));
    const QString text = string(value);
    return allowed.match(text).hasMatch() ? text : QString();
}

std::optional<JsonMap> Channel::recipient() const
{
    const JsonList recipients = objects(_record[u"recipients"]);
    for (const Json &element : recipients) {
        const JsonMap candidate = element.toMap();
        const QString candidateId = string(candidate[u"id"]);
        // An empty id or "0" names no real participant here. Without a viewer id the first
        // remaining entry is returned, whoever it is.
        if (candidateId.isEmpty() || candidateId == u"0")
            continue;
        if (_viewerId && candidateId == *_viewerId)
            continue;
        return candidate;
    }
    return std::nullopt;
}

namespace {

QString participantName(const JsonMap &person)
{
    // A display name that was blanked as e-mail-like falls back to the username just as an absent
    // one does.
    const QString display = dmPublicText(person[u"display_name"]);
    return display.isEmpty() ? dmUsername(person[u"username"]) : display;
}

} // namespace

QString Channel::name() const
{
    const QString kind = type();
    // With a known viewer the stored name is ignored; if no other participant is found the name is
    // empty.
    if (kind == u"dm" && _viewerId) {
        const std::optional<JsonMap> other = recipient();
        return other ? participantName(*other) : QString();
    }
    if (kind == u"dm")
        return dmPublicText(_record[u"name"]);
    if (kind == u"group_dm") {
        const QString given = dmPublicText(_record[u"name"]);
        if (!given.isEmpty() || !_viewerId)
            return given;
        // A group nobody has named yet reads as the people in it, as its
        // members expect; without a name it would never stop "loading".
        QStringList names;
        for (const Json &element : objects(_record[u"recipients"])) {
            const JsonMap person = element.toMap();
            const QString id = string(person[u"id"]);
            // Dereferencing _viewerId relies on the return above, which has already left when
            // there is no viewer.
            if (id.isEmpty() || id == u"0" || id == *_viewerId)
                continue;
            const QString name = participantName(person);
            if (!name.isEmpty())
                names.append(name);
        }
        return names.join(QStringLiteral(", "));
    }
    return string(_record[u"name"]);
}

bool Channel::voice() const
{
    const QString kind = type();
    return kind == u"voice" || kind == u"stage";
}

QString Channel::topic() const
{
    const QString kind = type();
    if (kind == u"dm" || kind == u"group_dm")
        return {};
    return string(_record[u"topic"]);
}

std::optional<QString> Channel::dmSendCode() const
{
    // Only a stored false counts as a refusal; a missing can_send, or any channel with a guild id,
    // yields no code.
    if (!guildId().isEmpty() || !_record[u"can_send"].isFalse())
        return std::nullopt;
    const QString code = string(_record[u"dm_send_code"]);
    static const QList<QString> known{QStringLiteral("dm_friends_only"), QStringLiteral("dm_server_members_only"),
                                      QStringLiteral("dm_blocked"), QStringLiteral("dm_teen_friends_only")};
    // Callers only ever receive one of these four codes; an unknown one reads as no code.
    if (!known.contains(code))
        return std::nullopt;
    return code;
}

QString Channel::dmSubtitle(const std::optional<JsonMap> &presence) const
{
    const std::optional<JsonMap> other = recipient();
    const JsonMap presenceRecord = presence ? *presence : JsonMap();
    const JsonMap otherRecord = other ? *other : JsonMap();
    // Listed by precedence: the first text left after filtering wins, so an e-mail-like status
    // gives way to the next candidate.
    const Json candidates[] = {presenceRecord[u"status_text"], otherRecord[u"status_text"],
                               object(presenceRecord[u"activity"])[u"name"]};
    for (const Json &candidate : candidates) {
        const QString text = publicText(string(candidate));
        if (!text.isEmpty())
            return text;
    }
    const QString username = dmUsername(otherRecord[u"username"]);
    return username.isEmpty() ? QString() : u'@' + username;
}

} // namespace plimor
