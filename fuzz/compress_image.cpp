// Any bytes under any picture name through the re-encoder: it never throws
// (it is noexcept, so a throw would end the run), never hands back more
// bytes than it was given, and keeps the name unless it re-encoded, when
// only the extension changes to png or jpg.

#include "fuzz_support.h"

#include "services/media_compression.h"

#include <QCoreApplication>
#include <QRegularExpression>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Image plugins are found through the application object.
void ensureCompressApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_compress_image";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(application);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ensureCompressApplication();
    if (size < 1)
        return 0;
    // The first byte picks the name and the purpose; the rest is the file.
    static const QString names[] = {u"a.jpg"_s, u"a.png"_s, u"a.webp"_s, u"a.gif"_s, u"photo.JPEG"_s, u"png"_s};
    static const QString purposes[] = {u"attachment"_s, u"avatar"_s, u"banner"_s, u"emoji"_s};
    const QString &filename = names[data[0] % std::size(names)];
    const QString &purpose = purposes[(data[0] / std::size(names)) % std::size(purposes)];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const CompressedMedia result = compressImageBytes(bytes, filename, purpose);
    check(result.bytes.size() <= bytes.size(), "never more bytes than given", filename);
    if (result.filename != filename) {
        QString stem = filename;
        stem.remove(QRegularExpression(u"\\.[^.]+$"_s));
        check(result.filename == stem + u".png"_s || result.filename == stem + u".jpg"_s, "only the extension changes",
              result.filename);
        check(result.bytes.size() < bytes.size() && !result.bytes.isEmpty(), "a re-encoding is smaller");
    }
    return 0;
}
