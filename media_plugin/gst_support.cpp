#include "media_plugin/gst_support.h"

#include "media_plugin/frame_transform_element.h"
#include "media_plugin/log_redaction.h"
#include "media_plugin/vp8_payloader.h"

#include <gst/gst.h>

#include <QHash>

#include <atomic>
#include <mutex>

namespace plimor {

Q_LOGGING_CATEGORY(mediaLog, "plimor.media")
// The engine is chatty at its verbose levels; its lines show only when asked
// for ("plimor.media.engine.debug=true").
Q_LOGGING_CATEGORY(engineLog, "plimor.media.engine", QtWarningMsg)

namespace {

std::mutex receiversLock;
QHash<quint64, EngineLogReceiver> &receivers()
{
    static QHash<quint64, EngineLogReceiver> all;
    return all;
}
quint64 nextReceiverId = 1;
std::atomic<int> currentSeverity{4};

void forwardLogLine(GstDebugCategory *category, GstDebugLevel level, const gchar *file, const gchar *function,
                    gint line, GObject *object, GstDebugMessage *message, gpointer)
{
    Q_UNUSED(file)
    Q_UNUSED(object)
    if (level > gst_debug_category_get_threshold(category))
        return;
    const char *text = gst_debug_message_get(message);
    if (!text)
        return;
    const QString redacted =
        redactLogLine(QStringLiteral("%1 %2 %3:%4 %5")
                          .arg(QString::fromLatin1(gst_debug_level_get_name(level)).trimmed(),
                               QString::fromUtf8(gst_debug_category_get_name(category)), QString::fromUtf8(function))
                          .arg(line)
                          .arg(QString::fromUtf8(text)));
    qCDebug(engineLog).noquote() << redacted;
    std::lock_guard guard(receiversLock);
    for (const EngineLogReceiver &receiver : std::as_const(receivers()))
        receiver(redacted);
}

GstDebugLevel gstLevel(int severity)
{
    switch (severity) {
    case 0:
        return GST_LEVEL_LOG;
    case 1:
        return GST_LEVEL_INFO;
    case 2:
        return GST_LEVEL_WARNING;
    case 3:
        return GST_LEVEL_ERROR;
    default:
        return GST_LEVEL_NONE;
    }
}

} // namespace

void ensureGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The default handler prints whole SDPs and ICE passwords at debug
        // levels; ours redacts first. It must go before gst_init so that no
        // line slips out during start-up.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(forwardLogLine, nullptr, nullptr);
        gst_init(nullptr, nullptr);
        gst_debug_remove_log_function(gst_debug_log_default);
        if (!qEnvironmentVariableIsSet("GST_DEBUG"))
            gst_debug_set_default_threshold(GST_LEVEL_NONE);
        // The branches name the plugin's own elements in their descriptions.
        FrameTransformElement::registerFactory();
        Vp8Payloader::registerFactory();
    });
}

int logSeverityFromText(const QString &text)
{
    if (text == QLatin1String("verbose"))
        return 0;
    if (text == QLatin1String("info"))
        return 1;
    if (text == QLatin1String("warning"))
        return 2;
    if (text == QLatin1String("error"))
        return 3;
    return 4;
}

void setEngineLogSeverity(int severity)
{
    ensureGStreamer();
    currentSeverity = severity;
    gst_debug_set_default_threshold(gstLevel(severity));
}

int engineLogSeverity()
{
    return currentSeverity;
}

quint64 addEngineLogReceiver(EngineLogReceiver receiver)
{
    std::lock_guard guard(receiversLock);
    const quint64 id = nextReceiverId++;
    receivers().insert(id, std::move(receiver));
    return id;
}

void removeEngineLogReceiver(quint64 id)
{
    std::lock_guard guard(receiversLock);
    receivers().remove(id);
}

bool hasElement(const char *factory)
{
    ensureGStreamer();
    GstElementFactory *found = gst_element_factory_find(factory);
    if (!found)
        return false;
    gst_object_unref(found);
    return true;
}

void recalculateLatencyOn(GstMessage *message, GstElement *pipeline)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_LATENCY || !pipeline)
        return;
    gst_element_call_async(
        pipeline, [](GstElement *element, gpointer) { gst_bin_recalculate_latency(GST_BIN(element)); }, nullptr,
        nullptr);
}

} // namespace plimor
