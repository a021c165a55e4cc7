// Any bytes under any name through the upload cleaner: it never throws (it
// is noexcept, so a throw would end the run); what is no picture by its
// first bytes leaves as it came; a picture leaves as a picture, named as
// one, or not at all.

#include "fuzz_support.h"

#include "core/rules/picture_type.h"
#include "services/media_compression.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ensureApplication("fuzz_compress_image");
    if (size < 1)
        return 0;
    // The first byte picks the name and the purpose; the rest is the file.
    static const QString names[] = {u"a.jpg"_s, u"a.png"_s, u"a.webp"_s, u"a.gif"_s, u"notes.txt"_s, u"png"_s};
    static const QString purposes[] = {u"attachment"_s, u"avatar"_s, u"emoji"_s, QString()};
    const QString &filename = names[data[0] % std::size(names)];
    const QString &purpose = purposes[(data[0] / std::size(names)) % std::size(purposes)];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const PictureType type = pictureTypeOf(bytes);
    const std::optional<CompressedMedia> result = cleanForUpload(bytes, filename, purpose);
    if (type == PictureType::none) {
        check(result && result->bytes == bytes && result->filename == filename, "no picture leaves as it came");
        return 0;
    }
    if (!result)
        return 0;
    const PictureType left = pictureTypeOf(result->bytes);
    check(left != PictureType::none, "a picture leaves as a picture");
    check(result->filename.endsWith(u'.' + pictureExtension(left)) ||
              (left == PictureType::jpeg && result->filename.endsWith(u".jpeg")),
          "named as what it is", result->filename);
    return 0;
}
