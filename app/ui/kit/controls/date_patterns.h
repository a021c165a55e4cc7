#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

namespace plimor {

// The pattern (in ICU's date syntax) that `language` gives a skeleton the
// screens name: "Hm" is the 24-hour hour and minute, "yMMMd" the day with
// the short month name. Every language ICU knows has its own; an empty or
// unknown code reads as English, and a skeleton that does not read has no
// pattern.
QString datePattern(QStringView skeleton, const QString &language);

// `moment` (in the time zone it carries) written with the pattern of
// `skeleton`; empty for an invalid moment or a skeleton without a pattern.
QString formatDate(const QDateTime &moment, QStringView skeleton, const QString &language);
QString formatDate(const QDate &date, QStringView skeleton, const QString &language);

// The first day of the week in `language`'s region, 1 = Monday to
// 7 = Sunday.
int firstWeekday(const QString &language);

} // namespace plimor
