#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// What a date picker offers: the range it allows, where it opens, and its
// texts (translation keys).
struct DatePickerOptions {
    QDate first;
    QDate last;
    QDate start;
    QString titleKey;
    QString confirmKey = QStringLiteral("confirm");
    // The calendar's object name, so that a form's tests can find it.
    QString objectName = QStringLiteral("date-picker-calendar");
};

// A calendar in the standard dialog; the chosen day, or none when cancelled
// or dismissed. The choice is kept inside [first, last].
QCoro::Task<std::optional<QDate>> pickDate(QPointer<QWidget> context, PlimorContext *plimor, DatePickerOptions options);

// Hours and minutes in the standard dialog, opened at `start` (seconds
// dropped); none when cancelled or dismissed.
QCoro::Task<std::optional<QTime>> pickTime(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                           QTime start);

} // namespace plimor
