#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace plimor {

// A failure reported over a channel: what a handler answered as an error, or
// what the engine answers itself when no handler can. The library maps it
// onto its own error type; the engine knows nothing of the library.
struct ChannelError {
    QString code;
    QString message;
    QVariant details;

    // Codes the engine itself gives. A handler's own codes never start with
    // "engine_" so that a caller can tell the two apart.
    static inline const QString notImplemented = QStringLiteral("engine_not_implemented");
    static inline const QString missingHandler = QStringLiteral("engine_missing_handler");
    static inline const QString handlerRemoved = QStringLiteral("engine_handler_removed");
    static inline const QString replyDropped = QStringLiteral("engine_reply_dropped");
    static inline const QString handlerFailed = QStringLiteral("engine_handler_failed");
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::ChannelError)
