#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace plimor {

class PField;
class PlimorContext;

// An hour after `now`, in UTC, as the service reads a time-out's end.
QString timeoutEnd(const QDateTime &now);

// The roles and moderation of one member, from the glyph `from` of its row:
// an anchored menu with a roles submenu on the desktop, two simple dialogs
// when narrow. A role given or taken is written into `member`'s "roles",
// so the next look at it tells the truth.
QCoro::Task<> memberActions(QPointer<QWidget> from, PlimorContext *plimor, QString guildId, JsonMap member);

// The auto-moderation form over a copy of the loaded settings: keys it
// does not show go back unchanged, and a default only shown is not sent.
class AutoMod : public QWidget {
    Q_OBJECT

public:
    AutoMod(PlimorContext &context, QString guildId, JsonMap settings, QWidget *parent = nullptr);

    const JsonMap &value() const { return _value; }
    // What save sends.
    JsonMap saveBody() const;
    void save();

private:
    PlimorContext &_context;
    QString _guildId;
    JsonMap _value;
    QPointer<PField> _words;
};

// The "automod" section: the settings loaded once per visit, then the form.
QWidget *automodSection(PlimorContext &context, const QString &guildId);

} // namespace plimor
