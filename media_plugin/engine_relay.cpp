#include "media_plugin/engine_relay.h"

#include <QMetaObject>

namespace plimor {

void EngineRelay::attach(QObject *target)
{
    std::vector<Work> pending;
    {
        std::lock_guard guard(_lock);
        _target = target;
        _attached = true;
        pending.swap(_pending);
    }
    for (Work &work : pending)
        deliver(std::move(work));
}

void EngineRelay::detach()
{
    std::lock_guard guard(_lock);
    _detached = true;
    _target = nullptr;
    _pending.clear();
}

void EngineRelay::post(Work work)
{
    {
        std::lock_guard guard(_lock);
        if (_detached)
            return;
        if (!_attached) {
            _pending.push_back(std::move(work));
            return;
        }
    }
    deliver(std::move(work));
}

void EngineRelay::deliver(Work work)
{
    // Posted under the lock: the target detaches in its destructor under the
    // same lock, so it is alive while the call is queued, and Qt drops the
    // queued call if the target is gone before the event loop reaches it.
    std::lock_guard guard(_lock);
    if (_detached || !_target)
        return;
    QObject *target = _target;
    QMetaObject::invokeMethod(
        target, [work = std::move(work), target] { work(target); }, Qt::QueuedConnection);
}

gpointer EngineRelay::hold(const std::shared_ptr<EngineRelay> &relay)
{
    return new std::shared_ptr<EngineRelay>(relay);
}

EngineRelay *EngineRelay::from(gpointer data)
{
    return static_cast<std::shared_ptr<EngineRelay> *>(data)->get();
}

void EngineRelay::releaseClosure(gpointer data, GClosure *)
{
    delete static_cast<std::shared_ptr<EngineRelay> *>(data);
}

void EngineRelay::release(gpointer data)
{
    delete static_cast<std::shared_ptr<EngineRelay> *>(data);
}

} // namespace plimor
