#pragma once

// The readers every model goes through to coerce a stored value. None of them
// fails on an unexpected shape: each gives a neutral value instead.

#include "core/json/json.h"

#include <QDateTime>

#include <optional>

namespace plimor {

// The fallback only when nothing is stored; otherwise the value's text form
// (an empty text stays empty).
QString string(const Json &value, const QString &fallback = {});
// `string(value)` without touching a stored text's shared block: where many
// records are compared at once, copying each id costs more than the rest.
// `scratch` holds the text form of a value that is not text.
const QString &stringView(const Json &value, QString &scratch);
// A shallow copy of a map value; a new empty map for anything else.
JsonMap object(const Json &value);
// `object` of every element of a list value, none dropped; else a new list.
JsonList objects(const Json &value);
// Integer text: optional surrounding white space and sign, then decimal
// digits or 0x and hexadecimal digits, fitting a signed 64-bit integer.
std::optional<std::int64_t> integerText(QStringView text);
// The text form parsed as integer text, else 0.
std::int64_t _whole(const Json &value);
// A number truncated toward zero; beyond the 64-bit range, where a cast is
// undefined, it stops at the nearest edge.
std::int64_t truncatedToInteger(double value);
// The non-empty text forms of a list's elements.
QList<QString> _ids(const Json &value);
// A list's numeric elements, truncated toward zero.
QList<std::int64_t> _indices(const Json &value);
// The text form parsed as an ISO-8601 date or date-time; without a zone
// designator it is local time.
std::optional<QDateTime> date(const Json &value);
std::optional<QDateTime> parseIsoDate(const QString &text);
// Like `date`, but only a text value counts: a number in a date field is a
// damaged record, not a compact date.
std::optional<QDateTime> textDate(const Json &value);

} // namespace plimor
