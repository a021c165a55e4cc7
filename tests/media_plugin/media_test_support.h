#pragma once

#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "media_plugin/audio_chain.h"
#include "media_plugin/media_plugin.h"

#include <QtTest/QTest>

#include <optional>

namespace plimor::test {

// One entry of a call's arguments, with plain text written as is.
struct Arg {
    Arg(const char *name, const char *text) : key(QString::fromUtf8(name)), value(QString::fromUtf8(text)) {}
    Arg(const char *name, QVariant data) : key(QString::fromUtf8(name)), value(std::move(data)) {}
    QString key;
    QVariant value;
};

inline QVariantMap args(std::initializer_list<Arg> entries)
{
    QVariantMap map;
    for (const Arg &entry : entries)
        map.insert(entry.key, entry.value);
    return map;
}

// Options that need no sound card and keep ICE on the loopback interface.
inline MediaPluginOptions offlineMediaOptions()
{
    MediaPluginOptions options;
    options.captureSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440");
    options.playbackSink = QStringLiteral("fakesink sync=false");
    options.iceHostAddresses = {QStringLiteral("127.0.0.1")};
    options.recorderSource = RecorderSource::testTone;
    // No camera unless a test brings its own: the machine's are never seen.
    options.cameras = QList<TestCamera>{};
    return options;
}

// The program side with the media plugin, and the library's end of its
// channel.
struct MediaHost {
    HostEngine engine;
    MethodChannel channel{engine.libraryMessenger(), MediaPlugin::channelName};

    explicit MediaHost(MediaPluginOptions options = offlineMediaOptions())
    {
        engine.plugins().registerPlugin(MediaPlugin::pluginKey, [options](PluginRegistrar &registrar) {
            MediaPlugin::registerWith(registrar, options);
        });
    }

    MediaPlugin &plugin()
    {
        return *static_cast<MediaPlugin *>(engine.plugins().valuePublishedByPlugin(MediaPlugin::pluginKey));
    }

    std::optional<MethodReply> call(const QString &method, const QVariantMap &arguments = {}, int timeoutMs = 60000)
    {
        std::optional<MethodReply> reply;
        channel.invokeMethod(method, arguments, [&reply](const MethodReply &answer) { reply = answer; });
        if (!QTest::qWaitFor([&reply] { return reply.has_value(); }, timeoutMs))
            return std::nullopt;
        return reply;
    }

    // Did the call succeed (and was it answered at all)?
    bool ok(const QString &method, const QVariantMap &arguments = {})
    {
        const auto reply = call(method, arguments);
        return reply && reply->isSuccess();
    }

    // The value of a call that must succeed.
    QVariant value(const QString &method, const QVariantMap &arguments = {})
    {
        const auto reply = call(method, arguments);
        if (!reply) {
            qWarning() << method << "got no answer";
            return {};
        }
        if (!reply->isSuccess())
            qWarning() << method << "failed:" << reply->error().code << reply->error().message;
        return reply->value();
    }
};

} // namespace plimor::test
