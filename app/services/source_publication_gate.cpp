#include "services/source_publication_gate.h"

#include "services/voice/voice_engine.h"

namespace plimor {

SourcePublicationTicket SourcePublicationGate::begin(int, int, SourceKind)
{
    throw VoiceStateError("Not available yet");
}
bool SourcePublicationGate::current(const SourcePublicationTicket &) const
{
    return false;
}
quint64 SourcePublicationGate::cancel(SourceKind kind)
{
    return ++_generations[int(kind)];
}
void SourcePublicationGate::finish(const SourcePublicationTicket &)
{
    _active.reset();
}

} // namespace plimor
