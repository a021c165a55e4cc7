// A server's events calendar: opened from the sidebar, moved through by its
// keys, a weekly event made through the editor with its dates picked by
// keyboard and seen once the service announces it, interest marked, the
// feed opened from the detail and from its menu, the private calendar link
// copied and renewed; another server's calendar for a member who may not add
// events, a refused save read inside the editor, and an event's link opened,
// then refused by a desktop with no browser; in one program start.

#include "support/journey/journey.h"

#include "core/json/readers.h"
#include "core/rules/calendar_layout.h"

#include "ui/events/event_texts.h"
#include "ui/kit/controls/date_patterns.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QPointer>
#include <QScrollArea>
#include <QTimeEdit>
#include <QWheelEvent>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The shown control whose accessible name begins with `start`: the
// calendar's chips read as the event's name, kind and time.
QWidget *shownStartingWith(const QString &start)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->isVisible() && widget->window()->isVisible() && !widget->visibleRegion().isEmpty() &&
            widget->accessibleName().startsWith(start))
            return widget;
    }
    return nullptr;
}

QWidget *waitForStartingWith(const QString &start)
{
    QWidget *found = nullptr;
    QDeadlineTimer deadline(Journey::scaled(Journey::defaultTimeoutMs));
    while (!(found = shownStartingWith(start)) && !deadline.hasExpired())
        QTest::qWait(50);
    if (!found)
        qWarning() << "nothing shown starts with" << start;
    return found;
}

// Turns the wheel one notch over `area`, downwards or upwards, where a
// person's pointer rests in its middle.
void turnWheel(QAbstractScrollArea *area, bool up)
{
    QWidget *viewport = area->viewport();
    const QPoint middle = viewport->rect().center();
    QTest::mouseMove(viewport->window()->windowHandle(), viewport->mapTo(viewport->window(), middle));
    QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

// Turns the wheel over the scrolled area around `inside`, downwards (or
// upwards), until the control named `name` shows, as a person scrolls a
// long form.
bool wheelDownTo(Journey &journey, const QPointer<QWidget> &inside, const QString &name, bool up = false)
{
    if (!inside)
        return false;
    QAbstractScrollArea *area = nullptr;
    for (QWidget *ancestor = inside; ancestor && !area; ancestor = ancestor->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(ancestor);
    if (!area)
        return false;
    for (int notch = 0; notch < 40; ++notch) {
        if (journey.find(name, inside, 100))
            return true;
        turnWheel(area, up);
    }
    return journey.find(name, inside, 100) != nullptr;
}

// Waits for a chip beginning with `start` in the week's hours, scrolling
// them down as a person would: the hours open at the week's first event,
// so a later one may lie below, depending on the hour the journey runs.
QWidget *waitForInWeek(const QString &start)
{
    QDeadlineTimer deadline(Journey::scaled(Journey::defaultTimeoutMs));
    while (!deadline.hasExpired()) {
        if (QWidget *found = shownStartingWith(start))
            return found;
        // Found first, turned after: a turn may remake the week, and the
        // widgets it drops would still stand in a list walked meanwhile.
        QList<QPointer<QAbstractScrollArea>> weeks;
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *hours = qobject_cast<QAbstractScrollArea *>(widget);
            if (hours && hours->objectName() == u"calendar-week-hours"_s)
                weeks.append(hours);
        }
        for (const QPointer<QAbstractScrollArea> &hours : weeks)
            if (hours && hours->isVisible())
                turnWheel(hours, false);
        QTest::qWait(50);
    }
    qWarning() << "nothing shown in the week starts with" << start;
    return nullptr;
}

// The scrolled form that holds `field`: the editor, whose fields and rows
// are made again as its choices change.
QWidget *formAround(QWidget *field)
{
    for (QWidget *ancestor = field; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(ancestor))
            return area->widget();
    }
    return nullptr;
}

template <class Widget>
bool focusIn()
{
    QWidget *focused = QApplication::focusWidget();
    for (QWidget *widget = focused; widget; widget = widget->parentWidget()) {
        if (qobject_cast<Widget *>(widget))
            return true;
    }
    return false;
}

} // namespace

class EventsJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void opensTheCalendarAndMovesThroughIt()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.find(u"general"_s));
        QVERIFY(_journey.click(u"Events"_s));
        QVERIFY(_journey.waitForText(u"Weekend jam"_s));
        const QDate today = Journey::now().date();
        const QString thisMonth = formatDate(today, u"yMMMM", u"en"_s);
        QVERIFY(_journey.waitForText(thisMonth));
        _journey.picture(u"events-month"_s);

        // The page's keys act once the page holds the focus, as after a
        // click on its free space.
        QVERIFY(focusOnPage());
        QVERIFY(_journey.press(Qt::Key_L));
        QVERIFY(_journey.waitForText(period(CalendarView::list, today)));
        QVERIFY(_journey.waitForText(u"Open build session"_s));
        _journey.picture(u"events-list"_s);
        QVERIFY(_journey.press(Qt::Key_S));
        QVERIFY(_journey.waitForText(period(CalendarView::week, today)));
        QVERIFY(_journey.waitForText(u"All day"_s));
        _journey.picture(u"events-week"_s);
        QVERIFY(_journey.press(Qt::Key_M));
        QVERIFY(_journey.waitForText(thisMonth));
        QVERIFY(_journey.press(Qt::Key_Right));
        QVERIFY(_journey.waitForText(formatDate(today.addMonths(1), u"yMMMM", u"en"_s)));
        QVERIFY(_journey.press(Qt::Key_Left));
        QVERIFY(_journey.press(Qt::Key_Left));
        QVERIFY(_journey.waitForText(formatDate(today.addMonths(-1), u"yMMMM", u"en"_s)));
        QVERIFY(_journey.press(Qt::Key_T));
        QVERIFY(_journey.waitForText(thisMonth));
    }

    // The event starts a day and an hour later than the editor offers,
    // chosen in the pickers with the arrow keys.
    void createsAWeeklyEventThroughTheEditor()
    {
        QVERIFY(_journey.click(u"Create event"_s));
        QWidget *name = _journey.find(u"Name"_s);
        QVERIFY(name);
        const QPointer<QWidget> editor = formAround(name);
        QVERIFY(_journey.click(name));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget(), Journey::scaled(5000));
        QVERIFY(_journey.type(u"Journey picnic"_s));

        QVERIFY(wheelDownTo(_journey, editor, u"Starts at"_s));
        QVERIFY(_journey.click(u"Starts at"_s));
        QTRY_VERIFY_WITH_TIMEOUT(focusIn<QCalendarWidget>(), Journey::scaled(5000));
        QVERIFY(_journey.press(Qt::Key_Right));
        _journey.picture(u"events-pick-date"_s);
        QVERIFY(_journey.click(u"Confirm"_s));
        QTRY_VERIFY_WITH_TIMEOUT(focusIn<QTimeEdit>(), Journey::scaled(5000));
        QVERIFY(_journey.press(Qt::Key_Up));
        QVERIFY(_journey.click(u"Confirm"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!focusIn<QTimeEdit>(), Journey::scaled(5000));

        QVERIFY(wheelDownTo(_journey, editor, u"Repeat"_s));
        QVERIFY(_journey.click(u"Repeat"_s));
        QVERIFY(_journey.press(Qt::Key_Down));
        QVERIFY(_journey.press(Qt::Key_Down));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Next dates"_s));
        _journey.picture(u"events-editor-weekly"_s);

        const int announcedBefore = announced(u"GUILD_EVENT_CREATE"_s);
        QVERIFY(wheelDownTo(_journey, editor, u"Create event"_s));
        QVERIFY(_journey.click(u"Create event"_s, editor));
        QVERIFY(_journey.waitUntilGone(u"Next dates"_s));
        QTRY_VERIFY_WITH_TIMEOUT(announced(u"GUILD_EVENT_CREATE"_s) > announcedBefore, Journey::scaled(5000));
        QVERIFY(focusOnPage());
        QVERIFY(_journey.press(Qt::Key_S));
        // Two days on may be the next week's, late in a week (the hour is
        // picked within its day).
        const QDate today = Journey::now().date();
        QVERIFY(_journey.waitForText(period(CalendarView::week, today)));
        const QString eventWeek = period(CalendarView::week, today.addDays(2));
        if (eventWeek != period(CalendarView::week, today)) {
            QVERIFY(_journey.press(Qt::Key_Right));
            QVERIFY(_journey.waitForText(eventWeek));
        }
        QVERIFY(waitForInWeek(u"Journey picnic · "_s));
        _journey.picture(u"events-created"_s);
    }

    void marksInterestAndSeesTheCountRise()
    {
        QWidget *chip = waitForStartingWith(u"Journey picnic · "_s);
        QVERIFY(chip);
        QVERIFY(_journey.click(chip));
        QVERIFY(_journey.waitForText(u"0 interested"_s));
        QVERIFY(_journey.click(u"Interested"_s));
        QVERIFY(_journey.waitForText(u"1 interested"_s));
        QVERIFY(_journey.find(u"Remove interest"_s));
        _journey.picture(u"events-detail-interested"_s);
        QVERIFY(putAway(u"Remove interest"_s));
    }

    // The detail's own Subscribe, in the detail and in the chip's menu:
    // the feed opens beside the control while the detail (rebuilt busy the
    // moment it is pressed) stays open beneath.
    void subscribesFromTheDetailAndKeepsIt()
    {
        QWidget *chip = waitForStartingWith(u"Journey picnic · "_s);
        QVERIFY(chip);
        const QString chipName = chip->accessibleName();
        for (const bool fromMenu : {false, true}) {
            QVERIFY(fromMenu ? _journey.rightClick(chipName) : _journey.click(chip));
            QPointer<QWidget> detail;
            QDeadlineTimer deadline(Journey::scaled(Journey::defaultTimeoutMs));
            while (!detail && !deadline.hasExpired()) {
                for (QWidget *widget : QApplication::allWidgets())
                    if (widget->isVisible() &&
                        widget->objectName() == (fromMenu ? u"event-context-menu"_s : u"event-detail"_s))
                        detail = widget;
                QTest::qWait(50);
            }
            QVERIFY(detail);
            QVERIFY(_journey.click(u"Subscribe"_s, detail));
            QVERIFY(_journey.waitForText(u"Copy link"_s));
            QVERIFY(detail && detail->isVisible());
            QVERIFY(putAway(u"Copy link"_s));
            QVERIFY(detail && detail->isVisible());
            QVERIFY(_journey.press(Qt::Key_Escape));
            QTRY_VERIFY_WITH_TIMEOUT(!detail || !detail->isVisible(), Journey::scaled(5000));
        }
    }

    void subscribesCopiesAndRenewsTheLink()
    {
        QVERIFY(_journey.click(u"Subscribe"_s));
        QVERIFY(_journey.waitForText(u"Copy link"_s));
        QVERIFY(_journey.click(u"Copy link"_s));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text().endsWith(u".ics"_s), Journey::scaled(5000));
        const QString first = QGuiApplication::clipboard()->text();
        QVERIFY(_journey.shows(first));
        _journey.picture(u"events-feed"_s);

        QVERIFY(_journey.click(u"Renew link"_s));
        QVERIFY(_journey.waitForText(u"Calendars subscribed with the current link will stop updating."_s));
        _journey.picture(u"events-feed-renew-question"_s);
        QVERIFY(_journey.click(u"Confirm"_s));
        QVERIFY(_journey.waitUntilGone(u"Calendars subscribed with the current link will stop updating."_s));
        _journey.picture(u"events-feed-renewed"_s);
        QVERIFY(_journey.waitUntilGone(first));
        QVERIFY(_journey.click(u"Copy link"_s));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text() != first, Journey::scaled(5000));
        QVERIFY(QGuiApplication::clipboard()->text().endsWith(u".ics"_s));
        QVERIFY(_journey.shows(QGuiApplication::clipboard()->text()));
        // After its question the panel still closes on a click beside it
        // (the toolbar's "Today" lies outside the panel; the press closes the
        // panel and goes no further).
        QVERIFY(_journey.click(u"Today"_s));
        QVERIFY(_journey.waitUntilGone(u"Copy link"_s));
    }

    void showsNoCreateControlToAMemberWithoutTheRight()
    {
        QVERIFY(_journey.click(u"Bruno's Workshop"_s));
        // The workshop asks its questions the first time it opens.
        QVERIFY(_journey.waitForText(u"What do you make?"_s));
        QVERIFY(_journey.click(u"🪵 Woodwork"_s));
        QVERIFY(_journey.click(u"Next"_s));
        QVERIFY(_journey.waitForText(u"How long have you been at it?"_s));
        QVERIFY(_journey.click(u"🔧 A few years"_s));
        QVERIFY(_journey.click(u"Next"_s));
        QVERIFY(_journey.waitForText(u"Hear about the workshop evenings?"_s));
        QVERIFY(_journey.click(u"Finish"_s));
        QVERIFY(_journey.waitUntilGone(u"Hear about the workshop evenings?"_s));
        QVERIFY(_journey.find(u"benchwork"_s));
        QVERIFY(_journey.click(u"Events"_s));
        _journey.picture(u"events-member-opening"_s);
        QVERIFY(_journey.waitForText(u"Workshop open day"_s));
        QVERIFY(_journey.find(u"Subscribe"_s));
        QVERIFY(!_journey.shows(u"Create event"_s));
        _journey.picture(u"events-member"_s);
    }

    void keepsTheInputsWhenASaveFails()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.find(u"clips"_s));
        QVERIFY(_journey.click(u"Events"_s));
        QVERIFY(_journey.waitForText(u"Weekend jam"_s));
        QVERIFY(_journey.click(u"Create event"_s));
        QWidget *name = _journey.find(u"Name"_s);
        QVERIFY(name);
        const QPointer<QWidget> editor = formAround(name);
        QVERIFY(_journey.click(name));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget(), Journey::scaled(5000));
        QVERIFY(_journey.type(u"Rainy day plan"_s));
        _journey.service().armFault("POST", u"/guilds/{id}/events"_s, FakeFault::Status500);
        QVERIFY(wheelDownTo(_journey, editor, u"Create event"_s));
        QVERIFY(_journey.click(u"Create event"_s, editor));
        QVERIFY(_journey.waitForText(u"Something went wrong. Try again."_s));
        _journey.picture(u"events-editor-error"_s);
        // Scrolled back up, the name typed is still there.
        QVERIFY(wheelDownTo(_journey, editor, u"Name"_s, true));
        QVERIFY(_journey.waitForText(u"Rainy day plan"_s));
        QVERIFY(wheelDownTo(_journey, editor, u"Cancel"_s));
        QVERIFY(_journey.click(u"Cancel"_s, editor));
        QVERIFY(_journey.waitUntilGone(u"Rainy day plan"_s));
    }

    // The event's link reaches the browser as the service wrote it, its
    // escaped space and all; with no browser to take it (the opener ends
    // with 3) the person is told so.
    void opensTheEventsLinkOrSaysItCannot()
    {
        QVERIFY(focusOnPage());
        QVERIFY(_journey.press(Qt::Key_L));
        QWidget *chip = waitForStartingWith(u"Open build session · "_s);
        QVERIFY(chip);
        QVERIFY(_journey.click(chip));
        const qsizetype before = _journey.opened().size();
        QVERIFY(_journey.click(u"Open link"_s));
        QVERIFY(QTest::qWaitFor([&] { return _journey.opened().size() > before; }, Journey::scaled(10000)));
        QCOMPARE(_journey.opened().mid(before), QStringList{u"https://example.com/build%20session"_s});

        // The detail takes presses again once the opening has ended.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *open = _journey.find(u"Open link"_s, nullptr, 100);
                return open && open->isEnabled();
            },
            Journey::scaled(10000)));
        QVERIFY(_journey.setOpenerExit(3));
        QVERIFY(_journey.click(u"Open link"_s));
        QVERIFY(_journey.waitForText(
            u"The link did not open. Check that a web browser is installed and set as the default, then try again."_s));
        QCOMPARE(_journey.opened().size(), before + 2);
        _journey.picture(u"events-link-no-browser"_s);
        QVERIFY(_journey.setOpenerExit(0));
        QVERIFY(putAway(u"Open link"_s));
    }

private:
    // Escape, or else a click beside the open panel, puts it away.
    bool putAway(const QString &shown)
    {
        if (_journey.press(Qt::Key_Escape) && _journey.waitUntilGone(shown, 2000))
            return true;
        return _journey.click(zoneLabel(Journey::now())) && _journey.waitUntilGone(shown);
    }

    // The toolbar's title for a view around `day`, as the English window
    // words it, with Sunday first.
    static QString period(CalendarView view, QDate day)
    {
        const CalendarRange shown = calendarRange(view, day, 7);
        return formatDate(shown.from, u"MMMd", u"en"_s) + u" – "_s +
               formatDate(shown.to.addDays(-1), u"yMMMd", u"en"_s);
    }

    // A click on the calendar's free space (its time zone line) gives the
    // page the focus its keys need.
    bool focusOnPage()
    {
        QWidget *page = _journey.find(u"events-calendar"_s);
        if (!page || !_journey.click(zoneLabel(Journey::now())))
            return false;
        QDeadlineTimer deadline(Journey::scaled(Journey::defaultTimeoutMs));
        while (QApplication::focusWidget() != page && !deadline.hasExpired())
            QTest::qWait(50);
        return QApplication::focusWidget() == page;
    }

    // The event frames of `type` the service sent to the program.
    int announced(const QString &type)
    {
        const FakeGateway &gateway = _journey.service().gateway();
        int count = 0;
        for (int connection = 0; connection < gateway.connectionCount(); ++connection) {
            for (const JsonMap &frame : gateway.sentFrames(connection))
                count += string(frame.value(u"t")) == type;
        }
        return count;
    }

    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(EventsJourneys)
#include "tst_journey_events.moc"
