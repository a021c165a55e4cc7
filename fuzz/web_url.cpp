// The links of the app information page, over any value of its public file.
// A link it lists is the trimmed text it was given, reads as http or https
// with a host to Qt's strict parser and to the tolerant one the browser is
// opened through alike, and reads back as itself.

#include "fuzz_support.h"

#include "ui/settings/app_info.h"

#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

void checkValue(const Json &value, const QString &input)
{
    const QString listed = AppInfoPage::webUrl(value);
    if (!value.isText()) {
        check(listed.isEmpty(), "only a text is a link", input);
        return;
    }
    if (listed.isEmpty())
        return;
    check(listed == value.toText().trimmed(), "a link is the trimmed text it was given", input);
    const QUrl strict(listed, QUrl::StrictMode);
    check(strict.isValid() && (strict.scheme() == u"https" || strict.scheme() == u"http") && !strict.host().isEmpty(),
          "a link is http or https with a host", input);
    const QUrl tolerant(listed);
    check(tolerant.scheme() == strict.scheme() && tolerant.host() == strict.host(),
          "a link names the same host to the parser that opens it", input + u" -> "_s + tolerant.toString());
    check(AppInfoPage::webUrl(Json(listed)) == listed, "a link reads back as itself", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    checkValue(Json(text), text);
    const Json value = decodedOrAbsent(bytes);
    if (!value.isAbsent())
        checkValue(value, text);
    if (const JsonMap *file = value.asMap())
        for (const JsonEntry &entry : *file)
            checkValue(entry.value, text);
    return 0;
}
