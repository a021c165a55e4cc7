// Any file a user may pick as a camera background, through the decoder the
// camera effects use: it is refused with the errors the picker shows, or it
// becomes options the camera processor takes (bounded frames of PNG no
// larger than 640 a side, each shown 80 to 5000 ms), never anything else.

#include "fuzz_support.h"

#include "core/argument_error.h"
#include "services/camera_effects.h"
#include "services/voice/voice_engine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

#include <exception>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The decoder's outcome, waited for on this thread's event loop as the
// picker waits for it.
struct Outcome {
    std::optional<CameraEffectOptions> options;
    std::exception_ptr failure;
};

Outcome decode(QByteArray bytes, bool autoFrame, bool planAllowed, bool custom)
{
    Outcome outcome;
    bool finished = false;
    [](QByteArray picture, bool frame, bool plan, bool picked, Outcome *out, bool *done) -> QCoro::Task<> {
        try {
            out->options =
                co_await CameraEffects::decodeBackground(std::move(picture), frame, plan, std::nullopt, picked);
        } catch (...) {
            out->failure = std::current_exception();
        }
        *done = true;
    }(std::move(bytes), autoFrame, planAllowed, custom, &outcome, &finished);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ensureApplication("fuzz_camera_background");
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const bool autoFrame = mode & 1;
    const bool planAllowed = mode & 2;
    const bool custom = mode & 4;
    const Outcome outcome = decode(input.rest().toByteArray(), autoFrame, planAllowed, custom);
    if (outcome.failure) {
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const ArgumentError &) {
        } catch (const VoiceStateError &) {}
        // Anything else escapes and ends the run: the picker shows only these.
        return 0;
    }
    const CameraEffectOptions &options = *outcome.options;
    check(!custom || planAllowed, "a picked background needs the plan");
    check(options.effect == CameraEffect::Background && options.autoFrame == autoFrame && options.custom == custom,
          "the options say what was asked");
    check(!options.animated() || planAllowed, "an animated background needs the plan");
    try {
        options.validate(planAllowed);
    } catch (const std::exception &error) {
        fail("a decoded background is one the processor takes", QString::fromUtf8(error.what()));
    }
    for (const QByteArray &frame : options.backgroundFrames) {
        QBuffer buffer;
        buffer.setData(frame);
        QImageReader reader(&buffer, "png");
        const QSize side = reader.size();
        check(side.isValid() && side.width() <= 640 && side.height() <= 640, "a frame is a PNG up to 640 a side");
    }
    (void)options.toJson();
    return 0;
}
