/*
 * Turns a user id or a chosen accent into the colour of a person's card. callProfileAccent()
 * parses the accent and gives nothing when it does not fit; mobileProfileColor() takes such an
 * optional colour, falls back to a hash of the id, and mixes the result into the card surface.
 */
#include "ui/voice/call_colours.h"

#include "core/json/readers.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Changing the order or the number of entries gives people without an accent another tint.
constexpr std::array<QRgb, 5> profileBases{0xFF8CE9E0, 0xFFF3C969, 0xFFEFFF91, 0xFF21646F, 0xFF785600};
constexpr qreal profileTint = 0.32;

// "ab" gives 97 * 31 + 98 = 3105, and 3105 % 5 = 0 picks the first base. An empty id gives 0 as
// well. Unsigned overflow does not touch the 31 bits kept.
quint32 profileHash(const QString &userId)
{
    quint32 hash = 0;
    for (const QChar unit : userId)
        hash = (hash * 31 + unit.unicode()) & 0x7FFFFFFF;
    return hash;
}

// ASCII hex digits only.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

} // namespace

QColor mobileProfileColor(const PlimorContext &context, const QString &userId, std::optional<QColor> accent)
{
    const QColor base = accent ? *accent : QColor::fromRgba(profileBases[profileHash(userId) % profileBases.size()]);
    return lerpColor(context.surfaces().card, base, profileTint);
}

std::optional<QColor> callProfileAccent(const std::optional<User> &user)
{
    if (!user)
        return std::nullopt;
    QString text = string(user->record()[u"accent_color"]);
    // Only the first "#" goes, so "##33AAFF" stays invalid.
    if (const qsizetype hash = text.indexOf(u'#'); hash >= 0)
        text.remove(hash, 1);
    if (text.size() != 6)
        return std::nullopt;
    // Checked digit by digit: toUInt would also take a sign or spaces.
    uint rgb = 0;
    for (const QChar c : std::as_const(text)) {
        const int digit = hexValue(c);
        if (digit < 0)
            return std::nullopt;
        rgb = rgb * 16 + uint(digit);
    }
    // Six digits fill 24 bits at most, so the opaque alpha never meets them.
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

} // namespace plimor
