#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>

typedef struct _GList GList;
typedef struct _GstDeviceMonitor GstDeviceMonitor;

namespace plimor {

// The microphones, speakers and cameras of the machine, as one device
// monitor sees them from its start to the end of the process. It starts on
// a thread of its own, so a sound server slow to answer holds that thread
// alone; once it runs, a listing copies what it holds and asks the system
// nothing.
class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    static DeviceMonitor &instance();

    // Starts the monitor unless it has been. `ready` runs once the monitor
    // has started (or failed to): at once when it has, else later on the
    // context's thread, unless the context has gone by then.
    void whenStarted(QObject *context, std::function<void()> ready);

    // The devices of a class ("Audio/Source", "Audio/Sink", "Video/Source"),
    // each referenced (g_list_free_full with gst_object_unref). Until the
    // monitor runs, a probe of their own: as slow as the system is.
    GList *devices(const char *deviceClass);

Q_SIGNALS:
    // Devices came or went, on the thread of the main event loop. A burst
    // (a headset's microphone and speaker, a speaker and its monitor) is one
    // change.
    void changed();
    // From the monitor's own thread, under its lock.
    void started();

private:
    DeviceMonitor();
    void startLocked();

    enum class State { idle, starting, done };

    std::mutex _lock;
    State _state = State::idle;
    GstDeviceMonitor *_monitor = nullptr;
    // Set once the start has listed what was there: what the monitor adds
    // while it starts is no change.
    std::atomic<bool> _listening{false};
    QTimer _settle;
};

} // namespace plimor
