#include "services/voice/live_kit_voice.h"

namespace plimor {

double LiveKitVoice::inputLevel() const
{
    return 0;
}
QString LiveKitVoice::quality() const
{
    return QStringLiteral("unknown");
}
bool LiveKitVoice::connected() const
{
    return _room && _room->isConnected();
}
QCoro::Task<std::optional<ConnectionReading>> LiveKitVoice::connectionReading(QString)
{
    co_return std::nullopt;
}
double pcm16Decibels(const QByteArray &)
{
    return -160;
}

} // namespace plimor
