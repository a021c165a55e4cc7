/*
 * Plays a schedule drawn from one seed against a real client, in real time, and gathers counts and
 * failure lines into one set of figures. The run builds the doubles and the client, joins the
 * room, goes through the faults one by one, then leaves and takes everything down. Each fault
 * first notes how long the SFU double's event log is, and the wait after it reads the log from
 * there on to learn whether the client came back. Failures are collected as text, not raised, so a
 * run that stops early still leaves, checks its releases and reports.
 */
#include "soak/voice_soak_run.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "media_plugin/audio_chain.h"
#include "media_plugin/camera_capturer.h"
#include "media_test_support.h"
#include "services/adaptive_voice_engine.h"
#include "services/voice/live_kit_voice.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/media_sessions.h"
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/memory_preference_store.h"
#include "support/memory_vault.h"
#include "support/sfu_double/sfu_double_process.h"
#include "support/state_doubles.h"
#include "support/test_network_interfaces.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <random>

namespace plimor::test {

using namespace Qt::StringLiterals;

// A name of its own rather than an anonymous namespace: a unity build puts
// this file beside the message soak's.
namespace voice_soak {

// Media on a loaded machine is given long; a settled room answers in far
// less.
constexpr int joinLimitMs = 60000;
constexpr int toggleLimitMs = 30000;
// How long a room may take to come back once its fault is over: the
// client's five reconnection attempts and their back-off, each given its
// connect time-out.
constexpr int comebackLimitMs = 60000;
// How long both sides may take to agree once the room is back.
constexpr int agreementLimitMs = 15000;
// How long the releases of a leave may take.
constexpr int releaseLimitMs = 15000;

// The order and number of the values matter: drive() casts a draw from 0 to 2 straight to this
// type. Another fault needs a wider draw there, a case in apply() and a name in faultName(), and
// it changes the schedule that each seed gives.
enum class Fault { SignalCut, MediaDrop, RefusedResume };

QString faultName(Fault fault)
{
    switch (fault) {
    case Fault::SignalCut:
        return u"signal cut"_s;
    case Fault::MediaDrop:
        return u"media drop"_s;
    case Fault::RefusedResume:
        return u"refused resume"_s;
    }
    return {};
}

enum class Toggle { Mute, Deafen, Camera };

QString onOff(bool on)
{
    return on ? u"on"_s : u"off"_s;
}

// The record is taken by value so that the coroutine's frame keeps its own copy across the
// suspensions. The state comes as a pointer and must outlive the task. The session is accepted
// before the bootstrap, and the answer is read after both, so a session lost during the bootstrap
// counts as not signed in.
QCoro::Task<bool> signInStep(PlimorState *state, JsonMap record)
{
    co_await state->session().acceptSession(record);
    co_await state->bootstrap();
    co_return state->session().signedIn();
}

// One object serves one run: the figures add up in it, and tearDown() empties the members that
// setUp() filled. The checks read both doubles directly and compare them with the client, so the
// doubles have to live until the last check is over.
class VoiceSoakRun {
public:
    // Each random choice comes from this one generator, so an extra draw anywhere shifts all that
    // follow it. The seed fixes the generator's numbers; how they map to a range is left to the
    // standard library, and the timing of the run is real.
    explicit VoiceSoakRun(const VoiceSoakOptions &options) : _options(options), _random(options.seed) {}

    VoiceSoakFigures run()
    {
        QElapsedTimer wall;
        wall.start();
        _figures.seed = _options.seed;
        // After a successful set-up finish() runs even where drive() stopped at a fault, so the
        // leave and the release checks are made for a broken room too.
        if (setUp()) {
            drive();
            finish();
        }
        // Needed after a failed set-up as well, when some members are still null. The figures are
        // returned after it because it fills in the resumes and rejoins; the wall time covers it
        // too.
        tearDown();
        _figures.wallMs = wall.elapsed();
        return _figures;
    }

private:
    // Builds from the service outwards: the account and its voice channel, the SFU double, the
    // media host, then the client that uses them all. The first step that fails adds a problem
    // line and returns false, and run() then goes straight to the teardown.
    bool setUp()
    {
        _service = std::make_unique<FakeService>();
        if (!_service->start()) {
            _figures.problems.append(u"the service double found no port"_s);
            return false;
        }
        const FakeSeededAccount account = _service->seedAccount();
        _userId = account.userId;
        _guildId = account.guildIds.first();
        _lounge = _service->records().addChannel(_guildId, u"lounge"_s, u"voice"_s);
        FakeVoiceRooms &rooms = fakeVoiceRooms(*_service);
        rooms.mode = u"sfu"_s;
        _sfu = std::make_unique<SfuDoubleProcess>();
        if (!_sfu->start(rooms.sfuKey)) {
            _figures.problems.append(u"the SFU double did not start"_s);
            return false;
        }
        // The address is known once the double has started, and the service has to hold it before
        // the client's first join.
        rooms.sfuUrl = _sfu->url();

        MediaPluginOptions media = offlineMediaOptions();
        // A generated live picture of 320 by 240 at 30 frames a second stands in for a device, so
        // the camera toggles need no hardware.
        media.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                     u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                     u"videotestsrc is-live=true"_s}};
        _media = std::make_unique<MediaHost>(media);
        makeState();

        const FakeSession session = _service->signIn(_userId);
        bool signedIn = false;
        try {
            signedIn = await(signInStep(_state.get(), _service->sessionRecord(session)), joinLimitMs);
        } catch (const std::exception &error) {
            _figures.problems.append(u"the client did not sign in: "_s + QString::fromUtf8(error.what()));
            return false;
        }
        if (!signedIn) {
            _figures.problems.append(u"the client did not sign in"_s);
            return false;
        }
        _state->navigation().setGuild(_state->guilds().guild(_guildId));
        return join(u"the first join"_s);
    }

    // A program with the real voice front over the media plugin.
    void makeState()
    {
        StateServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.vault = std::make_shared<MemoryVault>();
        services.api = std::make_shared<HttpApi>();
        services.api->setBaseUrl(_service->baseUrl());
        SocketGatewayConfig config;
        config.url = _service->gatewayUrl();
        config.networkInterfaces = &_interfaces;
        services.gateway = std::make_shared<SocketGateway>(config);
        Messenger &messenger = _media->engine.libraryMessenger();
        // The front is kept in a member besides being handed to the state: the checks ask it
        // directly whether it is connected, and tearDown() disposes of it after the state. Its
        // messenger belongs to the media host's engine, so the host has to outlive it.
        _voice = std::make_shared<AdaptiveVoiceEngine>(
            *services.api, std::make_shared<LiveKitVoice>(messenger, []() -> QCoro::Task<> { co_return; }),
            AdaptiveVoiceEngine::p2pMeshCalls(*services.api, messenger));
        services.voice = _voice;
        unwatchedServices(services);
        _state = std::make_unique<PlimorState>(std::move(services));
        _state->texts().setBuiltIn(StateTexts::loadBuiltIn());
    }

    VoiceRoom &voice() { return _state->voice(); }

    // What the voice bar reads as connected.
    bool connectedHere() { return voice().voiceChannel() && _voice->connected() && !voice().voiceConnecting(); }

    // The client said it cannot come back: it is out of the room and shows
    // why.
    bool saidItCannot() { return !voice().voiceChannel() && _state->errorText().has_value(); }

    // Used for the first join and for the person's return after the client gave up. Returns false
    // with a problem line when the join throws or when the room does not connect in time; the
    // caller then ends the schedule.
    bool join(const QString &what)
    {
        // Counted before the attempt. tearDown() takes this number off the double's "joined"
        // events to find the joins the client made by itself.
        ++_personJoins;
        // An error left from an earlier fault would make saidItCannot() true as soon as the voice
        // channel is gone, though the client had said nothing about the present fault.
        _state->setErrorText(std::nullopt);
        const Channel channel(_service->records().channelFor(_userId, _lounge));
        try {
            await(voice().joinVoice(channel), joinLimitMs);
        } catch (const std::exception &error) {
            _figures.problems.append(what + u" failed: "_s + QString::fromUtf8(error.what()));
            return false;
        }
        // The end of joinVoice() is not taken as proof of a connection: the channel, the engine
        // and the connecting flag must all agree first.
        if (!spinUntil([this] { return connectedHere(); }, joinLimitMs)) {
            _figures.problems.append(what + u" never connected"_s);
            return false;
        }
        return true;
    }

    // Both ends are included: draw(0, 2) gives 0, 1 or 2.
    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }

    // ---- the person

    void startToggle()
    {
        // One toggle at a time: while one is under way this returns without a draw or a count. A
        // finished toggle that nobody collected would be replaced here and its failure lost, so
        // each start is paired with a finishToggle().
        if (_toggle && !_toggle->isDone())
            return;
        // Ten equal values: 0 to 4 mute, 5 to 7 deafen, 8 and 9 turn the camera. A 6 is not below
        // 5 but is below 8, so it deafens; the shares are 50, 30 and 20 percent.
        const int pick = draw(0, 9);
        // Mostly the microphone; the camera now and then.
        const Toggle toggle = pick < 5 ? Toggle::Mute : pick < 8 ? Toggle::Deafen : Toggle::Camera;
        VoiceRoom *room = &voice();
        switch (toggle) {
        case Toggle::Mute:
            ++_figures.muteToggles;
            // The name tells the state being asked for, so it is built before the call, which may
            // change the flag as soon as it starts. With the microphone open it reads "mute on".
            _toggleName = u"mute "_s + onOff(!room->selfMute());
            _toggle = share(room->toggleMute());
            break;
        case Toggle::Deafen:
            ++_figures.deafenToggles;
            _toggleName = u"deafen "_s + onOff(!room->selfDeaf());
            _toggle = share(room->toggleDeaf());
            break;
        case Toggle::Camera:
            ++_figures.cameraToggles;
            _toggleName = u"camera "_s + onOff(!room->cameraOn());
            _toggle = share(room->toggleCamera());
            break;
        }
    }

    // Waits for the toggle under way; a failure is what the person saw.
    void finishToggle(const QString &when, bool settledRoom = true)
    {
        if (!_toggle)
            return;
        Completion<void> toggle = *_toggle;
        // On a time-out the toggle stays in its member, so startToggle() starts no second one over
        // it while it still runs.
        if (!spinUntil([&toggle] { return toggle.isDone(); }, toggleLimitMs)) {
            _figures.problems.append(u"%1: the %2 toggle never finished"_s.arg(when, _toggleName));
            return;
        }
        _toggle.reset();
        try {
            // Rethrows the toggle's failure, if it had one. The member is already empty by then,
            // so the next toggle can start either way. A failure is counted and is no problem in
            // itself; a disagreement it leaves behind is.
            result(toggle);
        } catch (...) {
            ++_figures.failedToggles;
            // A failed toggle may leave the screen showing what the service
            // does not hold: that counts as any other disagreement.
            if (settledRoom)
                checkAgreement(u"%1: after the failed %2 toggle"_s.arg(when, _toggleName));
        }
    }

    // ---- the faults

    void drive()
    {
        // Counts from 1 because the index goes into the labels. Each round is up to two finished
        // toggles, one fault, perhaps a toggle during the recovery, and the wait for the room. A
        // round that fails ends the schedule, since later faults would hit a room in an unknown
        // state.
        for (int index = 1; index <= _options.faults; ++index) {
            // A few steps of the person before the fault.
            for (int steps = draw(0, 2); steps > 0; --steps) {
                startToggle();
                finishToggle(u"before fault %1"_s.arg(index));
                QTest::qWait(draw(0, 400));
            }
            const Fault fault = Fault(draw(0, 2));
            const QString label = u"fault %1 (%2)"_s.arg(index).arg(faultName(fault));
            if (!apply(fault, label))
                return;
            // Raised once the double has taken the command, while apply() raises the count of the
            // kind before sending it. After a refused command the three kinds therefore add up to
            // one more than this total.
            ++_figures.faultTotal;
            // Now and then the person acts while the room recovers.
            if (draw(0, 2) == 0) {
                // One round in three. The toggle is left running on purpose: settle() collects it
                // after its wait, so it overlaps the recovery.
                QTest::qWait(draw(0, 300));
                startToggle();
            }
            if (!settle(label))
                return;
        }
    }

    bool apply(Fault fault, const QString &label)
    {
        // Counted before the command goes: the double answers a cut only
        // once the socket's close is through, and the client may have
        // resumed by then, its "resumed" line coming before the answer or
        // read with it.
        _eventsAtFault = _sfu->events().size();
        bool sent = false;
        switch (fault) {
        case Fault::SignalCut:
            ++_figures.signalCuts;
            sent = _sfu->cutSignal(_userId);
            break;
        case Fault::MediaDrop: {
            ++_figures.mediaDrops;
            // Drawn in milliseconds and sent in seconds: 2300 becomes 2.3. The same number sets
            // the deadline before which settle() does not accept the room as back.
            const int ms = draw(_options.dropMinMs, _options.dropMaxMs);
            sent = _sfu->dropMedia(_userId, ms / 1000.0);
            // The room cannot come back before the path does.
            _pathBackAt = QDeadlineTimer(ms);
            break;
        }
        case Fault::RefusedResume:
            ++_figures.refusedResumes;
            sent = _sfu->refuseResume(_userId);
            break;
        }
        if (!sent)
            _figures.problems.append(label + u": the SFU double did not take the command"_s);
        return sent;
    }

    // Did the double see the client come back after the fault?
    bool backOnTheDouble() const
    {
        const QList<QJsonObject> events = _sfu->events();
        // Starts at the log's length from before the fault, so the events of earlier rounds do not
        // count. A full join is as good as a resume here: after a refused resume the client may
        // come back that way.
        for (qsizetype i = _eventsAtFault; i < events.size(); ++i) {
            const QString name = events[i].value(u"event"_s).toString();
            if ((name == u"joined" || name == u"resumed") && events[i].value(u"identity"_s).toString() == _userId)
                return true;
        }
        return false;
    }

    // Waits for one of two good ends: the room is back, or the client says it cannot come back.
    // After the second it checks the releases and joins again for the person. Returns false when
    // neither came in time or when that join failed, which stops the schedule.
    bool settle(const QString &label)
    {
        const bool settled = spinUntil(
            [this] {
                if (saidItCannot())
                    return true;
                // All three are needed. Right after a fault the client may still show itself
                // connected because it has not noticed yet, so the double must have seen it
                // return, and a dropped path must have had its time to come back.
                return _pathBackAt.hasExpired() && backOnTheDouble() && connectedHere();
            },
            comebackLimitMs + int(_pathBackAt.remainingTime()));
        // The room may be away still: the checks below judge it.
        finishToggle(label, false);
        // The limit was 60 seconds plus what was left of the drop: with 2300 ms left, 62300 ms.
        if (!settled) {
            _figures.problems.append(
                u"%1: the room neither came back nor said it cannot (%2; the double saw since: %3)"_s.arg(
                    label, where(), eventsSinceFault()));
            return false;
        }
        if (saidItCannot()) {
            ++_figures.gaveUp;
            checkReleased(label + u", once the client said it cannot"_s);
            checkOwnershipReleased(label);
            // The person tries again once the network is back.
            spinUntil([this] { return _pathBackAt.hasExpired(); }, int(_pathBackAt.remainingTime()) + 1000);
            ++_figures.joinedAgain;
            if (!join(label + u": the person's join after it"_s))
                return false;
        }
        checkAgreement(label);
        return true;
    }

    // The double's lines about the client since the fault, for a report.
    QString eventsSinceFault() const
    {
        QStringList names;
        const QList<QJsonObject> events = _sfu->events();
        for (qsizetype i = _eventsAtFault; i < events.size(); ++i)
            if (events[i].value(u"identity"_s).toString() == _userId)
                names.append(events[i].value(u"event"_s).toString());
        return names.isEmpty() ? u"nothing"_s : names.join(u", "_s);
    }

    // What the client shows, for a report.
    QString where()
    {
        // The values go in through one call of arg(), which fills all places in a single pass. An
        // error text that holds a "%1" of its own is therefore shown as it is.
        return u"voice channel %1, engine connected %2, connecting %3, error %4"_s.arg(
            voice().voiceChannel() ? u"set"_s : u"none"_s, onOff(_voice->connected()), onOff(voice().voiceConnecting()),
            _state->errorText().value_or(u"none"_s));
    }

    // ---- the checks

    // The client's own state against the service's and the SFU double's;
    // empty when they agree.
    QStringList disagreements()
    {
        // Takes one snapshot and does not wait; checkAgreement() repeats it until it comes back
        // empty. The client's flags are read once at the top, so each comparison in a pass uses
        // the same values.
        QStringList found;
        const bool mute = voice().selfMute();
        const bool deaf = voice().selfDeaf();
        const bool camera = voice().cameraOn();
        FakeVoiceRooms &rooms = fakeVoiceRooms(*_service);
        const std::optional<QString> ownership = _state->media().mediaOwnershipId();
        const QString held = rooms.holders.value(_userId).ownershipId;
        // A client without an ownership is a disagreement even where the service holds none
        // either: in a settled room the client must hold its media.
        if (!ownership || *ownership != held)
            found.append(u"media ownership: client %1, service %2"_s.arg(ownership.value_or(u"none"_s),
                                                                         held.isEmpty() ? u"none"_s : held));
        if (!rooms.states.contains(_userId)) {
            found.append(u"the service holds no own state for the client's media"_s);
        } else {
            const JsonMap reported = rooms.states.value(_userId);
            if (reported[u"self_mute"].isTrue() != mute)
                found.append(
                    u"self mute: client %1, service %2"_s.arg(onOff(mute), onOff(reported[u"self_mute"].isTrue())));
            if (reported[u"self_deaf"].isTrue() != deaf)
                found.append(
                    u"self deafen: client %1, service %2"_s.arg(onOff(deaf), onOff(reported[u"self_deaf"].isTrue())));
            if (reported[u"video"].isTrue() != camera)
                found.append(u"camera: client %1, service %2"_s.arg(onOff(camera), onOff(reported[u"video"].isTrue())));
        }
        // Without a participant there are no tracks to judge, so the list ends with that one line.
        const QJsonObject participant = _sfu->participant(_userId);
        if (participant.isEmpty()) {
            found.append(u"the SFU double holds no participant for the client"_s);
            return found;
        }
        bool microphoneOpen = false;
        bool cameraSent = false;
        for (const QJsonValue &track : participant.value(u"tracks"_s).toArray()) {
            const QString source = track[u"source"_s].toString();
            const bool muted = track[u"muted"_s].toBool();
            if (source == u"microphone" && !muted)
                microphoneOpen = true;
            if (source == u"camera" && !muted)
                cameraSent = true;
        }
        // Deafening closes the microphone too. With mute off and deafen on this is false, and an
        // unmuted microphone track on the double is then a disagreement. A missing track counts as
        // closed, like a muted one.
        const bool wantOpen = !mute && !deaf;
        if (microphoneOpen != wantOpen)
            found.append(u"microphone on the SFU: %1, client muted %2 and deafened %3"_s.arg(
                microphoneOpen ? u"open"_s : u"closed"_s, onOff(mute), onOff(deaf)));
        if (cameraSent != camera)
            found.append(u"camera on the SFU: %1, client %2"_s.arg(onOff(cameraSent), onOff(camera)));
        return found;
    }

    void checkAgreement(const QString &label)
    {
        QStringList found;
        // Both sides get time to catch up, and the list holds what the last look found. Agreement
        // at any moment within the limit leaves it empty; otherwise each line counts as one
        // disagreement and one problem.
        spinUntil(
            [&] {
                found = disagreements();
                return found.isEmpty();
            },
            agreementLimitMs);
        for (const QString &line : std::as_const(found)) {
            ++_figures.disagreements;
            _figures.problems.append(label + u": "_s + line);
        }
    }

    // What of the client's capture is still open.
    QStringList openCaptures()
    {
        // Looks at three places: the audio manager, which is one shared instance, the plugin's
        // camera capturer, and its table of local tracks. An entry in the table counts as held
        // even when its track is null.
        QStringList open;
        if (AudioManager::sharedInstance().isCapturing())
            open.append(u"the microphone capture runs"_s);
        MediaPlugin &plugin = _media->plugin();
        if (plugin.videoCapturer && plugin.videoCapturer->running())
            open.append(u"a camera capture runs"_s);
        for (auto it = plugin.localTracks.cbegin(); it != plugin.localTracks.cend(); ++it) {
            const std::shared_ptr<MediaTrack> track = it.value()->track();
            open.append(u"a local %1 track is held"_s.arg(track ? track->kind : u"unknown"_s));
        }
        return open;
    }

    // A capture left open becomes a problem line but does not raise the disagreement count, which
    // covers the two sides' states alone.
    void checkReleased(const QString &when)
    {
        QStringList open;
        spinUntil(
            [&] {
                open = openCaptures();
                return open.isEmpty();
            },
            releaseLimitMs);
        for (const QString &line : std::as_const(open))
            _figures.problems.append(when + u": "_s + line);
    }

    void checkOwnershipReleased(const QString &label)
    {
        FakeVoiceRooms &rooms = fakeVoiceRooms(*_service);
        if (!spinUntil([&] { return !rooms.holders.contains(_userId); }, releaseLimitMs))
            _figures.problems.append(label + u": the service still holds the media of a client that said it cannot"_s);
    }

    void finish()
    {
        // A last step of the person, then the room as it ends.
        startToggle();
        finishToggle(u"at the end"_s);
        checkAgreement(u"at the end"_s);
        // A leave that throws is noted and the checks below still run, so the report also tells
        // what the failed leave kept open.
        try {
            await(voice().leaveVoice(), joinLimitMs);
        } catch (const std::exception &error) {
            _figures.problems.append(u"the leave failed: "_s + QString::fromUtf8(error.what()));
        }
        checkReleased(u"after leaving"_s);
        FakeVoiceRooms &rooms = fakeVoiceRooms(*_service);
        if (!spinUntil([&] { return !rooms.holders.contains(_userId); }, releaseLimitMs))
            _figures.problems.append(u"after leaving: the service still holds the client's media"_s);
        if (!spinUntil([&] { return _sfu->participant(_userId).isEmpty(); }, releaseLimitMs))
            _figures.problems.append(u"after leaving: the SFU double still holds the client"_s);
    }

    void tearDown()
    {
        // The event log has to be read before the double is stopped and released further down.
        if (_sfu) {
            for (const QJsonObject &event : _sfu->events()) {
                if (event.value(u"identity"_s).toString() != _userId)
                    continue;
                const QString name = event.value(u"event"_s).toString();
                if (name == u"resumed")
                    ++_figures.resumes;
                else if (name == u"joined")
                    ++_figures.rejoins;
            }
            // The double logs the person's joins and the client's own alike. Three "joined" events
            // with two joins by the person leave one rejoin. The floor of zero covers a join that
            // was counted but never reached the double.
            _figures.rejoins = std::max(0, _figures.rejoins - _personJoins);
        }
        // Users go before what they use: the state, then the voice front, then the media host
        // whose messenger the front holds, and the two doubles last.
        if (_state) {
            _state->dispose();
            _state.reset();
        }
        if (_voice) {
            _voice->dispose();
            _voice.reset();
        }
        _media.reset();
        if (_sfu)
            _sfu->stop();
        _sfu.reset();
        _service.reset();
    }

    VoiceSoakOptions _options;
    std::mt19937_64 _random;
    VoiceSoakFigures _figures;
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<SfuDoubleProcess> _sfu;
    std::unique_ptr<MediaHost> _media;
    // The gateway's configuration holds a pointer to this. It stands before the state, so it is
    // destroyed after it.
    TestNetworkInterfaces _interfaces;
    std::shared_ptr<AdaptiveVoiceEngine> _voice;
    std::unique_ptr<PlimorState> _state;
    QString _userId;
    QString _guildId;
    JsonMap _lounge;
    std::optional<Completion<void>> _toggle;
    QString _toggleName;
    // Starts expired, so signal cuts and refused resumes have no path to wait for. Each media drop
    // sets it anew.
    QDeadlineTimer _pathBackAt{0};
    qsizetype _eventsAtFault = 0;
    int _personJoins = 0;
};

} // namespace voice_soak

// Problems come last, one a line, each with its own prefix. The wall time is given in seconds with
// one decimal: 12345 ms reads "12.3 s".
QString VoiceSoakFigures::report() const
{
    QStringList lines;
    lines.append(u"seed %1"_s.arg(seed));
    lines.append(u"faults %1: signal cuts %2, media drops %3, refused resumes %4"_s.arg(faultTotal)
                     .arg(signalCuts)
                     .arg(mediaDrops)
                     .arg(refusedResumes));
    lines.append(u"resumes %1, rejoins %2"_s.arg(resumes).arg(rejoins));
    lines.append(u"said it cannot %1, joined again %2"_s.arg(gaveUp).arg(joinedAgain));
    lines.append(u"toggles: mute %1, deafen %2, camera %3 (failed %4)"_s.arg(muteToggles)
                     .arg(deafenToggles)
                     .arg(cameraToggles)
                     .arg(failedToggles));
    lines.append(u"disagreements %1"_s.arg(disagreements));
    lines.append(u"wall time %1 s"_s.arg(double(wallMs) / 1000.0, 0, 'f', 1));
    for (const QString &problem : problems)
        lines.append(u"problem: "_s + problem);
    return lines.join(u'\n');
}

// Each call builds a fresh run, so nothing is carried over from one seed to the next.
VoiceSoakFigures runVoiceSoak(const VoiceSoakOptions &options)
{
    voice_soak::VoiceSoakRun run(options);
    return run.run();
}

} // namespace plimor::test
