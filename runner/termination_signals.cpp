/*
 * Turns SIGTERM and SIGINT into a Qt signal. The handler writes a byte to one end of a socket
 * pair; a notifier on the other end reads it in the event loop and emits. The pair is shared by
 * the whole file because a plain handler receives no object, so it serves one watcher at a time.
 */
#include "runner/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace plimor {

namespace {

int signalSockets[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing to do when it fails: a byte is already waiting.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        qWarning("Plimor cannot watch for termination signals; they end it at once");
        return;
    }
    _notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalSockets[1], &byte, 1);
        Q_EMIT requested();
    });
    // Installed last, once the sockets the handler writes to exist.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void TerminationSignals::restoreDefaultHandlers()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

TerminationSignals::~TerminationSignals()
{
    if (!_notifier)
        return;
    // Before the closes, or a late signal would write to a closed descriptor.
    restoreDefaultHandlers();
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

} // namespace plimor

#include "moc_termination_signals.cpp"
