#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace plimor {

Q_DECLARE_LOGGING_CATEGORY(mediaLog)

// Initialises GStreamer once per process and replaces its default log
// handler by one that redacts every line before it goes anywhere.
void ensureGStreamer();

// The engine's log severities as the channel names them: 0 verbose, 1 info,
// 2 warning, 3 error, 4 none.
int logSeverityFromText(const QString &text);
void setEngineLogSeverity(int severity);
int engineLogSeverity();

// Receives every engine log line, already redacted, on whatever thread the
// engine logged from. One receiver per plugin; the id removes it.
using EngineLogReceiver = std::function<void(const QString &line)>;
quint64 addEngineLogReceiver(EngineLogReceiver receiver);
void removeEngineLogReceiver(quint64 id);

// Is the element factory installed? The plugin checks its elements before
// building pipelines so that a missing package is a clear error, not a crash.
bool hasElement(const char *factory);

// For a pipeline's bus sync handler: a latency message (a far end's sink
// that learnt its latency late; they take no part in a preroll, which would
// have redistributed it) has the pipeline work its latency out again, off
// the streaming thread that posted it.
void recalculateLatencyOn(GstMessage *message, GstElement *pipeline);

} // namespace plimor
