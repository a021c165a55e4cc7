/*
 * Builds complete themes from a brightness, a language and layout flags, and turns their text
 * styles into QFonts. plimorTheme() looks a theme up by its key and calls buildPlimorTheme() on a
 * miss, keeping the result for the life of the process so that references to it stay valid. Styles
 * name their fonts by alias; PTextStyle::font() swaps these for installed families through a
 * locked cache, which refreshInstalledFamilies() has to empty after font substitutions change.
 */
#include "ui/kit/theme/plimor_theme.h"

#include "ui/kit/theme/text_scale.h"

#include <QHash>
#include <QMutex>

#include <map>
#include <memory>

namespace plimor {

namespace {

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Aliases, not installed family names: font registration maps "SourceSans3" to "Source Sans 3",
// and a name changed here must change in its table of faces too.
const QString sourceSans = QStringLiteral("SourceSans3");
const QString sora = QStringLiteral("Sora");

} // namespace

namespace {

// Qt 6.4 applies font substitutions to a single family but not inside a
// family list, so the theme's names ("SourceSans3", "NotoSansJP") are
// replaced by the installed faces here.
QStringList resolveFamilies(const QStringList &families)
{
    QStringList resolved;
    resolved.reserve(families.size());
    for (const QString &family : families) {
        const QStringList substitutes = QFont::substitutes(family);
        // A name without substitutes stands for itself, as "Sora" or "Segoe UI Emoji" does, so the
        // list keeps its order and loses no entry.
        resolved << (substitutes.isEmpty() ? QStringList{family} : substitutes);
    }
    return resolved;
}

// A row asks for a handful of fonts each time it is built: the few family
// lists of the theme are resolved once per font change, not once a font.
struct InstalledFamilies {
    QMutex lock;
    QHash<QStringList, QStringList> resolved;
};

InstalledFamilies &installedFamiliesCache()
{
    static InstalledFamilies cache;
    return cache;
}

QStringList installedFamilies(const QStringList &families)
{
    InstalledFamilies &cache = installedFamiliesCache();
    const QMutexLocker locker(&cache.lock);
    auto found = cache.resolved.constFind(families);
    if (found == cache.resolved.constEnd())
        found = cache.resolved.insert(families, resolveFamilies(families));
    // Returned as a copy made while the lock is still held; a reference into the hash could be
    // invalidated by the next insert or clear.
    return *found;
}

} // namespace

// To be called after substitutions or installed fonts change. Fonts already built keep their old
// family list; only those made afterwards see the new one.
void refreshInstalledFamilies()
{
    InstalledFamilies &cache = installedFamiliesCache();
    const QMutexLocker locker(&cache.lock);
    cache.resolved.clear();
}

// Aliases are resolved here, at the moment of use, and not when the theme is built, so a theme
// made before font registration still finds the right faces later.
QFont PTextStyle::font(const PTextScaler &scaler) const
{
    QFont f;
    f.setFamilies(installedFamilies(families));
    // Qt refuses a pixel size below 1, so a scaled size that rounds to 0 becomes 1. Other sizes
    // round to whole pixels: 14.4 gives 14.
    f.setPixelSize(std::max(1, qRound(scaler.scale(size))));
    // Keeps the number within Thin to Black: 0 becomes 100 and 950 becomes 900.
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    f.setItalic(italic);
    // The spacing is in pixels and is not passed through the scaler, unlike the size.
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// This and the two methods below change a copy, so a style taken from a shared theme can be varied
// without touching the theme.
PTextStyle PTextStyle::withColor(QColor c) const
{
    PTextStyle copy = *this;
    copy.color = c;
    return copy;
}

PTextStyle PTextStyle::withSize(qreal s) const
{
    PTextStyle copy = *this;
    copy.size = s;
    return copy;
}

PTextStyle PTextStyle::withWeight(int w) const
{
    PTextStyle copy = *this;
    copy.weight = w;
    return copy;
}

// The first family that has a glyph draws it, so the order decides which regional form a Han
// character takes. "ko" gives KR, JP, SC, KR and then the rest; "zh-Hans" starts with SC and
// everything else with JP. The match is exact, so "ko-KR" counts as everything else.
QStringList fontFallbacks(const QString &language)
{
    QStringList list;
    if (language == u"ko")
        list << QStringLiteral("NotoSansKR");
    else if (language == u"zh-Hans")
        list << QStringLiteral("NotoSansSC");
    // A face put first above stands again here, as the fallback order wants.
    list << QStringLiteral("NotoSansJP") << QStringLiteral("NotoSansSC") << QStringLiteral("NotoSansKR")
         << QStringLiteral("Microsoft YaHei UI") << QStringLiteral("Malgun Gothic") << QStringLiteral("Segoe UI Emoji")
         << QStringLiteral("Segoe UI Symbol") << QStringLiteral("Noto Color Emoji");
    return list;
}

const PlimorTheme &plimorTheme(Brightness brightness, const QString &language, bool phone, std::optional<bool> compact,
                               bool contrast)
{
    // Never cleared: two brightnesses, the languages in use and three flags.
    static std::map<ThemeKey, std::unique_ptr<PlimorTheme>> themes;
    // An unset compact follows the layout: true on the desktop, false on a phone. It is settled
    // before the lookup, so leaving it out and passing the same value explicitly share one theme.
    const ThemeKey key{brightness, language, contrast, compact.value_or(!phone), phone};
    auto found = themes.find(key);
    if (found == themes.end()) {
        // The builder takes compact before contrast, while ThemeKey lists contrast before compact.
        // All are bools, so a swap would compile without complaint.
        auto built =
            std::make_unique<PlimorTheme>(detail::buildPlimorTheme(brightness, key.compact, contrast, language, phone));
        // The map owns the theme through a pointer and never erases it, so its address stays
        // fixed; PlimorContext stores that address and compares by it.
        found = themes.emplace(key, std::move(built)).first;
    }
    return *found->second;
}

namespace detail {

// Works from the top down: surfaces, colour scheme, general colours, text styles, then the
// controls. Later parts copy values out of earlier ones, so a colour changed further down does not
// reach what was already filled in.
PlimorTheme buildPlimorTheme(Brightness brightness, bool compact, bool contrast, const QString &language, bool phone)
{
    const bool dark = brightness == Brightness::dark;
    const PlimorSurfaces &s = dark ? PlimorSurfaces::dark() : PlimorSurfaces::light();

    PlimorTheme theme;
    theme.key = ThemeKey{brightness, language, contrast, compact, phone};
    theme.fontFallbacks = fontFallbacks(language);
    theme.defaultFamily = sourceSans;

    ColorScheme &c = theme.colors;
    c.brightness = brightness;
    c.primary = argb(dark ? 0xFFEFFF91 : 0xFF785600);
    // One ink serves all three because primary, secondary and error are all light in the dark
    // scheme and all dark in the light one.
    c.onPrimary = c.onSecondary = c.onError = argb(dark ? 0xFF10152B : 0xFFFAF8EF);
    c.secondary = argb(dark ? 0xFF8CE9E0 : 0xFF21646F);
    c.error = argb(dark ? 0xFFFFADA5 : 0xFFA32D2D);
    c.onSurface = c.onPrimaryContainer = c.onSecondaryContainer = argb(dark ? 0xFFF9F8F0 : 0xFF1C2845);
    c.onSurfaceVariant = argb(dark ? 0xFFC0C7DF : 0xFF465572);
    c.outline = argb(dark ? 0xFF7B8D9A : 0xFF66747C);
    // This pair is the same in both brightnesses, unlike the error colour above.
    c.errorContainer = argb(0xFFB32635);
    c.onErrorContainer = argb(0xFFFAF8EF);
    c.surface = s.surface;
    c.primaryContainer = c.secondaryContainer = s.accentContainer;
    c.surfaceContainerLowest = s.lowest;
    c.surfaceContainerLow = s.low;
    c.surfaceContainer = s.card;
    c.surfaceContainerHigh = s.raised;
    c.surfaceContainerHighest = s.highest;
    // The one colour that high contrast changes: full opacity instead of half. The divider and the
    // card's border copy it and firm up too, while theme.surfaces keeps the unfaded token.
    c.outlineVariant = withOpacity(s.outlineVariant, contrast ? 1.0 : 0.5);
    c.scrim = argb(0xFF000000);

    theme.surfaces = s;
    theme.mobileMarker = phone;
    theme.compactDensity = compact;
    theme.paddedTapTargets = phone;
    theme.scaffoldBackground = s.surface;
    theme.focusColor = withOpacity(c.secondary, 0.3);
    theme.hoverColor = s.highest;
    theme.highlightColor = s.accentContainer;
    // Set before the buttons, since the outlined, text and icon buttons below copy it for their
    // disabled ink.
    theme.disabledColor = withOpacity(c.onSurface, 0.38);
    theme.dividerColor = c.outlineVariant;
    theme.cursorColor = c.primary;
    theme.selectionColor = withOpacity(c.primary, 0.25);
    theme.iconSize = 24;
    theme.iconColor = c.onSurfaceVariant;

    // The fallbacks follow the main family in both lists, so characters it lacks are drawn in the
    // order chosen for the language.
    const QStringList text = QStringList{sourceSans} + theme.fontFallbacks;
    const QStringList heading = QStringList{sora} + theme.fontFallbacks;
    auto style = [](const QStringList &families, qreal size, int weight, QColor colour) {
        PTextStyle st;
        st.families = families;
        st.size = size;
        st.weight = weight;
        st.color = colour;
        return st;
    };
    TextTheme &t = theme.text;
    t.headlineMedium = style(heading, 32, 600, c.onSurface);
    // On a phone headings shrink by a pixel (21 to 20, and titleMedium 17 to 16) while bodyMedium
    // grows from 15 to 16.
    t.headlineSmall = style(heading, phone ? 20 : 21, 600, c.onSurface);
    t.titleLarge = t.headlineSmall;
    t.titleMedium = style(text, phone ? 16 : 17, 600, c.onSurface);
    t.bodyLarge = style(text, 16, 400, c.onSurface);
    t.bodyMedium = style(text, phone ? 16 : 15, 400, c.onSurface);
    t.bodySmall = style(text, 14, 400, c.onSurfaceVariant);
    t.labelLarge = style(text, 14, 500, c.onSurface);
    t.labelSmall = style(text, 11, 500, c.onSurface);

    ListTileStyle &tile = theme.listTile;
    tile.radius = 8;
    tile.selectedColor = c.onSurface;
    tile.iconColor = c.onSurfaceVariant;
    tile.title = style(text, phone ? 16 : 14, 400, c.onSurface);
    tile.subtitle = style(text, phone ? 13 : 12, 400, c.onSurfaceVariant);
    tile.selectedTileColor = s.accentContainer;
    tile.minVerticalPadding = 8;
    tile.minHeight = phone ? 52 : 0;

    // The filled button keeps the dark primary in both brightnesses: the
    // light primary (a brown) reads as a warning on a button.
    ButtonStyle &filled = theme.filledButton;
    filled.background = argb(0xFFEFFF91);
    filled.foreground = argb(0xFF10152B);
    filled.disabledBackground = s.accentContainer;
    filled.disabledForeground = c.onSurfaceVariant;
    // All four kinds of button rise to 44 on a phone, from 38, 38, 36 and 32 here and below, to
    // leave room for a finger.
    filled.minHeight = phone ? 44 : 38;
    // QMarginsF takes left, top, right, bottom: 18 at the sides, 11 above and below.
    filled.padding = QMarginsF(18, 11, 18, 11);
    filled.radius = 8;
    // Copies the foreground, so it has to come after that is set.
    filled.text = style(text, phone ? 16 : 15, 600, filled.foreground);

    ButtonStyle &outlined = theme.outlinedButton;
    outlined.background = Qt::transparent;
    outlined.foreground = c.primary;
    outlined.border = c.outline;
    outlined.disabledBackground = Qt::transparent;
    // The light scheme's primary is lighter than its on-surface variant, so
    // a disabled button in that ink would stand out more than a working one.
    outlined.disabledForeground = theme.disabledColor;
    outlined.minHeight = phone ? 44 : 38;
    outlined.padding = QMarginsF(15, 11, 15, 11);
    outlined.radius = 8;
    outlined.text = style(text, phone ? 16 : 14, 500, c.primary);

    ButtonStyle &textButton = theme.textButton;
    textButton.background = Qt::transparent;
    textButton.foreground = c.primary;
    textButton.disabledForeground = theme.disabledColor;
    textButton.minHeight = phone ? 44 : 36;
    textButton.padding = QMarginsF(12, 8, 12, 8);
    textButton.text = style(text, phone ? 16 : 14, 500, c.primary);

    IconButtonStyle &icon = theme.iconButton;
    icon.foreground = c.onSurfaceVariant;
    // Dimmed, so that an arrow with nowhere to go does not read as one.
    icon.disabledForeground = theme.disabledColor;
    icon.minSize = phone ? 44 : 32;
    icon.padding = 7;
    icon.radius = 6;

    // The scheme's outline variant, so that high contrast firms the side up.
    theme.card = CardStyle{s.card, 12, c.outlineVariant};
    theme.dialog = CardStyle{s.raised, 16, withOpacity(c.outline, 0.4)};
    theme.dialogTitle = style(heading, 20, 600, c.onSurface);
    // QColor() is an invalid colour: the menu style names no border, where the card and the dialog
    // carry one.
    theme.menu = CardStyle{s.raised, 12, QColor()};
    theme.tooltip = TooltipStyle{s.highest, c.outline, 6, style(text, 13, 400, c.onSurface), 400};
    // The phone switch keeps the filled button's two fixed colours in both brightnesses; the
    // desktop one follows the scheme. In the dark scheme those are the same values, so there only
    // the second colour differs.
    theme.switchStyle = phone ? SwitchStyle{argb(0xFF10152B), c.onSurfaceVariant, argb(0xFFEFFF91), s.highest}
                              : SwitchStyle{c.onPrimary, c.outline, c.primary, s.highest};
    theme.chipBackground = s.surface;
    // Flattened to an opaque colour here, so that a chip looks the same whatever lies behind it.
    // In the dark scheme red comes to 239 * 0.12 + 26 * 0.88, about 52.
    theme.chipSelectedBackground = alphaBlend(withOpacity(c.primary, 0.12), s.surface);
    theme.scrollbarThickness = 5;
    // Twice the resting opacity of 0.35 in the same ink, so hovering strengthens the thumb without
    // changing its hue.
    theme.scrollbarThumbHovered = withOpacity(c.onSurfaceVariant, 0.7);
    theme.scrollbarThumb = withOpacity(c.onSurfaceVariant, 0.35);
    theme.inputFill = s.input;
    theme.inputBorder = withOpacity(c.outline, 0.4);
    theme.inputBorderFocused = c.secondary;
    return theme;
}

} // namespace detail

} // namespace plimor
