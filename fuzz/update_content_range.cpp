// The Content-Range reader of the installer download over any header: it
// reads exactly the texts "bytes F-L/T" of decimal digits whose numbers fit,
// and a range it reads comes back the same from its plain writing.

#include "fuzz_support.h"

#include "services/update/update_transfer.h"

#include <QRegularExpression>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Tells whether the number fits 64 signed bits: 9223372036854775807 does, and one more makes the
// conversion report failure.
bool fits(const QString &digits)
{
    bool ok = false;
    digits.toLongLong(&ok);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView header(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ContentRange> range = readContentRange(header);
    // Latin-1 turns each byte into exactly one character, so no header byte is merged or lost
    // before the pattern sees it.
    const QString text = QString::fromLatin1(header);

    // The \z accepts only the very end of the text, where a $ would also match before a final line
    // break.
    static const QRegularExpression form(u"^bytes ([0-9]+)-([0-9]+)/([0-9]+)\\z"_s);
    const QRegularExpressionMatch match = form.match(text);
    // The length limit matters for leading zeros: a 1 written with twenty digits fits the type but
    // is over 19 digits, so it must be refused. The order of the numbers is not part of the form,
    // so "bytes 9-3/5" counts as readable.
    const bool readable = match.hasMatch() && fits(match.captured(1)) && fits(match.captured(2)) &&
                          fits(match.captured(3)) && match.captured(1).size() <= 19 && match.captured(2).size() <= 19 &&
                          match.captured(3).size() <= 19;
    check(range.has_value() == readable, "a range reads exactly when it has the strict form", text);
    if (!range)
        return 0;
    check(range->first >= 0 && range->last >= 0 && range->complete >= 0, "range numbers are never negative", text);
    check(range->first == match.captured(1).toLongLong() && range->last == match.captured(2).toLongLong() &&
              range->complete == match.captured(3).toLongLong(),
          "a range reads the numbers as written", text);
    // The numbers are compared, not the text, because leading zeros vanish: "bytes 007-9/10" is
    // written back as "bytes 7-9/10".
    const QByteArray plain = "bytes " + QByteArray::number(range->first) + '-' + QByteArray::number(range->last) + '/' +
                             QByteArray::number(range->complete);
    const std::optional<ContentRange> again = readContentRange(plain);
    check(again && again->first == range->first && again->last == range->last && again->complete == range->complete,
          "a range reads back from its plain writing", text);
    return 0;
}
