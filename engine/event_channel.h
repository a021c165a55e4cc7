#pragma once

#include "engine/messenger.h"

namespace plimor {

// The listening end of an event channel. Events, error events and the end
// of the stream arrive as signals on the event loop. Destroying the stream,
// or cancel(), tells the producer once; whatever was already on its way is
// dropped. A newer listener on the same channel replaces this one, which
// then receives nothing more.
class EventStream : public QObject {
    Q_OBJECT
public:
    EventStream(Messenger &messenger, QString channel, const QVariant &arguments, QObject *parent = nullptr);
    ~EventStream() override;

    void cancel();
    // Listening and neither ended, cancelled nor replaced.
    bool isActive() const { return _generation != 0; }

Q_SIGNALS:
    void received(const QVariant &event);
    void failed(const plimor::ChannelError &error);
    void ended();

private:
    friend class Messenger;
    void detach() { _generation = 0; }

    Messenger *_messenger;
    QString _channel;
    quint64 _generation = 0;
};

// A named stream from one side to the other. The producing side installs a
// stream handler; the consuming side listens with receive().
class EventChannel {
public:
    EventChannel(Messenger &messenger, QString name) : _messenger(&messenger), _name(std::move(name)) {}

    const QString &name() const { return _name; }

    void setStreamHandler(StreamHandler handler, QObject *context = nullptr) const
    {
        _messenger->setStreamHandler(_name, std::move(handler), context);
    }
    void removeStreamHandler() const { _messenger->removeStreamHandler(_name); }

    // The stream belongs to `parent` (or to the caller when there is none).
    EventStream *receive(const QVariant &arguments = {}, QObject *parent = nullptr) const
    {
        return new EventStream(*_messenger, _name, arguments, parent);
    }

private:
    Messenger *_messenger;
    QString _name;
};

} // namespace plimor
