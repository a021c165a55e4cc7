#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

namespace plimor {

// Qt formats dates by pattern, not by skeleton: these are the patterns the
// interface languages give the skeletons the screens name. "Hm" is the
// 24-hour hour and minute, "yMMMd" the day with the short month name.
// Any language other than Portuguese and Japanese reads as English; an
// unknown skeleton has no pattern.
QString datePattern(QStringView skeleton, const QString &language);

// The locale whose month and day names go with the patterns of `language`.
QLocale dateLocale(const QString &language);

// `moment` (in the time zone it carries) written with the pattern of
// `skeleton`; empty for an invalid moment or an unknown skeleton.
QString formatDate(const QDateTime &moment, QStringView skeleton, const QString &language);
QString formatDate(const QDate &date, QStringView skeleton, const QString &language);

} // namespace plimor
