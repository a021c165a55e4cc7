#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace plimor {

class PlimorState;

// The settings sections as the page lists them: the desktop groups, the
// phone groups with their own titles and glyphs, the search keywords and the
// rules that decide what a person may see.
struct SettingsGroup {
    QString heading;
    QStringList keys;
};

struct PhoneSettingsRow {
    QString key;
    QString title;
    char32_t glyph;
};

struct PhoneSettingsGroup {
    QString heading;
    QList<PhoneSettingsRow> rows;
};

const QList<SettingsGroup> &desktopSettingsGroups();
const QList<PhoneSettingsGroup> &phoneSettingsGroups();
// The keys whose translations also find `key` in a search.
QStringList settingsKeywords(const QString &key);
bool guardianAllowed(const QString &key);

// Whether `key` is listed for the state's user and `search` (the raw text of
// the search field). "keybinds" is reached only by setting the section.
bool sectionVisible(PlimorState *state, const QString &key, const QString &search);
// A phone row is also found by its own title, except while guardian-locked.
bool phoneRowMatches(PlimorState *state, const PhoneSettingsRow &row, const QString &search);
// The desktop groups the user sees, administration last for an admin.
QList<SettingsGroup> visibleDesktopGroups(PlimorState *state, const QString &search);

} // namespace plimor
