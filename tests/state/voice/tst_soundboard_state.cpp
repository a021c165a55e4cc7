// Alert cues and their rate limit, the soundboard player's rules, the
// soundboard's preferences, playing a sound and its echo, the Ctrl+Alt+digit
// favourites and a server's live, against the service double in virtual time.

#include "calls_test_support.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "services/participant_audio.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QKeyEvent>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// The signed-in user and the default voice channel. `soundPath` below spells the channel out
// again, so a change of `room` must be made there too.
const QString self = u"501"_s;
const QString room = u"v1"_s;

// A catalogue entry. The same id may appear both locked and unlocked, which the shortcut tests
// rely on.
JsonMap sound(const QString &id, bool locked = false)
{
    return JsonMap{{u"id"_s, id}, {u"url"_s, u"https://cdn.test/"_s + id + u".ogg"_s}, {u"locked"_s, locked}};
}

// The data of a "voice_sound" event: who played which sound in which channel. Sent with `self` as
// the user it is the signed-in user's own sound coming back.
JsonMap echo(const QString &soundId, const QString &userId, const QString &channelId = room)
{
    return JsonMap{{u"channel_id"_s, channelId}, {u"sound_id"_s, soundId}, {u"user_id"_s, userId}};
}

} // namespace

// Two recorders must be kept apart: fixture.alerts->played holds the names of voice cues such as
// "join", and fixture.soundboard->played holds the sounds handed to the soundboard player.
// Requests are read from the service double, and all waiting periods of the state run on
// fixture.clock.
class SoundboardStateTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    SoundboardState &soundboard() { return fixture.state->soundboard(); }
    const QString soundPath = u"/voice/channels/v1/sound"_s;

    // Calling it a second time with another id stands for moving to that channel.
    void enterRoom(const QString &channelId = room) { fixture.enterVoiceRoom(self, channelId); }
    // A call in the conversation `channelId` rings and is answered.
    void enterCall(const QString &channelId)
    {
        // The double must know the call before it is answered, and `self` must be "ringing" in the
        // record, or there would be no incoming call to accept.
        addFakeCall(service(), u"c1"_s, {u"2"_s, self});
        await(
            state().calls().receiveCall(callRecord(u"c1"_s, {{u"2"_s, u"joined"_s}, {self, u"ringing"_s}}, channelId)));
        await(state().calls().acceptCall());
        QVERIFY(state().calls().activeCall());
        // Requests that follow the answer get 30 ms to arrive, so that clearing drops them too and
        // tests can count from zero.
        QTest::qWait(30);
        service().clearRequests();
    }
    // Replaces whole top-level entries and merges nothing below them: a patch with "soundboard"
    // holding just "favorites" removes a "volume" set there earlier. It changes a copy and hands
    // that over through setSettings(), so no request or device write is asked for here.
    void setSettings(const JsonMap &patch)
    {
        JsonMap settings = state().settings().settings().copy();
        for (const JsonEntry &entry : patch)
            settings.insert(entry.key, entry.value);
        state().settings().setSettings(settings);
    }
    // The order matters: the position in this list is the number of the shortcut.
    void setFavorites(const QStringList &ids)
    {
        JsonList favorites;
        for (const QString &id : ids)
            favorites.append(id);
        setSettings({{u"soundboard"_s, JsonMap{{u"favorites"_s, favorites}}}});
    }
    // The catalogue the double answers for the room: two servers' sounds.
    void seedCatalogue()
    {
        // s2 is in both servers, locked in g1 and free in g2. A search that stopped at the first
        // match would end on the locked copy.
        const JsonMap catalogue{
            {u"guilds"_s,
             JsonList{JsonMap{{u"guild_id"_s, u"g1"_s}, {u"sounds"_s, JsonList{sound(u"s1"_s), sound(u"s2"_s, true)}}},
                      JsonMap{{u"guild_id"_s, u"g2"_s}, {u"sounds"_s, JsonList{sound(u"s2"_s), sound(u"s3"_s)}}}}}};
        service().seed("GET", u"/soundboard"_s, FakeReply::json(catalogue));
        service().seed("POST", soundPath, FakeReply::noContent());
    }
    QStringList playedIds() const
    {
        QStringList ids;
        // A sound from the catalogue carries its id as "id", an echo as "sound_id", so the second
        // is tried first and the first is the fallback.
        for (const JsonMap &played : fixture.soundboard->played)
            ids.append(string(played[u"sound_id"], string(played[u"id"])));
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        // The double needs the user's record before the sign-in that refers to it.
        service().records().addUser(self);
        fixture.signIn(self);
    }
    void cleanup() { fixture.stop(); }

    // ---- alert cues

    void membersAreRateLimitedOneByOne()
    {
        // Two members join at the same moment and both are heard, so the limit belongs to the
        // member and not to the cue.
        await(soundboard()._voiceSound(u"join"_s, u"7"_s));
        await(soundboard()._voiceSound(u"join"_s, u"8"_s));
        fixture.clock->advance(Milliseconds(1499));
        // Left and came back too quickly: one cue is enough.
        await(soundboard()._voiceSound(u"leave"_s, u"7"_s));
        QCOMPARE(fixture.alerts->played, (QStringList{u"join"_s, u"join"_s}));
        // Now 1500 ms have passed since the join, and the leave is heard. The attempt at 1499 ms
        // must not have restarted the wait, or this one would come 1 ms after it and be dropped.
        fixture.clock->advance(Milliseconds(1));
        await(soundboard()._voiceSound(u"leave"_s, u"7"_s));
        QCOMPARE(fixture.alerts->played.size(), 3);
    }

    void ownCuesAreNeverLimited()
    {
        // Without a member id the cue is the user's own, and no time is kept to limit it by.
        for (int i = 0; i < 3; ++i)
            await(soundboard()._voiceSound(u"mute"_s));
        QCOMPARE(fixture.alerts->played, (QStringList{u"mute"_s, u"mute"_s, u"mute"_s}));
    }

    void oldMemberTimesAreForgotten()
    {
        await(soundboard()._voiceSound(u"join"_s, u"7"_s));
        // At 10999 ms member 7's time is 10 whole seconds old and stays, which gives two entries.
        // After the next 1000 ms it is 11999 ms old, so the third cue drops it and leaves 8 and 9.
        fixture.clock->advance(Milliseconds(10999));
        await(soundboard()._voiceSound(u"join"_s, u"8"_s));
        QCOMPARE(soundboard().voiceSoundTimes().size(), 2);
        fixture.clock->advance(Milliseconds(1000));
        await(soundboard()._voiceSound(u"join"_s, u"9"_s));
        // 11 whole seconds old: dropped.
        QVERIFY(!soundboard().voiceSoundTimes().contains(u"7"_s));
        QCOMPARE(soundboard().voiceSoundTimes().size(), 2);
    }

    // Switching the cues off must not skip passing the settings on, because notifications use the
    // same alert settings.
    void voiceSoundsOffStillConfiguresTheAlerts()
    {
        setSettings({{u"voice_sounds"_s, false}, {u"status"_s, u"dnd"_s}});
        await(soundboard()._voiceSound(u"join"_s, u"7"_s));
        await(soundboard()._voiceSound(u"deafen"_s));
        QVERIFY(fixture.alerts->played.isEmpty());
        QVERIFY(fixture.alerts->doNotDisturb);
        // Do-not-disturb stops a clip that is playing.
        QCOMPARE(fixture.soundboard->stops, 2);
    }

    void alertAudio_data()
    {
        QTest::addColumn<Json>("appVolume");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<double>("volume");

        // The alert volume is half the app volume, with the app volume held between 0 and 1 first:
        // 3 counts as 1 and gives 0.5, 0.4 gives 0.2, and -1 gives 0. A missing value counts as 1.
        // Being deafened leaves the number alone and is passed on separately.
        QTest::newRow("loud app") << Json(3) << false << 0.5;
        QTest::newRow("quiet app") << Json(0.4) << false << 0.2;
        QTest::newRow("no app volume") << Json() << false << 0.5;
        QTest::newRow("negative") << Json(-1) << false << 0.0;
        QTest::newRow("deafened") << Json(1) << true << 0.5;
    }
    void alertAudio()
    {
        QFETCH(Json, appVolume);
        QFETCH(bool, deafened);
        QFETCH(double, volume);

        JsonMap voice;
        // An absent value leaves the key out altogether instead of storing an empty one, which is
        // the case the "no app volume" row is about.
        if (!appVolume.isAbsent())
            voice.insert(u"app_volume"_s, appVolume);
        setSettings({{u"voice"_s, voice}});
        state().voice().setSelfDeaf(deafened);
        soundboard()._configureAlertAudio();
        QCOMPARE(fixture.alerts->volume, volume);
        QCOMPARE(fixture.alerts->deafened, deafened);
        QVERIFY(!fixture.alerts->doNotDisturb);
        // Deafening has to cut off a clip that is already playing, while a plain volume change
        // must let it run on.
        QCOMPARE(fixture.soundboard->stops, deafened ? 1 : 0);
    }

    // Notifications sound as the settings say from the first one on, though
    // no voice cue has played: at start-up and after each change.
    void alertsFollowTheSettingsWithoutACue_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<JsonMap>("settings");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("doNotDisturb");

        const auto app = [](double volume) { return JsonMap{{u"voice"_s, JsonMap{{u"app_volume"_s, volume}}}}; };
        QTest::newRow("app volume 0.4") << false << app(0.4) << 0.2 << false;
        QTest::newRow("app volume 0") << false << app(0) << 0.0 << false;
        QTest::newRow("app volume 0 at start") << true << app(0) << 0.0 << false;
        // The settings from the service name the status "presence_status", whereas tests that set
        // the state's settings directly use "status". This row covers the way from one to the
        // other at start-up.
        QTest::newRow("do not disturb at start") << true << JsonMap{{u"presence_status"_s, u"dnd"_s}} << 0.5 << true;
    }
    void alertsFollowTheSettingsWithoutACue()
    {
        QFETCH(bool, atStart);
        QFETCH(JsonMap, settings);
        QFETCH(double, volume);
        QFETCH(bool, doNotDisturb);

        // What a cue at some earlier moment left there.
        fixture.alerts->volume = 0.5;
        fixture.alerts->doNotDisturb = false;
        if (atStart) {
            // The test relies on `stored` sharing its data with the double: what is inserted here
            // is what bootstrap() later reads as the user's settings.
            JsonMap stored = service().records().settingsOf(self);
            for (const JsonEntry &entry : settings)
                stored.insert(entry.key, entry.value);
            await(state().bootstrap());
        } else {
            // The other way in: a change made while running has to reach the alerts by itself.
            await(state().settings().updateSettings(settings));
        }
        // Makes sure that no cue played and set the alerts up in passing, which would make the
        // checks below prove nothing.
        QVERIFY(fixture.alerts->played.isEmpty());
        QCOMPARE(fixture.alerts->volume, volume);
        QCOMPARE(fixture.alerts->doNotDisturb, doNotDisturb);
    }

    // ---- the player's rules

    void playerPolicy_data()
    {
        QTest::addColumn<JsonMap>("settings");
        QTest::addColumn<bool>("inRoom");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("mutedUserVolume");

        // The list mixes a text id with a number, so reading it must cope with both. User 7 is the
        // one checked.
        const JsonMap mutes{{u"muted_users"_s, JsonList{u"7"_s, 12}}};
        QTest::newRow("in a room") << JsonMap() << true << false << true << 1.0 << 1.0;
        QTest::newRow("outside") << JsonMap() << false << false << false << 1.0 << 1.0;
        QTest::newRow("deafened") << JsonMap() << true << true << false << 1.0 << 1.0;
        QTest::newRow("do not disturb") << JsonMap{{u"status"_s, u"dnd"_s}} << true << false << false << 1.0 << 1.0;
        QTest::newRow("voice sounds off")
            << JsonMap{{u"voice_sounds"_s, false}} << true << false << false << 1.0 << 1.0;
        QTest::newRow("soundboard muted")
            << JsonMap{{u"soundboard"_s, JsonMap{{u"muted"_s, true}}}} << true << false << false << 1.0 << 1.0;
        QTest::newRow("muted user") << JsonMap{{u"soundboard"_s, mutes}} << true << false << true << 1.0 << 0.0;
        // The player clamps the product of 2 to full volume.
        QTest::newRow("soundboard volume above one")
            << JsonMap{{u"soundboard"_s, JsonMap{{u"volume"_s, 2}}}} << true << false << true << 2.0 << 1.0;
        // Soundboard volume and app volume are multiplied: 0.5 times 0.5 gives 0.25.
        QTest::newRow("both volumes") << JsonMap{{u"soundboard"_s, JsonMap{{u"volume"_s, 0.5}}},
                                                 {u"voice"_s, JsonMap{{u"app_volume"_s, 0.5}}}}
                                      << true << false << true << 0.25 << 1.0;
    }
    void playerPolicy()
    {
        QFETCH(JsonMap, settings);
        QFETCH(bool, inRoom);
        QFETCH(bool, deafened);
        QFETCH(bool, enabled);
        QFETCH(double, volume);
        QFETCH(double, mutedUserVolume);

        // Asking for the player makes it and hands it the policy, so this must come before the
        // policy is read from the double.
        state().soundboardPlayer();
        const SoundboardPlayer::Policy &policy = fixture.soundboard->policy();
        QVERIFY(policy.enabled && policy.volume && policy.userVolume);
        // Evaluated at each play: changes after the player was made count.
        setSettings(settings);
        if (inRoom)
            enterRoom();
        state().voice().setSelfDeaf(deafened);
        // A volume set for one participant also applies to that person's sounds. User 9 has
        // neither a mute nor a volume and so stays at 1.0.
        state().services().participantAudio->set(u"8"_s, 0.5);
        QCOMPARE(policy.enabled(), enabled);
        QCOMPARE(policy.volume(), volume);
        QCOMPARE(policy.userVolume(u"7"_s), mutedUserVolume);
        QCOMPARE(policy.userVolume(u"8"_s), 0.5);
        QCOMPARE(policy.userVolume(u"9"_s), 1.0);
    }

    void aDisposedStateAllowsNoSound()
    {
        enterRoom();
        state().soundboardPlayer();
        // A copy, so that the callbacks can still be called after dispose(). A player may ask at
        // such a late moment, and the answer has to be a plain no.
        const SoundboardPlayer::Policy policy = fixture.soundboard->policy();
        QVERIFY(policy.enabled());
        state().dispose();
        QVERIFY(!policy.enabled());
    }

    // ---- preferences

    void favouritesStopAtAHundred()
    {
        // The list is filled to the limit. A new favourite is then ignored, and no older one is
        // pushed out to make room.
        QStringList hundred;
        for (int i = 0; i < SoundboardState::favoritesLimit; ++i)
            hundred.append(u"f"_s + QString::number(i));
        setFavorites(hundred);
        await(soundboard().favoriteSound(u"extra"_s));
        QCOMPARE(soundboard().soundboardFavorites(), hundred);
        // favoriteSound() works as a switch: f3 is already in the list, so this call removes it.
        // That frees one place, and "extra" then goes in at the end.
        await(soundboard().favoriteSound(u"f3"_s));
        await(soundboard().favoriteSound(u"extra"_s));
        QCOMPARE(soundboard().soundboardFavorites().size(), SoundboardState::favoritesLimit);
        QCOMPARE(soundboard().soundboardFavorites().last(), u"extra"_s);
        QVERIFY(!soundboard().soundboardFavorites().contains(u"f3"_s));
    }

    void preferencesStayOnThisDevice()
    {
        setSettings({{u"soundboard"_s, JsonMap{{u"volume"_s, 0.5}, {u"muted_users"_s, JsonList{u"7"_s}}}},
                     {u"status"_s, u"idle"_s}});
        // The revision must grow even though nothing is sent, as it is the sign that the settings
        // changed.
        const qint64 revision = state().settings().settingsRevision();
        await(soundboard().favoriteSound(u"s1"_s));
        QVERIFY(state().settings().settingsRevision() > revision);
        const JsonMap preferences = soundboard().soundboardPreferences();
        // Adding a favourite keeps the other soundboard preferences; volume and muted users are
        // still there.
        QCOMPARE(preferences[u"volume"].toNumber(), 0.5);
        QCOMPARE(soundboard().soundboardMutedUsers(), QSet<QString>{u"7"_s});
        // The device keeps a text of its own for each user, here under "device-settings:501". It
        // holds just the soundboard part: the status set above must not end up in it.
        const JsonMap stored =
            decodeJson(fixture.preferences->text(u"device-settings:"_s + self).value_or(QString()).toUtf8()).toMap();
        QCOMPARE(stored.keys(), QList<QString>{u"soundboard"_s});
        QCOMPARE(object(stored[u"soundboard"])[u"favorites"], Json(JsonList{u"s1"_s}));
        QCOMPARE(service().requests().size(), 0);
    }

    void aFailedWriteFailsAfterTheChange()
    {
        // Names just the start of the key; the full one ends with the user's id.
        fixture.preferences->failingKeys = QStringList{u"device-settings:"_s};
        // The caller learns of the failed write through the exception, yet the change itself stays
        // in force in the running state and is not rolled back.
        QVERIFY_THROWS_EXCEPTION(std::exception, await(soundboard().updateSoundboard({{u"muted"_s, true}})));
        QVERIFY(soundboard().soundboardPreferences()[u"muted"].isTrue());
    }

    // ---- playing

    void playingTellsTheServiceAndPlaysHere()
    {
        enterRoom();
        service().seed("POST", soundPath, FakeReply::noContent());
        await(soundboard().playSoundboard(sound(u"s1"_s)));
        const QList<FakeRequest> sent = service().requestsTo("POST", soundPath);
        QCOMPARE(sent.size(), 1);
        // The body carries the sound alone; the channel is part of the path.
        QCOMPARE(sent.first().json().toMap(), (JsonMap{{u"sound_id"_s, u"s1"_s}}));
        QCOMPARE(fixture.soundboard->played.size(), 1);
        // The local play names the user as an echo would, so the player can treat both alike.
        QCOMPARE(string(fixture.soundboard->played.first()[u"user_id"]), self);
        // Its echo was played already.
        soundboard()._receiveVoiceSound(echo(u"s1"_s, self));
        // The service sends the sound to its sender as well. Without the check against the record
        // of own plays, it would be heard twice.
        QCOMPARE(fixture.soundboard->played.size(), 1);
    }

    void aChannelIdGoesAsOneSegment()
    {
        // In a call the conversation's id takes the place of the voice channel's. Its slash must
        // go out as %2F, or the path would gain a segment and miss the seeded reply.
        enterCall(u"dm/2"_s);
        service().seed("POST", u"/voice/channels/dm%2F2/sound"_s, FakeReply::noContent());
        await(soundboard().playSoundboard(sound(u"s1"_s)));
        QCOMPARE(service().count("POST", u"/voice/channels/dm%2F2/sound"_s), 1);
    }

    void aRefusedPlayForgetsItsRecord_data()
    {
        QTest::addColumn<bool>("serviceRefuses");
        QTest::newRow("refused by the service") << true;
        QTest::newRow("player fails") << false;
    }
    // A play leaves a record by which its echo is recognised. If the play fails, the record has to
    // go again, or the next real echo of the same sound would be swallowed.
    void aRefusedPlayForgetsItsRecord()
    {
        QFETCH(bool, serviceRefuses);
        enterRoom();
        if (serviceRefuses)
            service().seed("POST", soundPath, FakeReply::error(429, u"rate_limited"_s, u"Slow down"_s));
        else
            service().seed("POST", soundPath, FakeReply::noContent());
        // The two rows fail at different points: either the service refuses the request, or it
        // accepts and the player here throws.
        fixture.soundboard->failPlay = !serviceRefuses;
        QVERIFY_THROWS_EXCEPTION(std::exception, await(soundboard().playSoundboard(sound(u"s1"_s))));
        fixture.soundboard->failPlay = false;
        // Drops anything the failed attempt left in the recorder, so that the list below shows the
        // echo alone.
        fixture.soundboard->played.clear();
        // A later echo of the sound is heard.
        soundboard()._receiveVoiceSound(echo(u"s1"_s, self));
        QCOMPARE(playedIds(), QStringList{u"s1"_s});
    }

    void outsideARoomNothingPlays()
    {
        // With neither a room nor a call there is no channel to play in. The call returns without
        // an error and without a request, and a sound from someone else is ignored as well.
        await(soundboard().playSoundboard(sound(u"s1"_s)));
        soundboard()._receiveVoiceSound(echo(u"s1"_s, u"7"_s));
        QVERIFY(fixture.soundboard->played.isEmpty());
        QVERIFY(service().requests().isEmpty());
    }

    void ownEcho_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("channelId");
        QTest::addColumn<bool>("plays");

        // The record of an own play still holds at 30.9 s and has lapsed by 40 s; where between
        // them it ends is not pinned. The last two rows show that the record covers the user's own
        // sounds only, and that a sound from another channel is dropped whoever sent it.
        QTest::newRow("own echo after 10 s") << qint64(10000) << self << room << false;
        QTest::newRow("own echo after 30.9 s") << qint64(30900) << self << room << false;
        QTest::newRow("own echo after 40 s") << qint64(40000) << self << room << true;
        QTest::newRow("someone else's") << qint64(0) << u"7"_s << room << true;
        QTest::newRow("another channel") << qint64(0) << u"7"_s << u"v2"_s << false;
    }
    void ownEcho()
    {
        QFETCH(qint64, after);
        QFETCH(QString, userId);
        QFETCH(QString, channelId);
        QFETCH(bool, plays);

        enterRoom();
        service().seed("POST", soundPath, FakeReply::noContent());
        await(soundboard().playSoundboard(sound(u"s1"_s)));
        // Removes the local play from the recorder, so the count at the end is that of the echo
        // alone.
        fixture.soundboard->played.clear();
        fixture.clock->advance(Milliseconds(after));
        // Through the dispatcher, as the gateway hands it over.
        state()._gateway(JsonMap{{u"t"_s, u"voice_sound"_s}, {u"d"_s, echo(u"s1"_s, userId, channelId)}});
        QCOMPARE(fixture.soundboard->played.size(), plays ? 1 : 0);
    }

    void aCallsSoundsPlayInTheCall()
    {
        // No voice room is entered here: the channel of the active call alone is enough for a
        // sound to be accepted.
        enterCall(u"dm1"_s);
        soundboard()._receiveVoiceSound(echo(u"s9"_s, u"7"_s, u"dm1"_s));
        QCOMPARE(playedIds(), QStringList{u"s9"_s});
    }

    // ---- the keyboard's favourites

    void shortcutKeys_data()
    {
        // Each row is one key event, the place it happens in and the number of favourites. An
        // empty `plays` means that the event must be left to others. The scan codes of the digits
        // run on from 10 for 1, so 11 is 2 and 13 is 4.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<quint32>("scanCode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("favorites");
        QTest::addColumn<QString>("plays");

        const int press = QEvent::KeyPress;
        const int ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        const int ctrlAltShift = ctrlAlt | Qt::ShiftModifier;
        QTest::newRow("ctrl+alt+1") << press << int(Qt::Key_1) << ctrlAlt << 10u << QString() << false << u"room"_s << 3
                                    << u"s1"_s;
        QTest::newRow("ctrl+alt+1 typing its digit")
            << press << int(Qt::Key_1) << ctrlAlt << 10u << u"1"_s << false << u"room"_s << 3 << u"s1"_s;
        // With scan code 0 there is no place to go by, so the digit has to come from the key
        // itself.
        QTest::newRow("ctrl+alt+1 without a scan code")
            << press << int(Qt::Key_1) << ctrlAlt << 0u << QString() << false << u"room"_s << 3 << u"s1"_s;
        // Shift makes the key "@"; its place still says 2.
        QTest::newRow("ctrl+alt+shift+2")
            << press << int(Qt::Key_At) << ctrlAltShift << 11u << QString() << false << u"room"_s << 3 << u"s3"_s;
        // On this layout Shift is what produces the digit, so key, text and place all say 2, and
        // Shift must not rule the shortcut out.
        QTest::newRow("azerty ctrl+alt+shift+2")
            << press << int(Qt::Key_2) << ctrlAltShift << 11u << u"2"_s << false << u"room"_s << 3 << u"s3"_s;
        QTest::newRow("in a call") << press << int(Qt::Key_1) << ctrlAlt << 10u << QString() << false << u"call"_s << 3
                                   << u"s1"_s;
        // A held key sends repeats. Taking them would play the sound over and over from one press.
        QTest::newRow("held down") << press << int(Qt::Key_1) << ctrlAlt << 10u << QString() << true << u"room"_s << 3
                                   << QString();
        QTest::newRow("release") << int(QEvent::KeyRelease) << int(Qt::Key_1) << ctrlAlt << 10u << QString() << false
                                 << u"room"_s << 3 << QString();
        // Shift's symbols of the number row are the key, not text.
        QTest::newRow("us ctrl+alt+shift+3 #")
            << press << int(Qt::Key_NumberSign) << ctrlAltShift << 12u << u"#"_s << false << u"room"_s << 3 << u"s2"_s;
        QTest::newRow("us ctrl+alt+shift+2 @")
            << press << int(Qt::Key_At) << ctrlAltShift << 11u << u"@"_s << false << u"room"_s << 3 << u"s3"_s;
        // Without Shift this key types a letter, yet it is the second key of the number row and so
        // means favourite 2.
        QTest::newRow("azerty ctrl+alt+2 é")
            << press << int(Qt::Key_Eacute) << ctrlAlt << 11u << u"é"_s << false << u"room"_s << 3 << u"s3"_s;
        // The third level (AltGr) types a character: the user's text.
        const int ctrlAltGr = ctrlAlt | Qt::GroupSwitchModifier;
        // Compare the "us ctrl+alt+shift+2 @" row: same key, text and scan code. The group switch
        // modifier in place of Shift is what makes it typing here.
        QTest::newRow("altgr @") << press << int(Qt::Key_At) << ctrlAltGr << 11u << u"@"_s << false << u"room"_s << 3
                                 << QString();
        QTest::newRow("altgr ²") << press << int(Qt::Key_twosuperior) << ctrlAltGr << 11u << u"²"_s << false
                                 << u"room"_s << 3 << QString();
        // When the third level gives just the digit of that key, no other character would be lost,
        // so it still counts as the shortcut.
        QTest::newRow("altgr of the digit itself")
            << press << int(Qt::Key_2) << ctrlAltGr << 11u << u"2"_s << false << u"room"_s << 3 << u"s3"_s;
        QTest::newRow("ctrl only") << press << int(Qt::Key_1) << int(Qt::ControlModifier) << 10u << QString() << false
                                   << u"room"_s << 3 << QString();
        QTest::newRow("another key") << press << int(Qt::Key_Q) << ctrlAlt << 24u << QString() << false << u"room"_s
                                     << 3 << QString();
        // Shortcuts start at 1, so 0 has no favourite and is not taken as a tenth.
        QTest::newRow("zero") << press << int(Qt::Key_0) << ctrlAlt << 19u << QString() << false << u"room"_s << 3
                              << QString();
        QTest::newRow("outside a call") << press << int(Qt::Key_1) << ctrlAlt << 10u << QString() << false << QString()
                                        << 3 << QString();
        QTest::newRow("no favourites") << press << int(Qt::Key_1) << ctrlAlt << 10u << QString() << false << u"room"_s
                                       << 0 << QString();
        // Digit 4 with three favourites: the event is not taken, so it stays free for other uses.
        QTest::newRow("past the favourites")
            << press << int(Qt::Key_4) << ctrlAlt << 13u << QString() << false << u"room"_s << 3 << QString();
    }
    void shortcutKeys()
    {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(quint32, scanCode);
        QFETCH(QString, text);
        QFETCH(bool, autoRepeat);
        QFETCH(QString, place);
        QFETCH(int, favorites);
        QFETCH(QString, plays);

        // An empty place enters neither, which is the "outside a call" row. The call uses the same
        // channel id as the room, so the checks at the end fit both.
        if (place == u"room")
            enterRoom();
        else if (place == u"call")
            enterCall(room);
        // The order differs from the catalogue's s1, s2, s3 on purpose of the check: digit 2 must
        // give s3 and digit 3 must give s2, which would fail if the catalogue's order were used.
        setFavorites(QStringList{u"s1"_s, u"s3"_s, u"s2"_s}.mid(0, favorites));
        seedCatalogue();
        const QKeyEvent event(QEvent::Type(type), key, Qt::KeyboardModifiers(modifiers), scanCode, 0, 0, text,
                              autoRepeat);
        // The return value says at once whether the event was taken; fetching the catalogue and
        // playing follow later.
        QCOMPARE(soundboard()._soundboardKeyEvent(event), !plays.isEmpty());
        if (plays.isEmpty()) {
            // A request started by mistake would go out after the return, so it gets 20 ms to show
            // up before the list is checked.
            QTest::qWait(20);
            QVERIFY(service().requests().isEmpty());
            return;
        }
        QVERIFY(spinUntil([&] { return !fixture.soundboard->played.isEmpty(); }));
        QCOMPARE(playedIds(), QStringList{plays});
        // The catalogue is asked for with the current channel, as the sounds on offer depend on
        // it.
        QCOMPARE(service().requestsTo("GET", u"/soundboard"_s).first().query.queryItemValue(u"channel_id"_s), room);
    }

    void skipsLockedCopiesAndMissingFavourites()
    {
        enterRoom();
        seedCatalogue();
        setFavorites({u"s2"_s, u"s8"_s});
        // The index counts from zero, so 0 is the first favourite, s2. Its locked copy comes first
        // in the catalogue and has to be passed over for the free one in g2.
        await(soundboard().playSoundboardShortcut(0));
        QCOMPARE(fixture.soundboard->played.size(), 1);
        QVERIFY(!fixture.soundboard->played.first()[u"locked"].isTrue());
        // s8 is a favourite that the catalogue does not have. Nothing is played or sent for it, so
        // both counts stay at one.
        await(soundboard().playSoundboardShortcut(1));
        QCOMPARE(fixture.soundboard->played.size(), 1);
        QCOMPARE(service().count("POST", soundPath), 1);
    }

    void aChannelChangeDuringTheCatalogueCancels()
    {
        enterRoom();
        seedCatalogue();
        FakeReply catalogue =
            FakeReply::json(JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"sounds"_s, JsonList{sound(u"s1"_s)}}}}}});
        // The reply is held back, which keeps the shortcut waiting for the catalogue while the
        // test changes the channel.
        service().enqueue("GET", u"/soundboard"_s, catalogue.held());
        setFavorites({u"s1"_s});
        // The task is kept instead of awaited: it runs until it waits for the held reply, and
        // awaiting it here would never come to the release below.
        QCoro::Task<> play = soundboard().playSoundboardShortcut(0);
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // Moved on before the catalogue came back.
        enterRoom(u"v2"_s);
        service().releaseHeld();
        // The shortcut must have run to its end before the counts mean anything.
        await(std::move(play));
        // Nothing played anywhere.
        QCOMPARE(service().count("POST", soundPath), 0);
        // The old channel has been left, and the new one was never meant by the key press, so
        // neither may get the sound.
        QCOMPARE(service().count("POST", u"/voice/channels/v2/sound"_s), 0);
        QVERIFY(fixture.soundboard->played.isEmpty());
    }

    // ---- live

    void aServersLiveIsItsFirstInArrivalOrder()
    {
        VoiceStatesState &states = state().voiceStates();
        const auto live = [&](const QString &user, const QString &guild, bool on) {
            states.applyLiveState(
                JsonMap{{u"user_id"_s, user}, {u"guild_id"_s, guild}, {u"live"_s, on}, {u"live_id"_s, u"L"_s + user}});
        };
        // Many users, so that a hash's order would differ from arrival's.
        for (int user = 40; user > 20; --user)
            live(QString::number(user), u"g"_s + QString::number(user % 3), true);
        // Users 40 down to 21 go live, each in the server given by the id modulo 3. 40 leaves 1
        // and 39 leaves 0, so they are the first of g1 and g0.
        QCOMPARE(string(soundboard().liveForGuild(u"g1"_s).value()[u"user_id"]), u"40"_s);
        QCOMPARE(string(soundboard().liveForGuild(u"g0"_s).value()[u"user_id"]), u"39"_s);
        live(u"40"_s, u"g1"_s, false);
        // With 40 gone, the next to have arrived in g1 is 37, since 39 and 38 belong to g0 and g2.
        QCOMPARE(string(soundboard().liveForGuild(u"g1"_s).value()[u"user_id"]), u"37"_s);
        // Back on air: last in line now.
        live(u"40"_s, u"g1"_s, true);
        // Going live again must not bring back the old place in the line.
        QCOMPARE(string(soundboard().liveForGuild(u"g1"_s).value()[u"user_id"]), u"37"_s);
        QVERIFY(!soundboard().liveForGuild(u"g9"_s));
    }

    // ---- sign-out

    void signOutForgetsTheCueTimes()
    {
        // Leaves one time behind, so that the check at the end has something to lose.
        await(soundboard()._voiceSound(u"join"_s, u"7"_s));
        service().seed("POST", u"/auth/logout"_s, FakeReply::noContent());
        service().setStrict(false);
        await(state().logout(false));
        // A time that outlived the sign-out could silence a member's first cue for the next user.
        QVERIFY(soundboard().voiceSoundTimes().isEmpty());
    }
};

PLIMOR_TEST_MAIN(SoundboardStateTest)
#include "tst_soundboard_state.moc"
