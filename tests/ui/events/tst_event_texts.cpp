// How the calendar words and colours an event: the zone line, the overflow
// word, entry times in each interface language, the counted texts, the two
// ambers that must read on their theme, the kind a record falls back to,
// and which "interested" values mark a chip.

#include "support/gallery.h"

#include "support/test_main/test_main.h"
#include "ui/events/event_chip.h"
#include "ui/events/event_texts.h"
#include "ui/kit/theme/colour_rules.h"

#include <QImage>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Builds an entry whose event map and parsed times come from the same start and end, so the two
// cannot disagree. Pairs in extra go in last and replace a default with the same key, which is how
// a row swaps the community kind for its own.
CalendarEntry entryAt(const QDateTime &start, const QDateTime &end, JsonMap extra = {})
{
    JsonMap event{{u"id"_s, u"1"_s},
                  {u"name"_s, u"Picnic"_s},
                  {u"kind"_s, u"community"_s},
                  {u"starts_at"_s, start.toString(Qt::ISODate)},
                  {u"ends_at"_s, end.toString(Qt::ISODate)}};
    for (const JsonEntry &entry : extra)
        event.insert(entry.key, entry.value);
    CalendarEntry entry;
    entry.event = event;
    entry.start = start;
    entry.end = end;
    return entry;
}

// Draws the widget without showing it, at its size hint but at least 220 pixels wide. The
// transparent fill matters because a new QImage holds uninitialised memory: without it, two equal
// widgets could give pictures that differ where nothing was painted.
QImage rendered(QWidget &widget)
{
    widget.resize(widget.sizeHint().expandedTo(QSize(220, 0)));
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data, and QFETCH
// finds a column by its name, so a renamed column has to change in both. The slots share no
// fields, so their order does not matter.
class EventTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Offsets are minutes east of UTC: -180 is three hours behind and shows as 3 after a true
    // minus sign (U+2212), not a hyphen, while 330 is 5 hours 30 and shows as 5:30. Minutes appear
    // only when they are not zero.
    void zone_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // A name that is only the offset again says nothing more.
        QTest::newRow("São Paulo, numeric") << -180 << u"-03"_s << u"UTC\u22123"_s;
        QTest::newRow("Kolkata, named") << 330 << u"IST"_s << u"IST (UTC+5:30)"_s;
        // A name that says UTC is not repeated in brackets, and a zero offset still gets a plus
        // sign and its digit.
        QTest::newRow("UTC") << 0 << u"UTC"_s << u"UTC+0"_s;
        QTest::newRow("no name") << 60 << u""_s << u"UTC+1"_s;
        QTest::newRow("numeric with minutes") << 345 << u"+0545"_s << u"UTC+5:45"_s;
    }
    void zone()
    {
        QFETCH(int, offset);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(zoneLabel(offset, name), shown);
    }

    void zoneOfATime()
    {
        const QDateTime kolkata(QDate(2026, 3, 10), QTime(9, 0), QTimeZone("Asia/Kolkata"));
        // The expected text is built from the abbreviation Qt reports, since that can differ with
        // the system's time zone data. The offset is fixed at 330 minutes, which the next check
        // reads as 5:30 whatever the name is.
        QCOMPARE(zoneLabel(kolkata), zoneLabel(330, kolkata.timeZoneAbbreviation()));
        QVERIFY(zoneLabel(kolkata).contains(u"UTC+5:30"_s));
    }

    // The language is matched on the part before a hyphen or an underscore, so both spellings of a
    // region work, and a code with no word of its own falls back to the English one.
    void moreWord_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("word");
        QTest::newRow("pt") << u"pt"_s << u"mais"_s;
        QTest::newRow("pt-BR") << u"pt-BR"_s << u"mais"_s;
        QTest::newRow("pt_PT") << u"pt_PT"_s << u"mais"_s;
        QTest::newRow("ja") << u"ja"_s << u"件"_s;
        QTest::newRow("en") << u"en"_s << u"more"_s;
        QTest::newRow("de") << u"de"_s << u"more"_s;
        // A language whose code merely starts like one of them.
        QTest::newRow("ptx") << u"ptx"_s << u"more"_s;
    }
    void moreWord()
    {
        QFETCH(QString, language);
        QFETCH(QString, word);
        QCOMPARE(plimor::moreWord(language), word);
    }

    void entryTimes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("shown");
        const QTimeZone utc = QTimeZone::utc();
        const QDateTime five(QDate(2026, 3, 10), QTime(14, 5), utc);
        for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
            QTest::newRow(qPrintable(language + u" 14:05"_s)) << language << five << five.addSecs(3600) << u"14:05"_s;
        const QDateTime midnight(QDate(2026, 3, 10), QTime(0, 0), utc);
        // Midnight to the next midnight is exactly one whole day, so the entry gets the all-day
        // words instead of a 00:00 start.
        QTest::newRow("en all day") << u"en"_s << midnight << midnight.addDays(1) << u"All day"_s;
        QTest::newRow("pt all day") << u"pt"_s << midnight << midnight.addDays(1) << u"Dia inteiro"_s;
        // The end is exclusive: three days from 10 March 00:00 end at 13 March 00:00, so the last
        // day the entry covers, and the one named, is 12 March.
        QTest::newRow("en until, ending at midnight")
            << u"en"_s << midnight << midnight.addDays(3) << u"Until Mar 12"_s;
        // From twenty hours on, an entry counts as a band and names its last day: 14:05 plus 20
        // hours is 10:05 on 11 March. The next row is one minute shorter, ends at 10:04, and still
        // shows its start time although it also crosses midnight.
        QTest::newRow("en twenty hours is a band") << u"en"_s << five << five.addSecs(20 * 3600) << u"Until Mar 11"_s;
        QTest::newRow("en just under twenty hours keeps its time")
            << u"en"_s << five << five.addSecs(20 * 3600 - 60) << u"14:05"_s;
    }
    void entryTimes()
    {
        QFETCH(QString, language);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QString, shown);
        const auto context = galleryContext(false, language, false);
        QVERIFY(context);
        QCOMPARE(entryTime(*context, entryAt(start, end)), shown);
    }

    // The count picks the word form as well as filling in the number. English uses the singular
    // for 1 and the plural for 0, and a repeat of 1 drops the number, giving "Every week" where 2
    // gives "Every 2 days".
    void counts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en one event") << u"en"_s << u"calEventCount"_s << 1 << u"1 event"_s;
        QTest::newRow("en no events") << u"en"_s << u"calEventCount"_s << 0 << u"0 events"_s;
        QTest::newRow("pt two events") << u"pt"_s << u"calEventCount"_s << 2 << u"2 eventos"_s;
        QTest::newRow("ja three events") << u"ja"_s << u"calEventCount"_s << 3 << u"イベント3件"_s;
        QTest::newRow("en one more") << u"en"_s << u"calMore"_s << 1 << u"1 more event"_s;
        QTest::newRow("pt three more") << u"pt"_s << u"calMore"_s << 3 << u"Mais 3 eventos"_s;
        QTest::newRow("en every week") << u"en"_s << u"calEveryWEEKLY"_s << 1 << u"Every week"_s;
        QTest::newRow("en every two days") << u"en"_s << u"calEveryDAILY"_s << 2 << u"Every 2 days"_s;
        QTest::newRow("pt one minute") << u"pt"_s << u"calMinutesBefore"_s << 1 << u"1 minuto antes"_s;
    }
    void counts()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QString, shown);
        const auto context = galleryContext(false, language, false);
        QVERIFY(context);
        QCOMPARE(context->t(key, count), shown);
    }

    // The monthly and update kinds share an amber that must read as text on
    // the theme's surface, darker on the light theme and lighter on the dark.
    void ambers_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void ambers()
    {
        QFETCH(bool, dark);
        const auto context = galleryContext(dark, u"en"_s, false);
        QVERIFY(context);
        const QColor monthly = kindColor(*context, u"monthly"_s);
        QCOMPARE(kindColor(*context, u"update"_s), monthly);
        // 4.5 to 1 is the WCAG minimum contrast for normal text. The measured ratio is passed as
        // the message, so a failure shows how far off the colour is.
        QVERIFY2(contrastRatio(monthly, context->colors().surface) >= 4.5,
                 qPrintable(QString::number(contrastRatio(monthly, context->colors().surface))));
        // Compares with the opposite theme, because one amber used on both could pass the contrast
        // check and still break the rule that each theme has its own.
        QVERIFY(monthly != kindColor(*galleryContext(!dark, u"en"_s, false), u"monthly"_s));
    }

    void kinds_data()
    {
        // The column holds Json rather than a string so that rows can carry a number or nothing.
        // An empty Json stands for a record without the key.
        QTest::addColumn<Json>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("update") << Json(u"update"_s) << u"update"_s;
        QTest::newRow("season") << Json(u"season"_s) << u"season"_s;
        QTest::newRow("unknown") << Json(u"raid"_s) << u"community"_s;
        QTest::newRow("case differs") << Json(u"Weekly"_s) << u"community"_s;
        QTest::newRow("a number") << Json(qint64(2)) << u"community"_s;
        QTest::newRow("missing") << Json() << u"community"_s;
    }
    void kinds()
    {
        QFETCH(Json, kind);
        QFETCH(QString, shown);
        JsonMap event{{u"name"_s, u"x"_s}};
        // The key is left out for the null row, so that row tests a missing kind and not a kind
        // stored as null.
        if (!kind.isNull())
            event.insert(u"kind"_s, kind);
        QCOMPARE(eventKind(event), shown);
    }

    // A narrow month day marks up to three kinds of its timed entries as
    // dots and, apart, up to three kinds of its bands as bars.
    void narrowDayMarks_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("dots");
        QTest::addColumn<QStringList>("bars");
        // "kind:hours" — twenty hours or more is a band.
        QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("repeated kind once")
            << QStringList{u"daily:1"_s, u"daily:2"_s} << QStringList{u"daily"_s} << QStringList{};
        // Marks keep the order of the entries and stop after the third kind, so monthly, which
        // comes fourth, gets no dot.
        QTest::newRow("at most three, in order")
            << QStringList{u"update:1"_s, u"daily:1"_s, u"weekly:1"_s, u"monthly:1"_s}
            << QStringList{u"update"_s, u"daily"_s, u"weekly"_s} << QStringList{};
        // Weekly at exactly 20 hours is already a bar, next to the 48-hour season, while the
        // one-hour community entry stays a dot. Each kind lands in one of the two lists.
        QTest::newRow("bands apart") << QStringList{u"season:48"_s, u"community:1"_s, u"weekly:20"_s}
                                     << QStringList{u"community"_s} << QStringList{u"season"_s, u"weekly"_s};
        // The fallback is applied before repeats are removed: raid turns into community and then
        // merges with the real community entry into one dot.
        QTest::newRow("unknown kind is community")
            << QStringList{u"raid:1"_s, u"community:2"_s} << QStringList{u"community"_s} << QStringList{};
    }
    void narrowDayMarks()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, dots);
        QFETCH(QStringList, bars);
        const QDateTime start(QDate(2026, 3, 10), QTime(8, 0), QTimeZone::utc());
        QList<CalendarEntry> day;
        // Splits a row such as "weekly:20" at the colon: the kind goes in as an extra, and 20
        // times 3600 seconds after 08:00 gives an end at 04:00 the next day.
        for (const QString &entry : entries)
            day.append(entryAt(start, start.addSecs(3600 * entry.section(u':', 1).toInt()),
                               JsonMap{{u"kind"_s, entry.section(u':', 0, 0)}}));
        QCOMPARE(dayKinds(day, false), dots);
        QCOMPARE(dayKinds(day, true), bars);
    }

    // Only the value true marks the chip; the text "true" is not a yes.
    void interestedMark_data()
    {
        QTest::addColumn<Json>("interested");
        QTest::addColumn<bool>("marked");
        QTest::newRow("true") << Json(true) << true;
        QTest::newRow("false") << Json(false) << false;
        QTest::newRow("missing") << Json() << false;
        QTest::newRow("the text true") << Json(u"true"_s) << false;
    }
    void interestedMark()
    {
        QFETCH(Json, interested);
        QFETCH(bool, marked);
        const auto context = galleryContext(false, u"en"_s, false);
        QVERIFY(context);
        const QDateTime start(QDate(2026, 3, 10), QTime(14, 5), QTimeZone::utc());
        // The reference chip has no interested key. The second chip differs from it by that key
        // alone, so a difference between the pictures can be put down to the value.
        EventChip plain(*context, entryAt(start, start.addSecs(3600)), false, {});
        JsonMap extra;
        if (!interested.isNull())
            extra.insert(u"interested"_s, interested);
        EventChip chip(*context, entryAt(start, start.addSecs(3600), extra), false, {});
        // Compares the pictures pixel by pixel, so an unmarked chip must look exactly like the
        // reference. The test does not depend on what the mark looks like or where it sits.
        QCOMPARE(rendered(chip) != rendered(plain), marked);
    }
};

PLIMOR_TEST_MAIN(EventTextsTest)
#include "tst_event_texts.moc"
