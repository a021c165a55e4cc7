#pragma once

#include <QByteArray>
#include <QString>

namespace plimor {

// The locale name ICU knows `language` by: "tl" is Filipino, and an empty or
// unreadable code reads as English.
QByteArray icuLocaleName(const QString &language);

// `pattern` in the message syntax of the translation tables ("{count,
// plural, one{# server} other{# servers}}"), with `count` for its "count"
// argument and the plural rules of `language`. A pattern that does not read
// comes back as it is, so that a faulty pack shows its text rather than
// nothing.
QString countedText(const QString &pattern, qint64 count, const QString &language);

} // namespace plimor
