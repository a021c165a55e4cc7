#pragma once

#include "engine/messenger.h"

namespace plimor {

// A named method channel on one side's messenger. It is a light handle: the
// handler lives in the messenger under the name, so copies of a channel and
// a channel made again with the same name reach the same handler.
class MethodChannel {
public:
    MethodChannel(Messenger &messenger, QString name) : _messenger(&messenger), _name(std::move(name)) {}

    const QString &name() const { return _name; }
    Messenger &messenger() const { return *_messenger; }

    void invokeMethod(const QString &method, const QVariant &arguments = {}, ReplyCallback callback = {}) const
    {
        _messenger->invokeMethod(_name, MethodCall{method, arguments}, std::move(callback));
    }
    void setMethodCallHandler(MethodCallHandler handler, QObject *context = nullptr) const
    {
        _messenger->setMethodCallHandler(_name, std::move(handler), context);
    }
    void removeMethodCallHandler() const { _messenger->removeMethodCallHandler(_name); }

private:
    Messenger *_messenger;
    QString _name;
};

} // namespace plimor
