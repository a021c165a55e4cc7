#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GClosure GClosure;
typedef void *gpointer;

namespace plimor {

// Carries what GStreamer reports on its own threads over to the main thread
// and the object that handles it. The engine holds the relay, never the
// object: once the object detaches, work already on its way and everything
// reported later is dropped. Work reported before the object attaches
// waits for it, so that a data channel opened by the far side loses none of
// its first messages.
class EngineRelay {
public:
    using Work = std::function<void(QObject *target)>;

    static std::shared_ptr<EngineRelay> create() { return std::shared_ptr<EngineRelay>(new EngineRelay()); }

    void attach(QObject *target);
    void detach();
    void post(Work work);

    // User data for a GStreamer signal or promise: a strong reference that
    // the closure's destroy notification releases.
    static gpointer hold(const std::shared_ptr<EngineRelay> &relay);
    static EngineRelay *from(gpointer data);
    static void releaseClosure(gpointer data, GClosure *);
    static void release(gpointer data);

private:
    EngineRelay() = default;
    void deliver(Work work);

    std::mutex _lock;
    QObject *_target = nullptr;
    bool _attached = false;
    bool _detached = false;
    std::vector<Work> _pending;
};

} // namespace plimor
