// The voice preview: its grid's columns, who shows as speaking, the time in
// the room, the lazy cards, one node per card, and the buttons.
#include "core/json/json.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/motion/visible_clock.h"
#include "ui/kit/page/motions.h"
#include "ui/voice/call_colours.h"
#include "ui/voice/voice_preview.h"

#include <QAccessible>
#include <QScrollBar>
#include <QSignalSpy>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The milliseconds matter. The speaking row at -3999 ms becomes 11:59:56.001, and without the
// fraction it would read 11:59:56, the same text as the row at -4000 ms, which expects the
// opposite answer.
QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The extra entries land at the top level of the record, beside user and not inside it. Tests that
// need a field of the user, such as the accent or the decorations, edit the nested map afterwards.
JsonMap person(const QString &id, const QString &name, JsonMap extra = JsonMap())
{
    JsonMap state{{u"user_id"_s, id}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"display_name"_s, name}}}};
    for (const JsonEntry &entry : extra)
        state.insert(entry.key, entry.value);
    return state;
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so every row gets a
// newly started fixture and a clock that no earlier row has advanced.
class VoicePreviewTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built from the state that the fixture owns, so it has to be made after the fixture starts
    // and released before it stops.
    std::unique_ptr<PlimorContext> _context;

    // Records are dated from the same clock that is handed to the cards and the static helpers.
    // Ages are therefore exact, however long a test takes to run.
    QDateTime now() const { return _fixture.clock->now(); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The context goes first because it was made from the fixture's state, which stop() may
        // take down.
        _context.reset();
        _fixture.stop();
    }

    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // The count steps from one to two at 280 and from two to three at 900. Each limit is
        // tested together with the pixel just below it.
        QTest::newRow("279") << 279 << 1;
        QTest::newRow("280") << 280 << 2;
        QTest::newRow("899") << 899 << 2;
        QTest::newRow("900") << 900 << 3;
    }
    void columns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        JsonList states;
        // Four people are one more than the widest grid has columns, so the first row is full in
        // every case and at least one card wraps below it.
        for (int i = 1; i <= 4; ++i)
            states.append(person(QString::number(i), u"Person %1"_s.arg(i)));
        // The options are, in order, whether the actions show, the people, the join callback and
        // the watch callback.
        VoicePreviewView preview(*_context, {true, states, [] {}, {}});
        preview.resize(width, 700);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QCOMPARE(preview.columns(), columns);
        // The first row holds `columns` cards side by side, 210 high, with
        // 12 between and around them.
        QSet<int> lefts;
        // Cards whose top equals the gap belong to the first row. The set holds their distinct
        // left edges, so two cards laid over each other would count once and make the comparison
        // with columns fail.
        for (VoicePreviewCard *card : preview.builtCards()) {
            QCOMPARE(card->height(), VoicePreviewView::cellHeight);
            if (card->y() == VoicePreviewView::gap)
                lefts.insert(card->x());
        }
        QCOMPARE(int(lefts.size()), columns);
        QVERIFY(lefts.contains(VoicePreviewView::gap));
    }

    void speaking_data()
    {
        QTest::addColumn<JsonMap>("extra");
        QTest::addColumn<bool>("speaking");
        // Qt Test calls the data function before init, when the fixture has not been started for
        // these rows. The instant is therefore written out here, and the test itself checks that
        // the fixture's clock agrees.
        const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        const auto at = [&](qint64 ms) { return iso(start.addMSecs(ms)); };
        QTest::newRow("3 s ago") << JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, at(-3000)}} << true;
        QTest::newRow("3.999 s ago") << JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, at(-3999)}} << true;
        // The limit is exclusive: activity 3.999 s old still counts as speaking, while at exactly
        // 4 s it has ended.
        QTest::newRow("4 s ago") << JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, at(-4000)}} << false;
        // Activity dated after now has a negative age and counts as recent, so a sender whose
        // clock runs 60 s ahead still shows as speaking.
        QTest::newRow("ahead of the clock") << JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, at(60000)}} << true;
        // Being muted or deafened outweighs a speaking flag whose activity is only one second old.
        QTest::newRow("muted") << JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, at(-1000)}, {u"self_mute"_s, true}}
                               << false;
        QTest::newRow("server deafened") << JsonMap{{u"speaking"_s, true},
                                                    {u"activity_at"_s, at(-1000)},
                                                    {u"server_deaf"_s, true}}
                                         << false;
        QTest::newRow("not speaking") << JsonMap{{u"speaking"_s, false}, {u"activity_at"_s, at(-1000)}} << false;
        // Only a real boolean counts, so the text "true" is taken as not speaking.
        QTest::newRow("speaking as text")
            << JsonMap{{u"speaking"_s, u"true"_s}, {u"activity_at"_s, at(-1000)}} << false;
        // The flag alone is not enough. Without an activity time that can be read there is no age
        // to judge, and the person shows as silent.
        QTest::newRow("no activity") << JsonMap{{u"speaking"_s, true}} << false;
        QTest::newRow("unreadable activity") << JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, u"soon"_s}} << false;
    }
    void speaking()
    {
        QFETCH(JsonMap, extra);
        QFETCH(bool, speaking);
        // The rows were dated from a fixed instant. If the fixture started at another time, every
        // age would shift and the rows near the limit would test something else.
        QCOMPARE(now(), QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        const JsonMap state = person(u"1"_s, u"Ana"_s, extra);
        QCOMPARE(VoicePreviewView::speakingAt(state, now()), speaking);
        // The card's ring and pulse say the same.
        VoicePreviewCard card(*_context, state, now());
        // The ring exists for silent people too. It then has a fully transparent border, which is
        // why the alpha is compared and not the presence of the ring.
        QCOMPARE(card.ring()->speaking(), speaking);
        QCOMPARE(card.ring()->borderColour().alpha() > 0, speaking);
        QCOMPARE(card.pulse()->active(), speaking);
    }

    void time_data()
    {
        // An absent value means that the record has no joined_at key at all, which differs from
        // having joined zero seconds ago.
        QTest::addColumn<std::optional<qint64>>("joinedAgo");
        QTest::addColumn<QString>("text");
        using Ago = std::optional<qint64>;
        // 309 seconds are 5 minutes and 9 seconds. Hours are not padded, while minutes and seconds
        // take two digits.
        QTest::newRow("minutes") << Ago(309) << u"0:05:09"_s;
        QTest::newRow("half a day") << Ago(12 * 3600) << u"12:00:00"_s;
        QTest::newRow("just now") << Ago(0) << u"0:00:00"_s;
        // A join 90 seconds ahead of the clock is held at zero, so no negative time appears.
        QTest::newRow("in the future") << Ago(-90) << u"0:00:00"_s;
        QTest::newRow("a year") << Ago(365LL * 86400) << u"8760:00:00"_s;
        // A year of 365 days is 8760 hours, and longer stays are held there. The extra 59 seconds
        // show that the whole time is capped and not just its hours, since otherwise the text
        // would end in 59.
        QTest::newRow("over a year") << Ago(400LL * 86400 + 59) << u"8760:00:00"_s;
        QTest::newRow("missing") << Ago() << QString();
    }
    void time()
    {
        QFETCH(std::optional<qint64>, joinedAgo);
        QFETCH(QString, text);
        JsonMap extra;
        // The sign is turned because the rows count seconds back from now: 309 gives a join in the
        // past, and -90 one in the future.
        if (joinedAgo)
            extra.insert(u"joined_at"_s, iso(now().addSecs(-*joinedAgo)));
        const JsonMap state = person(u"1"_s, u"Ana"_s, extra);
        const std::optional<QString> time = VoicePreviewView::timeInRoom(state, now());
        // No time compares as an empty text, so the "missing" row needs no branch of its own.
        QCOMPARE(time.value_or(QString()), text);
        VoicePreviewCard card(*_context, state, now());
        // The card puts the time into a translated sentence. Without a time the whole sentence has
        // to go, not only the figure in it.
        QCOMPARE(card.timeText(),
                 text.isEmpty() ? QString() : _context->t(u"voicePreviewTime"_s).replace(u"{time}"_s, text));
    }

    void unreadableJoinShowsNoTime()
    {
        const JsonMap state = person(u"1"_s, u"Ana"_s, JsonMap{{u"joined_at"_s, u"yesterday"_s}});
        QVERIFY(!VoicePreviewView::timeInRoom(state, now()));
        VoicePreviewCard card(*_context, state, now());
        QVERIFY(card.timeText().isEmpty());
        // The label joins several texts, so it is checked separately for a placeholder that was
        // never filled in.
        QVERIFY(!card.label().contains(u"{time}"_s));
    }

    // One labelled node per card: name, status and time; the texts inside
    // are not read again.
    void cardIsOneAccessibleNode()
    {
        // The golive map is empty and the live status is still expected below: having the key is
        // enough, whatever it holds.
        const JsonMap state = person(u"7"_s, u"Ana"_s,
                                     JsonMap{{u"self_mute"_s, true},
                                             {u"video"_s, true},
                                             {u"golive"_s, JsonMap()},
                                             {u"joined_at"_s, iso(now().addSecs(-309))}});
        VoicePreviewCard card(*_context, state, now());
        card.resize(200, VoicePreviewView::cellHeight);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.objectName(), u"voice-preview-7"_s);
        const QString time = _context->t(u"voicePreviewTime"_s).replace(u"{time}"_s, u"0:05:09"_s);
        // The order is part of the check: name, muted, camera, live and then the time, joined by
        // commas. The texts come from the context, so the test does not depend on the language in
        // use.
        const QString expected =
            QStringList{u"Ana"_s, _context->t(u"voiceStatusMuted"_s), _context->t(u"voiceStatusCamera"_s),
                        _context->t(u"voiceStatusLive"_s), time}
                .join(u", "_s);
        QCOMPARE(card.label(), expected);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&card);
        QVERIFY(node);
        QCOMPARE(node->text(QAccessible::Name), expected);
        QCOMPARE(node->childCount(), 0);
    }

    void cardFillFollowsTheAccent()
    {
        JsonMap state = person(u"7"_s, u"Ana"_s);
        // The insert below is made through this separate variable and must still reach state. The
        // test relies on toMap() giving a map that shares its contents with the record.
        JsonMap user = state[u"user"].toMap();
        user.insert(u"accent_color"_s, u"#33aaff"_s);
        VoicePreviewCard tinted(*_context, state, now());
        QCOMPARE(tinted.fill(), mobileProfileColor(*_context, u"7"_s, QColor(0x33, 0xAA, 0xFF)));
        VoicePreviewCard plain(*_context, person(u"7"_s, u"Ana"_s), now());
        QCOMPARE(plain.fill(), mobileProfileColor(*_context, u"7"_s, std::nullopt));
        // Both comparisons above would also pass if the accent made no difference to the colour.
        // This one shows that it does, as the user id is the same on both cards.
        QVERIFY(plain.fill() != tinted.fill());
    }

    void avatarFollowsTheFrame_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("decorated");
        QTest::newRow("no frame") << QString() << false;
        // A frame name that is not known still gives the decorated avatar. The choice depends on a
        // name being there, not on the frame being found.
        QTest::newRow("unknown frame") << u"no-such-frame"_s << true;
    }
    void avatarFollowsTheFrame()
    {
        QFETCH(QString, frame);
        QFETCH(bool, decorated);
        JsonMap state = person(u"7"_s, u"Ana"_s);
        // With no frame the decorations key is left out altogether, rather than set to an empty
        // name.
        if (!frame.isEmpty())
            state[u"user"].toMap().insert(u"decorations"_s, JsonMap{{u"frame"_s, frame}});
        VoicePreviewCard card(*_context, state, now());
        auto *decoratedAvatar = qobject_cast<DecorationAvatar *>(card.avatar());
        // The cast gives null for any other type, so the result tells which avatar the card chose
        // and also selects the checks below.
        QCOMPARE(decoratedAvatar != nullptr, decorated);
        if (decoratedAvatar) {
            QCOMPARE(decoratedAvatar->avatar()->options().size, 60.0);
            QVERIFY(!decoratedAvatar->isBanner());
        } else {
            auto *avatar = qobject_cast<Avatar *>(card.avatar());
            QVERIFY(avatar);
            QCOMPARE(avatar->options().size, 60.0);
            // The avatar draws no ring of its own, since the speaking ring belongs to the card and
            // is read through ring().
            QVERIFY(!avatar->options().ring);
        }
    }

    // Only the rows in view hold cards; scrolling builds the others.
    void cardsAreBuiltAsTheGridScrolls()
    {
        JsonList states;
        // At 400 wide there are two columns, so 60 people make 30 rows. With cards 210 high and
        // gaps of 12 that is 30 * 222 + 12 = 6672 pixels, far more than the window shows.
        for (int i = 0; i < 60; ++i)
            states.append(person(QString::number(i), u"Person %1"_s.arg(i)));
        VoicePreviewView preview(*_context, {false, states, {}, {}});
        preview.resize(400, 500);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        const int built = int(preview.builtCards().size());
        // At the top, rows start at 12, 234 and 456, so at most three rows, or six cards, reach
        // into 500 pixels. The limit of 12 leaves room for some rows built ahead.
        QVERIFY2(built > 0 && built <= 12, qPrintable(QString::number(built)));
        QVERIFY(preview.card(u"0"_s));
        QVERIFY(!preview.card(u"59"_s));
        QScrollBar *bar = preview.grid()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        // No events are processed between the scroll and this check, so the cards have to be
        // exchanged within setValue itself.
        QVERIFY(preview.card(u"59"_s));
        // Cards that leave the view are dropped. Otherwise the number of live cards would grow as
        // the user scrolls through a long list.
        QVERIFY(!preview.card(u"0"_s));
        QVERIFY(preview.builtCards().size() <= 12);
    }

    // The one-second clock moves the time and ends the ring on its own.
    void clockKeepsCardsCurrent()
    {
        // The ages are chosen so that two ticks cross both limits. Activity goes from 2 to 3 to 4
        // seconds old, and the ring ends at 4; the time goes from 0:00:59 over the full minute to
        // 0:01:01.
        const JsonMap state = person(u"1"_s, u"Ana"_s,
                                     JsonMap{{u"speaking"_s, true},
                                             {u"activity_at"_s, iso(now().addSecs(-2))},
                                             {u"joined_at"_s, iso(now().addSecs(-59))}});
        VoicePreviewView preview(*_context, {false, JsonList{state}, {}, {}});
        preview.resize(400, 400);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(preview.clock()->running());
        // The same pointer is used after each tick, so the clock has to update the card in place.
        // Building a new one would leave this pointer dangling.
        VoicePreviewCard *card = preview.card(u"1"_s);
        QVERIFY(card);
        QVERIFY(card->ring()->speaking());
        QVERIFY(card->timeText().contains(u"0:00:59"_s));
        _fixture.clock->advance(Milliseconds(1000));
        QVERIFY(card->ring()->speaking());
        QVERIFY(card->timeText().contains(u"0:01:00"_s));
        _fixture.clock->advance(Milliseconds(1000));
        QVERIFY(!card->ring()->speaking());
        QVERIFY(card->timeText().contains(u"0:01:01"_s));
    }

    // New records from the caller replace the cards in view.
    void newStatesReplaceTheCards()
    {
        VoicePreviewView preview(*_context, {false, JsonList{person(u"1"_s, u"Ana"_s)}, {}, {}});
        preview.resize(600, 500);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(preview.card(u"1"_s));
        // Cards are looked up by user id. Person 1 is not in the new list and must go, while 2 and
        // 3 fit side by side in the two columns of a 600 wide grid.
        preview.setStates(
            JsonList{person(u"2"_s, u"Bia"_s, JsonMap{{u"self_mute"_s, true}}), person(u"3"_s, u"Caio"_s)});
        QVERIFY(!preview.card(u"1"_s));
        // Checked before the next lines because card() gives null for a person without a card.
        QVERIFY(preview.card(u"2"_s) && preview.card(u"3"_s));
        QVERIFY(preview.card(u"2"_s)->label().contains(_context->t(u"voiceStatusMuted"_s)));
        QVERIFY(preview.card(u"3"_s)->x() > preview.card(u"2"_s)->x());
        preview.setStates(JsonList());
        QVERIFY(preview.builtCards().isEmpty());
    }

    void emptyListKeepsTheActions()
    {
        // Declared before the view because the join callback holds a reference to it.
        int joins = 0;
        VoicePreviewView preview(*_context, {true, JsonList(), [&] { ++joins; }, {}});
        preview.resize(400, 400);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(preview.builtCards().isEmpty());
        QVERIFY(preview.findChild<QWidget *>(u"voice-preview-hint"_s)->isVisible());
        QVERIFY(preview.joinButton() && preview.joinButton()->isEnabled());
        // The watch callback is empty, and that leaves the button out entirely. A missing join
        // callback only disables its button, as the actions test shows.
        QVERIFY(!preview.watchButton());
        QTest::mouseClick(preview.joinButton(), Qt::LeftButton);
        QCOMPARE(joins, 1);
    }

    // The button joins the people shown, and says so in every language.
    void joinButtonSaysItJoins_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        // The expected texts are written out instead of being looked up through the context. A
        // lookup would use the same table as the button and could not notice a wrong translation.
        QTest::newRow("en") << u"en"_s << u"Join call"_s;
        QTest::newRow("pt") << u"pt"_s << u"Entrar na chamada"_s;
        QTest::newRow("ja") << u"ja"_s << u"通話に参加"_s;
    }
    void joinButtonSaysItJoins()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        // The language has to be in place before the view is built, so the change is awaited
        // first.
        test::await(_fixture.state->chooseLanguage(language));
        VoicePreviewView preview(*_context, {true, JsonList{person(u"1"_s, u"Ana"_s)}, [] {}, {}});
        QVERIFY(preview.joinButton());
        QCOMPARE(preview.joinButton()->accessibleName(), text);
    }

    void actions_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("join");
        QTest::addColumn<bool>("watch");
        QTest::newRow("join only") << true << true << false;
        // Without a callback the join button stays visible but disabled.
        QTest::newRow("without a join action") << true << false << false;
        QTest::newRow("join and watch") << true << true << true;
        // Hiding the actions wins even when both callbacks are given.
        QTest::newRow("hidden") << false << true << true;
    }
    void actions()
    {
        QFETCH(bool, shown);
        QFETCH(bool, join);
        QFETCH(bool, watch);
        int watched = 0;
        VoicePreviewView::Options options{shown, JsonList{person(u"1"_s, u"Ana"_s)}, {}, {}};
        if (join)
            options.onJoin = [] {};
        if (watch)
            options.onWatch = [&] { ++watched; };
        VoicePreviewView preview(*_context, options);
        preview.resize(600, 500);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QCOMPARE(preview.joinButton() != nullptr, shown);
        QCOMPARE(preview.watchButton() != nullptr, shown && watch);
        // A hidden row has no buttons, and the checks below would use a null pointer.
        if (!shown)
            return;
        QCOMPARE(preview.joinButton()->isEnabled(), join);
        QCOMPARE(preview.joinButton()->secondary(), false);
        // The actions sit under the grid.
        QVERIFY(preview.joinButton()->y() > preview.grid()->geometry().bottom());
        if (watch) {
            QVERIFY(preview.watchButton()->secondary());
            // Both buttons get the same width, with watch on the left and styled as the secondary
            // one.
            QCOMPARE(preview.watchButton()->width(), preview.joinButton()->width());
            QVERIFY(preview.watchButton()->x() < preview.joinButton()->x());
            QTest::mouseClick(preview.watchButton(), Qt::LeftButton);
            QCOMPARE(watched, 1);
        }
    }
};

PLIMOR_UI_TEST_MAIN(VoicePreviewTest)
#include "tst_voice_preview.moc"
