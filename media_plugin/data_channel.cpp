/*
 * Connects one WebRTC data channel of the engine to an event channel. The signal callbacks copy
 * what they are given and post a handler through the relay, which runs it on the attached
 * DataChannel. observe can connect the signals before that object exists, and the constructor
 * attaches it as its last step. Every event passes through deliver, which sends it to the listener
 * or queues it until one comes. closeWhenDone only sets a flag and closes; the teardown then
 * happens in deliver once "closed" has gone through.
 */
#include "media_plugin/data_channel.h"

#include "media_plugin/gst_support.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace plimor {

struct DataChannelEvents {
    // The cast relies on a DataChannel being the one kind of object attached to these relays;
    // attaching anything else would break every handler here.
    static void report(gpointer data, std::function<void(DataChannel &)> handle)
    {
        EngineRelay::from(data)->post(
            [handle = std::move(handle)](QObject *target) { handle(*static_cast<DataChannel *>(target)); });
    }

    static void stateChanged(GstWebRTCDataChannel *, GParamSpec *, gpointer data)
    {
        report(data, [](DataChannel &channel) { channel.reportState(); });
    }

    static void textReceived(GstWebRTCDataChannel *, const gchar *text, gpointer data)
    {
        // The engine hands text over as it came; bytes that are not UTF-8
        // arrive as null, never as a guess.
        QVariant value;
        if (text && g_utf8_validate(text, -1, nullptr))
            value = QString::fromUtf8(text);
        else
            value = QVariant::fromValue(nullptr);
        report(data, [value](DataChannel &channel) {
            channel.deliver(QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelReceiveMessage")},
                                        {QStringLiteral("id"), channel.streamId()},
                                        {QStringLiteral("type"), QStringLiteral("text")},
                                        {QStringLiteral("data"), value}});
        });
    }

    static void bytesReceived(GstWebRTCDataChannel *, GBytes *bytes, gpointer data)
    {
        gsize size = 0;
        const auto *raw = static_cast<const char *>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
        // The bytes belong to the engine and may be gone when the posted handler runs, so they are
        // copied now. A null buffer, or an empty one without data, becomes an empty array.
        const QByteArray copy = raw ? QByteArray(raw, qsizetype(size)) : QByteArray();
        report(data, [copy](DataChannel &channel) {
            channel.deliver(QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelReceiveMessage")},
                                        {QStringLiteral("id"), channel.streamId()},
                                        {QStringLiteral("type"), QStringLiteral("binary")},
                                        {QStringLiteral("data"), copy}});
        });
    }

    static void bufferedAmountLow(GstWebRTCDataChannel *, gpointer data)
    {
        report(data, [](DataChannel &channel) {
            // Read when the handler runs, not when the signal fired, so the event tells the amount
            // at delivery.
            const auto amount = qint64(channel.bufferedAmount());
            channel.deliver(QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelBufferedAmountChange")},
                                        {QStringLiteral("id"), channel.streamId()},
                                        {QStringLiteral("bufferedAmount"), amount},
                                        {QStringLiteral("changedAmount"), amount}});
        });
    }
};

std::shared_ptr<EngineRelay> DataChannel::observe(GstWebRTCDataChannel *channel)
{
    auto relay = EngineRelay::create();
    // Each connection is given its own hold on the relay, and GObject calls the release function
    // when the handler goes away. The relay thus lasts as long as a signal can still reach it.
    auto connect = [&](const char *signal, GCallback callback) {
        g_signal_connect_data(channel, signal, callback, EngineRelay::hold(relay), EngineRelay::releaseClosure,
                              GConnectFlags(0));
    };
    connect("notify::ready-state", G_CALLBACK(DataChannelEvents::stateChanged));
    connect("on-message-string", G_CALLBACK(DataChannelEvents::textReceived));
    connect("on-message-data", G_CALLBACK(DataChannelEvents::bytesReceived));
    connect("on-buffered-amount-low", G_CALLBACK(DataChannelEvents::bufferedAmountLow));
    // The far end's acknowledgement can open the channel on the engine's
    // thread before the handlers above were connected; the state it has now
    // is reported too, and a repeat of it is dropped.
    GstWebRTCDataChannelState now = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &now, nullptr);
    if (now != GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING)
        relay->post([](QObject *target) { static_cast<DataChannel *>(target)->reportState(); });
    return relay;
}

DataChannel::DataChannel(GstWebRTCDataChannel *channel, std::shared_ptr<EngineRelay> relay, QString peerConnectionId,
                         QString pluginId, Messenger &messenger, const QString &eventChannelName, QObject *parent)
    : QObject(parent),
      _channel(static_cast<GstWebRTCDataChannel *>(gst_object_ref(channel))),
      _relay(std::move(relay)),
      _peerConnectionId(std::move(peerConnectionId)),
      _pluginId(std::move(pluginId))
{
    _eventChannel.emplace(messenger, eventChannelName);
    _eventChannel->setStreamHandler(
        StreamHandler{[this](const QVariant &, EventSink sink) -> std::optional<ChannelError> {
                          _sink = sink;
                          // The queue is emptied before its events are sent, so a later listener
                          // does not receive them a second time.
                          const QList<QVariantMap> queued = std::exchange(_queue, {});
                          for (const QVariantMap &event : queued)
                              sink.success(event);
                          return std::nullopt;
                      },
                      [this] { _sink.reset(); }},
        this);
    // Attached last, so that reports the relay already carries meet an object whose event channel
    // is set up.
    _relay->attach(this);
}

DataChannel::~DataChannel()
{
    // The engine may keep the channel and its handlers; with the relay
    // detached they report to no one.
    _relay->detach();
    detachEventChannel();
    gst_object_unref(_channel);
}

int DataChannel::streamId() const
{
    gint id = -1;
    g_object_get(_channel, "id", &id, nullptr);
    return id;
}

QString DataChannel::label() const
{
    gchar *label = nullptr;
    g_object_get(_channel, "label", &label, nullptr);
    // g_object_get hands out a fresh copy of the text, which is why it is freed below. A null
    // label becomes an empty string.
    const QString result = QString::fromUtf8(label);
    g_free(label);
    return result;
}

int DataChannel::state() const
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(_channel, "ready-state", &state, nullptr);
    // Counting from the "connecting" constant gives 0 to 3 whatever number the engine's
    // enumeration starts at; send, closeWhenDone and stateText depend on that numbering.
    return int(state) - int(GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING);
}

quint64 DataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(_channel, "buffered-amount", &amount, nullptr);
    return amount;
}

std::optional<QString> DataChannel::stateText(int state)
{
    static const char *const names[] = {"connecting", "open", "closing", "closed"};
    // Guards the array index below, which has entries for 0 to 3 only.
    if (state < 0 || state > 3)
        return std::nullopt;
    return QString::fromLatin1(names[state]);
}

std::optional<QString> DataChannel::send(bool binary, const QByteArray &data)
{
    if (state() != 1)
        return QStringLiteral("the data channel is not open");
    GError *error = nullptr;
    bool sent = false;
    if (binary) {
        // g_bytes_new copies the data, and the reference made here is dropped right after the
        // call, whether or not the message was sent.
        GBytes *bytes = g_bytes_new(data.constData(), gsize(data.size()));
        sent = gst_webrtc_data_channel_send_data_full(_channel, bytes, &error);
        g_bytes_unref(bytes);
    } else {
        // No length is passed: the call relies on the zero byte QByteArray keeps after its data.
        sent = gst_webrtc_data_channel_send_string_full(_channel, data.constData(), &error);
    }
    if (sent)
        return std::nullopt;
    // A failure may come without an error object or with an empty message; the fixed text then
    // ensures the caller still gets a reason.
    const QString reason = error && error->message[0] ? QString::fromUtf8(error->message)
                                                      : QStringLiteral("the engine refused the message");
    if (error)
        g_error_free(error);
    qCWarning(mediaLog) << "data channel send failed:" << reason;
    return reason;
}

void DataChannel::close()
{
    gst_webrtc_data_channel_close(_channel);
}

void DataChannel::stopObserving()
{
    // Only the engine's side is cut off. The event channel and its listener stay until
    // detachEventChannel or the destructor removes them.
    _relay->detach();
}

void DataChannel::detachEventChannel()
{
    // May be called repeatedly: closing and destruction both come through here, and once the
    // channel is reset the later calls do nothing.
    if (_eventChannel) {
        _eventChannel->removeStreamHandler();
        _eventChannel.reset();
    }
}

void DataChannel::closeWhenDone()
{
    // Set before close(), so the flag is already in place whenever the "closed" event reaches
    // deliver.
    _detachWhenClosed = true;
    if (state() == 3)
        detachEventChannel();
    else
        close();
}

void DataChannel::reportState()
{
    // The state is read now, not carried by the signal. If "closing" and "closed" both happen
    // before the first handler runs, that one reports "closed" and the second finds nothing new.
    // The stored state starts at -1, so the first report always goes out.
    const int current = state();
    if (current == _reportedState)
        return;
    _reportedState = current;
    deliver(QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelStateChanged")},
                        {QStringLiteral("id"), streamId()},
                        {QStringLiteral("state"), stateText(current).value_or(QString())}});
}

void DataChannel::deliver(const QVariantMap &event)
{
    if (_sink && _sink->isActive())
        _sink->success(event);
    else
        _queue.append(event);
    // A closed channel has nothing more to say: its listener hears the last
    // state and then the end of the stream.
    if (_detachWhenClosed && event.value(QStringLiteral("state")) == QLatin1String("closed")) {
        // The event channel goes first and the signal is the last statement, so a receiver of
        // `finished` finds the channel already detached and no member is touched afterwards.
        detachEventChannel();
        Q_EMIT finished();
    }
}

} // namespace plimor

#include "moc_data_channel.cpp"
