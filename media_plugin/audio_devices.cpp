/*
 * Lists the sound server's microphones and speakers and tries a single one out. Both listings and
 * the lookup by id go through one helper that filters what the device monitor holds, so they agree
 * on what counts as a device. The trial instead builds a throwaway pipeline around the element
 * made for the id, without checking that the id is listed. Nothing is kept here between calls.
 */
#include "media_plugin/audio_devices.h"

#include "media_plugin/device_monitor.h"
#include "media_plugin/gst_support.h"

#include <gst/gst.h>

namespace plimor {

namespace {

// Devices of the sound server itself: only its provider names them with
// the server's own names.
QList<AudioDevice> listDevices(bool input)
{
    QList<AudioDevice> devices;
    GList *found = DeviceMonitor::instance().devices(input ? "Audio/Source" : "Audio/Sink");
    for (GList *item = found; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        // Asking for a property the object lacks would only log a warning, so such devices are
        // passed over first. Skipping leaks nothing: the list's references are all dropped
        // together after the loop.
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
            continue;
        gchar *name = nullptr;
        g_object_get(device, "internal-name", &name, nullptr);
        bool monitorOfSink = false;
        // A device without properties, or without a class among them, counts as no monitor and
        // stays listed.
        if (GstStructure *properties = gst_device_get_properties(device)) {
            const gchar *deviceClass = gst_structure_get_string(properties, "device.class");
            monitorOfSink = g_strcmp0(deviceClass, "monitor") == 0;
            gst_structure_free(properties);
        }
        if (name && !monitorOfSink) {
            gchar *label = gst_device_get_display_name(device);
            devices.append(AudioDevice{QString::fromUtf8(name), QString::fromUtf8(label)});
            g_free(label);
        }
        g_free(name);
    }
    g_list_free_full(found, gst_object_unref);
    return devices;
}

} // namespace

QList<AudioDevice> audioInputDevices()
{
    return listDevices(true);
}

QList<AudioDevice> audioOutputDevices()
{
    return listDevices(false);
}

bool audioDeviceListed(const QString &id, bool input)
{
    // Each call takes a new listing, so the answer follows devices that come and go.
    for (const AudioDevice &device : listDevices(input))
        if (device.id == id)
            return true;
    return false;
}

bool audioDeviceOpens(const QString &id, bool input, QString *error)
{
    ensureGStreamer();
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *device = makeAudioDeviceElement(id, input);
    GstElement *source = input ? device : gst_element_factory_make("audiotestsrc", nullptr);
    GstElement *sink = input ? gst_element_factory_make("fakesink", nullptr) : device;
    if (!source || !sink) {
        if (error)
            *error = QStringLiteral("the sound server's elements are missing");
        gst_object_unref(pipeline);
        return false;
    }
    // After one buffer the source ends the stream by itself, which is what lets the wait below
    // finish with EOS.
    g_object_set(source, "num-buffers", 1, nullptr);
    if (!input)
        gst_util_set_object_arg(G_OBJECT(source), "wave", "silence");
    // The pipeline takes over both elements here, so its last unref frees them too.
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    gst_element_link(source, sink);
    // Only an immediate refusal shows here; a device that fails while starting reports it on the
    // bus.
    bool opened = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (opened) {
        GstBus *bus = gst_element_get_bus(pipeline);
        // Blocks the caller for up to five seconds; a null message means that time ran out, which
        // counts as not opened.
        GstMessage *message =
            gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        opened = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && error) {
            GError *failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            *error = QString::fromUtf8(failure ? failure->message : "");
            if (failure)
                g_error_free(failure);
        } else if (!message && error) {
            *error = QStringLiteral("the device gave nothing");
        }
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
    } else if (error) {
        *error = QStringLiteral("the device did not start");
    }
    // An element must be back in NULL before its last reference goes, and this also closes the
    // device.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return opened;
}

GstElement *makeAudioDeviceElement(const QString &id, bool input)
{
    ensureGStreamer();
    GstElement *element = gst_element_factory_make(input ? "pulsesrc" : "pulsesink", nullptr);
    // Null when the element cannot be made, so callers must check. Otherwise the reference is
    // floating, for a bin to take.
    if (element)
        g_object_set(element, "device", id.toUtf8().constData(), nullptr);
    return element;
}

} // namespace plimor
