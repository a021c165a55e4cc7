// The address the age images and their ticket go to, over any text. An
// address that is allowed names https on an allowed host, and its path, read
// fully decoded and then resolved as the network layer does, is the same
// path: under "/idade/", with no segment that is empty, made of dots or
// holding ";" parameters.

#include "fuzz_support.h"

#include "services/age_verification.h"

#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QString> hosts{u"plimor.app"_s};
    if (!ageServiceAddressAllowed(text, hosts))
        return 0;

    const QUrl url(text, QUrl::StrictMode);
    check(url.scheme() == u"https" && url.host() == u"plimor.app", "an allowed address is https on an allowed host",
          text);
    const QString decoded = url.path(QUrl::FullyDecoded);
    check(decoded.startsWith(u"/idade/"), "an allowed path starts in the folder", text);
    check(url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded) == decoded,
          "an allowed path is the same once resolved", text);
    const QList<QStringView> segments = QStringView(decoded).mid(1).split(u'/');
    for (const QStringView segment : segments)
        check(!segment.isEmpty() && segment != u"." && segment != u".." && !segment.contains(u'\\') &&
                  !segment.contains(u';'),
              "an allowed path has only plain segments", text);
    return 0;
}
