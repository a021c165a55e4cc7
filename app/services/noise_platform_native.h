#pragma once

// The program's noise engine on the media plugin channel. Every call goes
// through the WebRTC binding, so the plugin has had its one-time
// initialisation first. A program without the engine, or one that reports a
// platform error, answers an empty map: the service then reads unavailable
// instead of failing the user's choice.

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <functional>

namespace plimor {

class Messenger;

// "noiseSuppressionConfigure" with the engine configuration; the reply is
// the engine's status.
QCoro::Task<QVariantMap> configureNoisePlatform(Messenger &media, QVariantMap configuration);
// "noiseSuppressionStatus".
QCoro::Task<QVariantMap> noisePlatformStatus(Messenger &media);
// "noiseSuppressionPreviewPcm": {"samples": PCM bytes} with the engine
// configuration; the reply is the processed bytes. Its failures go on, as
// the preview reports them.
QCoro::Task<QByteArray> noisePlatformProcessPcm(Messenger &media, QVariantMap arguments);
// The program reports no engine errors of its own: the handler is never
// called and the canceller does nothing.
std::function<void()> subscribeNoisePlatformErrors(std::function<void(QString)> handler);

} // namespace plimor
