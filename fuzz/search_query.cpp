// The message search query built from what the user typed: only known keys,
// only valid ids and calendar days as values, and the ids given by the
// screen always win over typed ones.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "core/models/search_query.h"

#include <QDate>
#include <QRegularExpression>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Typed text is turned into a query twice: first alone, where each value must be traceable to the
// text, then with ids supplied by the caller, which must replace typed ones without changing the
// remaining text. A refusal in the first pass ends the check. Here the pattern bounds the digits
// and the conversion rejects what overflows: 9999999999999999999 has 19 digits but exceeds a
// signed 64-bit integer.
bool isSearchableId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[1-9][0-9]{0,18}\\z"));
    bool ok = false;
    return pattern.match(text).hasMatch() && (text.toLongLong(&ok), ok);
}

void checkQuery(const QString &text)
{
    JsonMap query;
    try {
        query = searchQuery(text);
    } catch (const FormatError &error) {
        check(error.message() == u"searchInvalidDate", "a query fails only for an invalid date", text);
        // Both the English and the Portuguese operator names are accepted, in any letter case.
        check(text.contains(u"before:", Qt::CaseInsensitive) || text.contains(u"after:", Qt::CaseInsensitive) ||
                  text.contains(u"antes:", Qt::CaseInsensitive) || text.contains(u"depois:", Qt::CaseInsensitive),
              "only a date operator fails", text);
        return;
    }
    // guild_id is left out because typed text alone must not produce it; it appears only when
    // given by the caller.
    static const QStringList known{u"author_id"_s, u"channel_id"_s,  u"has"_s,        u"before"_s,
                                   u"after"_s,     u"before_date"_s, u"after_date"_s, u"q"_s};
    for (const JsonEntry &entry : query) {
        check(known.contains(entry.key), "a query holds only known keys", text);
        check(entry.value.isText(), "query values are texts", text);
        const QString &value = entry.value.toText();
        if (entry.key == u"q") {
            check(value == value.trimmed(), "the remaining text is trimmed", text);
            continue;
        }
        // Values are copied verbatim, so each must occur in the text as typed.
        check(!value.isEmpty() && text.contains(value), "an operator value comes from the text", text);
        if (entry.key == u"author_id" || entry.key == u"channel_id")
            check(isSearchableId(value), "a typed id is a searchable id", text);
        if (entry.key.endsWith(u"_date")) {
            const QDate day = QDate::fromString(value, u"yyyy-MM-dd");
            // The year is tested separately because QDate can also hold years before 1.
            check(day.isValid() && day.year() >= 1, "a date operator names a real day", text);
        }
    }
    check(query.contains(u"q"), "a query always has its text", text);
    check(query[u"q"].toText().size() <= text.size(), "operators only ever leave the text", text);

    // This call is outside the try block: text that was accepted above must be accepted again, and
    // an exception here would end the run.
    const JsonMap given = searchQuery(text, u"11"_s, u"22"_s, u"33"_s);
    check(given[u"author_id"].toText() == u"11" && given[u"channel_id"].toText() == u"22" &&
              given[u"guild_id"].toText() == u"33",
          "ids given by the screen win", text);
    check(given[u"q"] == query[u"q"], "given ids leave the text alone", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkQuery(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
