/*
 * Keeps one GStreamer device monitor running for the process and turns its reports into lists and
 * a single debounced change signal. The first whenStarted launches a detached thread that starts
 * the monitor, and later callers either run at once or wait for the started signal. From then on
 * devices() filters the monitor's own list; before that, or if the start failed, it probes the
 * system. _lock guards the state and the monitor pointer, while reports from provider threads are
 * passed to the timer's thread.
 */
#include "media_plugin/device_monitor.h"

#include "media_plugin/gst_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gst/gst.h>

#include <thread>

namespace plimor {

namespace {

constexpr const char *monitoredClasses[] = {"Audio/Source", "Audio/Sink", "Video/Source"};
// How long the monitor waits for more after a device comes or goes.
constexpr int settleMs = 250;

// A monitor that was never started looks the devices up during the call itself, which is why this
// can block. The caller owns the list and a reference to each device.
GList *probe(const char *deviceClass)
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    GList *found = gst_device_monitor_get_devices(monitor);
    gst_object_unref(monitor);
    return found;
}

} // namespace

DeviceMonitor &DeviceMonitor::instance()
{
    // Never destroyed: its thread and the providers' threads may still
    // report while the process ends.
    static DeviceMonitor *monitor = new DeviceMonitor();
    return *monitor;
}

DeviceMonitor::DeviceMonitor() : _settle(this)
{
    ensureGStreamer();
    // Each report restarts the timer, so the signal comes 250 ms after the last one: reports at 0,
    // 100 and 300 ms give one change at 550 ms.
    _settle.setSingleShot(true);
    _settle.setInterval(settleMs);
    connect(&_settle, &QTimer::timeout, this, &DeviceMonitor::changed);
    // Changes are told on the main event loop, whoever listed first.
    if (QCoreApplication *application = QCoreApplication::instance(); application && application->thread() != thread())
        moveToThread(application->thread());
}

void DeviceMonitor::whenStarted(QObject *context, std::function<void()> ready)
{
    // Held from the state check until the connection is made. The start thread sets done and emits
    // under the same lock, so started cannot slip in between and leave the callback waiting
    // forever.
    std::unique_lock guard(_lock);
    if (_state == State::idle)
        startLocked();
    if (_state == State::done) {
        // Released first because ready may list devices, and devices() takes this same
        // non-recursive lock.
        guard.unlock();
        ready();
        return;
    }
    connect(this, &DeviceMonitor::started, context, std::move(ready),
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void DeviceMonitor::startLocked()
{
    _state = State::starting;
    // The thread uses this until it ends and nobody joins it, which relies on instance() never
    // destroying the object.
    std::thread([this] {
        GstDeviceMonitor *monitor = gst_device_monitor_new();
        for (const char *deviceClass : monitoredClasses)
            gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
        GstBus *bus = gst_device_monitor_get_bus(monitor);
        // On the providers' threads, as the devices come and go.
        const GstBusSyncHandler moved = [](GstBus *, GstMessage *message, gpointer data) {
            auto *self = static_cast<DeviceMonitor *>(data);
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            // A QTimer may only be started from its own thread, so the restart is queued there.
            if (self->_listening && (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED))
                QMetaObject::invokeMethod(
                    self, [self] { self->_settle.start(); }, Qt::QueuedConnection);
            return GST_BUS_DROP;
        };
        gst_bus_set_sync_handler(bus, moved, this, nullptr);
        gst_object_unref(bus);
        // Called without the lock, since it can take long; meanwhile devices() can still lock,
        // find no monitor and probe.
        const bool running = gst_device_monitor_start(monitor);
        if (!running) {
            qCWarning(mediaLog) << "the device monitor did not start: devices are probed on every listing";
            gst_object_unref(monitor);
        }
        std::lock_guard guard(_lock);
        // A failed start also ends in done, with a null monitor, so waiting callers are released
        // and listings go on by probing.
        _monitor = running ? monitor : nullptr;
        _listening = running;
        _state = State::done;
        Q_EMIT started();
    }).detach();
}

GList *DeviceMonitor::devices(const char *deviceClass)
{
    GstDeviceMonitor *monitor = nullptr;
    {
        // The lock covers only taking a reference; the listing itself runs outside it and so does
        // not hold up other callers.
        std::lock_guard guard(_lock);
        if (_monitor)
            monitor = GST_DEVICE_MONITOR(gst_object_ref(_monitor));
    }
    if (!monitor)
        return probe(deviceClass);
    GList *all = gst_device_monitor_get_devices(monitor);
    gst_object_unref(monitor);
    GList *matching = nullptr;
    for (GList *item = all; item; item = item->next) {
        // The monitor holds all three classes, so others are skipped here. Each match gets its own
        // reference, because freeing the full list below drops the one it came with.
        if (gst_device_has_classes(GST_DEVICE(item->data), deviceClass))
            matching = g_list_prepend(matching, gst_object_ref(item->data));
    }
    g_list_free_full(all, gst_object_unref);
    return g_list_reverse(matching);
}

} // namespace plimor

#include "moc_device_monitor.cpp"
