#pragma once

// The relay engine with a desktop it can list and a link whose refusals a
// test chooses: what camera and screen publishing needs beyond the voice
// fixture.

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "voice_test_support.h"

namespace plimor::test {

// The engine with a scripted desktop and its protected steps in reach.
class PublishingVoice : public LiveKitVoice {
public:
    using LiveKitVoice::LiveKitVoice;
    using LiveKitVoice::reconcileScreenAudio;

    QCoro::Task<QList<DesktopSource>> sources() override
    {
        const QList<DesktopSource> listed = desktop;
        co_return listed;
    }

    QList<DesktopSource> desktop;
};

// A link that can refuse a screen's sound or every removal.
class PublishingTransport : public VoiceTestTransport {
public:
    using VoiceTestTransport::VoiceTestTransport;

    bool refuseScreenAudio = false;
    bool refuseUnpublish = false;
    // Removals of these publications are refused.
    QStringList refuseUnpublishOf;

    // The link drops just as the SFU's answer to a publish comes.
    bool loseSignalOnPublish = false;

    QCoro::Task<livekit::TrackInfo> publish(SfuPublishRequest request) override
    {
        if (refuseScreenAudio && request.request.source() == livekit::SCREEN_SHARE_AUDIO)
            throw SfuSignalError(QStringLiteral("screen audio refused"));
        const livekit::TrackInfo info = co_await VoiceTestTransport::publish(request);
        if (loseSignalOnPublish)
            loseSignal();
        co_return info;
    }

    QCoro::Task<> unpublish(QString trackSid) override
    {
        if (refuseUnpublish || refuseUnpublishOf.contains(trackSid)) {
            unpublished.append(trackSid);
            throw SfuSignalError(QStringLiteral("removal refused"));
        }
        co_await VoiceTestTransport::unpublish(trackSid);
    }
};

inline DesktopSource publishingDesktopSource(const QString &id, const QString &type = QStringLiteral("screen"))
{
    DesktopSource source;
    source.id = id;
    source.name = id;
    source.type = type;
    return source;
}

struct PublishingFixture : VoiceFixture {
    PublishingFixture()
    {
        // Every desktop capture gives a screen and its sound.
        const QVariantList video{QVariantMap{{QStringLiteral("id"), QStringLiteral("desktop-video")},
                                             {QStringLiteral("kind"), QStringLiteral("video")}}};
        const QVariantList audio{QVariantMap{{QStringLiteral("id"), QStringLiteral("desktop-audio")},
                                             {QStringLiteral("kind"), QStringLiteral("audio")}}};
        media.answers.insert(QStringLiteral("getDisplayMedia"),
                             QVariantMap{{QStringLiteral("streamId"), QStringLiteral("desktop-stream")},
                                         {QStringLiteral("videoTracks"), video},
                                         {QStringLiteral("audioTracks"), audio}});
        newLink = [this](QObject *parent) {
            auto *link = new PublishingTransport(parent);
            publishingLink = link;
            return link;
        };
        engine = std::make_shared<PublishingVoice>(
            media.messenger(), []() -> QCoro::Task<> { co_return; }, engineOptions());
        engine->addListener([this] { ++notifications; });
        engine->desktop = {publishingDesktopSource(QStringLiteral("screen:1")),
                           publishingDesktopSource(QStringLiteral("screen:2")),
                           publishingDesktopSource(QStringLiteral("window:7"), QStringLiteral("window"))};
        voice = engine;
    }

    void joinWith(JsonMap limits = JsonMap()) { join(voiceReply(limits), true); }

    QList<std::shared_ptr<SfuLocalPublication>> local(SfuTrackSource source) const
    {
        QList<std::shared_ptr<SfuLocalPublication>> found;
        for (const auto &publication : room->localParticipant().publications())
            if (publication->source() == source)
                found.append(publication);
        return found;
    }
    qsizetype cameras() const { return local(SfuTrackSource::Camera).size(); }
    qsizetype screens() const { return local(SfuTrackSource::ScreenShare).size(); }

    // The plugin was told to release this track.
    bool released(const QString &trackId) const
    {
        for (const QVariantMap &arguments : media.argumentsOf(QStringLiteral("trackDispose")))
            if (arguments.value(QStringLiteral("trackId")).toString() == trackId)
                return true;
        return false;
    }

    // The video track of the latest camera: the fake media channel numbers
    // the streams of its captures.
    QString lastCapturedVideo() const
    {
        return QStringLiteral("video-%1").arg(media.argumentsOf(QStringLiteral("getUserMedia")).size());
    }

    QPointer<PublishingTransport> publishingLink;
    std::shared_ptr<PublishingVoice> engine;
};

// The text an operation failed with: a state error's, an argument error's
// message, a platform error's code; empty when it succeeded.
inline QString publishingFailure(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const VoiceStateError &error) {
        return error.text();
    } catch (const ArgumentError &error) {
        return error.message;
    } catch (const PlatformError &error) {
        return error.code;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace plimor::test
