#include "services/source_publication_gate.h"

#include "services/voice/voice_engine.h"

namespace plimor {

SourcePublicationTicket SourcePublicationGate::begin(int count, int limit, SourceKind kind)
{
    // A second request while one runs is told so, whatever the limit: the
    // count does not yet hold the publication in progress.
    if (_active)
        throw VoiceStateError("Publication already in progress");
    if (limit < 1 || count >= limit)
        throw VoiceStateError("Publication limit reached");
    const SourcePublicationTicket ticket{kind, _generations.value(int(kind)), ++_serial};
    _active = ticket;
    return ticket;
}

bool SourcePublicationGate::current(const SourcePublicationTicket &ticket) const
{
    return _active == ticket && ticket.generation == _generations.value(int(ticket.kind));
}

quint64 SourcePublicationGate::cancel(SourceKind kind)
{
    return ++_generations[int(kind)];
}

void SourcePublicationGate::finish(const SourcePublicationTicket &ticket)
{
    if (_active == ticket)
        _active.reset();
}

} // namespace plimor
