/*
 * Sends the noise engine's requests over the media plugin channel and turns the replies into Qt
 * types. Configuration and status share `askForMap`, which turns a platform error into an empty
 * map, while the PCM request lets its errors reach the caller.
 */
#include "services/noise_platform_native.h"

#include "core/platform_error.h"
#include "services/webrtc_binding.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QCoro::Task<QVariantMap> askForMap(Messenger &media, QString method, QVariantMap arguments)
{
    // The binding lives in the coroutine frame until the reply arrives; `media` is held by
    // reference and must outlive the call.
    WebRtcBinding binding(media);
    try {
        const QVariant reply = co_await binding.call(std::move(method), std::move(arguments));
        // A reply that is not a map also becomes an empty one, because `toMap` does not throw.
        co_return reply.toMap();
    } catch (const PlatformError &) {
        // No plugin, or an engine that could not be made: nothing to report.
        co_return QVariantMap();
    }
}

} // namespace

QCoro::Task<QVariantMap> configureNoisePlatform(Messenger &media, QVariantMap configuration)
{
    return askForMap(media, u"noiseSuppressionConfigure"_s, std::move(configuration));
}

QCoro::Task<QVariantMap> noisePlatformStatus(Messenger &media)
{
    return askForMap(media, u"noiseSuppressionStatus"_s, {});
}

QCoro::Task<QByteArray> noisePlatformProcessPcm(Messenger &media, QVariantMap arguments)
{
    WebRtcBinding binding(media);
    const QVariant reply = co_await binding.call(u"noiseSuppressionPreviewPcm"_s, std::move(arguments));
    co_return reply.toByteArray();
}

std::function<void()> subscribeNoisePlatformErrors(std::function<void(QString)>)
{
    return [] {};
}

} // namespace plimor
