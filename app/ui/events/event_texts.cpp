/*
 * Turns event maps and calendar entries into what the interface shows: icons, colours, names,
 * periods and time zone labels. An event's kind is first reduced to a known value by eventKind,
 * and the icon and colour lookups then branch on that string, with their last return covering
 * "community". Wording comes from the context's translations through filledText, while dates are
 * formatted in the context's language. Nothing here changes an event or an entry.
 */
#include "ui/events/event_texts.h"

#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QRegularExpression>

namespace plimor {

using namespace Qt::StringLiterals;

const QList<QString> &eventKinds()
{
    static const QList<QString> kinds{u"daily"_s, u"weekly"_s, u"monthly"_s, u"season"_s, u"community"_s, u"update"_s};
    return kinds;
}

// A kind that is missing, not text or not in eventKinds becomes "community", so callers can branch
// on the result without handling unknown values.
QString eventKind(const JsonMap &event)
{
    const Json &kind = event.value(u"kind");
    if (kind.isText() && eventKinds().contains(string(kind)))
        return string(kind);
    return u"community"_s;
}

char32_t kindIcon(const QString &kind)
{
    if (kind == u"daily")
        return 59666;
    if (kind == u"weekly")
        return 59657;
    if (kind == u"monthly")
        return 59753;
    if (kind == u"season")
        return 59673;
    if (kind == u"update")
        return 59727;
    return 59734;
}

QColor kindColor(const PlimorContext &context, const QString &kind)
{
    const ColorScheme &colors = context.colors();
    if (kind == u"daily")
        return colors.primary;
    if (kind == u"weekly")
        return colors.secondary;
    // Two fixed ARGB colours, a light one for dark themes and a dark one for light themes.
    // fromRgba takes alpha from the top byte, so the leading FF is what makes them opaque.
    if (kind == u"monthly" || kind == u"update")
        return context.theme().key.brightness == Brightness::dark ? QColor::fromRgba(0xFFF3C969)
                                                                  : QColor::fromRgba(0xFF785600);
    if (kind == u"season")
        return context.surfaces().success;
    return colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
}

QString eventName(const QString &language, const JsonMap &event)
{
    return eventText(language, event).name;
}

QString filledText(const PlimorContext &context, const QString &key, const QString &value)
{
    // Every "{n}" in the translation is replaced; a text without the placeholder comes back
    // unchanged.
    QString text = context.t(key);
    return text.replace(u"{n}"_s, value);
}

QString filledText(const PlimorContext &context, const QString &key, qint64 value)
{
    return filledText(context, key, QString::number(value));
}

QString entryTime(const PlimorContext &context, const CalendarEntry &entry)
{
    if (entry.banner()) {
        if (entry.start.date() == entry.lastDay())
            return context.t(u"calAllDay"_s);
        return filledText(context, u"calUntil"_s, formatDate(entry.lastDay(), u"MMMd", context.language()));
    }
    return formatDate(entry.start, u"Hm", context.language());
}

QString entryPeriod(const PlimorContext &context, const CalendarEntry &entry)
{
    const QString language = context.language();
    if (entry.banner())
        return formatDate(entry.start.date(), u"yMMMd", language) + u" – "_s +
               formatDate(entry.lastDay(), u"yMMMd", language) + u" · "_s + entryTime(context, entry);
    return dateTimeText(context, entry.start) + u" – "_s + dateTimeText(context, entry.end);
}

QString dateTimeText(const PlimorContext &context, const QDateTime &time)
{
    const QString language = context.language();
    return formatDate(time, u"yMMMd", language) + u' ' + formatDate(time, u"Hm", language);
}

QString weekdayName(const PlimorContext &context, int index)
{
    // 5 January 2026 is a Monday, so index 0 gives Monday and 6 gives Sunday.
    return formatDate(QDate(2026, 1, 5).addDays(index), u"E", context.language());
}

QString zoneLabel(int offsetMinutes, const QString &name)
{
    // The sign is written separately because integer division would lose it for offsets under an
    // hour: -30 / 60 is 0. For example, -210 gives 210, then 3 hours and 30 minutes, "UTC−3:30".
    const int magnitude = std::abs(offsetMinutes);
    QString utc = u"UTC"_s + (offsetMinutes < 0 ? QChar(0x2212) : QChar(u'+')) + QString::number(magnitude / 60);
    if (magnitude % 60 != 0)
        utc += u':' + QString::number(magnitude % 60).rightJustified(2, u'0');
    const QString trimmed = name.trimmed();
    // Some zone abbreviations are only an offset, such as "+03"; showing them beside the UTC text
    // would repeat it.
    static const QRegularExpression numeric(u"^[+\\x{2212}\\-0-9:]*$"_s);
    if (trimmed.isEmpty() || trimmed == u"UTC" || numeric.match(trimmed).hasMatch())
        return utc;
    return trimmed + u" ("_s + utc + u')';
}

QString zoneLabel(const QDateTime &time)
{
    // offsetFromUtc is in seconds and belongs to this very moment, so daylight saving is included.
    return zoneLabel(time.offsetFromUtc() / 60, time.timeZoneAbbreviation());
}

QString moreWord(const QString &language)
{
    // Keeps the part before the first separator, so "pt-BR" and "pt_BR" both become "pt".
    const QString code = language.section(QRegularExpression(u"[-_]"_s), 0, 0);
    if (code == u"pt")
        return u"mais"_s;
    if (code == u"ja")
        return u"件"_s;
    return u"more"_s;
}

} // namespace plimor
