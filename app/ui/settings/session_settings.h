#pragma once

#include "core/json/json.h"

#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// When a session was last active, in `language`: the medium date, then the
// hour and minute, on the 24-hour clock when `twentyFourHour`; empty when
// the value is not a date.
QString sessionTime(const Json &value, const QString &language, bool twentyFourHour);
// The same, with the system's clock preference: its short time form shows
// no AM/PM marker.
QString sessionTime(PlimorContext &context, const Json &value);
bool systemUsesTwentyFourHours();

// The platform's name and glyph as a session card shows them.
QString sessionPlatformLabel(PlimorContext &context, const QString &platform);
char32_t sessionPlatformGlyph(const QString &platform);

// The account's signed-in sessions; every other one can be ended here.
class SessionSettings : public QWidget {
    Q_OBJECT

public:
    explicit SessionSettings(PlimorContext &context, QWidget *parent = nullptr);

    int reloads() const { return _reloads; }

private:
    void rebuild();
    QWidget *session(const JsonMap &record);
    void revoke(QString id);

    PlimorContext &_context;
    int _reloads = 0;
    QWidget *_loader = nullptr;
    QWidget *_holder = nullptr;
};

// One session's card: a tile when it has 520 pixels, else stacked.
class SessionCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int tileWidth = 520;

    SessionCard(PlimorContext &context, QString title, QString details, char32_t glyph, QWidget *control,
                QWidget *parent = nullptr);
    bool tiled() const { return _tiled; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool tiled);
    // The form the width calls for, taken after the resize is over: widgets
    // made and shown inside their parent's resize miss its paint.
    void followWidth();

    PlimorContext &_context;
    QString _title;
    QString _details;
    char32_t _glyph;
    QWidget *_control;
    QWidget *_body = nullptr;
    bool _tiled = false;
    bool _followPending = false;
};

} // namespace plimor
