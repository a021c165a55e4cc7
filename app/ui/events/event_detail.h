#pragma once

#include "core/json/json.h"
#include "core/rules/calendar_layout.h"
#include "ui/events/event_chip.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace plimor {

class PlimorContext;

// One occurrence of an event and what a member can do with it: interest and
// its reminder, calendar export, the event's links and, for those who may,
// editing and deleting. The menu form shows the actions only.
class EventDetail : public QWidget {
    Q_OBJECT

public:
    EventDetail(PlimorContext &context, CalendarEntry entry, EventsChanged changed, bool menu,
                std::optional<QRectF> anchor, QWidget *parent = nullptr);

    const JsonMap &event() const { return _event; }
    bool busy() const { return _busy; }

    QCoro::Task<> interest(std::optional<int> reminder);
    QCoro::Task<> calendar(QRectF anchor, bool download = false);
    QCoro::Task<> edit();
    QCoro::Task<> remove();

private:
    // An action, given the global rectangle its control had when pressed.
    using Operation = std::function<QCoro::Task<>(QRectF pressed)>;
    void rebuild();
    QWidget *action(const QString &key, Operation operation, bool secondary = true);
    void run(Operation operation, QRectF pressed = {});
    void close();

    PlimorContext &_context;
    CalendarEntry _entry;
    JsonMap _event;
    EventsChanged _changed;
    bool _menu;
    std::optional<QRectF> _anchor;
    bool _busy = false;
    int _revision = 0;
    QVBoxLayout *_column;
    QWidget *_body = nullptr;
};

// An event's link as the service writes it, encoded: read strictly, so text
// that was decoded for a person to read is no link.
QUrl eventLink(const QString &text);

// Opens an event's link as it is encoded: https in the browser, webcal in
// the desktop's calendar; anything else fails with "calLinkUnavailable",
// and a link nothing took with "browser_unavailable".
QCoro::Task<> launchEventLink(PlimorContext *plimor, QUrl link);

// The sentence that says how an event repeats.
QString recurrenceText(const PlimorContext &context, const JsonMap &event);

// A panel's body made again keeps the keys: the name of the control that
// held the focus inside `body` (the owner holds it meanwhile, so that hiding
// the body does not send it elsewhere in the window, out of the menu whose
// Escape then no longer reaches it), and the new body's control of that
// name takes it back.
std::optional<QString> holdBodyFocus(QWidget *owner, QWidget *body);
void returnBodyFocus(QWidget *body, const std::optional<QString> &name);

// The standard yes-or-no dialog; true only on `yesKey`.
QCoro::Task<bool> askEventQuestion(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey, QString bodyKey,
                                   QString yesKey);

} // namespace plimor
