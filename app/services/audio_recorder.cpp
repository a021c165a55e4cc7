/*
 * Drives the voice-note recorder through a single callable that takes a method name and arguments.
 * Each public operation goes through invoke, which refuses with a PlatformError once the recorder
 * is disposed or when it has no callable, and then unpacks the reply where it needs one.
 */
#include "services/audio_recorder.h"

#include "core/platform_error.h"
#include "services/platform_channel.h"

#include <QVariantMap>

namespace plimor {

AudioRecorder::Call AudioRecorder::channelCall(Messenger &libraryMessenger)
{
    const MethodChannel channel(libraryMessenger, channelName);
    return [channel](QString method, QVariant arguments) {
        return invokePlatformMethod(channel, std::move(method), std::move(arguments));
    };
}

AudioRecorder::AudioRecorder(Call call) : _call(std::move(call)) {}

QCoro::Task<QVariant> AudioRecorder::invoke(QString method, QVariant arguments)
{
    if (*_disposed)
        throw PlatformError(QStringLiteral("disposed"), QStringLiteral("the recorder was released"));
    if (!_call)
        throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("no recorder answers"));
    // The copy lives in the coroutine's frame, so the callable outlasts a recorder destroyed
    // during the wait.
    const Call call = _call;
    QVariant reply = co_await call(std::move(method), std::move(arguments));
    co_return reply;
}

QCoro::Task<bool> AudioRecorder::hasPermission()
{
    const QVariant reply = co_await invoke(QStringLiteral("hasPermission"));
    co_return reply.toBool();
}

QCoro::Task<> AudioRecorder::start(QString path)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), path);
    co_await invoke(QStringLiteral("start"), arguments);
}

QCoro::Task<std::optional<QString>> AudioRecorder::stop()
{
    const QVariant reply = co_await invoke(QStringLiteral("stop"));
    // A reply that is not a map converts to an empty one, so it too ends as no file.
    const QVariant path = reply.toMap().value(QStringLiteral("path"));
    if (path.isNull() || path.toString().isEmpty())
        co_return std::nullopt;
    co_return path.toString();
}

QCoro::Task<> AudioRecorder::cancel()
{
    co_await invoke(QStringLiteral("cancel"));
}

QCoro::Task<> AudioRecorder::dispose()
{
    if (*_disposed)
        co_return;
    // Held locally because the flag is written after the wait, when the recorder may be gone. It
    // is raised only after the cancel, which invoke would otherwise refuse.
    const std::shared_ptr<bool> disposed = _disposed;
    try {
        co_await invoke(QStringLiteral("cancel"));
    } catch (const PlatformError &) {
        // Nothing to cancel on a program that never answered.
    }
    *disposed = true;
}

} // namespace plimor
