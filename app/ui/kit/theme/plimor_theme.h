#pragma once

#include "ui/kit/theme/plimor_surfaces.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>

namespace plimor {

class PTextScaler;

enum class Brightness { dark, light };

// The colour slots the screens read. Slots named after a surface token hold
// that token's value.
struct ColorScheme {
    Brightness brightness = Brightness::dark;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor outline;
    QColor outlineVariant;
    QColor scrim;
};

// A text style before the user's text-size factor: `size` is the nominal size
// in logical pixels.
struct PTextStyle {
    QStringList families;
    qreal size = 14;
    int weight = 400;
    QColor color;
    bool italic = false;
    qreal letterSpacing = 0;

    // The font to draw with: families with fallbacks, and the size through
    // the scaler (text sizes are given before the user's factor).
    QFont font(const PTextScaler &scaler) const;
    PTextStyle withColor(QColor c) const;
    PTextStyle withSize(qreal s) const;
    PTextStyle withWeight(int w) const;
};

// The faces a style's families stand for are read once per font change;
// whatever changes the font substitutions calls this afterwards.
void refreshInstalledFamilies();

struct TextTheme {
    PTextStyle headlineMedium; // "Sora" 32
    PTextStyle headlineSmall;  // "Sora" 21 (20 on the phone)
    PTextStyle titleLarge;     // the same as headlineSmall: screens use both names
    PTextStyle titleMedium;
    PTextStyle bodyLarge;
    PTextStyle bodyMedium;
    PTextStyle bodySmall;
    PTextStyle labelLarge;
    PTextStyle labelSmall;
};

struct ButtonStyle {
    QColor background;
    QColor foreground;
    QColor disabledBackground;
    QColor disabledForeground;
    QColor border;
    qreal minHeight = 38;
    QMarginsF padding;
    qreal radius = 8;
    PTextStyle text;
};

struct IconButtonStyle {
    QColor foreground;
    QColor disabledForeground;
    qreal minSize = 32;
    qreal padding = 7;
    qreal radius = 6;
};

struct ListTileStyle {
    qreal radius = 8;
    QColor selectedColor;
    QColor iconColor;
    PTextStyle title;
    PTextStyle subtitle;
    QColor selectedTileColor;
    qreal minVerticalPadding = 8;
    qreal minHeight = 0;
};

struct CardStyle {
    QColor color;
    qreal radius = 12;
    QColor side;
};

struct TooltipStyle {
    QColor background;
    QColor border;
    qreal radius = 6;
    PTextStyle text;
    int waitMs = 400;
};

struct SwitchStyle {
    QColor thumbOn;
    QColor thumbOff;
    QColor trackOn;
    QColor trackOff;
};

struct ThemeKey {
    Brightness brightness = Brightness::dark;
    QString language;
    bool contrast = false;
    bool compact = true;
    bool phone = false;

    friend bool operator==(const ThemeKey &, const ThemeKey &) = default;
    friend auto operator<=>(const ThemeKey &a, const ThemeKey &b)
    {
        return std::tie(a.brightness, a.language, a.contrast, a.compact, a.phone) <=>
               std::tie(b.brightness, b.language, b.contrast, b.compact, b.phone);
    }
};

struct PlimorTheme {
    ThemeKey key;
    ColorScheme colors;
    // The theme extensions: the surface set, and the phone-layout marker.
    std::optional<PlimorSurfaces> surfaces;
    bool mobileMarker = false;

    QStringList fontFallbacks;
    QString defaultFamily;
    bool compactDensity = true;
    bool paddedTapTargets = false;
    QColor scaffoldBackground;
    QColor focusColor;
    QColor hoverColor;
    QColor highlightColor;
    QColor disabledColor;
    QColor dividerColor;
    QColor cursorColor;
    QColor selectionColor;

    qreal iconSize = 24;
    QColor iconColor;
    TextTheme text;
    ListTileStyle listTile;
    ButtonStyle filledButton;
    ButtonStyle outlinedButton;
    ButtonStyle textButton;
    IconButtonStyle iconButton;
    CardStyle card;
    CardStyle dialog;
    PTextStyle dialogTitle;
    CardStyle menu;
    TooltipStyle tooltip;
    SwitchStyle switchStyle;
    QColor chipBackground;
    QColor chipSelectedBackground;
    qreal scrollbarThickness = 5;
    QColor scrollbarThumbHovered;
    QColor scrollbarThumb;
    QColor inputFill;
    QColor inputBorder;
    QColor inputBorderFocused;

    bool isDark() const { return colors.brightness == Brightness::dark; }
};

// The families tried after the text's own, for `language`.
QStringList fontFallbacks(const QString &language);

// The theme for a key, built once per key and kept for the process: the
// same key always gives the same object. `compact` absent means "not phone".
const PlimorTheme &plimorTheme(Brightness brightness, const QString &language, bool phone,
                               std::optional<bool> compact = {}, bool contrast = false);

namespace detail {
PlimorTheme buildPlimorTheme(Brightness brightness, bool compact, bool contrast, const QString &language, bool phone);
} // namespace detail

} // namespace plimor
