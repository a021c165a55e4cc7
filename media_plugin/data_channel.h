#pragma once

#include "engine/event_channel.h"
#include "media_plugin/engine_relay.h"

#include <QObject>
#include <QVariantMap>

#include <optional>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace plimor {

// One data channel of a peer connection and its event channel. Its events
// wait in a queue while nobody listens and go out in order once someone
// does.
class DataChannel : public QObject {
    Q_OBJECT
public:
    // Takes a reference to the engine's channel; `relay` already carries
    // what the engine reported before this object existed.
    DataChannel(GstWebRTCDataChannel *channel, std::shared_ptr<EngineRelay> relay, QString peerConnectionId,
                QString pluginId, Messenger &messenger, const QString &eventChannelName, QObject *parent = nullptr);
    ~DataChannel() override;

    // Connects the engine's signals to a relay; done on the engine's thread
    // for channels the far side opens, before their first message.
    static std::shared_ptr<EngineRelay> observe(GstWebRTCDataChannel *channel);

    const QString &pluginId() const { return _pluginId; }
    const QString &peerConnectionId() const { return _peerConnectionId; }
    int streamId() const;
    QString label() const;
    // 0 connecting, 1 open, 2 closing, 3 closed.
    int state() const;
    quint64 bufferedAmount() const;

    // Why the message was not sent, if it was not.
    std::optional<QString> send(bool binary, const QByteArray &data);
    void close();
    // Closes the channel and lets its listener hear "closing" and "closed"
    // before its event channel goes; `finished` follows.
    void closeWhenDone();
    // The connection was closed: nothing more is reported.
    void stopObserving();
    void detachEventChannel();

    static std::optional<QString> stateText(int state);

Q_SIGNALS:
    void finished();

private:
    // The engine's state as an event, unless it is the one last reported.
    void reportState();
    void deliver(const QVariantMap &event);

    GstWebRTCDataChannel *_channel;
    std::shared_ptr<EngineRelay> _relay;
    QString _peerConnectionId;
    QString _pluginId;
    std::optional<EventChannel> _eventChannel;
    std::optional<EventSink> _sink;
    QList<QVariantMap> _queue;
    bool _detachWhenClosed = false;
    int _reportedState = -1;

    friend struct DataChannelEvents;
};

} // namespace plimor
