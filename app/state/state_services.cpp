/*
 * Completes a partly built StateServices: pointers and callbacks with a fallback here get one only
 * while empty, so whatever the creator installed stays in place. The REST client has no fallback,
 * and its absence surfaces as an exception on use.
 */
#include "state/state_services.h"

#include "data/http/api_error.h"
#include "services/stand_ins.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

template <typename Interface, typename StandIn>
void fill(std::shared_ptr<Interface> &service)
{
    if (!service)
        service = std::make_shared<StandIn>();
}

} // namespace

// Fields not handled here, such as gateway, preferences and mediaPlugin, stay empty, so their
// users must still test them.
void StateServices::fillStandIns()
{
    fill<Vault, UnavailableVault>(vault);
    fill<AdaptiveVoice, UnavailableVoice>(voice);
    fill<P2PCall, UnavailableCallEngine>(callEngine);
    fill<DesktopAlerts, UnavailableAlerts>(alerts);
    fill<DesktopUpdater, UnavailableUpdater>(updater);
    fill<GlobalPushToTalk, UnboundPushToTalk>(pushToTalk);
    fill<GameLibrary, EmptyGameLibrary>(gameLibrary);
    // Without a program the noise service reads unavailable and pushes
    // nothing; without an audio session ducking only keeps the preference.
    fill<NoiseSuppression, NoiseSuppression>(noiseSuppression);
    fill<CallPresentation, MainWindowPresentation>(callPresentation);
    fill<AudioDucking, AudioDucking>(audioDucking);
    fill<MobilePush, InertMobilePush>(mobilePush);
    fill<SoundboardPlayer, UnavailableSoundboardPlayer>(soundboardPlayer);
    fill<LivePublisher, UnavailableLivePublisher>(livePublisher);
    fill<VideoSurfaces, UnavailableVideoSurfaces>(videoSurfaces);
    if (!participantAudio)
        participantAudio = std::make_shared<ParticipantAudio>();
    if (!traySender)
        traySender = unavailableTraySender();
    // False means that no program took the address, so callers can await openUrl without testing
    // it first.
    if (!openUrl)
        openUrl = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    // Each call builds a separate player, because every chat view keeps its own policy.
    if (!makeSoundboardPlayer)
        makeSoundboardPlayer = [] { return std::make_shared<UnavailableSoundboardPlayer>(); };
}

// The reference lasts only as long as api holds this client.
HttpApi &StateServices::rest() const
{
    if (!api)
        throw ApiError(QStringLiteral("offline"), QStringLiteral("The state has no REST client"));
    return *api;
}

} // namespace plimor
