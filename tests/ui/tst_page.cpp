/*
 * Drives the page widgets (rows built on demand, the scrolling page, content loaded by a
 * coroutine, motion, text and layouts) through real windows and checks them by their public state.
 * A typical case shows a window, waits until it is exposed, turns the event loop and then
 * measures, because layout and queued work settle there. Where a check follows directly on a call,
 * with no turn of the loop between, that immediacy is part of what is tested. Loads are finished
 * by hand through a shared flag, so a test decides in which order results land. Many cases share
 * one context whose animation flag is reset before each of them; cases that change the theme or
 * need application state make their own.
 */
#include "core/json/json.h"
#include "state/change_batcher.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/painted_list.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/motion/motion_policy.h"
#include "ui/kit/page/active_platforms.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>
#include <QVariantAnimation>

using namespace plimor;
using namespace std::chrono_literals;

namespace {

// A load the test completes by hand: each call makes a new pending result.
struct ManualLoad {
    // State of one call, held both by the test's list and by the coroutine waiting on it. The
    // waiter reads `fail` and `value` once it has seen `done`, so they must be set before the
    // event loop turns again.
    struct Pending {
        bool done = false;
        bool fail = false;
        QList<int> value;
    };
    // In call order: index 0 is the first load and a retry is appended after it. The size
    // therefore tells how many loads have been started.
    QList<std::shared_ptr<Pending>> calls;

    // The pointer is taken by value because a coroutine's frame keeps its own copy of the
    // parameters. The Pending thus lives across the suspensions, even if the ManualLoad goes
    // first.
    static QCoro::Task<QList<int>> wait(std::shared_ptr<Pending> pending)
    {
        // Polls, so a result arrives up to about 5 ms after `done` is set, and only while an event
        // loop runs. That is why the tests wait for the new phase with QTRY_COMPARE.
        while (!pending->done)
            co_await QCoro::sleepFor(5ms);
        // Thrown inside the coroutine, the exception is kept in the task and comes out where the
        // task is awaited, as a failed request's would.
        if (pending->fail)
            throw std::runtime_error("refused");
        co_return pending->value;
    }

    auto loader()
    {
        // The lambda is not a coroutine itself: it records the call at once, so `calls.size()` can
        // be checked right after whatever triggered the load. It captures `this`, so the
        // ManualLoad must outlive any use of the loader.
        return [this] {
            auto pending = std::make_shared<Pending>();
            calls << pending;
            return wait(pending);
        };
    }
};

QString textOf(QWidget *widget)
{
    // The texts an EmptyState shows, through accessible names.
    QStringList names;
    // The search covers all descendants but not the widget itself. The names are joined with a bar
    // so that a test can look for one of them with contains().
    for (QWidget *child : widget->findChildren<QWidget *>())
        if (!child->accessibleName().isEmpty())
            names << child->accessibleName();
    return names.join(u'|');
}

} // namespace

class PageTest : public QObject {
    Q_OBJECT

    PlimorContext _context;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row.
    // entranceIsImmediateWithoutAnimations leaves the flag on in the shared context; without the
    // reset, a later case that expects a running animation would fail.
    void init() { _context.setAnimationsDisabled(false); }

    void lazyRowsBuildOnlyVisibleRows()
    {
        int built = 0;
        std::vector<LazyRows::RowBuilder> rows;
        for (int i = 0; i < 10000; ++i) {
            rows.push_back([i, &built]() -> QWidget * {
                ++built;
                auto *row = new QLabel(QString::number(i));
                row->setFixedHeight(30);
                return row;
            });
        }
        LazyRows list(_context, std::move(rows));
        list.resize(300, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_VERIFY(list.liveRowCount() > 0);
        QCoreApplication::processEvents();
        // 600 / 30 is 20 full rows; the two more allow for a row cut at either edge, so 22 at most
        // out of 10000.
        QVERIFY2(list.liveRowCount() <= 600 / 30 + 2, qPrintable(QString::number(list.liveRowCount())));
        // This counts calls of the builders, not rows alive, so the limit is looser: it leaves
        // room for rows built and dropped while the list settles.
        QVERIFY(built < 60);
        QVERIFY(list.liveRow(0));

        QScrollBar *bar = list.scrollArea()->verticalScrollBar();
        // Jumps over thousands of rows in one step. The rows passed over must not be built on the
        // way, which the last limit of 200 builds checks for both jumps together.
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        QVERIFY(!list.liveRow(0)); // scrolled out: discarded
        QVERIFY(list.liveRowCount() <= 600 / 30 + 2);
        bar->setValue(bar->maximum());
        QTRY_VERIFY(list.liveRow(9999));
        QVERIFY(built < 200);
    }

    void lazyRowsInsidePageFrameFollowTheFrame()
    {
        std::vector<LazyRows::RowBuilder> rows(2000, []() -> QWidget * {
            auto *row = new QWidget;
            row->setFixedHeight(40);
            return row;
        });
        auto *lazy = new LazyRows(_context, std::move(rows), {}, true);
        PageFrame frame(_context, u"title"_qs, PageFrame::Options{.slivers = {lazy}});
        frame.resize(800, 500);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QTRY_VERIFY(lazy->liveRowCount() > 0);
        // The window's height sets the limit here, not the list's own full height of 2000 * 40 =
        // 80000 pixels: 500 / 40 gives 12 in whole numbers, plus two for cut rows, so 14.
        QVERIFY(lazy->liveRowCount() <= 500 / 40 + 2);
    }

    void lazyRowsRemeasureWhenNarrowed()
    {
        const QString words = u"a row of words that wraps onto more lines when the list grows narrow"_qs;
        std::vector<LazyRows::RowBuilder> rows(50, [words]() -> QWidget * {
            auto *row = new QLabel(words);
            row->setWordWrap(true);
            return row;
        });
        LazyRows list(_context, std::move(rows));
        list.resize(900, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_VERIFY(list.liveRow(0));
        const int wide = list.liveRow(0)->height();
        list.resize(160, 600);
        QCoreApplication::processEvents();
        QWidget *row = list.liveRow(0);
        QVERIFY(row);
        QVERIFY2(row->height() > wide, qPrintable(u"%1 <= %2"_qs.arg(row->height()).arg(wide)));
        // The row must have the height its text needs at the new width. A height kept from the
        // 900-pixel layout would cut the text.
        QCOMPARE(row->height(), row->heightForWidth(row->width()));
        // The rows below must move down as well. QRect::bottom() is the last pixel inside the row,
        // so a neighbour that touches it starts at bottom() + 1.
        QVERIFY(list.liveRow(1)->y() >= row->geometry().bottom());
    }

    void lazyRowsDeleteRowsAfterTheScrollReturns()
    {
        std::vector<LazyRows::RowBuilder> rows(500, []() -> QWidget * {
            auto *row = new QWidget;
            row->setFixedHeight(30);
            return row;
        });
        LazyRows list(_context, std::move(rows));
        list.resize(300, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_VERIFY(list.liveRow(0));
        // A QPointer turns null when its widget is destroyed, which lets the test tell a row that
        // was dropped from one that was deleted.
        QPointer<QWidget> first = list.liveRow(0);
        // The first row scrolls itself out, as a row's key or wheel handler would.
        QScrollBar *bar = list.scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QVERIFY(!list.liveRow(0));
        // No event loop has turned since the scroll, so the row is out of the list and hidden but
        // still exists. A handler of that row may be further up the call stack, and deleting the
        // row in place would leave it running on a dead object.
        QVERIFY(first);
        QVERIFY(!first->isVisible());
        // Delivers just the pending deferred deletions, which shows that the row was already
        // scheduled to go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
    }

    void asyncSliverLoadsWhenScrolledIntoView()
    {
        ManualLoad load;
        auto *content = AsyncContent::create(
            _context, load.loader(), [](const QList<int> &) { return new QLabel(u"loaded"_qs); }, false, true);
        auto *tall = new QWidget;
        // Taller than the 500-pixel window, so the content starts below the part in view.
        tall->setFixedHeight(3000);
        PageFrame frame(_context, u"title"_qs, PageFrame::Options{.children = {tall}, .slivers = {content}});
        frame.resize(800, 500);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCoreApplication::processEvents();
        // Qt counts a widget as visible even when it is scrolled out of the viewport, so being
        // shown cannot be what starts the load; the position has to be.
        QVERIFY(content->isVisible());
        QCOMPARE(load.calls.size(), 0);
        frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->maximum());
        // Checked with no wait: the load starts within the scroll itself.
        QCOMPARE(load.calls.size(), 1);
        frame.verticalScrollBar()->setValue(0);
        frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->maximum());
        // Leaving and coming back while the first load is still pending must not start another.
        QCOMPARE(load.calls.size(), 1);
        load.calls[0]->done = true;
        QTRY_COMPARE(content->phase(), AsyncContent::Phase::loaded);
    }

    void pageFrameWidth_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("expected");
        QTest::newRow("wide window caps at the maximum") << 2000 << 1100;
        // -1 stands for the viewport's own width, which is not known until the window is shown.
        QTest::newRow("narrow window fills") << 700 << -1;
    }
    void pageFrameWidth()
    {
        QFETCH(int, window);
        QFETCH(int, expected);
        PageFrame frame(_context, u"title"_qs, PageFrame::Options{.children = {new QLabel(u"x"_qs)}});
        frame.resize(window, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QRect content = frame.content()->geometry();
        const int viewport = frame.viewport()->width();
        if (expected > 0) {
            QCOMPARE(content.width(), expected);
            // One pixel of slack for rounding: 1100 centred in a viewport of 2000 spans 450 to
            // 1549, whose whole-number centre is 999, not 1000.
            QVERIFY(qAbs(content.center().x() - viewport / 2) <= 1);
        } else {
            QCOMPARE(content.width(), viewport);
        }
        QVERIFY(frame.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn);
    }

    void pageFrameGrowsWithContentThatArrivesLate()
    {
        // A child that is short when shown and grows later, as a loader's
        // data does: the page takes the new height and scrolls.
        auto *late = new QWidget;
        auto *column = new QVBoxLayout(late);
        column->setContentsMargins(0, 0, 0, 0);
        PageFrame frame(_context, u"title"_qs, PageFrame::Options{.children = {late}});
        frame.resize(600, 400);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(frame.verticalScrollBar()->maximum(), 0);
        auto *tall = new QWidget;
        tall->setMinimumHeight(1500);
        column->addWidget(tall);
        // The child's height and the scroll range may settle in different turns of the loop, so
        // both are awaited. With 1500 pixels of content in a 400-pixel window at least 1100 are
        // out of view; 1000 leaves some margin.
        QVERIFY(QTest::qWaitFor([&] { return tall->height() >= 1500 && frame.verticalScrollBar()->maximum() > 1000; }));
        // And shrinks back to the view when the content goes.
        delete tall;
        QVERIFY(QTest::qWaitFor([&] { return frame.verticalScrollBar()->maximum() == 0; }));
    }

    void scrollBarTokensReachTheBars_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void scrollBarTokensReachTheBars()
    {
        QFETCH(bool, dark);
        // A context of its own, because the theme is switched below and the shared one must keep
        // its theme for the other cases.
        PlimorContext context(nullptr, {}, &plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_qs, false));
        auto *tall = new QWidget;
        tall->setFixedHeight(3000);
        PageFrame frame(context, u"title"_qs, PageFrame::Options{.children = {tall}});
        LazyRows list(context, {});
        for (QScrollBar *bar : {frame.verticalScrollBar(), list.scrollArea()->verticalScrollBar()}) {
            QCOMPARE(bar->sizeHint().width(), qRound(context.theme().scrollbarThickness));
            // The match is on text, so it relies on the style sheet writing colours as #AARRGGBB,
            // the form that HexArgb gives.
            QVERIFY(bar->styleSheet().contains(context.theme().scrollbarThumb.name(QColor::HexArgb)));
            QVERIFY(bar->styleSheet().contains(context.theme().scrollbarThumbHovered.name(QColor::HexArgb)));
        }
        // A theme change reaches bars already made.
        context.setTheme(plimorTheme(dark ? Brightness::light : Brightness::dark, u"en"_qs, false));
        // The theme is read from the context again after the switch, so this looks for the new
        // colour, not the one checked above.
        QVERIFY(frame.verticalScrollBar()->styleSheet().contains(context.theme().scrollbarThumb.name(QColor::HexArgb)));
    }

    void pageFrameWithoutTitleStillHasItsHeader()
    {
        PageFrame frame(_context, u"title"_qs, PageFrame::Options{.showTitle = false});
        // Without a title the header holds no items, yet it must still sit on a widget so that
        // items added to it have a place to appear.
        QCOMPARE(frame.header()->count(), 0);
        QVERIFY(frame.header()->parentWidget());
    }

    void asyncContentShowsDataEmptyAndErrors()
    {
        ManualLoad load;
        auto *content = AsyncContent::create(
            _context, load.loader(), [](const QList<int> &data) { return new QLabel(QString::number(data.size())); },
            true);
        content->show();
        QCOMPARE(load.calls.size(), 1);
        QCOMPARE(content->phase(), AsyncContent::Phase::loading);
        load.calls[0]->done = true; // empty list
        QTRY_COMPARE(content->phase(), AsyncContent::Phase::empty);
        QVERIFY(textOf(content->current()).contains(u"emptyTitle"_qs));
        delete content;
    }

    // Three loads overlap here. Call 0 fails, two clicks start calls 1 and 2, then call 2 answers
    // with 3 and call 1 answers last with 2. The view must keep 3: the newest request wins, not
    // the latest answer.
    void asyncContentRetryShowsOnlyTheNewest()
    {
        ManualLoad load;
        auto *content = AsyncContent::create(
            _context, load.loader(), [](const QList<int> &data) { return new QLabel(QString::number(data.first())); });
        content->show();
        // Both flags are set before the loop turns, so the waiter cannot see `done` without
        // `fail`.
        load.calls[0]->fail = load.calls[0]->done = true;
        QTRY_COMPARE(content->phase(), AsyncContent::Phase::failed);
        auto *retry = content->current()->findChild<PButton *>();
        QVERIFY(retry);
        QCOMPARE(retry->label(), u"retry"_qs);
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(load.calls.size(), 2);
        // The error view stays while the retry runs, its button usable.
        QCOMPARE(content->phase(), AsyncContent::Phase::failed);
        // Uses the same button pointer as the first click, so the error view must not be rebuilt
        // when a retry starts.
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(load.calls.size(), 3);
        load.calls[2]->value = {3};
        load.calls[2]->done = true;
        QTRY_COMPARE(content->phase(), AsyncContent::Phase::loaded);
        load.calls[1]->value = {2};
        load.calls[1]->done = true;
        // Proving that nothing happens needs a fixed wait: 30 ms covers several 5 ms polls, enough
        // for the late answer to arrive and be dropped.
        QTest::qWait(30);
        QCOMPARE(qobject_cast<QLabel *>(content->current())->text(), u"3"_qs);
        delete content;
    }

    // Emptiness is a matter of lists. An empty map or an empty string is still an answer to be
    // shown, and must not bring up the empty view.
    void asyncContentEmptyMapIsData()
    {
        JsonMap empty;
        QVERIFY(!detail::isEmptyList(Json(empty)));
        QVERIFY(detail::isEmptyList(Json(JsonList())));
        QVERIFY(detail::isEmptyList(QList<int>()));
        QVERIFY(!detail::isEmptyList(QString()));
    }

    void pulseDoesNotRepeatWhileActive()
    {
        SignalPulse pulse(_context, new QLabel(u"x"_qs), true);
        pulse.show();
        QVERIFY(pulse.running());
        QTRY_VERIFY(!pulse.running());
        // Already active, so this is no change and the finished pulse stays still. It takes a step
        // from inactive to active, as below, to start it again.
        pulse.setActive(true);
        QVERIFY(!pulse.running());
        pulse.setActive(false);
        pulse.setActive(true);
        QVERIFY(pulse.running());
        // The pulse dims to 0.72 a quarter of the way through and is back at full opacity at its
        // end, so a finished pulse does not leave its child faded.
        QCOMPARE(SignalPulse::opacityAt(0.25), 0.72);
        QCOMPARE(SignalPulse::opacityAt(1.0), 1.0);
    }

    void entranceIsImmediateWithoutAnimations()
    {
        _context.setAnimationsDisabled(true);
        PEntrance entrance(_context, new QLabel(u"x"_qs));
        entrance.show();
        QCOMPARE(entrance.progress(), 1.0);
        SignalPulse pulse(_context, new QLabel(u"x"_qs), true);
        pulse.show();
        QVERIFY(!pulse.running());
    }

    // The wish for less motion may come while the spinner shows: the
    // desktop's answer and the settings both arrive after the first frame.
    void spinnerFollowsTheAnimationsFlag()
    {
        Spinner spinner(_context);
        auto *turn = spinner.findChild<QVariantAnimation *>();
        QVERIFY(turn);
        spinner.show();
        QCOMPARE(turn->state(), QAbstractAnimation::Running);
        _context.setAnimationsDisabled(true);
        QCOMPARE(turn->state(), QAbstractAnimation::Stopped);
        _context.setAnimationsDisabled(false);
        QCOMPARE(turn->state(), QAbstractAnimation::Running);
        // While hidden, the spinner must ignore the flag coming back on; otherwise its animation
        // would keep running with nothing on screen.
        spinner.hide();
        _context.setAnimationsDisabled(true);
        _context.setAnimationsDisabled(false);
        QCOMPARE(turn->state(), QAbstractAnimation::Stopped);
    }

    // A text narrows to the widest piece between places where a line may
    // break (a word, or a character or two of Japanese, which has no
    // spaces) and asks for one line of height: its holder asks the height
    // for the width it gives.
    void textViewNarrowsToItsLineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("words") << u"Join the voice channel to talk, share your screen or turn on your camera."_qs;
        QTest::newRow("japanese") << u"ボイスチャンネルに参加して、会話や画面共有、カメラの利用ができます。"_qs;
    }
    void textViewNarrowsToItsLineBreaks()
    {
        QFETCH(QString, text);
        TextView view(_context, text, _context.theme().text.bodyMedium);
        const QSize natural = view.sizeHint();
        const QSize minimum = view.minimumSizeHint();
        // The sentence on one line must be more than four times as wide as its widest unbreakable
        // piece. This also supports the last check: at the minimum width it cannot fit in four
        // lines.
        QVERIFY2(minimum.width() * 4 < natural.width(), qPrintable(QDebug::toString(minimum)));
        QCOMPARE(minimum.height(), natural.height());
        // The height is asked for exactly the width given, as a holder would do; the text must
        // then fit with nothing cut.
        view.resize(minimum.width(), view.heightForWidth(minimum.width()));
        QVERIFY(!view.isCut());
        QVERIFY(view.height() > 4 * natural.height());
    }

    void activePlatformsFromPresence()
    {
        JsonMap presence{{u"status"_qs, u"online"_qs}, {u"platforms"_qs, JsonList()}};
        // The callback holds `presence` by reference and returns a copy of its present state, so
        // edits to the map below are seen at the next refresh.
        ActivePlatforms view(_context, [&presence] { return std::optional(presence); });
        QVERIFY(view.shown().isEmpty());
        JsonList platforms;
        platforms.append(u"ios"_qs);
        platforms.append(u"linux"_qs);
        presence.insert(u"platforms"_qs, platforms);
        view.refresh();
        QCOMPARE(view.shown(), (QStringList{u"mobile"_qs, u"desktop"_qs}));
        QCOMPARE(view.findChildren<QWidget *>().first()->accessibleName(), u"activeOnMobile"_qs);
        // The platform list still holds both entries: the status alone is enough to hide them.
        presence.insert(u"status"_qs, u"invisible"_qs);
        view.refresh();
        QVERIFY(view.shown().isEmpty());
    }

    void activePlatformsFollowThePresenceSignal()
    {
        test::StateFixture fixture;
        QVERIFY(fixture.start(false));
        PlimorContext context(fixture.state.get());
        JsonMap presence{{u"status"_qs, u"online"_qs}, {u"platforms"_qs, JsonList()}};
        ActivePlatforms view(context, [&presence] { return std::optional(presence); });
        QVERIFY(view.shown().isEmpty());
        JsonList platforms;
        platforms.append(u"web"_qs);
        presence.insert(u"platforms"_qs, platforms);
        // No refresh() and no turn of the loop follow, so the view must listen to this signal and
        // update within the raise.
        fixture.state->batcher().raise(ChangeBatcher::Signal::presence);
        QCOMPARE(view.shown(), QStringList{u"web"_qs});
    }

    void layoutBuilderReadsLikeThePicture()
    {
        QWidget host;
        auto *a = new QLabel(u"a"_qs);
        auto *b = new QLabel(u"b"_qs);
        auto *c = new QLabel(u"c"_qs);
        using namespace layout;
        // Traced in the 300x200 host: the padding puts `a` at x = 10, and the stretch pushes `b`
        // to the right edge, whose last pixel is 300 - 10 - 1 = 289. `c` takes the height left
        // below the 12-pixel space and ends at 200 - 10 - 1 = 189. The -1 is there because QRect's
        // right() and bottom() are inclusive.
        Column{Row{a, Stretch{}, b}.spacing(8), Space{12}, Expanded{c}}.padding(10).attachTo(&host);
        host.resize(300, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(a->geometry().left(), 10);
        QCOMPARE(b->geometry().right(), 300 - 10 - 1);
        QVERIFY(c->geometry().top() >= a->geometry().bottom() + 12);
        QCOMPARE(c->geometry().bottom(), 200 - 10 - 1);
    }

    void layoutContextReportsCrossings()
    {
        QWidget window;
        window.resize(1000, 600);
        LayoutContext layoutContext(&window);
        QVERIFY(layoutContext.wide());
        int crossings = 0;
        connect(&layoutContext, &LayoutContext::wideChanged, this, [&crossings] { ++crossings; });
        window.show();
        window.resize(950, 600);
        window.resize(899, 600);
        window.resize(850, 600);
        // 950 is still wide, 899 crosses, and 850 stays narrow, so one report. It is counted
        // without turning the loop, unlike the crossings of ShownForm below, which are told later.
        QCOMPARE(crossings, 1);
        QVERIFY(!layoutContext.wide());
    }

    // A view made before its window (as the shell makes pages) has no form
    // until it is shown there; then it has that window's, said once.
    void shownFormWaitsForItsWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1280") << 1280 << true;
        QTest::newRow("900") << 900 << true;
        QTest::newRow("899") << 899 << false;
    }
    void shownFormWaitsForItsWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QWidget window;
        window.resize(width, 600);
        auto *view = new QWidget;
        auto *form = new ShownForm(view);
        QList<bool> said;
        connect(form, &ShownForm::formChanged, this, [&said](bool isWide) { said << isWide; });
        QVERIFY(!form->known());
        // Until the form is known both answers are false, so `!wide()` must not be read as narrow.
        QVERIFY(!form->wide() && !form->narrow());
        view->setParent(&window);
        // Having a window as parent is not enough, since that window is not shown yet.
        QVERIFY(!form->known());
        window.show();
        QCOMPARE(said, QList<bool>{wide});
        QCOMPARE(form->wide(), wide);
        QCOMPARE(form->narrow(), !wide);
        // Hidden and shown again in the same window: nothing new.
        view->hide();
        view->show();
        QCOMPARE(said.size(), 1);
        // Made for a view already shown, it tells its maker once connected.
        auto *late = new ShownForm(view);
        QList<bool> lateSaid;
        connect(late, &ShownForm::formChanged, this, [&lateSaid](bool isWide) { lateSaid << isWide; });
        // The signal must come from the loop: one sent in the constructor would be lost, as nobody
        // could have connected yet.
        QCoreApplication::processEvents();
        QCOMPARE(lateSaid, QList<bool>{wide});
    }

    // Once per crossing, after the crossing's events: a view its frame took
    // out of the window meanwhile hears nothing, and takes its form where it
    // is shown next.
    void shownFormChangesOncePerCrossing()
    {
        QWidget window;
        window.resize(1280, 600);
        auto *view = new QWidget(&window);
        auto *retired = new QWidget(&window);
        auto *form = new ShownForm(view);
        auto *retiredForm = new ShownForm(retired);
        int changes = 0;
        int retiredChanges = 0;
        connect(form, &ShownForm::formChanged, this, [&changes] { ++changes; });
        connect(retiredForm, &ShownForm::formChanged, this, [&retiredChanges] { ++retiredChanges; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(changes, 1);
        QCOMPARE(retiredChanges, 1);
        // All three widths are still wide, 900 being the narrowest that is, so nothing may be
        // told.
        for (int width : {1100, 950, 900})
            window.resize(width, 600);
        QCoreApplication::processEvents();
        QCOMPARE(changes, 1);
        window.resize(860, 600);
        // Taken out after the crossing at 860 but before the loop turns, so the news is still
        // pending when this view leaves and must not reach it.
        retired->hide();
        retired->setParent(nullptr);
        window.resize(700, 600);
        QCoreApplication::processEvents();
        QCOMPARE(changes, 2);
        QVERIFY(form->narrow());
        QCOMPARE(retiredChanges, 1);
        // Out and back before the loop turns: no change to tell.
        window.resize(1280, 600);
        // What counts is the form when the loop turns, set against the one last told: narrow both
        // times, so the short visit to 1280 goes unreported.
        window.resize(860, 600);
        QCoreApplication::processEvents();
        QCOMPARE(changes, 2);
        window.resize(1280, 600);
        QCoreApplication::processEvents();
        QCOMPARE(changes, 3);
        QVERIFY(form->wide());
        // The retired view shown in a narrow window of its own takes that
        // window's form.
        QWidget other;
        other.resize(600, 600);
        retired->setParent(&other);
        // The view was hidden explicitly, so showing its new window alone would not bring it back.
        // Its last told form was wide, and the 600-pixel window makes this its second change.
        retired->show();
        other.show();
        QCOMPARE(retiredChanges, 2);
        QVERIFY(retiredForm->narrow());
    }

    void motionPolicyCombinesDesktopAndSetting()
    {
        // The first argument says whether the desktop allows animations, the second whether the
        // setting asks for less motion. Either one is enough to turn them off.
        QVERIFY(!MotionPolicy::animationsDisabled(true, false));
        QVERIFY(MotionPolicy::animationsDisabled(false, false));
        QVERIFY(MotionPolicy::animationsDisabled(true, true));
        PlimorContext context;
        MotionPolicy policy(context, nullptr);
        QVERIFY(!context.animationsDisabled());
        policy.setReduceMotionSetting(true);
        QVERIFY(context.animationsDisabled());
    }

    void paintedListPaintsOnlyVisibleRows()
    {
        QStringList items;
        for (int i = 0; i < 10000; ++i)
            items << QString::number(i);
        QStringListModel model(items);
        // The painter callback draws nothing: the case is about how many rows the list goes
        // through, not how they look.
        PaintedList list(_context, 32, [](QPainter &, const QRect &, const QModelIndex &, PaintedList::RowState) {});
        list.setModel(&model);
        list.resize(300, 320);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // repaint() paints before it returns, so the count read next belongs to a finished paint.
        // 320 / 32 makes 10 rows, and the limit of 12 allows for two cut ones.
        list.repaint();
        QVERIFY(list.paintedRows() > 0);
        QVERIFY(list.paintedRows() <= 12);
    }
};

PLIMOR_UI_TEST_MAIN(PageTest)
#include "tst_page.moc"
