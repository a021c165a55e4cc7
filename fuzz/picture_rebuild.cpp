// Any bytes through the segment and chunk walkers that rebuild a picture
// from what draws it: a rebuilt file is of the same type, no larger than
// the input but for an orientation record, and a fixed point (rebuilding it
// again changes nothing and reads the same orientation and flags).

#include "fuzz_support.h"

#include "services/picture_rebuild.h"

using namespace plimor;
using namespace plimor::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int orientation = exifOrientation(bytes);
    check(orientation >= 1 && orientation <= 8, "an orientation is one of the eight");
    const PictureType type = pictureTypeOf(bytes);
    const std::optional<RebuiltPicture> rebuilt = rebuiltPicture(bytes, type);
    if (!rebuilt)
        return 0;
    check(pictureTypeOf(rebuilt->bytes) == type, "the same type");
    check(rebuilt->bytes.size() <= bytes.size() + orientationSegment(8).size(), "nothing added but the orientation");
    const std::optional<RebuiltPicture> again = rebuiltPicture(rebuilt->bytes, type);
    check(again.has_value(), "a rebuilt picture rebuilds");
    check(again->bytes == rebuilt->bytes, "a fixed point");
    check(again->moving == rebuilt->moving, "moves alike");
    check(type != PictureType::jpeg || again->orientation == rebuilt->orientation, "a JPEG keeps its orientation");
    return 0;
}
