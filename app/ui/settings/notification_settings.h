#pragma once

#include "core/json/json.h"

#include <QPointer>
#include <QString>
#include <QTime>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The master switch, one switch per kind, go-live, the event sounds and the
// quiet hours, each written to the settings record as it changes.
class NotificationSettings : public QWidget {
    Q_OBJECT

public:
    explicit NotificationSettings(PlimorContext &context, QWidget *parent = nullptr);
};

// The daily window without alerts: on or off, its bounds and its zone.
class QuietHoursSettings : public QWidget {
    Q_OBJECT

public:
    explicit QuietHoursSettings(PlimorContext &context, QWidget *parent = nullptr);

private:
    // Writes the whole record as it stands now with `patch` laid over it.
    void save(const JsonMap &patch);
    // The bounds and the zone of `stored`, shown only while it is on.
    void buildBounds(const JsonMap &stored);

    PlimorContext &_context;
    JsonMap _shown;
    QPointer<QWidget> _bounds;
};

// A bound of the quiet hours as the picker starts at it: "hh:mm" read as two
// whole numbers; none when the text is not that.
std::optional<QTime> quietHoursTime(const QString &text);
// The time as the settings store it: two digits, a colon, two digits.
QString quietHoursText(QTime time);

} // namespace plimor
