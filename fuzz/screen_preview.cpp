// A screen preview payload as a participant would send it: reading never
// fails, and what it accepts is exactly what encoding its result gives back,
// with an id of 1 to 128 bytes and an image the PNG rule accepts, which a
// fresh cache then takes.

#include "fuzz_support.h"

#include "core/async/clock.h"
#include "services/screen_preview.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ScreenPreview> preview = ScreenPreview::decode(payload);
    if (!preview)
        return 0;
    const QByteArray id = preview->screenId.toUtf8();
    check(!id.isEmpty() && id.size() <= 128, "the id has 1 to 128 bytes", preview->screenId);
    check(ScreenPreview::validPng(preview->image), "the image passes the PNG rule");
    check(preview->encode() == payload, "encoding the result gives the payload back");
    ManualClock clock;
    ScreenPreviewCache cache(clock);
    check(cache.accept(u"owner"_s, *preview, true), "a fresh cache takes an announced preview");
    check(cache.get(u"owner"_s, preview->screenId) == preview->image, "the cache gives the image back");
    return 0;
}
