// The month grid, the week and the list of the events page, and the day
// lists they share.

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/events/event_chip.h"
#include "ui/events/event_texts.h"
#include "ui/events/events_page.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Builds the widget trees of the month, week and list views from the calendar entries the page
// hands in. Each view takes its dates from range(), lets calendar helpers sort the entries into
// days, bands or lanes, and turns the results into chips set in layouts or in ColumnPlacer
// columns. The views come back without a parent, for the caller to place. They share the page's
// focused day, and the week also remembers its scroll area so that a rebuild can keep the
// position. Presses lead back to the page, which focuses a day, opens a day's list or reloads.
constexpr int weekHourHeight = 64;
// The full day at 64 pixels an hour, 1536 in all. Labels, lines and chips take their positions
// from weekHourHeight, so changing it moves them together.
constexpr int weekGridHeight = 24 * weekHourHeight;
constexpr int weekGutter = 64;

int scaled(const PlimorContext &context, qreal size, int extra, int least)
{
    // The scaled text size loses its fraction before the padding is added, and the floor applies
    // last. For a size of 12 with extra 10 and least 24, an unscaled text gives 22 and so 24,
    // while a text scaled to 18 gives 28.
    return std::max(least, int(context.textScaler().scale(size)) + extra);
}

// One row of multi-day bands, in the week and over the month's days.
int bandRowHeight(const PlimorContext &context)
{
    return scaled(context, 12, 10, 24);
}

// Places its children in columns of a week: each child covers the columns
// [first, end) at a fixed top and height.
class ColumnPlacer : public QWidget {
public:
    // Columns are fractional so that a chip can take part of a day: first 3.5 and end 4 is the
    // right half of the fourth column. The pointer is plain, so a placed child has to live as long
    // as its placer.
    struct Placed {
        QWidget *child;
        qreal first;
        qreal end;
        int top;
        int height;
        int inset;
    };
    explicit ColumnPlacer(int columns, int height) : _columns(columns)
    {
        // The height is fixed from the start, which lets a caller read height() before the widget
        // is ever shown. Only the width follows the layout.
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Takes ownership by reparenting but only records the position; the geometry is set in
    // resizeEvent. Children should therefore all be placed before the first show, as a later one
    // waits for the next resize. Those placed later also lie above the earlier ones.
    void place(QWidget *child, qreal first, qreal end, int top, int height, int inset = 0)
    {
        child->setParent(this);
        _placed.append({child, first, end, top, height, inset});
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // At a width of 700 a column is 100 wide, so a child over columns 2 to 5 with inset 2 gets
        // x 202 and width 296. The inset comes off both sides, hence twice from the width.
        const qreal column = qreal(width()) / _columns;
        for (const Placed &placed : _placed)
            placed.child->setGeometry(int(placed.first * column) + placed.inset, placed.top,
                                      int((placed.end - placed.first) * column) - 2 * placed.inset, placed.height);
    }

private:
    int _columns;
    QList<Placed> _placed;
};

// One day of the month grid: its fill, outline and number, and on narrow
// windows the dots and bars of its events. A press focuses the day.
class MonthDayCell : public QAbstractButton {
public:
    // All state is fixed at construction: a change of day, selection or layout needs a new cell.
    // Dots and bars are painted only when `narrow` is set.
    MonthDayCell(PlimorContext &context, QDate day, bool inMonth, bool today, bool selected, bool narrow,
                 QList<QColor> dots, QList<QColor> bars)
        : _context(context),
          _day(day),
          _inMonth(inMonth),
          _today(today),
          _selected(selected),
          _narrow(narrow),
          _dots(std::move(dots)),
          _bars(std::move(bars))
    {
        setObjectName(u"calendar-day-"_s + day.toString(Qt::ISODate));
        setCursor(Qt::PointingHandCursor);
        // Only narrow cells take the keyboard focus.
        setFocusPolicy(narrow ? Qt::StrongFocus : Qt::NoFocus);
        // The checked state carries the selection to assistive tools; paintEvent reads _selected
        // instead.
        setCheckable(true);
        setChecked(selected);
    }

protected:
    // Left empty so that a click does not toggle the check mark. It keeps the value from the
    // constructor until the page builds a new cell.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PlimorSurfaces &surfaces = _context.surfaces();
        QColor fill = _inMonth ? surfaces.card : surfaces.low;
        // Today's tint replaces the month fill, also for a day outside the focused month. At a
        // tenth of full opacity, whatever lies behind the cell shows through.
        if (_today) {
            fill = _context.colors().primary;
            fill.setAlphaF(0.10);
        }
        painter.fillRect(rect(), fill);
        // Each outline is moved in by half its pen width, 1 for the selection and 0.5 for the
        // plain line, so the whole stroke stays within the cell and is not cut at its edge.
        if (_narrow && _selected) {
            painter.setPen(QPen(_context.colors().primary, 2));
            painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        } else {
            painter.setPen(QPen(surfaces.outlineVariant, 1));
            painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        QFont font = _context.font(_context.theme().text.bodySmall.withSize(13));
        font.setBold(_today || (_narrow && _selected));
        painter.setFont(font);
        painter.setPen(_today ? _context.colors().primary
                              : (_inMonth ? _context.colors().onSurface : _context.colors().onSurfaceVariant));
        const QString number = QString::number(_day.day());
        // Wide cells stop at the number, in the top left corner: month() lays the bands and chips
        // over them as widgets of their own.
        if (!_narrow) {
            painter.drawText(QRectF(rect()).adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop, number);
            return;
        }
        const qreal textHeight = QFontMetricsF(font).height();
        // The number, a gap of 2, dots of 4, a gap of 2 and bars of 3. The room is kept even for a
        // day without events, so the numbers of a week stay on one line.
        const qreal total = textHeight + 2 + 4 + 2 + 3;
        const qreal top = (height() - total) / 2;
        painter.drawText(QRectF(0, top, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, number);
        const qreal dotsWidth = _dots.size() * 6;
        // Each dot takes 6 pixels, 4 of them painted, and the extra 1 centres the painted part.
        // Three dots in a cell 60 wide start at 22, 28 and 34 and end at 38, evenly around 30.
        qreal x = (width() - dotsWidth) / 2 + 1;
        painter.setPen(Qt::NoPen);
        for (const QColor &dot : _dots) {
            painter.setBrush(dot);
            painter.drawEllipse(QRectF(x, top + textHeight + 2, 4, 4));
            x += 6;
        }
        if (!_bars.isEmpty()) {
            // The bars share the width less a margin of 4 on either side: in a cell 60 wide, two
            // bars get 26 each and touch, forming one striped line.
            const qreal inner = width() - 8;
            const qreal each = inner / _bars.size();
            for (int i = 0; i < _bars.size(); ++i)
                painter.fillRect(QRectF(4 + i * each, top + textHeight + 8, each, 3), _bars[i]);
        }
    }

private:
    PlimorContext &_context;
    QDate _day;
    bool _inMonth;
    bool _today;
    bool _selected;
    bool _narrow;
    QList<QColor> _dots;
    QList<QColor> _bars;
};

// The hour lines and labels under the week's timed chips.
class HourGrid : public ColumnPlacer {
public:
    HourGrid(PlimorContext &context, QDate from) : ColumnPlacer(7, weekGridHeight), _context(context), _from(from) {}

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The chips sit right of the hour labels.
        ColumnPlacer::resizeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The half pixel added to the coordinates below centres the one-pixel pen on a pixel row
        // or column, which keeps the lines sharp. The chips are children, so they paint over these
        // lines.
        painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
        const qreal column = qreal(width()) / 7;
        for (int hour = 0; hour < 24; ++hour)
            painter.drawLine(QPointF(0, hour * weekHourHeight + 0.5), QPointF(width(), hour * weekHourHeight + 0.5));
        for (int day = 0; day < 7; ++day)
            painter.drawLine(QPointF(day * column + 0.5, 0), QPointF(day * column + 0.5, height()));
    }

private:
    PlimorContext &_context;
    QDate _from;
};

// By value: the chip that holds the action may go with the reload.
QCoro::Task<> reloadAndClose(QPointer<EventsPage> page, QPointer<QWidget> sheetContent)
{
    // Without the page there is nothing to reload, but the sheet still closes.
    if (page)
        co_await page->load();
    // Looked at only after the reload has finished, since the person may have closed the sheet
    // while it ran; the guarded pointer is then null.
    if (sheetContent)
        if (MobileSheetRoute *sheet = MobileSheetRoute::of(sheetContent))
            sheet->close();
}

} // namespace

QString EventsPage::dayLabel(QDate day, const QList<CalendarEntry> &dayEntries) const
{
    // For a single label: no count texts are kept between calls.
    return dayLabel(day, dayEntries.size(), today(), nullptr);
}

// `counts` is an optional store of the translated count words, filled on first use. In a month
// where many days have no events, the words for 0 are translated once and then reused. The store
// holds for one language only, so it must not outlive a build.
QString EventsPage::dayLabel(QDate day, qsizetype count, QDate today, QHash<qsizetype, QString> *counts) const
{
    QString countText = counts ? counts->value(count) : QString();
    // An empty text means "not stored yet", which covers both a missing store and a count seen for
    // the first time.
    if (countText.isEmpty()) {
        countText = _context.t(u"calEventCount"_s, count);
        if (counts)
            counts->insert(count, countText);
    }
    QString label = formatDate(day, u"yMMMMEEEEd", _context.language()) + u" · "_s + countText;
    if (day == today)
        label += u" · "_s + _context.t(u"calToday"_s);
    return label;
}

// The chip has no parent yet; the layout or ColumnPlacer it is added to takes it over. Without a
// `changed` of its own, a chip uses the page's reloader after an event changes.
QWidget *EventsPage::chip(const CalendarEntry &entry, bool compact, EventsChanged changed)
{
    return new EventChip(_context, entry, compact, changed ? changed : reloader());
}

QWidget *EventsPage::dayHeading(QDate day)
{
    QLabel *heading = plainLabel(_context, formatDate(day, u"yMMMMEEEEd", _context.language()),
                                 _context.theme().text.titleMedium, _context.colors().onSurface);
    heading->setContentsMargins(0, 12, 0, 12);
    heading->setObjectName(u"calendar-heading-"_s + day.toString(Qt::ISODate));
    return heading;
}

// The heading shows even on an empty day, followed by a line saying there are no events. Used
// under the narrow month for the focused day and seven times over for the narrow week.
QWidget *EventsPage::dayAgenda(QDate day, const QList<CalendarEntry> &dayEntries)
{
    auto *agenda = new QWidget;
    agenda->setObjectName(u"calendar-agenda-"_s + day.toString(Qt::ISODate));
    auto *column = new QVBoxLayout(agenda);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(dayHeading(day));
    if (dayEntries.isEmpty()) {
        QLabel *none = plainLabel(_context, _context.t(u"calNoEvents"_s), _context.theme().text.bodyMedium,
                                  _context.colors().onSurfaceVariant);
        none->setContentsMargins(12, 12, 12, 12);
        column->addWidget(none);
    }
    for (const CalendarEntry &entry : dayEntries)
        column->addWidget(chip(entry, false));
    return agenda;
}

// Without a limit every band row is drawn, as in the week. With one, bands on rows at or past it
// are left out, and month() counts on the same limit when it works out what each day has room for.
QWidget *EventsPage::bandRows(const QList<CalendarBand> &bands, std::optional<int> limit)
{
    const int rowHeight = bandRowHeight(_context);
    // The height follows the highest row in use, not the number of bands: bands on rows 0 and 2
    // need three rows. With no bands the strip has a height of 0.
    int rows = 0;
    for (const CalendarBand &band : bands) {
        if (!limit || band.row < *limit)
            rows = std::max(rows, band.row + 1);
    }
    auto *strip = new ColumnPlacer(7, rows * rowHeight);
    strip->setObjectName(u"calendar-bands"_s);
    const QString shownFrom = from().toString(Qt::ISODate);
    for (const CalendarBand &band : bands) {
        if (limit && band.row >= *limit)
            continue;
        QWidget *bandChip = chip(band.entry, true);
        bandChip->setObjectName(u"calendar-band-"_s + string(band.entry.event.value(u"id")) + u'-' +
                                band.entry.start.toString(Qt::ISODate) + u'-' + shownFrom + u'-' +
                                QString::number(band.firstColumn) + u'-' + QString::number(band.endColumn) + u'-' +
                                QString::number(band.row));
        // The inset of 2 leaves a gap of 4 between bands that meet at a day's edge.
        strip->place(bandChip, band.firstColumn, band.endColumn, band.row * rowHeight, rowHeight, 2);
    }
    return strip;
}

// Shows one day's entries in a sheet on mobile and in a menu anchored to `context` elsewhere. The
// arguments are taken by value because the coroutine outlasts the call, and a reload may remove
// the button that started it.
QCoro::Task<> EventsPage::dayList(QPointer<QWidget> context, QDate day, QList<CalendarEntry> dayEntries)
{
    QPointer<EventsPage> self(this);
    const QString title = formatDate(day, u"yMMMMEEEEd", _context.language());
    if (_context.mobile()) {
        // The builder captures the guarded page pointer rather than `this`, and makes its chips
        // from the sheet's own context, so it never needs the page to be alive.
        const MobileSheetBuilder sheet = [self, dayEntries](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
            auto *holder = new QWidget;
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(16, 16, 16, 16);
            QPointer<QWidget> sheetHolder(holder);
            // After a change the page reloads and the list closes.
            const EventsChanged changed = [self, sheetHolder] { return reloadAndClose(self, sheetHolder); };
            for (const CalendarEntry &entry : dayEntries)
                column->addWidget(new EventChip(sheetContext, entry, false, changed));
            column->addStretch(1);
            return holder;
        };
        co_await showMobileSheet(context, &_context, sheet, title);
        co_return;
    }
    // The menu needs a widget to take its position from; if that is gone, nothing opens.
    if (!context)
        co_return;
    const MenuBuilder menuBuilder = [self, title, dayEntries]() -> QWidget * {
        QList<QWidget *> rows;
        // The builder must return a widget, so a page that is gone gives an empty one.
        if (!self)
            return new QWidget;
        QLabel *heading = plainLabel(self->_context, title, self->_context.theme().text.titleMedium,
                                     self->_context.colors().onSurface);
        heading->setObjectName(u"calendar-day-list-title"_s);
        rows.append(heading);
        for (const CalendarEntry &entry : dayEntries)
            rows.append(self->chip(entry, false));
        auto *panel = new PMenuPanel(self->_context, rows, 380, QMargins(8, 8, 8, 8));
        panel->setObjectName(u"calendar-day-list"_s);
        return panel;
    };
    co_await showAnchoredMenu(anchorRectOf(context), menuBuilder, context, &_context);
}

// Builds the grid week by week. Narrow cells paint dots and bars and the focused day's agenda
// follows below; wide cells are overlaid with bands, chips and a button for what did not fit.
QWidget *EventsPage::month(const QList<CalendarEntry> &entries)
{
    const CalendarRange shown = range();
    const bool narrow = small();
    // The grid consists of whole weeks, so monthDays has to be a multiple of 7 and at least 7: the
    // wide height below divides by this count.
    const int weeks = shown.monthDays / 7;
    const int headerHeight = scaled(_context, 12, 10, 22);
    const int numberHeight = scaled(_context, 15, 8, 26);
    int cellHeight;
    if (narrow) {
        const int available = _scroll ? _scroll->viewport()->width() : width();
        // Keeps narrow cells about square: a width of 360 gives 51, while 320 would give 45 and is
        // raised to 48. Widths past 1500 add no more height.
        cellHeight = std::max(48, std::min(available, 1500) / 7);
    } else {
        const int windowHeight = window() ? window()->height() : height();
        // The measured height wins when there is one; until then it is estimated from the window.
        const int available = _measuredMonth.value_or(windowHeight - 230);
        // With 670 available, a header of 22 and 6 weeks, a cell is 108 high. The limits keep it
        // between 56 and 600, so in a low window the grid grows taller than the space instead of
        // squeezing its days.
        cellHeight = std::clamp((available - headerHeight) / weeks, 56, 600);
    }
    // A second band row is allowed only from 130 up, so that bands leave room for the day's timed
    // chips.
    const int bandLimit = cellHeight >= 130 ? 2 : 1;
    const QString language = _context.language();
    // Read once, so that all cells agree on today even if midnight passes during the build.
    const QDate now = today();
    const QTimeZone shownZone = zone();
    // Every cell's entries in one pass, each cell's label from count words
    // written once per build.
    const QList<QList<CalendarEntry>> byDay = calendarByDay(entries, shown.from, shown.monthDays, shownZone);
    QHash<qsizetype, QString> countTexts;
    QPointer<EventsPage> self(this);

    auto *grid = new QWidget;
    grid->setObjectName(u"calendar-month"_s);
    auto *column = new QVBoxLayout(grid);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget;
    header->setFixedHeight(headerHeight);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    const int first = firstWeekday();
    for (int i = 0; i < 7; ++i) {
        // Turns the first weekday, counted from 1, into an index from 0 that wraps around: a first
        // day of 7 gives 6, 0, 1 and so on up to 5.
        const int weekday = (first - 1 + i) % 7;
        QLabel *name = plainLabel(_context, weekdayName(_context, weekday),
                                  _context.theme().text.bodySmall.withSize(12), _context.colors().onSurfaceVariant);
        name->setAlignment(Qt::AlignCenter);
        headerRow->addWidget(name, 1);
    }
    column->addWidget(header);
    const int rowHeight = scaled(_context, 12, 13, 25);
    for (int w = 0; w < weeks; ++w) {
        const QDate weekStart = shown.from.addDays(7 * w);
        const QList<CalendarBand> bands = calendarBands(entries, weekStart, shownZone);
        auto *row = new ColumnPlacer(7, cellHeight);
        row->setObjectName(u"calendar-week-row"_s);
        for (int i = 0; i < 7; ++i) {
            const QDate day = weekStart.addDays(i);
            const QList<CalendarEntry> &dayEntries = byDay[7 * w + i];
            QList<QColor> dots;
            QList<QColor> bars;
            if (narrow) {
                for (const QString &kind : dayKinds(dayEntries, false))
                    dots.append(kindColor(_context, kind));
                for (const QString &kind : dayKinds(dayEntries, true))
                    bars.append(kindColor(_context, kind));
            }
            // Comparing month numbers alone is enough, as a grid of a few weeks cannot reach the
            // same month of another year.
            auto *cell = new MonthDayCell(_context, day, day.month() == _focusedDay.month(), day == now,
                                          day == _focusedDay, narrow, dots, bars);
            cell->setAccessibleName(dayLabel(day, dayEntries.size(), now, &countTexts));
            // Focusing waits for the event loop, so the click has fully returned before the page
            // changes. A rebuild that deletes this cell would otherwise run inside the cell's own
            // signal.
            QObject::connect(cell, &QAbstractButton::clicked, this, [self, day] {
                if (self)
                    QTimer::singleShot(0, self, [self, day] { self ? self->setFocusedDay(day) : void(); });
            });
            row->place(cell, i, i + 1, 0, cellHeight);
        }
        // The order of the place() calls matters: cells first, then the strip, then the day areas,
        // each lying above the one before.
        if (!narrow) {
            QWidget *strip = bandRows(bands, bandLimit);
            row->place(strip, 0, 7, numberHeight, strip->height());
            for (int i = 0; i < 7; ++i) {
                // The strip is transparent where no band crosses the day, so
                // the day's own entries start right under its number there.
                const int stripHeight = calendarBandDepth(bands, i, bandLimit) * bandRowHeight(_context);
                // In a cell 108 high with a number row of 26 and one band of 24, 58 is left. Large
                // text can use up more than the cell has, hence the floor at 0.
                const int areaHeight = std::max(0, cellHeight - numberHeight - stripHeight);
                const QDate day = weekStart.addDays(i);
                const QList<CalendarEntry> &dayEntries = byDay[7 * w + i];
                QList<CalendarEntry> timed;
                for (const CalendarEntry &entry : dayEntries) {
                    // Banner entries are drawn by the band strip, so a chip here would show them
                    // twice.
                    if (!entry.banner())
                        timed.append(entry);
                }
                // Only whole rows count: 58 divided by rows of 25 gives 2 slots.
                const int slots = areaHeight / rowHeight;
                const CalendarAreaFit fit = calendarAreaFit(bands, i, bandLimit, int(timed.size()), slots);
                const int count = fit.shown;
                const int more = fit.more;
                auto *area = new QWidget;
                area->setObjectName(u"calendar-area-"_s + day.toString(Qt::ISODate));
                auto *areaColumn = new QVBoxLayout(area);
                areaColumn->setContentsMargins(3, 0, 3, 0);
                areaColumn->setSpacing(0);
                // With no row left for it, the button ends the last chip's row.
                QHBoxLayout *sharedRow = nullptr;
                for (int k = 0; k < count; ++k) {
                    QWidget *entryChip = chip(timed[k], true);
                    entryChip->setFixedHeight(rowHeight);
                    // Only the last chip shares its row, and only when the chips fill every slot.
                    // With 2 slots, 2 chips shown and 3 more, the second chip stands beside "+3";
                    // with 1 chip shown, the button gets the free row.
                    if (more > 0 && k == count - 1 && count >= slots) {
                        auto *shared = new QWidget;
                        shared->setFixedHeight(rowHeight);
                        sharedRow = new QHBoxLayout(shared);
                        sharedRow->setContentsMargins(0, 0, 0, 0);
                        sharedRow->setSpacing(2);
                        entryChip->setMinimumWidth(0);
                        sharedRow->addWidget(entryChip, 1);
                        areaColumn->addWidget(shared);
                    } else {
                        areaColumn->addWidget(entryChip);
                    }
                }
                if (more > 0) {
                    auto *button =
                        new PTextButton(_context, u"+"_s + QString::number(more) + u' ' + moreWord(language));
                    button->setObjectName(u"calendar-more-"_s + day.toString(Qt::ISODate));
                    // An area lower than one row cuts the button down to its height, so it stays
                    // within the cell.
                    button->setFixedHeight(std::min(rowHeight, areaHeight));
                    button->setAccessibleName(_context.t(u"calMore"_s, more));
                    QPointer<QWidget> anchor(area);
                    // Hands over all of the day's entries, banners included, so the list also
                    // holds what the cell already shows. The anchor is guarded because a rebuild
                    // removes the area.
                    button->setOnPressed([self, anchor, day, dayEntries] {
                        if (self)
                            runInBackground(self->dayList(anchor, day, dayEntries), u"day list"_s);
                    });
                    if (sharedRow)
                        sharedRow->addWidget(button);
                    else
                        areaColumn->addWidget(button, 0, Qt::AlignLeft);
                }
                // Takes up the spare height, which keeps the chips at the top under the number.
                areaColumn->addStretch(1);
                row->place(area, i, i + 1, numberHeight + stripHeight, areaHeight);
            }
        }
        column->addWidget(row);
    }
    // Refers to the grid alone, also when the widget returned is the holder that adds the agenda
    // below it.
    _monthGrid = grid;
    if (!narrow)
        return grid;
    auto *holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->addWidget(grid);
    // Reuses the day lists already made when the focused day lies in the grid: with a grid from 28
    // September, 10 October is index 12. A day outside it is looked up among the entries instead.
    const qint64 focusedIndex = shown.from.daysTo(_focusedDay);
    holderColumn->addWidget(dayAgenda(_focusedDay, focusedIndex >= 0 && focusedIndex < byDay.size()
                                                       ? byDay[focusedIndex]
                                                       : calendarOnDay(entries, _focusedDay, shownZone)));
    return holder;
}

// A small window gets seven day agendas. Otherwise the day names and the all-day bands stay in
// place above an hour grid that scrolls on its own.
QWidget *EventsPage::week(const QList<CalendarEntry> &entries)
{
    const CalendarRange shown = range();
    const QString language = _context.language();
    if (small()) {
        auto *list = new QWidget;
        list->setObjectName(u"calendar-week"_s);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 7; ++i) {
            const QDate day = shown.from.addDays(i);
            column->addWidget(dayAgenda(day, calendarOnDay(entries, day, zone())));
        }
        return list;
    }
    QList<CalendarEntry> timed;
    for (const CalendarEntry &entry : entries) {
        if (!entry.banner())
            timed.append(entry);
    }
    const int firstHour = calendarFirstHour(timed, shown.from, zone());
    auto *view = new QWidget;
    view->setObjectName(u"calendar-week"_s);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    // The same gutter stands before the day names, the bands and the hour grid, so that their
    // seven columns start at the same place.
    header->addSpacing(weekGutter);
    for (int i = 0; i < 7; ++i) {
        QLabel *label = plainLabel(_context, formatDate(shown.from.addDays(i), u"MMMEd", language),
                                   _context.theme().text.bodySmall.withSize(12), _context.colors().onSurface);
        label->setAlignment(Qt::AlignCenter);
        header->addWidget(label, 1);
    }
    column->addLayout(header);
    column->addSpacing(8);
    auto *allDay = new QHBoxLayout;
    allDay->setSpacing(0);
    QLabel *allDayLabel = plainLabel(_context, _context.t(u"calAllDay"_s), _context.theme().text.bodySmall.withSize(12),
                                     _context.colors().onSurfaceVariant);
    allDayLabel->setFixedWidth(weekGutter);
    allDayLabel->setWordWrap(true);
    allDay->addWidget(allDayLabel, 0, Qt::AlignTop);
    allDay->addWidget(bandRows(calendarBands(entries, shown.from, zone())), 1);
    column->addLayout(allDay);
    column->addSpacing(8);

    auto *hours = new QWidget;
    hours->setFixedHeight(weekGridHeight);
    auto *hoursRow = new QHBoxLayout(hours);
    hoursRow->setContentsMargins(0, 0, 0, 0);
    hoursRow->setSpacing(0);
    auto *labels = new QWidget;
    labels->setFixedWidth(weekGutter);
    for (int hour = 0; hour < 24; ++hour) {
        QLabel *label = plainLabel(_context, formatDate(QDateTime(shown.from, QTime(hour, 0)), u"Hm", language),
                                   _context.theme().text.bodySmall.withSize(12), _context.colors().onSurfaceVariant);
        label->setParent(labels);
        label->setGeometry(0, hour * weekHourHeight, weekGutter - 6, 20);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }
    hoursRow->addWidget(labels);
    auto *grid = new HourGrid(_context, shown.from);
    grid->setObjectName(u"calendar-hours"_s);
    for (int i = 0; i < 7; ++i) {
        const QDate day = shown.from.addDays(i);
        // The day's limits are midnights in the page's zone, and a chip is cut at them. An entry
        // from 22:00 to 02:00 fills 1408 to 1536 on its first day and 0 to 128 on the next.
        const QDateTime begin = calendarMidnight(day, zone());
        const QDateTime next = calendarMidnight(day.addDays(1), zone());
        const QList<CalendarEntry> dayTimed = calendarOnDay(timed, day, zone());
        const auto [lanes, laneCount] = calendarLanes(dayTimed);
        // Turns a time into a height in this day's column by its wall clock, so it meets the hour
        // labels: 09:30 gives 608. Times outside the day go to its top or bottom edge.
        auto y = [&](const QDateTime &time) {
            if (time < begin)
                return 0;
            if (time >= next)
                return weekGridHeight;
            const QTime local = time.toTimeZone(zone()).time();
            return int((local.hour() + local.minute() / 60.0) * weekHourHeight);
        };
        for (int k = 0; k < dayTimed.size(); ++k) {
            const int top = y(dayTimed[k].start);
            // Short entries are raised to 32 pixels so they stay readable: 09:30 to 09:40 would be
            // 10. The grid's end still wins, so an entry starting at 23:50 has its top at 1525 and
            // a height of 11.
            const int height = std::min(weekGridHeight - top, std::max(y(dayTimed[k].end) - top, 32));
            // Lanes split the day's column evenly. With two lanes on day 3, lane 0 covers 3 to 3.5
            // and lane 1 covers 3.5 to 4. A day without entries never gets here.
            const qreal laneWidth = 1.0 / laneCount;
            grid->place(chip(dayTimed[k], true), i + lanes[k] * laneWidth, i + (lanes[k] + 1) * laneWidth, top, height);
        }
    }
    hoursRow->addWidget(grid, 1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"calendar-week-hours"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    hours->setAutoFillBackground(false);
    scroll->setWidget(hours);
    const int windowHeight = window() ? window()->height() : height();
    // A window 800 high gives 460. Even the largest height, 520, is below the grid's 1536, so the
    // hours always scroll.
    scroll->setFixedHeight(std::clamp(windowHeight - 340, 240, 520));
    scroll->setProperty("firstHour", firstHour);
    // The same week opening at the same hour keeps where the person
    // scrolled to; another week or first hour opens at its first hour.
    const std::pair<QDate, int> opened(shown.from, firstHour);
    // Has to be read before _weekHours is replaced below, as the old scroll area still holds the
    // position. A first hour of 8 opens at 512.
    const int position =
        _weekHours && _weekOpened == opened ? _weekHours->verticalScrollBar()->value() : firstHour * weekHourHeight;
    _weekHours = scroll;
    _weekOpened = opened;
    QPointer<QScrollArea> target(scroll);
    // The scroll bar has no range until the new area is laid out, and a value set now would be cut
    // to that range. The timer belongs to the scroll area, so it does not fire once that is gone.
    QTimer::singleShot(0, scroll, [target, position] {
        if (target)
            target->verticalScrollBar()->setValue(position);
    });
    column->addWidget(scroll);
    return view;
}

// Lists the running entries first under a heading of their own, then each remaining entry once,
// under the day it starts on. Days on which nothing else starts get no heading.
QWidget *EventsPage::agenda(const QList<CalendarEntry> &entries)
{
    const CalendarRange shown = range();
    PlimorState *state = _context.app();
    // The state's clock is preferred, so that "now" agrees with the rest of the app; the system
    // time serves only when there is no state.
    const QDateTime now = state ? state->services().clock->now() : QDateTime::currentDateTime();
    const QList<CalendarEntry> happening = calendarHappening(entries, now);
    auto *list = new QWidget;
    list->setObjectName(u"calendar-list"_s);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto isHappening = [&happening](const CalendarEntry &entry) {
        for (const CalendarEntry &running : happening) {
            // The start is compared too, because occurrences of a repeating event can share the
            // same event: today's running one must not hide next week's.
            if (running.event.isSameAs(entry.event) && running.start == entry.start)
                return true;
        }
        return false;
    };
    if (!happening.isEmpty()) {
        QLabel *heading = plainLabel(_context, _context.t(u"calHappeningNow"_s), _context.theme().text.titleMedium,
                                     _context.colors().onSurface);
        heading->setObjectName(u"calendar-happening"_s);
        heading->setContentsMargins(0, 12, 0, 12);
        column->addWidget(heading);
        for (const CalendarEntry &entry : happening)
            column->addWidget(chip(entry, false));
    }
    // The end is exclusive: a range from 1 October to 1 November covers 31 days.
    for (QDate day = shown.from; day < shown.to; day = day.addDays(1)) {
        QList<CalendarEntry> starting;
        for (const CalendarEntry &entry : entries) {
            // The start is moved to the page's zone before its date is taken; an entry late in the
            // evening elsewhere can fall on the next day here.
            if (entry.start.toTimeZone(zone()).date() == day && !isHappening(entry))
                starting.append(entry);
        }
        if (starting.isEmpty())
            continue;
        column->addWidget(dayHeading(day));
        for (const CalendarEntry &entry : starting)
            column->addWidget(chip(entry, false));
    }
    return list;
}

} // namespace plimor
