#include "services/microphone_capture.h"

#include "services/microphone_gain.h"

namespace plimor {

MicrophoneCapture::MicrophoneCapture(Messenger &media, LocalMediaStream stream)
    : _media(media),
      _stream(std::move(stream))
{}

QCoro::Task<std::shared_ptr<MicrophoneCapture>> MicrophoneCapture::prepare(Messenger &, LocalMediaStream, double)
{
    // TODO(call microphone): the gain sessions.
    throw UnsupportedOperationError("Microphone capture gain is unavailable");
    co_return std::shared_ptr<MicrophoneCapture>();
}

QCoro::Task<> MicrophoneCapture::configure(double)
{
    throw UnsupportedOperationError("Microphone capture gain is unavailable");
    co_return;
}

QCoro::Task<> MicrophoneCapture::enabled(bool)
{
    co_return;
}

QCoro::Task<> MicrophoneCapture::dispose()
{
    _ended = true;
    co_return;
}

} // namespace plimor
