#pragma once

#include "core/json/json.h"
#include "core/rules/calendar_layout.h"
#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QDateTime>
#include <QString>

namespace plimor {

class PlimorContext;

// The six kinds in the legend's order.
const QList<QString> &eventKinds();
// The event's kind when it is one of the six, else "community".
QString eventKind(const JsonMap &event);
char32_t kindIcon(const QString &kind);
QColor kindColor(const PlimorContext &context, const QString &kind);
QString eventName(const QString &language, const JsonMap &event);

// The text of `key` with every "{n}" replaced by `value`.
QString filledText(const PlimorContext &context, const QString &key, const QString &value);
QString filledText(const PlimorContext &context, const QString &key, qint64 value);

// "All day", "until <day>" or the start's time.
QString entryTime(const PlimorContext &context, const CalendarEntry &entry);
QString entryPeriod(const PlimorContext &context, const CalendarEntry &entry);
// The day and the 24-hour time in the interface language.
QString dateTimeText(const PlimorContext &context, const QDateTime &time);
// The short weekday name, 0 = Monday.
QString weekdayName(const PlimorContext &context, int index);

// "UTC−3", "IST (UTC+5:30)": a zone whose name is only an offset, or is
// "UTC", is shown by its offset alone.
QString zoneLabel(int offsetMinutes, const QString &name);
QString zoneLabel(const QDateTime &time);

// The word after the count on a day's overflow button.
QString moreWord(const QString &language);

} // namespace plimor
