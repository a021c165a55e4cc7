// Pictures of the events calendar: the month (wide in a tall, a laptop's
// and a short window, in the narrow shell, narrow with its dots), the week
// (bands and lanes wide, day lists narrow), the list with what is
// happening now, the empty notices, the error panel, the subscription
// options (also masked for streaming), the chips, the detail in both forms
// and the editor (new, weekly with its next dates and a skipped one,
// refused); both themes, three languages, two text sizes.

#include "events_test.h"

#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "support/gallery.h"
#include "ui/events/event_chip.h"
#include "ui/events/event_detail.h"
#include "ui/events/event_dialog.h"
#include "ui/events/events_page.h"
#include "ui/events/feed_options.h"
#include "ui/kit/controls/p_field.h"

#include <QScrollArea>

#include <algorithm>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Each slot runs once per gallery row: start() seeds a calendar at a fixed clock, a context is
// built for the row's theme, language and text size, and the shoot helpers each put one widget in
// a window of its own and save it under a name ending in the row's suffix. Nothing here compares
// pixels; a row fails when a window isn't exposed, a load doesn't end, a picture isn't saved or
// one of the checks along the way doesn't hold. Windows and their widgets use the context and the
// context uses the fixture's state, so they must go in that order.
class EventsGalleryTest : public EventsTestBase {
    Q_OBJECT

    // The week of 9 March 2026, at noon on its Tuesday.
    const QDateTime _now{QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()};

    // Seeds ownGuild only, which leaves otherGuild empty for the pictures of the empty notices. It
    // has to run before a context is made, as that is built on fixture.state.
    bool start(const QString &language)
    {
        if (!startEvents(_now))
            return false;
        TranslationTables tables = StateTexts::loadBuiltIn();
        // The requested language's table takes the place of the English one, so a lookup under
        // "en" yields that language's words. For "en" itself this changes nothing.
        tables.insert(u"en"_s, tables.value(language));
        state().texts().setBuiltIn(tables);
        const auto at = [](int day, int hour, int minute = 0) {
            return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc());
        };
        // 5 March 2026 is a Thursday and the rule names no weekday, so the series keeps to
        // Thursdays: 5, 12, 19 and 26 March.
        addEvent(ownGuild, u"Thursday club"_s, at(5, 19), at(5, 21),
                 JsonMap{{u"kind"_s, u"weekly"_s}, {u"rrule"_s, u"FREQ=WEEKLY"_s}, {u"interested"_s, true}});
        addEvent(ownGuild, u"Weekday check-in"_s, at(2, 9), at(2, 9, 30),
                 JsonMap{{u"kind"_s, u"daily"_s}, {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"_s}});
        // Overlaps the weekday check-in on purpose: 9:10 to 9:40 against 9:00 to 9:30 shares
        // twenty minutes from Monday to Friday, so the two need lanes side by side. At the weekend
        // this one stands alone.
        addEvent(ownGuild, u"Stand-up"_s, at(2, 9, 10), at(2, 9, 40),
                 JsonMap{{u"kind"_s, u"community"_s}, {u"rrule"_s, u"FREQ=DAILY"_s}});
        // From midnight on Friday to midnight on Monday, so it fills the 13th, 14th and 15th and
        // ends as the 16th begins.
        addEvent(ownGuild, u"Weekend jam"_s, at(13, 0), at(16, 0), JsonMap{{u"kind"_s, u"season"_s}});
        // Runs from Friday the 6th to the end of Tuesday the 10th, across the break between two
        // weeks, so its band has to be drawn in parts. It is also still running at the test's
        // noon.
        addEvent(ownGuild, u"Spring season"_s, at(6, 0), at(11, 0), JsonMap{{u"kind"_s, u"season"_s}});
        addEvent(ownGuild, u"Monthly swap"_s, at(15, 18), at(15, 20), JsonMap{{u"kind"_s, u"monthly"_s}});
        addEvent(ownGuild, u"Servers update"_s, at(11, 10), at(11, 11),
                 JsonMap{{u"kind"_s, u"update"_s}, {u"source"_s, u"liveops"_s}});
        // Started at 11:30 and ends at 13:00, so at the fixed noon it is under way.
        addEvent(ownGuild, u"Open build session"_s, at(10, 11, 30), at(10, 13),
                 JsonMap{{u"location"_s, u"Main stage"_s}});
        return true;
    }

    // Builds a fresh page for each picture, so no view or scroll position carries over from the
    // last one. An empty guildId means ownGuild. The window owns the page through its layout and
    // takes it along on every return.
    bool shoot(PlimorContext &context, const QString &name, QSize size, const QString &view,
               const QString &guildId = QString())
    {
        openGuild(guildId.isEmpty() ? ownGuild : guildId);
        std::unique_ptr<QWidget> window(galleryWindow(size, context.theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new EventsPage(context);
        column->addWidget(page);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        // The view is chosen only once loading is over, so the picture shows events, a notice or
        // an error and not a page still waiting. A failed load must end loading() too, or the
        // error picture would stop here.
        if (!spinUntil([&] { return !page->loading(); }))
            return false;
        page->command(view);
        settle();
        QTest::qWait(40);
        return saveGalleryShot(window.get(), name);
    }

    bool shootFeed(PlimorContext &context, const QString &name, bool streaming)
    {
        // The setting is in place before FeedOptions is built, so the options are made in the mode
        // that is pictured.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, streaming}});
        std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 460), context.surfaces().raised));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(12, 12, 12, 12);
        const JsonMap feed{{u"url"_s, u"https://plimor.example/calendar/1/tok123.ics"_s},
                           {u"webcal"_s, u"webcal://plimor.example/calendar/1/tok123.ics"_s}};
        column->addWidget(new FeedOptions(context, ownGuild, feed));
        column->addStretch(1);
        // The panel and the sheet that hold the options in the program are
        // as tall as they are; large Japanese text needs more than the
        // window's usual height.
        window->resize(400, std::max(460, window->heightForWidth(400)));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        QTest::qWait(20);
        const bool saved = saveGalleryShot(window.get(), name);
        // The state is shared with whatever the row does next, so the mode goes back to off, and
        // only after the picture is saved, while the options are still on show.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, false}});
        return saved;
    }

    // A hand-made occurrence that doesn't pass through the service, for widgets that take an entry
    // directly. Its times stand twice and must agree: as dates in start and end, and as text in
    // the event, here 2026-03-12T19:00:00Z and, 7200 seconds later, 2026-03-12T21:00:00Z.
    CalendarEntry clubEntry(bool interested)
    {
        const QDateTime start(QDate(2026, 3, 12), QTime(19, 0), QTimeZone::utc());
        CalendarEntry entry;
        entry.event = JsonMap{{u"id"_s, u"9"_s},
                              {u"guild_id"_s, ownGuild},
                              {u"name"_s, u"Thursday club"_s},
                              {u"description"_s, u"Bring a deck, we play until someone wins twice."_s},
                              {u"location"_s, u"Back room"_s},
                              {u"kind"_s, u"weekly"_s},
                              {u"rrule"_s, u"FREQ=WEEKLY"_s},
                              {u"interest_count"_s, qint64(7)},
                              {u"interested"_s, interested},
                              {u"remind_minutes"_s, qint64(30)},
                              {u"can_edit"_s, true},
                              {u"starts_at"_s, start.toString(Qt::ISODate)},
                              {u"ends_at"_s, start.addSecs(7200).toString(Qt::ISODate)}};
        entry.start = start;
        entry.end = start.addSecs(7200);
        return entry;
    }

    // Takes over content: the layout or the scroll area becomes its parent, and it is deleted with
    // the window on return. Callers must pass a heap widget and not touch it afterwards.
    bool shootWidget(PlimorContext &context, const QString &name, QSize size, QWidget *content, bool scrolled = false)
    {
        std::unique_ptr<QWidget> window(galleryWindow(size, context.surfaces().raised));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(12, 12, 12, 12);
        // In the scroll area the content gets the view's width and may be taller than the window;
        // the picture then shows its top part.
        if (scrolled) {
            auto *scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->viewport()->setAutoFillBackground(false);
            content->setAutoFillBackground(false);
            scroll->setWidget(content);
            column->addWidget(scroll);
        } else {
            column->addWidget(content);
            // Takes up the spare height, so the content stays at the top at its own height.
            column->addStretch(1);
        }
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        settle();
        QTest::qWait(30);
        return saveGalleryShot(window.get(), name);
    }

private Q_SLOTS:
    // Qt Test calls this after every row, also after one that failed, so each start() begins anew.
    void cleanup() { stopEvents(); }

    void pages_data() { addGalleryRows(); }
    void pages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(start(language));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        // Keeps the rows' pictures apart; without it each row would overwrite the last one's.
        const QString suffix = gallerySuffix(dark, language, large);
        const QSize tall(1200, 900);
        const QSize narrow(400, 800);
        QVERIFY(shoot(*context, u"events-month-tall-"_s + suffix, tall, u"month"_s));
        QVERIFY(shoot(*context, u"events-month-short-"_s + suffix, QSize(1200, 560), u"month"_s));
        // A laptop's window: the weekend band over this week's Friday.
        QVERIFY(shoot(*context, u"events-month-laptop-"_s + suffix, QSize(1280, 800), u"month"_s));
        // The narrow shell's width: its header names the page, the page does not.
        QVERIFY(shoot(*context, u"events-month-compact-"_s + suffix, QSize(860, 800), u"month"_s));
        QVERIFY(shoot(*context, u"events-month-narrow-"_s + suffix, narrow, u"month"_s));
        QVERIFY(shoot(*context, u"events-week-"_s + suffix, tall, u"week"_s));
        QVERIFY(shoot(*context, u"events-week-narrow-"_s + suffix, narrow, u"week"_s));
        QVERIFY(shoot(*context, u"events-list-"_s + suffix, tall, u"list"_s));
        QVERIFY(shoot(*context, u"events-list-narrow-"_s + suffix, narrow, u"list"_s));
        for (const QString &view : {u"month"_s, u"week"_s, u"list"_s})
            QVERIFY(shoot(*context, u"events-empty-"_s + view + u'-' + suffix, tall, view, otherGuild));
        // Queued right before the picture whose load is to fail. The path must be ownGuild's, as
        // shoot() opens that one by default.
        service().enqueue("GET", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(503, u"unavailable"_s, u"Down"_s));
        QVERIFY(shoot(*context, u"events-error-"_s + suffix, tall, u"month"_s));
        QVERIFY(shootFeed(*context, u"events-feed-"_s + suffix, false));
        QVERIFY(shootFeed(*context, u"events-feed-streaming-"_s + suffix, true));
        // The context holds on to the fixture's state, so it goes before cleanup() stops the
        // events. The windows built on it are gone by now, each with its helper.
        context.reset();
    }

    void pieces_data() { addGalleryRows(); }
    void pieces()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(start(language));
        // shoot() opens the guild for the pages; the widgets here are built without it, so it is
        // done by hand.
        openGuild(ownGuild);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        const QString suffix = gallerySuffix(dark, language, large);

        auto *chips = new QWidget;
        auto *chipColumn = new QVBoxLayout(chips);
        chipColumn->setSpacing(8);
        // Four chips from top to bottom: compact without and with interest, then the full form in
        // the same order.
        for (const bool compact : {true, false})
            for (const bool interested : {false, true})
                chipColumn->addWidget(new EventChip(*context, clubEntry(interested), compact, {}));
        QVERIFY(shootWidget(*context, u"events-chips-"_s + suffix, QSize(360, 260), chips));
        for (const bool menu : {true, false})
            QVERIFY(shootWidget(*context, (menu ? u"events-detail-menu-"_s : u"events-detail-"_s) + suffix,
                                QSize(400, menu ? 420 : 720),
                                new EventDetail(*context, clubEntry(true), {}, menu, std::nullopt), !menu));

        // Each call makes a new, empty result, so the refused save further down can't show up in
        // another dialog.
        const auto outcome = [] { return std::make_shared<std::optional<ApiError>>(); };
        QVERIFY(shootWidget(*context, u"events-editor-new-"_s + suffix, QSize(560, 760),
                            new EventDialog(*context, std::nullopt, outcome()), true));
        auto *weekly = new EventDialog(*context, std::nullopt, outcome());
        weekly->nameField()->setText(u"Thursday club"_s);
        weekly->frequency = u"WEEKLY"_s;
        weekly->rebuild();
        const QList<EventOccurrence> next = weekly->preview();
        // The second date is skipped below, so at least three are needed: with three, the first
        // and the third remain around the gap.
        QVERIFY(next.size() > 2);
        weekly->exceptions = {next.at(1).start.toUTC()};
        // The preview was read from the form after the first rebuild; the skipped date needs a
        // second one to appear in it.
        weekly->rebuild();
        // Not scrolled, so the window is tall enough for the whole form with its dates.
        QVERIFY(shootWidget(*context, u"events-editor-weekly-"_s + suffix, QSize(560, 1560), weekly));
        auto *refused = new EventDialog(*context, std::nullopt, outcome());
        refused->nameField()->setText(u"Rainy day plan"_s);
        // The reply has to be waiting before save() posts. The dialog isn't in a window yet, so
        // the test still owns it here and may read its error before shootWidget() takes it over.
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(500, u"server_error"_s, u"down"_s));
        await(refused->save());
        QVERIFY(refused->error);
        QVERIFY(shootWidget(*context, u"events-editor-error-"_s + suffix, QSize(560, 760), refused, true));
        {
            // The editor as its dialog opens it: in its scroll it is as tall
            // as its width needs (or as the view, when that is taller), no
            // more, which would spread its fields apart.
            std::unique_ptr<QWidget> window(galleryWindow(QSize(1100, 800), context->theme().scaffoldBackground));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Held but not awaited, so the test can go on and look at the editor while it is open.
            QCoro::Task<> opening = openEventEditor(window.get(), context.get(), std::nullopt);
            EventDialog *editor = nullptr;
            // The editor appears some turns of the event loop later, so the search is repeated
            // until it is found and visible; the assignment keeps the pointer for the checks
            // below.
            QTRY_VERIFY((editor = window->findChild<EventDialog *>()) && editor->isVisible());
            settle();
            QTest::qWait(400);
            auto *scroll = window->findChild<QScrollArea *>(u"event-editor-scroll"_s);
            QVERIFY(scroll);
            // For example, a form that needs 900 pixels in a view of 640 must be 900 high, and one
            // that needs only 500 must be 640.
            QCOMPARE(editor->height(), std::max(editor->heightForWidth(editor->width()), scroll->viewport()->height()));
            QVERIFY(saveGalleryShot(window.get(), u"events-editor-dialog-"_s + suffix));
        }
        // The block above has already closed its window, so no widget is left that uses the
        // context.
        context.reset();
    }
};

// The class with its Q_OBJECT stands in a source file and not in a header, so the moc output has
// to be included below it for the slots to be found.
PLIMOR_UI_TEST_MAIN(EventsGalleryTest)
#include "tst_events_gallery.moc"
