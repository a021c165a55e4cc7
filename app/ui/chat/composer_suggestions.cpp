/*
 * Works out what to offer for the unfinished token at the end of the composer's text, and puts the
 * chosen value in its place. Both functions find the token with the same pattern, so the token
 * that produced the list is the one replaced, provided the text has not changed in between.
 */
#include "ui/chat/composer_suggestions.h"

#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"

#include <QRegularExpression>

#include <array>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype composerSuggestionLimit = 5;

// Matched on the whole text, not at the cursor: the token must end it.
const QRegularExpression &composerToken()
{
    // "hi @an" gives the sign "@" and the query "an"; a lone "@" gives an empty query, and "@an "
    // with its blank gives no match. The sign needs no blank before it, so "a:b" matches with the
    // query "b".
    static const QRegularExpression pattern(u"([@#:])([^\\s@#:]*)$"_s);
    return pattern;
}

struct ComposerEmoji {
    const char16_t *name;
    const char16_t *emoji;
};

constexpr std::array<ComposerEmoji, 5> composerEmojis{{
    {u"sparkles", u"\u2728"},
    {u"heart", u"\U0001F49B"},
    {u"wave", u"\U0001F44B"},
    {u"fire", u"\U0001F525"},
    {u"leaf", u"\U0001F33F"},
}};

} // namespace

QList<ComposerSuggestion> composerSuggestions(PlimorState &state, const QString &text)
{
    QList<ComposerSuggestion> found;
    const QRegularExpressionMatch match = composerToken().match(text);
    if (!match.hasMatch())
        return found;
    const QString kind = match.captured(1);
    const QString query = match.captured(2).toLower();
    const auto full = [&found] { return found.size() >= composerSuggestionLimit; };
    if (kind == u"@") {
        for (const Json &member : state.guilds().members()) {
            if (full())
                break;
            const JsonMap user = object(object(member)[u"user"]);
            QString name = string(user[u"display_name"]);
            if (name.isEmpty())
                name = string(user[u"username"]);
            // Only the name shown is searched, so a username hidden behind a display name is not
            // found. An empty query is contained in every name: a lone "@" offers the first
            // members of the list.
            if (name.toLower().contains(query))
                found.append({name, u"<@"_s + string(user[u"id"]) + u">"_s});
        }
    } else if (kind == u"#") {
        // Without an open guild there are no channels to offer, and the list stays empty.
        if (const std::optional<Guild> &guild = state.navigation().guild()) {
            for (const Channel &channel : guild->channels()) {
                if (full())
                    break;
                // A record without a type counts as a text channel and is offered.
                if (string(channel.record()[u"type"], u"text"_s) == u"category")
                    continue;
                if (channel.name().toLower().contains(query))
                    found.append({channel.name(), u"<#"_s + channel.id() + u">"_s});
            }
        }
    } else {
        for (const ComposerEmoji &entry : composerEmojis) {
            const QString name = QString::fromUtf16(entry.name);
            const QString emoji = QString::fromUtf16(entry.emoji);
            // The table's names are lower case already, so only the query had to be lowered.
            if (name.contains(query))
                found.append({emoji + u" "_s + name, emoji});
        }
    }
    // The emoji loop does not stop at the limit, so the cut is made here. Taking the smaller size
    // keeps resize() from padding a short list with blank entries.
    found.resize(std::min(found.size(), composerSuggestionLimit));
    return found;
}

QString withSuggestion(const QString &text, const QString &value)
{
    const QRegularExpressionMatch match = composerToken().match(text);
    if (!match.hasMatch())
        return text;
    // The cut is at the sign, not after it: "hi @an" with the value "<@7>" becomes "hi <@7> ".
    return text.left(match.capturedStart(0)) + value + u" "_s;
}

} // namespace plimor
