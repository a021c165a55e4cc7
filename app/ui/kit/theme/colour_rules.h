#pragma once

#include "ui/kit/theme/plimor_theme.h"

#include <QColor>
#include <QStringList>
#include <optional>

namespace plimor {

class JsonMap;
class PlimorContext;
class User;

// WCAG 2.0 relative luminance and contrast ratio (opacity ignored).
qreal relativeLuminance(const QColor &colour);
qreal contrastRatio(const QColor &a, const QColor &b);

// A text colour from `tint` that keeps 4.5:1 on `background`: the tint
// itself when it does, else the first of 20 steps towards black or white.
QColor readableLabelInk(const QColor &tint, const QColor &background);

QColor presenceColor(const PlimorContext &context, const QString &status);
QColor speakingGreen(const PlimorContext &context);

// The user's chosen name style ("name_style") applied to `style`. An absent
// style with a change gives an empty style: size 0 and no colour mean
// "inherit from the surrounding text".
std::optional<PTextStyle> profileNameStyle(const User &user, std::optional<PTextStyle> style = {});

// The kinds of device ("mobile", "web", "desktop") a user is active on, in
// order of first appearance, from the presence record the state keeps for
// them (null when it keeps none).
QStringList activePlatformCategories(const JsonMap *presence);

} // namespace plimor
