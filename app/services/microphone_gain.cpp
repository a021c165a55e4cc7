#include "services/microphone_gain.h"

namespace plimor {

double checkedMicrophoneGain(double gain)
{
    return gain;
}
bool noiseSuppressionEnabled(const JsonMap &)
{
    return true;
}
bool voiceAutoGainEnabled(const JsonMap &)
{
    return false;
}
MicrophoneGainSession::MicrophoneGainSession(Messenger &media) : _media(&media) {}
QCoro::Task<bool> MicrophoneGainSession::supported(Messenger &)
{
    co_return false;
}
QCoro::Task<> MicrophoneGainSession::initialize(QString, double)
{
    co_return;
}
QCoro::Task<> MicrophoneGainSession::configure(double)
{
    co_return;
}
QCoro::Task<> MicrophoneGainSession::dispose()
{
    co_return;
}
MicrophoneGainProcessor::MicrophoneGainProcessor(Messenger &media, double gain)
    : _session(std::make_shared<MicrophoneGainSession>(media)),
      _gain(gain)
{}
QString MicrophoneGainProcessor::name() const
{
    return QStringLiteral("plimor-microphone-gain");
}
QCoro::Task<> MicrophoneGainProcessor::attach(SfuProcessorTarget)
{
    co_return;
}
QCoro::Task<> MicrophoneGainProcessor::detach()
{
    co_return;
}
QCoro::Task<> MicrophoneGainProcessor::configure(double gain)
{
    _gain = gain;
    co_return;
}

} // namespace plimor
