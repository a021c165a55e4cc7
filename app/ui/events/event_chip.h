#pragma once

#include "core/rules/calendar_layout.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>

#include <functional>

namespace plimor {

class PlimorContext;

// Reloads whatever shows the events after the detail changed one.
using EventsChanged = std::function<QCoro::Task<>()>;

// One occurrence on the calendar: the kind's colour and glyph, the time and
// the name. A click opens the event's detail at the chip, a secondary click
// (or the menu key) its short context form at the pointer.
class EventChip : public QAbstractButton {
    Q_OBJECT

public:
    EventChip(PlimorContext &context, CalendarEntry entry, bool compact, EventsChanged changed,
              QWidget *parent = nullptr);

    const CalendarEntry &entry() const { return _entry; }
    bool compact() const { return _compact; }
    // The tooltip and the accessible name.
    QString label() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void open(QRectF anchor, bool menu);
    bool narrow() const;

    PlimorContext &_context;
    CalendarEntry _entry;
    bool _compact;
    EventsChanged _changed;
};

// Opens the detail of `entry`: a sheet on phones, an anchored panel (the
// short menu form with `menu`) otherwise. Completes when it is closed.
QCoro::Task<> showEventDetail(QPointer<QWidget> context, PlimorContext *plimor, CalendarEntry entry, QRectF anchor,
                              EventsChanged changed, bool menu = false);

} // namespace plimor
