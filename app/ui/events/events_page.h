#pragma once

#include "core/json/json.h"
#include "core/rules/calendar_layout.h"
#include "ui/events/event_chip.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QTimeZone>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace plimor {

class PlimorContext;
class ShownForm;

// The calendar of the open server: its events in a month grid, a week with
// its hours or a list, moved through by the toolbar or the keyboard. It
// follows the service's event changes, the open server, the language and
// the app's return to the foreground; members with the right create events.
class EventsPage : public QWidget {
    Q_OBJECT

public:
    explicit EventsPage(PlimorContext &context, QWidget *parent = nullptr);
    ~EventsPage() override;

    QCoro::Task<> load();
    void command(const QString &name);
    bool canCreate() const;
    QCoro::Task<> edit(std::optional<JsonMap> event = std::nullopt);
    // Asks for the server's feed and opens its options beside `anchor`, the
    // subscribe control's place when it was pressed.
    QCoro::Task<> subscribe(QRectF anchor);

    CalendarView view() const { return _view.value_or(CalendarView::month); }
    QDate focusedDay() const { return _focusedDay; }
    void setFocusedDay(QDate day);
    const JsonList &events() const { return _events; }
    const QString &guildId() const { return _guildId; }
    const std::optional<QString> &errorText() const { return _errorText; }
    bool loading() const { return _loading; }
    bool createForbidden() const { return _createForbidden; }
    std::optional<int> measuredMonthHeight() const { return _measuredMonth; }
    bool focusRing() const { return _focusRing; }

    int firstWeekday() const;
    CalendarRange range() const;
    QDate from() const { return range().from; }
    QDate to() const { return range().to; }
    QList<CalendarEntry> entries() const;
    QTimeZone zone() const;
    QDate today() const;
    // Narrower than 600 logical pixels.
    bool small() const;
    // Whether the page shows its own title.
    bool titled() const;
    QString dayLabel(QDate day, const QList<CalendarEntry> &dayEntries) const;
    QCoro::Task<> dayList(QPointer<QWidget> context, QDate day, QList<CalendarEntry> dayEntries);
    EventsChanged reloader();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void appChanged();
    void rebuild();
    // The view alone, under the same toolbar and legend.
    void rebuildView();
    void fillBody();
    QCoro::Task<> fetch(bool quiet);
    void scheduleMeasure();
    void measureMonth();
    void gatewayEvent(const JsonMap &frame);
    void runLoad();
    QWidget *controls();
    QWidget *legend();
    QWidget *emptyNotice();
    QWidget *month(const QList<CalendarEntry> &entries);
    QWidget *week(const QList<CalendarEntry> &entries);
    QWidget *agenda(const QList<CalendarEntry> &entries);
    QWidget *bandRows(const QList<CalendarBand> &bands, std::optional<int> limit = std::nullopt);
    // The label of a day of `count` entries; `counts` keeps the count words
    // a month build has written, so each is written once.
    QString dayLabel(QDate day, qsizetype count, QDate today, QHash<qsizetype, QString> *counts) const;
    QWidget *dayAgenda(QDate day, const QList<CalendarEntry> &dayEntries);
    QWidget *dayHeading(QDate day);
    QWidget *chip(const CalendarEntry &entry, bool compact = true, EventsChanged changed = {});
    QWidget *eventButton(const QString &key, std::function<void()> action, std::optional<char32_t> glyph,
                         bool secondary);

    PlimorContext &_context;
    std::optional<CalendarView> _view;
    QDate _focusedDay;
    JsonList _events;
    QString _guildId;
    bool _hasGuild = false;
    std::optional<QString> _errorText;
    qint64 _generation = 0;
    qint64 _languageSeen = -1;
    bool _loading = true;
    bool _createForbidden = false;
    bool _focusRing = false;
    bool _shownSmall = false;
    // The narrow shell's header names the page itself.
    ShownForm *_form = nullptr;
    bool _titleShown = true;
    bool _measureQueued = false;
    bool _wasActive = true;
    std::optional<int> _measuredMonth;
    QScrollArea *_scroll = nullptr;
    QPointer<QWidget> _content;
    QPointer<QWidget> _monthGrid;
    QPointer<QWidget> _body;
    // The week's hour grid, and the week and first hour it opened at: its
    // scroll stays while both do.
    QPointer<QScrollArea> _weekHours;
    std::pair<QDate, int> _weekOpened;
};

} // namespace plimor
