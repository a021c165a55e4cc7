/*
 * Holds the fixed tables of settings sections and decides which of them a person sees.
 * sectionVisible() is the common filter: it applies the learning mode, the guardian lock and the
 * search text, in that order. visibleDesktopGroups() passes the desktop keys through it, and
 * phoneRowMatches() adds a match on the row's own title. Results are worked out anew at each call;
 * a null state means no lock, no user and untranslated keys.
 */
#include "ui/settings/settings_index.h"

#include "core/models/learning_progress.h"
#include "core/models/user.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace plimor {

const QList<SettingsGroup> &desktopSettingsGroups()
{
    static const QList<SettingsGroup> groups{
        {u"accountSettingsGroup"_s,
         {u"myAccount"_s, u"profile"_s, u"privacy"_s, u"family"_s, u"sessions"_s, u"connections"_s, u"usage"_s}},
        {u"billingSettingsGroup"_s, {u"orvane"_s, u"pyrels"_s, u"store"_s, u"gifts"_s, u"receipts"_s}},
        {u"appSettingsGroup"_s,
         {u"learn"_s, u"appearance"_s, u"accessibility"_s, u"voice"_s, u"notifications"_s, u"appBehavior"_s,
          u"keybinds"_s, u"language"_s, u"streamer"_s, u"activity"_s}},
        {u"supportSettingsGroup"_s, {u"news"_s, u"help"_s, u"safety"_s, u"about"_s, u"sendFeedback"_s, u"logout"_s}},
    };
    return groups;
}

// A key is not unique here: "orvane" stands in two groups, with the titles "getOrvane" and
// "orvane".
const QList<PhoneSettingsGroup> &phoneSettingsGroups()
{
    static const QList<PhoneSettingsGroup> groups{
        {u"accountSettingsGroup"_s,
         {{u"orvane"_s, u"getOrvane"_s, 59737},
          {u"myAccount"_s, u"mobileAccount"_s, 59727},
          {u"profile"_s, u"contentSocial"_s, 59726},
          {u"privacy"_s, u"dataPrivacy"_s, 59718},
          {u"family"_s, u"family"_s, 59731},
          {u"authorizedApps"_s, u"authorizedApps"_s, 59722},
          {u"sessions"_s, u"mobileDevices"_s, 59768},
          {u"connections"_s, u"connections"_s, 59690},
          {u"clips"_s, u"clips"_s, 59747},
          {u"scanQr"_s, u"scanQr"_s, 59776}}},
        {u"mobileBillingGroup"_s,
         {{u"orvane"_s, u"orvane"_s, 59737},
          {u"pyrels"_s, u"pyrels"_s, 59733},
          {u"store"_s, u"store"_s, 59763},
          {u"gifts"_s, u"gifts"_s, 59675},
          {u"receipts"_s, u"receipts"_s, 59713}}},
        {u"mobileAppGroup"_s,
         {{u"voice"_s, u"voice"_s, 59695},
          {u"learn"_s, u"learn"_s, 59682},
          {u"appearance"_s, u"appearance"_s, 59703},
          {u"accessibility"_s, u"accessibility"_s, 59648},
          {u"language"_s, u"language"_s, 59688},
          {u"notifications"_s, u"notifications"_s, 59652},
          {u"appBehavior"_s, u"appBehavior"_s, 59698},
          {u"usage"_s, u"usage"_s, 59665},
          {u"streamer"_s, u"streamer"_s, 59712},
          {u"activity"_s, u"activity"_s, 59673}}},
        {u"supportSettingsGroup"_s,
         {{u"appInfo"_s, u"mobileApplication"_s, 59768},
          {u"news"_s, u"news"_s, 59693},
          {u"safety"_s, u"safety"_s, 59718},
          {u"about"_s, u"about"_s, 59686},
          {u"sendFeedback"_s, u"sendFeedback"_s, 59766}}},
    };
    return groups;
}

QStringList settingsKeywords(const QString &key)
{
    static const QHash<QString, QStringList> keywords{
        {u"appearance"_s,
         {u"theme"_s, u"light"_s, u"dark"_s, u"system"_s, u"fontSize"_s, u"compact"_s, u"linkPreviews"_s}},
        {u"accessibility"_s, {u"reduceMotion"_s, u"highContrast"_s}},
        {u"myAccount"_s, {u"password"_s, u"email"_s, u"twoFactor"_s}},
        {u"privacy"_s, {u"privacy"_s, u"sensitive"_s, u"directMessages"_s}},
        {u"notifications"_s, {u"sound"_s, u"inbox"_s, u"mentions"_s, u"notify_all"_s, u"quietHours"_s}},
        {u"appBehavior"_s, {u"closeToTray"_s, u"startWithWindows"_s, u"startWithMac"_s}},
        {u"activity"_s, {u"registeredGames"_s, u"gamesScan"_s, u"scanGames"_s, u"addGame"_s, u"activityToggle"_s}},
        {u"voice"_s,
         {u"camera"_s, u"mic"_s, u"joinCall"_s, u"voiceEntryExitSounds"_s, u"appVolume"_s, u"microphoneSounds"_s,
          u"callOverlay"_s}},
    };
    // A key without an entry gives an empty list and is then found only by its own translation.
    return keywords.value(key);
}

// A list of what is allowed, so a new section stays hidden from a locked account until it is added
// here; "sessions", for one, is hidden.
bool guardianAllowed(const QString &key)
{
    static const QSet<QString> allowed{u"myAccount"_s, u"privacy"_s, u"usage"_s, u"family"_s, u"language"_s,
                                       u"help"_s,      u"safety"_s,  u"about"_s, u"logout"_s};
    return allowed.contains(key);
}

namespace {

bool guardianLocked(PlimorState *state)
{
    return state && state->session().guardianLocked();
}

bool contains(const QString &text, const QString &search)
{
    return text.toLower().contains(search.toLower());
}

} // namespace

bool sectionVisible(PlimorState *state, const QString &key, const QString &search)
{
    static const QSet<QString> simpleModeKeys{u"keybinds"_s, u"streamer"_s, u"activity"_s};
    // With no search, the simple list leaves these three out, except the one the tour is at:
    // "streamer" is hidden, but shows while the current step's section is "streamer". Typing any
    // search skips this block.
    if (state && simpleModeKeys.contains(key) && search.isEmpty() && !state->settings().learningAdvanced()) {
        const LearningProgress learning = state->settings().learning();
        if (learning.simple() && !(learning.active() && learning.current().section == key))
            return false;
    }
    if (key == u"keybinds")
        return false;
    if (guardianLocked(state) && !guardianAllowed(key))
        return false;
    if (search.isEmpty())
        return true;
    const auto translate = [state](const QString &text) { return state ? state->t(text) : text; };
    if (contains(translate(key), search))
        return true;
    for (const QString &keyword : settingsKeywords(key))
        if (contains(translate(keyword), search))
            return true;
    return false;
}

bool phoneRowMatches(PlimorState *state, const PhoneSettingsRow &row, const QString &search)
{
    if (sectionVisible(state, row.key, search))
        return true;
    // An empty search must stop here: every text contains it, so the rows just rejected would all
    // come back.
    if (guardianLocked(state) || search.isEmpty())
        return false;
    return contains(state ? state->t(row.title) : row.title, search);
}

QList<SettingsGroup> visibleDesktopGroups(PlimorState *state, const QString &search)
{
    QList<SettingsGroup> shown;
    for (const SettingsGroup &group : desktopSettingsGroups()) {
        SettingsGroup kept{group.heading, {}};
        for (const QString &key : group.keys)
            if (sectionVisible(state, key, search))
                kept.keys.append(key);
        // A group with no key left is dropped, so no heading stands alone.
        if (!kept.keys.isEmpty())
            shown.append(kept);
    }
    // The conditional makes a temporary optional, which the const reference keeps alive to the end
    // of the function.
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    // The admin entry passes the same filter, so a guardian lock or a search that doesn't match
    // hides it from an admin too.
    if (user && user->admin() && sectionVisible(state, u"admin"_s, search))
        shown.append({u"administration"_s, {u"admin"_s}});
    return shown;
}

} // namespace plimor
