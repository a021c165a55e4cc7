#pragma once

#include <QObject>

class QSocketNotifier;

namespace plimor {

// SIGTERM and SIGINT (a session that logs out, a service manager, Ctrl+C in
// a terminal) end the client the way the tray's "Exit" does, with its whole
// shut-down, instead of killing it mid-write. The handler only writes a byte
// to a socket; the event loop does the rest.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // From now on the signals act as if nobody watched them.
    void restoreDefaultHandlers();

Q_SIGNALS:
    void requested();

private:
    QSocketNotifier *_notifier = nullptr;
};

} // namespace plimor
