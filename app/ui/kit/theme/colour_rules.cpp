/*
 * Works out colours and text styles from the theme, and reads a name style and the active device
 * kinds from a user's JSON records. Luminance feeds the contrast ratio, which in turn drives the
 * search for a readable label ink. The other functions stand alone and keep no state between
 * calls.
 */
#include "ui/kit/theme/colour_rules.h"

#include "core/json/json.h"
#include "core/models/user.h"
#include "ui/kit/theme/plimor_context.h"

#include <array>
#include <cmath>

namespace plimor {

qreal relativeLuminance(const QColor &colour)
{
    // The sRGB curve at each of the 256 channel values, worked out once: a
    // contrast check asks it of every pixel behind a text.
    static const std::array<qreal, 256> linear = [] {
        std::array<qreal, 256> values{};
        for (int channel = 0; channel < 256; ++channel) {
            const qreal c = channel / 255.0;
            // Channels 0 to 10 take the straight part of the curve, as 10 / 255 is about 0.0392;
            // from 11 on the power applies.
            values[size_t(channel)] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return values;
    }();
    return 0.2126 * linear[size_t(colour.red())] + 0.7152 * linear[size_t(colour.green())] +
           0.0722 * linear[size_t(colour.blue())];
}

qreal contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    // The order of the two colours does not matter: black and white give 1.05 / 0.05 = 21, equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableLabelInk(const QColor &tint, const QColor &background)
{
    constexpr qreal enough = 4.5;
    // Blended first, so that a translucent tint is measured as it will look on the background.
    const QColor ink = alphaBlend(tint, background);
    if (contrastRatio(ink, background) >= enough)
        return ink;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    // The better of black and white gives at least about 4.58:1 on any opaque background, so
    // returning the target at the end still meets the limit.
    const QColor target = contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    for (int i = 1; i <= 20; ++i) {
        const QColor candidate = lerpColor(ink, target, i / 20.0);
        if (contrastRatio(candidate, background) >= enough)
            return candidate;
    }
    return target;
}

QColor presenceColor(const PlimorContext &context, const QString &status)
{
    const bool dark = context.colors().brightness == Brightness::dark;
    if (status == u"online")
        return context.surfaces().success;
    if (status == u"idle")
        return QColor::fromRgba(dark ? 0xFFF3C969 : 0xFF785600);
    if (status == u"dnd")
        return context.colors().error;
    return context.colors().onSurfaceVariant;
}

QColor speakingGreen(const PlimorContext &context)
{
    return QColor::fromRgba(context.colors().brightness == Brightness::dark ? 0xFF43C982 : 0xFF147B49);
}

std::optional<PTextStyle> profileNameStyle(const User &user, std::optional<PTextStyle> style)
{
    const QString nameStyle = string(user.record()[u"name_style"]);
    // Any other value leaves the style as it came, an absent one included.
    if (nameStyle != u"strong" && nameStyle != u"italic")
        return style;
    PTextStyle result;
    if (style) {
        result = *style;
    } else {
        result.size = 0;
        result.weight = 0;
    }
    if (nameStyle == u"strong")
        result.weight = 900;
    else
        result.italic = true;
    return result;
}

QStringList activePlatformCategories(const JsonMap *presence)
{
    QStringList categories;
    if (!presence)
        return categories;
    const Json &status = presence->value(u"status");
    const QString statusText = string(status);
    // Such a user counts as active nowhere, even if the record still lists platforms; a record
    // without a status goes on to the list.
    if (!status.isMissing() && (statusText == u"invisible" || statusText == u"offline"))
        return categories;
    const JsonList *platforms = presence->value(u"platforms").asList();
    if (!platforms)
        return categories;
    auto add = [&categories](const QString &category) {
        if (!categories.contains(category))
            categories << category;
    };
    // Several platforms can share a kind: ios, web, android gives mobile, web. Names not matched
    // here are skipped.
    for (const Json &entry : *platforms) {
        const QString platform = string(entry);
        if (platform == u"android" || platform == u"ios" || platform == u"mobile")
            add(QStringLiteral("mobile"));
        else if (platform == u"web")
            add(QStringLiteral("web"));
        else if (platform == u"windows" || platform == u"macos" || platform == u"linux" || platform == u"desktop")
            add(QStringLiteral("desktop"));
    }
    return categories;
}

} // namespace plimor
