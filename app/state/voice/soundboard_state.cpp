/*
 * Plays soundboard sounds and voice cues for the current voice room or private call, and decides
 * when they may be heard. Favourites, mutes and volume sit in the settings map under "soundboard";
 * changes there are announced first and then saved on the device only. A play is noted in
 * _recentOwnSounds, sent to the service, then played locally; the note lets the realtime echo of
 * it be skipped. Shortcuts go from key event to favourite to that same play path. Coroutines hold
 * a copy of _alive and test it after a wait, before touching the object again.
 */
#include "state/voice/soundboard_state.h"

#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "data/repositories/soundboard_requests.h"
#include "services/desktop_alerts.h"
#include "services/live_publisher.h"
#include "services/participant_audio.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"

#include <QKeyEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// X11 and evdev scan codes of the number row's 1 to 9 under xcb: where the
// key sits, whatever the layout prints on it.
constexpr quint32 firstDigitScanCode = 10;
// Consecutive codes give the digit by subtraction: code 12 is 12 - 10 + 1 = 3. The 0 key is left
// out.
constexpr quint32 lastDigitScanCode = 18;

// A shortcut play reports nothing: the key has no place to show an error.
QCoro::Task<> quietly(QCoro::Task<> play)
{
    // Catches everything, so a refused play or a failed catalogue request ends here without even a
    // log line.
    try {
        co_await std::move(play);
    } catch (...) {}
}

// A play the player could not make stays silent: the room hears nothing new.
QCoro::Task<> swallowPlayback(QCoro::Task<bool> play)
{
    // Unlike quietly, a failure is logged. The player's true or false is dropped, so a sound it
    // declined leaves no trace.
    try {
        co_await std::move(play);
    } catch (...) {
        logBackgroundFailure(u"soundboard playback"_s, std::current_exception());
    }
}

// Keeps a stored volume within 0 to 1, so a value such as 1.5 cannot push the cues above their
// ceiling.
double clampedUnit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

SoundboardState::SoundboardState(PlimorState &hub) : _hub(hub) {}

// Coroutines still waiting on a request see the false flag through their own copy of the pointer
// and stop using this object. The live listener captures `this`, so it has to be disconnected here
// as well.
SoundboardState::~SoundboardState()
{
    *_alive = false;
    QObject::disconnect(_liveListener);
}

// The voice room wins over a private call. A call record without a channel can give an empty text
// instead of none, which is why the play methods test for both.
std::optional<QString> SoundboardState::currentChannelId() const
{
    if (const std::optional<Channel> &voice = _hub.voice().voiceChannel())
        return voice->id();
    // The call record is raw JSON, so its channel is read as text here, while a voice channel has
    // a typed id.
    if (const std::optional<JsonMap> &call = _hub.calls().activeCall())
        return string((*call)[u"channel_id"]);
    return std::nullopt;
}

bool SoundboardState::inCallOrVoice() const
{
    return _hub.voice().voiceChannel().has_value() || _hub.calls().activeCall().has_value();
}

// ---- Alert cues -------------------------------------------------------------

void SoundboardState::_writeAlertAudio()
{
    // Only sets the cue rules and plays or stops nothing. With "presence_status" at "online" and
    // "status" at "dnd", do-not-disturb is off, since "status" counts only when the other is
    // missing.
    const JsonMap &settings = _hub.settings().settings();
    DesktopAlerts &alerts = *_hub.services().alerts;
    alerts.deafened = _hub.voice().selfDeaf();
    // The presence the service reports wins, as at start-up and on its
    // settings events.
    const Json &presence = settings[u"presence_status"];
    alerts.doNotDisturb = (presence.isMissing() ? settings[u"status"] : presence) == Json(u"dnd");
    // Cues run at half the app volume: 0.8 gives 0.4, a missing value counts as 1 and gives 0.5,
    // and 1.5 is clamped to give 0.5 too.
    alerts.volume = 0.5 * clampedUnit(object(settings[u"voice"])[u"app_volume"].toNumber(1));
}

// To be called when deafening, presence or volume changes: besides updating the cue rules it cuts
// off a soundboard sound already playing, which the rules for new sounds would not do.
void SoundboardState::_configureAlertAudio()
{
    _writeAlertAudio();
    const DesktopAlerts &alerts = *_hub.services().alerts;
    if (alerts.deafened || alerts.doNotDisturb)
        _hub.soundboardPlayer().stop();
}

// Plays a named cue, such as for someone joining, under the current rules. With a user id, cues of
// that user are spaced out; without one there is no spacing.
QCoro::Task<> SoundboardState::_voiceSound(QString name, std::optional<QString> userId)
{
    _configureAlertAudio();
    // Only an explicit false silences cues; a missing switch leaves them on.
    if (_hub.settings().settings()[u"voice_sounds"].isFalse())
        co_return;
    if (userId) {
        const QDateTime now = _hub.services().clock->now();
        // A cue dropped here does not renew the stored time, so a steady burst still sounds once
        // per spacing interval instead of staying silent until it ends.
        const auto last = _voiceSoundTimes.constFind(*userId);
        if (last != _voiceSoundTimes.constEnd() && last->msecsTo(now) < voiceSoundSpacingMs)
            co_return;
        _voiceSoundTimes.insert(*userId, now);
        // Old entries are dropped at each accepted cue, so the table does not grow with everyone
        // ever heard.
        _voiceSoundTimes.removeIf([&now](const QHash<QString, QDateTime>::iterator &entry) {
            return entry.value().msecsTo(now) / 1000 > voiceSoundMemorySeconds;
        });
    }
    co_await _hub.services().alerts->sound(std::move(name));
}

// ---- The player's rules -------------------------------------------------------

SoundboardPlayer::Policy SoundboardState::playerPolicy()
{
    SoundboardPlayer::Policy policy;
    policy.enabled = [this] {
        if (_hub.disposed() || !inCallOrVoice() || _hub.voice().selfDeaf())
            return false;
        const JsonMap &settings = _hub.settings().settings();
        if (settings[u"status"] == Json(u"dnd") || settings[u"voice_sounds"].isFalse())
            return false;
        return !soundboardPreferences()[u"muted"].isTrue();
    };
    // The two volumes multiply: app 0.8 and soundboard 0.5 give 0.4. A missing one counts as 1,
    // and nothing is clamped here.
    policy.volume = [this] {
        const double app = object(_hub.settings().settings()[u"voice"])[u"app_volume"].toNumber(1);
        return app * soundboardPreferences()[u"volume"].toNumber(1);
    };
    // A soundboard mute silences only that person's sounds; otherwise their sounds follow the
    // volume set for them as a participant.
    policy.userVolume = [this](const QString &userId) {
        if (soundboardMutedUsers().contains(userId))
            return 0.0;
        return _hub.services().participantAudio->volume(userId);
    };
    return policy;
}

// ---- Preferences ------------------------------------------------------------

JsonMap SoundboardState::soundboardPreferences() const
{
    return object(_hub.settings().settings()[u"soundboard"]).copy();
}

QSet<QString> SoundboardState::soundboardMutedUsers() const
{
    QSet<QString> users;
    // Held here: the list lives inside the map.
    const JsonMap preferences = soundboardPreferences();
    if (const JsonList *list = preferences[u"muted_users"].asList()) {
        for (const Json &user : *list) {
            if (user.isText())
                users.insert(user.toText());
        }
    }
    return users;
}

QStringList SoundboardState::soundboardFavorites() const
{
    QStringList favorites;
    // Held here: the list lives inside the map.
    const JsonMap preferences = soundboardPreferences();
    if (const JsonList *list = preferences[u"favorites"].asList()) {
        for (const Json &sound : *list) {
            if (sound.isText())
                favorites.append(sound.toText());
        }
    }
    return favorites;
}

// Toggles a favourite. Order matters, as the position is the shortcut number: removing the first
// of a, b, c moves b to key 1 and c to key 2. At the limit a new sound is not added, and the
// unchanged list is saved again.
QCoro::Task<> SoundboardState::favoriteSound(QString soundId)
{
    QStringList favorites = soundboardFavorites();
    if (favorites.contains(soundId))
        favorites.removeAll(soundId);
    else if (favorites.size() < favoritesLimit)
        favorites.append(soundId);
    JsonList list;
    for (const QString &favorite : favorites)
        list.append(favorite);
    JsonMap patch;
    patch.insert(u"favorites"_s, list);
    co_await updateSoundboard(patch);
}

QCoro::Task<> SoundboardState::updateSoundboard(JsonMap patch)
{
    // The merge is one level deep: a patch with only "volume" keeps the favourites, but a patch
    // with "favorites" replaces the whole list.
    JsonMap preferences = soundboardPreferences();
    for (const JsonEntry &entry : patch)
        preferences.insert(entry.key, entry.value);
    SettingsState &settingsArea = _hub.settings();
    // Edits a copy and hands it to setSettings, which also raises the settings revision; changing
    // the map directly would leave the revision behind.
    JsonMap settings = settingsArea.settings().copy();
    settings.insert(u"soundboard"_s, preferences);
    settingsArea.setSettings(settings);
    // The notification lets a player in use re-check its policy first.
    _hub.notifyListeners();
    const QString userId = _hub.session().userId();
    // Device-local: nothing goes to the service.
    if (_hub.services().preferences && !userId.isEmpty())
        co_await settingsArea.saveDeviceSettings(userId);
}

// ---- Playing ----------------------------------------------------------------

QCoro::Task<> SoundboardState::playSoundboard(JsonMap sound)
{
    // The channel is fixed before the first wait, so the request goes to the room the user was in
    // when they pressed play.
    const std::optional<QString> channelId = currentChannelId();
    if (!channelId || channelId->isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString soundId = string(sound[u"id"]);
    const QString userId = _hub.session().userId();
    const QDateTime playedAt = _hub.services().clock->now();
    // Before the request: the realtime echo may arrive before its reply.
    _recentOwnSounds.insert(soundId, playedAt);
    std::exception_ptr failure;
    try {
        co_await SoundboardRequests::playSound(_hub.services().rest(), *channelId, soundId);
        // The object may be gone after the wait, so the flag is read through the local pointer
        // before any member.
        if (!*alive || _hub.disposed())
            co_return;
        // The catalogue record does not say who plays it; adding the user id gives the player the
        // same field a realtime event carries.
        JsonMap local = sound.copy();
        local.insert(u"user_id"_s, userId);
        co_await _hub.soundboardPlayer().play(local);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A refused play echoes nothing to skip, and a later echo of another
    // play of this sound must be heard; a newer play keeps its own record.
    if (*alive && _recentOwnSounds.value(soundId) == playedAt)
        _recentOwnSounds.remove(soundId);
    std::rethrow_exception(failure);
}

QCoro::Task<> SoundboardState::playSoundboardShortcut(int index)
{
    // Out of range or outside a call it simply ends. The favourites hold only ids, so the full
    // record and its lock state are fetched from the catalogue at each press.
    if (!inCallOrVoice())
        co_return;
    const QStringList favorites = soundboardFavorites();
    if (index < 0 || index >= std::min(qsizetype(shortcutCount), favorites.size()))
        co_return;
    const std::optional<QString> channelId = currentChannelId();
    if (!channelId || channelId->isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const QString favorite = favorites.at(index);
    const JsonMap catalogue = co_await SoundboardRequests::soundboard(_hub.services().rest(), *channelId);
    // The user may have switched room, hung up or changed account while the catalogue loaded; the
    // sound must not then land in another channel.
    if (!*alive || _hub.disposed() || _hub.session().userId() != userId || currentChannelId() != channelId)
        co_return;
    for (const Json &guild : objects(catalogue[u"guilds"])) {
        for (const Json &sound : objects(guild.toMap()[u"sounds"])) {
            const JsonMap record = sound.toMap();
            // A locked match does not end the search, and a missing "locked" counts as unlocked.
            // If nothing matches, the press has no effect.
            if (string(record[u"id"]) == favorite && !record[u"locked"].isTrue()) {
                co_await playSoundboard(record);
                co_return;
            }
        }
    }
}

std::optional<int> SoundboardState::numberRowDigit(const QKeyEvent &event)
{
    std::optional<int> digit;
    const quint32 scanCode = event.nativeScanCode();
    // The position decides first. A real key with another scan code, such as a keypad 1, gives no
    // digit even though Qt reports Key_1; the key value is used only when the scan code is 0.
    if (scanCode >= firstDigitScanCode && scanCode <= lastDigitScanCode)
        digit = int(scanCode - firstDigitScanCode) + 1;
    else if (scanCode == 0 && event.key() >= Qt::Key_1 && event.key() <= Qt::Key_9)
        // No physical position known (a synthetic or offscreen event).
        digit = event.key() - Qt::Key_0;
    if (!digit)
        return std::nullopt;
    // A layout's third level, which AltGr reaches and Qt reports as the
    // group switch, types characters with these keys ("@", "²"…): that press
    // is the user's text. The key's own symbols are not: Shift's ("#", "%")
    // or a first level other than the digit (AZERTY's "é").
    if (!event.modifiers().testFlag(Qt::GroupSwitchModifier))
        return digit;
    const QString text = event.text();
    // Empty or control text does not count as typing, so such a press keeps its digit, as does one
    // that types the digit itself.
    const bool typesOther =
        std::ranges::any_of(text, [](QChar c) { return c.isPrint(); }) && text != QString::number(*digit);
    if (typesOther)
        return std::nullopt;
    return digit;
}

bool SoundboardState::_soundboardKeyEvent(const QKeyEvent &event)
{
    // Auto-repeat is ignored, so holding the keys plays the sound once.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    // Shift and the others are ignored, so a shifted row still counts.
    const Qt::KeyboardModifiers held = event.modifiers();
    if (!held.testFlag(Qt::ControlModifier) || !held.testFlag(Qt::AltModifier))
        return false;
    if (!inCallOrVoice())
        return false;
    const std::optional<int> digit = numberRowDigit(event);
    if (!digit)
        return false;
    const int index = *digit - 1;
    // A digit without a favourite is not consumed and stays available to other handlers: with
    // three favourites, key 4 returns false.
    if (index >= soundboardFavorites().size())
        return false;
    runInBackground(quietly(playSoundboardShortcut(index)), u"soundboard shortcut"_s);
    // True means the key was taken, not that a sound was heard: the play runs on in the background
    // and may still find the sound locked.
    return true;
}

void SoundboardState::pruneOwnSounds(const QDateTime &now)
{
    // Ages are compared in whole seconds, so 5999 ms counts as 5.
    _recentOwnSounds.removeIf([&now](const QHash<QString, QDateTime>::iterator &entry) {
        return entry.value().msecsTo(now) / 1000 > ownSoundMemorySeconds;
    });
}

// Handles a sound event for the current channel and ignores those of other channels. The note of
// an own play is not used up by its echo; it stays until it ages out, so a repeated echo is
// skipped too.
void SoundboardState::_receiveVoiceSound(const JsonMap &data)
{
    const std::optional<QString> current = currentChannelId();
    if (!current || !inCallOrVoice() || string(data[u"channel_id"]) != *current)
        return;
    pruneOwnSounds(_hub.services().clock->now());
    // This device played it already, before the service echoed it.
    if (string(data[u"user_id"]) == _hub.session().userId() && _recentOwnSounds.contains(string(data[u"sound_id"])))
        return;
    runInBackground(swallowPlayback(_hub.soundboardPlayer().play(data)), u"soundboard playback"_s);
}

// ---- Live -------------------------------------------------------------------

LivePublisher &SoundboardState::livePublisher()
{
    LivePublisher &publisher = *_hub.services().livePublisher;
    // The listener is connected on first use and only once; a second connection would run the
    // call-audio protection twice per state change, and the destructor could disconnect only the
    // last.
    if (!_livePublisherUsed) {
        _livePublisherUsed = true;
        _liveListener = QObject::connect(&_hub, &PlimorState::changed, [this] {
            if (!_hub.disposed())
                runInBackground(_hub.services().livePublisher->protectCallAudio(), u"live call audio"_s);
        });
    }
    return publisher;
}

std::optional<JsonMap> SoundboardState::liveForGuild(const QString &guildId) const
{
    const VoiceStatesState &states = _hub.voiceStates();
    // Walks the ordered list, not the hash, so with several lives in one guild the same first one
    // is chosen each time.
    for (const QString &user : states.liveOrder()) {
        const JsonMap record = states.livesByUser().value(user);
        if (string(record[u"guild_id"]) == guildId)
            return record;
    }
    return std::nullopt;
}

void SoundboardState::clearSignedOut()
{
    // Otherwise the next account on this device would inherit the cue spacing and the notes of
    // sounds already played.
    _voiceSoundTimes.clear();
    _recentOwnSounds.clear();
}

} // namespace plimor
