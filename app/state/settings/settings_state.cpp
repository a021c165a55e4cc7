/*
 * Keeps the user's settings as one JSON map in memory and brings the service, the device's stored
 * preferences, the alerts and the audio engines in line with it. A patch through `updateSettings`
 * waits its turn in a chain, changes the map at once, goes to the service without its device-only
 * keys, and is then saved locally and applied; a refused request puts the old values back.
 * Microphone gain has a chain of its own, while ducking and call options are written straight to
 * the map and the local store. Coroutines take a copy of `_alive` before they wait and check it
 * before touching members again, often along with the account. Most changes to the map also raise
 * `_settingsRevision`, and listeners hear of them through the batcher.
 */
#include "state/settings/settings_state.h"

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "core/rules/links.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "data/public/public_app_info.h"
#include "services/microphone_gain.h"
#include "state/change_batcher.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"

#include <QDebug>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The whole settings map is stored under this one key, whoever is signed in; choices kept per
// account go under `deviceSettingsKey`.
const QString settingsLocalKey = u"settings.local"_s;

// The account id is part of the key, so two accounts on one device keep separate choices.
QString deviceSettingsKey(const QString &userId)
{
    return u"device-settings:"_s + userId;
}

// "@me" names the signed-in user's own records: the service matches it as
// sent, so it never goes through `apiPath`, which would escape its "@".
QString settingsPath()
{
    return u"/users/@me/settings"_s;
}

QString presencePath()
{
    return u"/users/@me/presence"_s;
}

// Guild and channel scopes differ only in the first segment: false with id "42" gives the segments
// channels, 42, notification-settings.
QString scopePath(bool guildScope, const QString &id)
{
    return apiPath({guildScope ? u"guilds" : u"channels", id, u"notification-settings"});
}

QString mutePath(const QString &id)
{
    return apiPath({u"channels", id, u"mute"});
}

QString linkPreviewPath()
{
    return apiPath({u"link-preview"});
}

// One entry, built outside the coroutines for the same reason.
JsonMap entry(const QString &key, Json value)
{
    JsonMap map;
    map.insert(key, std::move(value));
    return map;
}

bool sameJson(const Json &a, const Json &b)
{
    return a == b;
}

// A completion that is already finished serves as the first link of a chain, so the first queued
// task has something to await and does not wait.
Completion<void> doneCompletion()
{
    Completion<void> done;
    done.setDone();
    return done;
}

// The first `limit` user-perceived characters of a text.
QString firstGraphemes(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 once the text has no further boundary, so a text shorter than the
        // limit comes back whole.
        if (next < 0)
            break;
        // `end` counts UTF-16 units while `count` counts characters: one emoji made of two units
        // moves `end` by 2 and `count` by 1, so the cut never splits it.
        end = next;
        ++count;
    }
    return text.left(end);
}

// A null `failure` means the write succeeded.
struct WriteOutcome {
    std::exception_ptr failure;
};

// The failure of a write, instead of raising it.
QCoro::Task<WriteOutcome> attempt(QCoro::Task<> write)
{
    WriteOutcome outcome;
    try {
        co_await std::move(write);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

void logWriteFailure(const QString &what)
{
    qDebug().noquote() << u"Plimor settings not saved on this device: "_s + what;
}

} // namespace

// Top-level keys that stay on this device. `_updateSettings` strips them from the request,
// `_mergeSettingsFromServer` keeps their local values over the service's, and `saveDeviceSettings`
// stores them per account. A new device-only setting has to be listed here, or it is sent to the
// service.
const QStringList &SettingsState::deviceLocalKeys()
{
    static const QStringList keys = {
        u"call_video_only"_s, u"call_show_self_camera"_s, u"camera_skip_preview"_s, u"linkPreviews"_s,
        u"soundboard"_s,      u"call_overlay"_s,          u"games_scan"_s,          u"microphone_sounds"_s,
        u"manual_games"_s,    u"voice_sounds"_s,          u"device_sounds"_s};
    return keys;
}

// The same idea one level down: these keys sit inside the "voice" map, whose other keys do go to
// the service. They are left out when deciding whether "voice" has to be sent.
const QStringList &SettingsState::deviceVoiceKeys()
{
    static const QStringList keys = {u"video_device"_s,          u"app_volume"_s,        u"auto_gain_control"_s,
                                     u"microphone_gain"_s,       u"stream_data_saver"_s, u"duck_mode"_s,
                                     u"duck_others"_s,           u"duck_amount"_s,       u"duck_when_i_speak"_s,
                                     u"duck_when_others_speak"_s};
    return keys;
}

// Sound switches the service knows. `splitSounds` files other boolean switches under
// "device_sounds".
const QStringList &SettingsState::serverSoundKeys()
{
    static const QStringList keys = {u"join"_s, u"leave"_s, u"message"_s, u"mention"_s, u"call"_s, u"disconnect"_s};
    return keys;
}

// The accepted sizes; `loadLocal` replaces anything else with "normal" and `setTextSize` ignores
// it.
const QStringList &SettingsState::textSizes()
{
    static const QStringList sizes = {u"small"_s, u"normal"_s, u"large"_s, u"system"_s};
    return sizes;
}

SettingsState::SettingsState(StateServices &services, ChangeBatcher &batcher, const StateTexts &texts,
                             SessionState &session)
    : _services(services),
      _batcher(batcher),
      _texts(texts),
      _session(session),
      _gainChain(doneCompletion())
{}

// Suspended coroutines share this flag through their own pointer, so they can still read it after
// the object is gone and stop before using `this`.
SettingsState::~SettingsState()
{
    *_alive = false;
}

// Differs from `_alive`: the object still exists here, but the batcher has been shut down and
// results should no longer be applied.
bool SettingsState::disposed() const
{
    return _batcher.isDisposed();
}

void SettingsState::dispose()
{
    _statusTimer.cancel();
}

// Replaces the whole map and raises the revision. Code that edits `_settings` in place raises the
// revision itself where it is needed.
void SettingsState::setSettings(JsonMap settings)
{
    _settings = std::move(settings);
    ++_settingsRevision;
}

// Only an explicit true counts, so a missing value means off.
bool SettingsState::streamer() const
{
    return _settings[u"streamer_mode"].isTrue();
}

JsonMap SettingsState::voiceMap() const
{
    return object(_settings[u"voice"]);
}

// ---- The update chain ------------------------------------------------------

QCoro::Task<> SettingsState::updateSettings(JsonMap patch)
{
    // The token lets `finishPatch` remove exactly this patch's pending entry, even when several
    // patches carry notifications.
    const int token = ++_lastToken;
    if (const JsonMap *notifications = patch[u"notifications"].asMap()) {
        std::optional<QString> account;
        if (_session.signedIn())
            account = _session.userId();
        _pendingNotifications.append({token, account, notifications->copy()});
        _applyNotificationCatalog();
    }
    // The copy fixes what will be applied, since the patch may run only after others have
    // finished.
    const JsonMap copy = patch.copy();
    const Completion<void> previous = _chain ? *_chain : doneCompletion();
    const Completion<void> applied = share(queuedPatch(previous, copy));
    // `finished` is awaited twice, by the caller and by the chain, which is why it is shared. The
    // caller sees the failure; the chain gets the swallowed form, so one failed patch does not
    // fail those behind it.
    const Completion<void> finished = share(finishPatch(applied, token));
    _chain = share(swallow(finished));
    co_await finished;
}

QCoro::Task<> SettingsState::queuedPatch(Completion<void> previous, JsonMap patch)
{
    const std::shared_ptr<bool> alive = _alive;
    try {
        co_await previous;
    } catch (...) {
        // A failed patch does not stop the next one.
    }
    if (!*alive)
        co_return;
    co_await _updateSettings(std::move(patch));
}

// Runs after success and failure alike. The pending entry must go in both cases, or the catalog
// would keep showing a choice the settings no longer hold; the failure is passed on only after
// that.
QCoro::Task<> SettingsState::finishPatch(Completion<void> patch, int token)
{
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        co_await patch;
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive) {
        _pendingNotifications.removeIf([token](const PendingNotifications &entry) { return entry.token == token; });
        _applyNotificationCatalog();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SettingsState::swallow(Completion<void> patch)
{
    try {
        co_await patch;
    } catch (...) {}
}

// Sorts boolean switches by who keeps them: {"join": true, "x": false} gives {"join": true} for
// the service and {"x": false} for the device. Values that are not booleans are dropped.
std::pair<JsonMap, JsonMap> SettingsState::splitSounds(const JsonMap &sounds)
{
    JsonMap server;
    JsonMap device;
    for (const JsonEntry &entry : sounds)
        if (entry.value.isBool() && serverSoundKeys().contains(entry.key))
            server.insert(entry.key, entry.value);
    for (const JsonEntry &entry : sounds)
        if (entry.value.isBool() && !serverSoundKeys().contains(entry.key))
            device.insert(entry.key, entry.value);
    return {server, device};
}

// Applies one patch, in a fixed order: adjust it, work out the request body against the old
// settings, change memory, send, save on the device, then update the alerts and engines. Called
// through the chain, so two patches do not overlap here.
QCoro::Task<> SettingsState::_updateSettings(JsonMap patch)
{
    const std::shared_ptr<bool> alive = _alive;
    const std::optional<User> &user = _session.user();
    // For a teen account the two most open choices are replaced before anything is copied from the
    // patch, so memory and request both carry the stricter value.
    if (user && user->teen()) {
        if (patch[u"dm_policy"] == Json(u"everyone"))
            patch.insert(u"dm_policy"_s, u"friends"_s);
        if (patch[u"sensitive_filter"] == Json(u"off"))
            patch.insert(u"sensitive_filter"_s, u"blur_all"_s);
    }
    if (const JsonMap *sounds = patch[u"sounds"].asMap()) {
        // The split is taken before the insert below, which overwrites the map that `sounds`
        // points into.
        const auto [server, device] = splitSounds(*sounds);
        patch.insert(u"sounds"_s, server);
        if (!device.isEmpty()) {
            // Device switches are laid over the stored ones, so a patch naming one switch leaves
            // the others as they were.
            JsonMap deviceSounds = object(_settings[u"device_sounds"]);
            for (const JsonEntry &entry : device)
                deviceSounds.insert(entry.key, entry.value);
            patch.insert(u"device_sounds"_s, deviceSounds);
        }
    }

    const QString userId = _session.userId();
    const std::optional<QString> family = _session.sessionFamily();
    const bool learning = patch.contains(u"learning");
    // Remembers only keys that existed before. The rollback removes every patched key and puts
    // these back, so a key the patch introduced disappears again.
    JsonMap previous;
    for (const JsonEntry &entry : patch)
        if (_settings.contains(entry.key))
            previous.insert(entry.key, _settings[entry.key]);

    JsonMap next = _settings.copy();
    for (const JsonEntry &entry : patch)
        next.insert(entry.key, entry.value);

    JsonMap body = patch.copy();
    for (const QString &key : deviceLocalKeys())
        body.remove(key);
    // The voice map is sent only if a part the service keeps has changed. With a stored
    // {"sensitivity": -50, "app_volume": 1}, a new app_volume of 0.5 leaves {"sensitivity": -50}
    // on both sides and "voice" drops out of the body. This must run before `setSettings`, because
    // `voiceMap()` has to return the old values.
    if (const JsonMap *newVoice = body[u"voice"].asMap()) {
        JsonMap oldServerVoice = voiceMap();
        JsonMap newServerVoice = newVoice->copy();
        for (const QString &key : deviceVoiceKeys()) {
            oldServerVoice.remove(key);
            newServerVoice.remove(key);
        }
        if (sameJson(oldServerVoice, newServerVoice))
            body.remove(u"voice");
        else
            body.insert(u"voice"_s, newServerVoice);
    }

    // Memory changes before the request, so listeners see the choice without waiting for the
    // network.
    setSettings(next);
    _applyNotificationCatalog();
    _applySavedSounds();
    _batcher.notifyListeners();

    // A patch of device-only keys, such as {"games_scan": false}, leaves an empty body and needs
    // no request.
    const bool sent = !body.isEmpty();
    if (sent) {
        try {
            co_await _services.rest().request(HttpMethod::Patch, settingsPath(), body);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // The old values return only if the same account is still signed in; otherwise they
            // would land in another account's settings. A learning patch also requires the same
            // session family.
            if (*alive && !disposed() && _session.userId() == userId &&
                (!learning || _session.sessionFamily() == family)) {
                for (const JsonEntry &entry : patch)
                    _settings.remove(entry.key);
                for (const JsonEntry &entry : previous)
                    _settings.insert(entry.key, entry.value);
                ++_settingsRevision;
                _applySavedSounds();
                _batcher.notifyListeners();
            }
            std::rethrow_exception(failure);
        }
    }
    // The account may have changed during the request. Saving now would store the current map
    // under the earlier user's key.
    if (!*alive || disposed() || _session.userId() != userId)
        co_return;
    if (learning && _session.sessionFamily() != family)
        co_return;

    // Once the service holds the change, a choice this device could not keep
    // must not undo it or stop the services from following it: it is logged.
    // Without a request the device is the only keeper, and its failure is the
    // patch's failure.
    std::exception_ptr unsaved;
    const auto keep = [&unsaved, sent](const WriteOutcome &outcome) {
        const std::exception_ptr failure = outcome.failure;
        if (!failure)
            return;
        if (sent)
            logWriteFailure(describeException(failure));
        else if (!unsaved)
            unsaved = failure;
    };
    // The per-account record is rewritten only if the patch names a device-only key; the full
    // local copy further down is written for every patch that gets this far.
    const bool touchesDevice =
        std::ranges::any_of(patch, [](const JsonEntry &entry) { return deviceLocalKeys().contains(entry.key); });
    if (touchesDevice && !userId.isEmpty())
        keep(co_await attempt(saveDeviceSettings(userId)));
    keep(co_await attempt(saveLocalSettings()));
    if (!*alive || disposed())
        co_return;

    DesktopAlerts &alerts = *_services.alerts;
    _applyNotificationCatalog();
    // Notices of this kind are on unless the setting is explicitly false.
    alerts.policy().goLive = !_settings[u"notify_golive"].isFalse();
    alerts.policy().quietHours = object(_settings[u"quiet_hours"]);
    alerts.privateMode = streamer();
    hooks.voiceChanged();
    alerts.doNotDisturb = _settings[u"status"] == Json(u"dnd");
    alerts.microphoneSounds = !_settings[u"microphone_sounds"].isFalse();

    std::exception_ptr engineFailure;
    if (patch.contains(u"voice")) {
        try {
            co_await reconfigureVoice();
        } catch (...) {
            // An engine that refuses its options matters only during a call or in a voice channel.
            // Even then the error is held back until the remaining steps have run and listeners
            // have been told.
            if (hooks.activeCallId() || hooks.voiceChannelId())
                engineFailure = std::current_exception();
        }
        if (!*alive || disposed())
            co_return;
        _configureDucking();
    }
    if (patch.contains(u"voice") || patch.contains(u"keybinds"))
        hooks.configurePushToTalk();
    // Turning the scan off empties the list of found games. Games added by hand live in
    // `_settings` and stay.
    if (patch[u"games_scan"].isFalse()) {
        _installedGames.clear();
        _gamesLoading = false;
        ++_gamesGeneration;
    }
    _batcher.notifyListeners();
    // If both went wrong, the engine's failure is the one the caller gets.
    if (engineFailure)
        std::rethrow_exception(engineFailure);
    if (unsaved)
        std::rethrow_exception(unsaved);
}

QCoro::Task<> SettingsState::reconfigureVoice()
{
    const std::shared_ptr<bool> alive = _alive;
    // The noise stage gets its sensitivity first, because `_voiceOptions()` reads that stage's
    // state when the engine is configured afterwards. Without a stored sensitivity, -50 is used.
    co_await _services.noiseSuppression->apply(voiceMap()[u"sensitivity"].toNumber(-50));
    if (!*alive)
        co_return;
    co_await configureEngineInUse();
}

QCoro::Task<> SettingsState::configureEngineInUse()
{
    // A drag of the call volume asks for one reconfiguration per step.
    // They run one at a time, each with the options as they are when it
    // starts, and one that a newer request has overtaken while it waited
    // leaves the work to that one: the engine ends with the last value.
    const quint64 asked = ++_configurationsAsked;
    // Named rather than a temporary of the awaited call, whose captures GCC
    // would destroy twice.
    std::function<QCoro::Task<>()> step = [this, alive = _alive, asked]() -> QCoro::Task<> {
        if (!*alive || asked != _configurationsAsked)
            return []() -> QCoro::Task<> { co_return; }();
        return configureEngineNow();
    };
    co_await _engineConfigurations.run(std::move(step));
}

// An active call takes precedence over the voice channel engine, which is also the target when
// neither is in use.
QCoro::Task<> SettingsState::configureEngineNow()
{
    if (hooks.activeCallId())
        co_await _services.callEngine->configure(_voiceOptions());
    else
        co_await _services.voice->configure(_voiceOptions());
}

// Lays the service's record over memory while keeping this device's choices. Keys the record does
// not mention keep their present value.
void SettingsState::_mergeSettingsFromServer(const JsonMap &record)
{
    std::optional<QString> account;
    if (_session.signedIn())
        account = _session.userId();
    // Learning progress belongs to one account, so it is dropped, with its flags, before the
    // record of a different account is laid over the map.
    if (_learningAccount != account) {
        _settings.remove(u"learning");
        _learningAccount = account;
        _learningAdvanced = false;
        _learningSaveFailed = false;
    }
    const JsonMap keptVoice = voiceMap();
    const Json keptVoiceSounds = _settings[u"voice_sounds"];
    JsonMap keptDevice;
    for (const QString &key : deviceLocalKeys())
        if (_settings.contains(key))
            keptDevice.insert(key, _settings[key]);
    for (const JsonEntry &entry : record)
        _settings.insert(entry.key, entry.value);
    for (const JsonEntry &entry : keptDevice)
        _settings.insert(entry.key, entry.value);
    if (!keptVoiceSounds.isMissing())
        _settings.insert(u"voice_sounds"_s, keptVoiceSounds);
    // The record may have replaced "voice" as a whole, so device keys are put back one by one: a
    // kept app_volume of 0.4 and a received {"sensitivity": -40} end up together in one map.
    JsonMap voice = voiceMap();
    for (const QString &key : deviceVoiceKeys())
        if (keptVoice.contains(key))
            voice.insert(key, keptVoice[key]);
    _settings.insert(u"voice"_s, voice);
}

// Rebuilds the alert switches from the newest pending patch of this account, or from the settings
// if none is pending. With patches A and B queued, B's choices stay visible while A is sent and
// when A finishes.
void SettingsState::_applyNotificationCatalog()
{
    std::optional<QString> account;
    if (_session.signedIn())
        account = _session.userId();
    JsonMap source = object(_settings[u"notifications"]);
    for (auto entry = _pendingNotifications.crbegin(); entry != _pendingNotifications.crend(); ++entry) {
        if (entry->account == account) {
            source = entry->preferences;
            break;
        }
    }
    QHash<QString, bool> &catalogue = _services.alerts->catalog;
    catalogue.clear();
    // Only an explicit false switches an entry off.
    for (const JsonEntry &entry : source)
        catalogue.insert(entry.key, !entry.value.isFalse());
}

void SettingsState::_applySavedSounds()
{
    QHash<QString, bool> &sounds = _services.alerts->sounds;
    // "device_sounds" comes second, so it wins if both groups name a sound. Names the alerts do
    // not already have are skipped.
    for (const char16_t *group : {u"sounds", u"device_sounds"}) {
        const JsonMap map = object(_settings[QStringView(group)]);
        for (const JsonEntry &entry : map)
            if (entry.value.isBool() && sounds.contains(entry.key))
                sounds.insert(entry.key, entry.value.toBool());
    }
}

// The stored voice map with the live noise state and participant audio written over it, so stale
// stored copies of those three keys do not reach the engine.
JsonMap SettingsState::_voiceOptions() const
{
    JsonMap options = voiceMap();
    const JsonMap noise = _services.noiseSuppression->voiceOptions();
    options.insert(u"noise_mode"_s, noise[u"noise_mode"]);
    options.insert(u"noise_neural"_s, noise[u"noise_neural"]);
    options.insert(u"participant_audio"_s, _services.participantAudio->toJson());
    return options;
}

// Fills memory from the device's stored preferences. An unknown text size or an unreadable record
// falls back to a default instead of failing the load.
QCoro::Task<> SettingsState::loadLocal()
{
    PreferenceStore &preferences = *_services.preferences;
    const QString size = preferences.text(u"appearance.text-size"_s).value_or(u"normal"_s);
    _textSize = textSizes().contains(size) ? size : u"normal"_s;
    JsonMap local;
    try {
        local = object(decodeJson(preferences.text(settingsLocalKey).value_or(u"{}"_s).toUtf8()));
    } catch (const JsonDecodeError &) {
        // A damaged record starts empty; the stored text stays until the
        // next write replaces it.
    }
    setSettings(std::move(local));
    if (_settings.contains(u"pending_invite")) {
        _settings.remove(u"pending_invite");
        // The stale invite is already gone from memory; a store that refuses
        // the rewrite must not leave the tray and ducking choices unread.
        try {
            co_await saveLocalSettings();
        } catch (...) {
            logWriteFailure(describeException(std::current_exception()));
        }
    }
    // Has its own preference and must follow `setSettings`, which replaces the whole map. It is on
    // if nothing was stored.
    _settings.insert(u"close_to_tray"_s, preferences.boolean(u"close-to-tray"_s).value_or(true));
    _configureDucking();
}

// Stores only the keys that are present, so a choice removed from memory is also gone from the
// next saved record.
QCoro::Task<> SettingsState::saveDeviceSettings(QString userId)
{
    JsonMap device;
    for (const QString &key : deviceLocalKeys())
        if (_settings.contains(key))
            device.insert(key, _settings[key]);
    co_await _services.preferences->setText(deviceSettingsKey(userId), QString::fromUtf8(encodeJson(device)));
}

QCoro::Task<> SettingsState::saveLocalSettings()
{
    co_await _services.preferences->setText(settingsLocalKey, QString::fromUtf8(encodeJson(_settings)));
}

// ---- Voice and device preferences ------------------------------------------

QCoro::Task<> SettingsState::setNoiseMode(NoiseMode mode)
{
    const std::shared_ptr<bool> alive = _alive;
    // The sensitivity is held between -70 and -20, so a stored -90 is applied as -70. The mode is
    // selected after that, and the engine is configured last so that it reads the new noise state.
    co_await _services.noiseSuppression->apply(std::clamp(voiceMap()[u"sensitivity"].toNumber(-50), -70.0, -20.0));
    if (!*alive)
        co_return;
    co_await _services.noiseSuppression->select(mode);
    if (!*alive || disposed())
        co_return;
    co_await configureEngineInUse();
    if (*alive)
        _batcher.notifyListeners();
}

// Changes only this device: no request is sent and the update chain is not involved. Memory and
// ducking change before the save is awaited.
QCoro::Task<> SettingsState::updateDucking(JsonMap patch)
{
    JsonMap voice = voiceMap();
    for (const JsonEntry &entry : patch)
        voice.insert(entry.key, entry.value);
    _settings.insert(u"voice"_s, voice);
    ++_settingsRevision;
    _configureDucking();
    _batcher.notifyListeners();
    co_await saveLocalSettings();
}

void SettingsState::_noiseChanged()
{
    const bool neural = _services.noiseSuppression->neuralActive();
    // Listeners are told of every change, but the engine is reconfigured only when the neural
    // state flips during a call or in a voice channel.
    if (neural != _lastNoiseNeural) {
        _lastNoiseNeural = neural;
        if ((hooks.activeCallId() || hooks.voiceChannelId()) && !disposed()) {
            // A reconfiguration that fails leaves the media as they were.
            [](QCoro::Task<> configure) -> QCoro::Task<> {
                try {
                    co_await std::move(configure);
                } catch (...) {}
            }(configureEngineInUse());
        }
    }
    if (!disposed())
        _batcher.notifyListeners();
}

void SettingsState::_configureDucking()
{
    if (!AudioDucking::supports())
        return;
    // Runs in the background, since the callers are not coroutines or do not need to wait for it.
    runInBackground(_services.audioDucking->configure(DuckingPreference::fromVoice(voiceMap())), u"ducking"_s);
}

double SettingsState::microphoneGain() const
{
    // A copy: the voice map may be a temporary, and a reference into it
    // would outlive it.
    const Json gain = voiceMap()[u"microphone_gain"];
    if (!gain.isNumber())
        return 1;
    const double value = gain.toNumber();
    // A value outside 0 to 2 counts as unset and is not clamped: a stored 2.5 reads as 1, not 2.
    return std::isfinite(value) && value >= 0 && value <= 2 ? value : 1;
}

// Gain requests run one after another, and a newer one makes those before it stop at their next
// check. The caller gets its own request's failure; the chain keeps a swallowed copy so that the
// next request still runs.
QCoro::Task<> SettingsState::setMicrophoneGain(double gain)
{
    // Checked before the generation is raised, so a rejected value leaves an earlier request
    // current.
    checkedMicrophoneGain(gain);
    const QString userId = _session.userId();
    const qint64 generation = ++_gainGeneration;
    const Completion<void> request = share(_applyMicrophoneGain(_gainChain, gain, userId, generation));
    _gainChain = share(swallow(request));
    co_await request;
}

QCoro::Task<> SettingsState::applyGainToEngine(double gain)
{
    if (hooks.activeCallId())
        co_await _services.callEngine->microphoneGain(gain);
    else
        co_await _services.voice->microphoneGain(gain);
}

QCoro::Task<> SettingsState::_applyMicrophoneGain(Completion<void> previous, double gain, QString userId,
                                                  qint64 generation)
{
    const std::shared_ptr<bool> alive = _alive;
    // Only the newest request may persist: an older one that finishes later
    // stops at the next check.
    const auto current = [this, alive, userId, generation] {
        return *alive && !disposed() && _session.userId() == userId && _gainGeneration == generation;
    };
    try {
        co_await previous;
    } catch (...) {}
    if (!current())
        co_return;
    // The call or channel may change while the engine takes the gain. If it did, the gain is
    // applied once more, this time to the engine now in use.
    const auto target = std::pair(hooks.activeCallId(), hooks.voiceChannelId());
    co_await applyGainToEngine(gain);
    if (!current())
        co_return;
    if (std::pair(hooks.activeCallId(), hooks.voiceChannelId()) != target) {
        co_await applyGainToEngine(gain);
        if (!current())
            co_return;
    }
    // The map is written only after the engine accepted the gain, so a failure there leaves the
    // stored value untouched.
    JsonMap voice = voiceMap();
    voice.insert(u"microphone_gain"_s, gain);
    _settings.insert(u"voice"_s, voice);
    ++_settingsRevision;
    if (!userId.isEmpty()) {
        co_await _services.preferences->setNumber(u"microphone-gain:"_s + userId, gain);
        if (!current())
            co_return;
    }
    co_await saveLocalSettings();
    // The generation is left out of this check: the map has already changed, so listeners should
    // hear of it even if a newer request has arrived meanwhile.
    if (*alive && !disposed() && _session.userId() == userId)
        _batcher.notifyListeners();
}

// For options the service does not keep: memory and listeners first, then the local store, then
// the engine, which reads the new value through `_voiceOptions()`.
QCoro::Task<> SettingsState::_setLocalCallOption(QString key, Json value)
{
    const std::shared_ptr<bool> alive = _alive;
    JsonMap voice = voiceMap();
    voice.insert(key, value);
    _settings.insert(u"voice"_s, voice);
    ++_settingsRevision;
    _batcher.notifyListeners();
    co_await saveLocalSettings();
    if (!*alive || disposed())
        co_return;
    co_await configureEngineInUse();
}

QCoro::Task<> SettingsState::setStreamDataSaver(bool on)
{
    return _setLocalCallOption(u"stream_data_saver"_s, on);
}

QCoro::Task<> SettingsState::setCallOutputVolume(double volume)
{
    // Clamping cannot repair NaN, and infinity is refused along with it. Finite values are
    // clamped, so 1.5 becomes 1.
    if (!std::isfinite(volume))
        throw ArgumentError(u"volume"_s, QString::number(volume));
    co_await _setLocalCallOption(u"app_volume"_s, std::clamp(volume, 0.0, 1.0));
}

// ---- Presence status and notification scopes --------------------------------

QCoro::Task<> SettingsState::setStatus(QString status, std::optional<qint64> durationSeconds)
{
    const std::shared_ptr<bool> alive = _alive;
    // A sign-out or another account while the presence is sent must not
    // take this account's status into the next one's settings.
    const QString userId = _session.userId();
    const std::optional<QString> family = _session.sessionFamily();
    JsonMap body = entry(u"status"_s, status);
    // Without a duration an explicit null is sent, not a missing key.
    body.insert(u"duration_seconds"_s, durationSeconds ? Json(*durationSeconds) : Json(nullptr));
    const Json reply = co_await _services.rest().request(HttpMethod::Patch, presencePath(), body);
    if (!*alive || disposed() || _session.userId() != userId || _session.sessionFamily() != family)
        co_return;
    ++_settingsRevision;
    _settings.insert(u"status"_s, status);
    _settings.insert(u"presence_status"_s, status);
    const Json expires = object(reply)[u"presence_expires_at"];
    _settings.insert(u"presence_expires_at"_s, expires.isMissing() ? Json(nullptr) : expires);
    _restoreStatusDuration();
    _services.alerts->doNotDisturb = status == u"dnd";
    _batcher.notifyListeners();
}

// Arranges the return to "online" when a timed status ends. The old timer is cancelled first, so
// at most one is pending, and it stays cancelled if there is no expiry or nobody is signed in.
void SettingsState::_restoreStatusDuration()
{
    _statusTimer.cancel();
    const std::optional<QDateTime> expires = date(_settings[u"presence_expires_at"]);
    if (!expires || !_session.signedIn())
        return;
    const QString userId = _session.userId();
    // An expiry 90 seconds ahead gives 90000 ms; one already past gives 0, so the status ends
    // without further delay.
    const qint64 left = std::max<qint64>(0, expires->toMSecsSinceEpoch() - _services.clock->nowMs());
    _statusTimer = _services.clock->schedule(Milliseconds(left), [this, userId] {
        // The timer may fire after another account has signed in, whose status must not be
        // changed.
        if (disposed() || _session.userId() != userId)
            return;
        runInBackground(setStatus(u"online"_s), u"status expiry"_s);
    });
}

// Sends the change first and updates the alert policy only once the service has accepted it. The
// patch is merged into the scope, so fields it does not name are kept.
QCoro::Task<> SettingsState::setNotificationScope(QString id, JsonMap patch, bool guildScope)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString path = scopePath(guildScope, id);
    co_await _services.rest().request(HttpMethod::Patch, path, patch);
    if (!*alive)
        co_return;
    const QString muteFor = string(patch[u"mute_for"]);
    // Lifting a channel's mute takes a second request, to the mute record itself; guild scopes
    // have no such step.
    if (!guildScope && muteFor == u"off") {
        co_await IdempotentApi::deleteIfExists(*_services.api, mutePath(id));
        if (!*alive)
            co_return;
        _services.alerts->mutedChannels.remove(id);
    }
    JsonMap &scopes = _services.alerts->policy().scopes;
    JsonMap scope = object(scopes[id]);
    for (const JsonEntry &entry : patch)
        scope.insert(entry.key, entry.value);
    // Turns the chosen span into the two mute fields. "8h" is 480 minutes, so "muted_until"
    // becomes now plus 28800 seconds, while "off" and "forever" clear that time and differ only in
    // "muted_forever".
    if (patch.contains(u"mute_for")) {
        static const QHash<QString, int> minutes = {{u"15m"_s, 15}, {u"1h"_s, 60}, {u"8h"_s, 480}, {u"24h"_s, 1440}};
        scope.insert(u"muted_forever"_s, muteFor == u"forever");
        if (muteFor == u"off" || muteFor == u"forever") {
            scope.insert(u"muted_until"_s, nullptr);
        } else {
            const QDateTime until = _services.clock->now().addSecs(60LL * minutes.value(muteFor, 0)).toLocalTime();
            // 23 characters hold a date and time down to milliseconds, as in
            // 2000-01-01T00:00:00.000.
            scope.insert(u"muted_until"_s, until.toString(Qt::ISODateWithMs).left(23));
        }
    }
    scopes.insert(id, scope);
    co_await _services.preferences->setText(u"notification-scopes:"_s + _session.userId(),
                                            QString::fromUtf8(encodeJson(scopes)));
    if (!*alive)
        co_return;
    if (hooks.refreshUnreadSummary) {
        co_await hooks.refreshUnreadSummary();
        if (!*alive)
            co_return;
    }
    _batcher.notifyListeners();
}

// ---- Games, link previews, external links and small preferences -------------

QList<InstalledGame> SettingsState::registeredGames() const
{
    QList<InstalledGame> games = _installedGames;
    if (const JsonList *manual = _settings[u"manual_games"].asList())
        for (const Json &entry : *manual) {
            const JsonMap game = object(entry);
            games.append({string(game[u"id"]), string(game[u"name"]), u"manual"_s});
        }
    return games;
}

// Adds a game under a cleaned name. An empty name, a full list of 100 or a name already present
// ends the call quietly, without an error.
QCoro::Task<> SettingsState::addManualGame(QString name)
{
    QString cleaned;
    for (const QChar character : name)
        if (character.unicode() > 0x1F)
            cleaned.append(character);
    cleaned = firstGraphemes(cleaned.trimmed(), 128);
    if (cleaned.isEmpty())
        co_return;
    const JsonList current = _settings[u"manual_games"].toList();
    if (current.size() >= 100)
        co_return;
    // Names are compared in lower case, so "chess" is refused if "Chess" is in the list.
    const QString folded = cleaned.toLower();
    for (const Json &entry : current)
        if (string(object(entry)[u"name"]).toLower() == folded)
            co_return;
    // A separate copy is extended, while `current` stays unchanged for the id check below.
    JsonList games = current.copy();
    // The clock reads whole milliseconds, so two games added in one moment
    // would share an id and be removed together: a taken id moves on by a
    // microsecond.
    const auto taken = [&current](const QString &id) {
        return std::ranges::any_of(current, [&id](const Json &game) { return string(object(game)[u"id"]) == id; });
    };
    // At clock reading 5 ms the first id ends in 5000; a second game added in the same millisecond
    // gets 5001.
    qint64 micros = _services.clock->nowMs() * 1000;
    while (taken(u"manual:"_s + QString::number(micros)))
        ++micros;
    JsonMap game = entry(u"id"_s, u"manual:"_s + QString::number(micros));
    game.insert(u"name"_s, cleaned);
    games.append(game);
    co_await updateSettings(entry(u"manual_games"_s, games));
}

// Rebuilds the list without the given id. An unknown id leaves the entries as they are, but the
// list still goes through the update chain.
QCoro::Task<> SettingsState::removeManualGame(QString id)
{
    JsonList games;
    if (const JsonList *current = _settings[u"manual_games"].asList())
        for (const Json &entry : *current)
            if (string(object(entry)[u"id"]) != id)
                games.append(entry);
    co_await updateSettings(entry(u"manual_games"_s, games));
}

// Announces a game only for a signed-in adult account that is not locked by a guardian and has
// activity explicitly enabled. The game must also still be among the registered ones.
void SettingsState::shareGameActivity(const InstalledGame &game)
{
    const std::optional<User> &user = _session.user();
    if (_session.guardianLocked() || !user || user->teen() || !_settings[u"activity_enabled"].isTrue())
        return;
    const QList<InstalledGame> games = registeredGames();
    if (std::ranges::none_of(games, [&](const InstalledGame &known) { return known.id == game.id; }))
        return;
    const JsonMap activity{{u"type"_s, u"playing"_s},
                           {u"name"_s, game.name},
                           {u"started_at"_s, _services.clock->now().toUTC().toString(Qt::ISODateWithMs)}};
    _services.gateway->send(
        u"presence"_s, JsonMap{{u"status"_s, string(_settings[u"status"], u"online"_s)}, {u"activity"_s, activity}});
    // The user's own presence is updated here as well, keeping its other fields, so the activity
    // shows without waiting for the gateway.
    JsonMap own = object(_session.presences()[user->id()]);
    own.insert(u"activity"_s, activity);
    _session.presences().insert(user->id(), own);
    _batcher.notifyListeners();
}

// Gives the stored progress only if it was loaded for the account now signed in; otherwise it
// gives what an empty record yields, not someone else's progress.
LearningProgress SettingsState::learning() const
{
    if (_session.signedIn() && _learningAccount == _session.userId())
        return LearningProgress::fromJson(_settings[u"learning"]);
    return LearningProgress::fromJson(Json());
}

QCoro::Task<> SettingsState::saveLearning(LearningProgress progress)
{
    // One save at a time: a call made while another is running returns without saving its
    // progress.
    if (!_session.signedIn() || _learningSaving)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _session.userId();
    const std::optional<QString> family = _session.sessionFamily();
    const auto current = [this, alive, userId, family] {
        return *alive && !disposed() && _session.userId() == userId && _session.sessionFamily() == family;
    };
    _learningSaving = true;
    _learningSaveFailed = false;
    _batcher.notifyListeners();
    std::exception_ptr failure;
    try {
        // Earlier patches finish first, so the check below sees the account as it is after that
        // wait. If it has changed, this progress is dropped and not filed under the next account.
        if (_chain)
            co_await swallow(*_chain);
        if (current()) {
            co_await updateSettings(entry(u"learning"_s, progress.toJson()));
            if (current())
                ++_settingsRevision;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    // The failure mark belongs to the account that was saving, so it is not set once another is
    // signed in.
    if (failure && current())
        _learningSaveFailed = true;
    // Cleared after success and failure alike; left set, it would make every later save return at
    // once.
    _learningSaving = false;
    if (!disposed())
        _batcher.notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

// Looks a link up once per account and hands later callers the cached answer, including an empty
// one. Nothing is looked up in streamer mode or with previews turned off.
QCoro::Task<std::optional<JsonMap>> SettingsState::linkPreview(QString url)
{
    if (!_session.signedIn() || streamer() || _settings[u"linkPreviews"].isFalse())
        co_return std::nullopt;
    const QString userId = _session.userId();
    const QString key = userId + u':' + url;
    if (!_linkPreviews.contains(key)) {
        // At 1000 entries the one added first makes room, however recently it was read.
        if (_linkPreviews.size() >= 1000 && !_linkPreviewOrder.isEmpty())
            _linkPreviews.remove(_linkPreviewOrder.takeFirst());
        Completion<std::optional<JsonMap>> lookup;
        // The unfinished lookup enters the cache before the request starts, so a second caller for
        // the same link waits for this answer and does not send another request.
        _linkPreviews.insert(key, lookup);
        _linkPreviewOrder.append(key);
        fetchLinkPreview(url, userId, lookup);
    }
    // Held as a local copy, because the entry may be evicted or cleared while this call waits.
    const Completion<std::optional<JsonMap>> lookup = _linkPreviews.value(key);
    co_return co_await lookup;
}

QCoro::Task<> SettingsState::fetchLinkPreview(QString url, QString userId, Completion<std::optional<JsonMap>> result)
{
    const std::shared_ptr<bool> alive = _alive;
    std::optional<JsonMap> preview;
    try {
        const Json reply =
            co_await _services.rest().request(HttpMethod::Get, linkPreviewPath(), Json(), entry(u"url"_s, url));
        // A reply that arrives after a change of account is ignored and the lookup ends empty.
        if (*alive && _session.userId() == userId && reply.isMap())
            preview = reply.toMap();
    } catch (...) {
        // No preview; the lookup stays cached and is not repeated.
    }
    // Reached after failure too, and even if the state is gone; without it, callers waiting on the
    // lookup would never resume.
    result.setValue(preview);
}

void SettingsState::clearLinkPreviews()
{
    _linkPreviews.clear();
    _linkPreviewOrder.clear();
}

// Clears what must not pass to the next account: the list of found games, the status timer, the
// device-only choices and the family link code.
void SettingsState::clearSignedOut()
{
    ++_gamesGeneration;
    _installedGames.clear();
    _gamesLoading = false;
    _statusTimer.cancel();
    // The next account brings its own device-local choices in the bootstrap.
    for (const QString &key : deviceLocalKeys())
        _settings.remove(key);
    _settings.remove(u"family_link_code");
    ++_settingsRevision;
}

void SettingsState::resetMicrophoneGain()
{
    // Raising the generation makes a gain request still in progress fail its next check, so it
    // cannot write its value over this reset.
    ++_gainGeneration;
    JsonMap voice = voiceMap();
    voice.insert(u"microphone_gain"_s, 1.0);
    _settings.insert(u"voice"_s, voice);
    ++_settingsRevision;
}

QString SettingsState::legalUrl(const QString &document) const
{
    return PublicAppLinks::legal(_texts.language(), document);
}

QCoro::Task<> SettingsState::openExternal(QUrl link)
{
    // The scheme passed along is what `openLink` checks the link against: https here, webcal for
    // calendars.
    return openLink(std::move(link), u"https"_s);
}

QCoro::Task<> SettingsState::openExternal(QString url)
{
    // Strict parsing turns malformed text into an invalid address instead of quietly repairing it.
    return openLink(QUrl(url, QUrl::StrictMode), u"https"_s);
}

QCoro::Task<> SettingsState::openCalendar(QUrl link)
{
    return openLink(std::move(link), u"webcal"_s);
}

// A link that does not pass the check for its scheme is refused before the system is asked to open
// it. The two failures carry different codes, so callers can tell a bad link from a browser that
// did not open.
QCoro::Task<> SettingsState::openLink(QUrl link, QString scheme)
{
    if (!externalLinkAllowed(link, scheme))
        throw ApiError(u"link_unavailable"_s, _texts.t(u"linkUnavailable"));
    // Taken before the wait: the state may be gone when the browser answers.
    const QString unavailable = _texts.t(u"browserUnavailable");
    const bool opened = co_await _services.openUrl(link);
    if (!opened)
        throw ApiError(u"browser_unavailable"_s, unavailable);
}

QCoro::Task<> SettingsState::setTextSize(QString size)
{
    if (!textSizes().contains(size))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    co_await _services.preferences->setText(u"appearance.text-size"_s, size);
    if (!*alive)
        co_return;
    // Taken over only after the store has accepted it, so a failed write leaves the old size in
    // use.
    _textSize = size;
    _batcher.notifyListeners();
}

QCoro::Task<> SettingsState::dismissCommunityWelcome()
{
    const std::shared_ptr<bool> alive = _alive;
    // Cleared before the wait, so the welcome counts as dismissed at once; the stored mark is kept
    // per account.
    _welcomeCommunity = false;
    co_await _services.preferences->setBoolean(u"community-welcome:"_s + _session.userId(), true);
    if (*alive)
        _batcher.notifyListeners();
}

} // namespace plimor
