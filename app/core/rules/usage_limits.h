#pragma once

#include <QString>

#include <optional>

namespace plimor {

// The answer to the daily reminder's question, read: the minutes to save
// (none switches the reminder off), or the key of the text that refuses it.
struct DailyReminderAnswer {
    std::optional<int> minutes;
    QString error;
};

// Whole minutes from 0 to 1440, blank for none. A teen with a reminder set
// may only lower it: neither raise it nor clear it.
DailyReminderAnswer readDailyReminder(const QString &typed, bool teen, std::optional<int> current);

} // namespace plimor
