/*
 * Checks the kit's colour and glyph rules: which glyph a route key gets, which fill glyph pairs
 * with a line glyph, how far label ink is darkened, and how presence, name styles and platforms
 * are mapped. Tests with a _data function take their cases from its rows, the others build their
 * own input. No state passes from one test to the next, so they can run in any order.
 */
#include "core/json/json.h"
#include "core/models/user.h"
#include "support/ui_test.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

using namespace plimor;

class ColourRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routeIcons_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<bool>("fill");
        QTest::newRow("home") << u"home"_qs << 59667u << false;
        QTest::newRow("friends") << u"friends"_qs << 59734u << false;
        QTest::newRow("safety") << u"safety"_qs << 59723u << false;
        QTest::newRow("privacy shares safety's glyph") << u"privacy"_qs << 59723u << false;
        QTest::newRow("news shares promote's glyph") << u"news"_qs << 59697u << false;
        QTest::newRow("myAccount") << u"myAccount"_qs << 59732u << false;
        QTest::newRow("accessibility") << u"accessibility"_qs << 59648u << false;
        QTest::newRow("appInfo is a fill glyph") << u"appInfo"_qs << 59768u << true;
        // 59681 is what a key without a match gets: a capital H is enough to miss 59667.
        QTest::newRow("case matters") << u"Home"_qs << 59681u << false;
        QTest::newRow("unknown") << u"somewhere"_qs << 59681u << false;
        QTest::newRow("empty") << QString() << 59681u << false;
    }
    void routeIcons()
    {
        QFETCH(QString, key);
        QFETCH(uint, codePoint);
        QFETCH(bool, fill);
        const PGlyph glyph = routeIcon(key);
        QCOMPARE(uint(glyph.codePoint), codePoint);
        // The number alone does not name a picture: 59652 is one thing in the line font and
        // another in the fill font, so the font is compared too.
        QCOMPARE(glyph.font == PGlyph::Font::fill, fill);
    }

    void fillTwins_data()
    {
        QTest::addColumn<uint>("line");
        QTest::addColumn<int>("fill"); // -1: no twin
        QTest::newRow("same number at the start") << 59648u << 59648;
        QTest::newRow("forward") << 59651u << 59651;
        QTest::newRow("owner badge has none") << 59652u << -1;
        QTest::newRow("notifications one lower") << 59653u << 59652;
        QTest::newRow("attach one lower") << 59672u << 59671;
        QTest::newRow("not a glyph") << 59674u << -1;
        // Screens name these fill glyphs by number: the pin on a pinned
        // server, the paid plan's mark.
        QTest::newRow("pin") << 59712u << 59709;
        // The gap between the numbers is not constant: the row above goes down by 3, this one up
        // by 10, so a twin cannot be computed from one offset.
        QTest::newRow("paid plan") << 59727u << 59737;
        QTest::newRow("outside the font") << 0x41u << -1;
    }
    void fillTwins()
    {
        QFETCH(uint, line);
        QFETCH(int, fill);
        const auto twin = fillTwinOf(line);
        // No glyph number is negative, so -1 can stand for an empty result in the comparison.
        QCOMPARE(twin ? int(*twin) : -1, fill);
    }

    // Takes all 133 numbers from 59648 to 59780. The 27 listed in notLine and noTwin must have no
    // twin; the other 106 must each have one that is not fill-only and that no earlier number has
    // taken. Giving a listed number a twin means taking it off its list, or the test fails.
    void everyUsedLineGlyphPairsOnceAndAvoidsFillOnlyGlyphs()
    {
        // The fill glyphs no line glyph stands for, as icon_table.tsv lists them.
        const QSet<int> fillOnly{59707, 59741, 59742, 59748, 59751, 59758, 59759, 59761, 59762,
                                 59763, 59764, 59765, 59766, 59767, 59768, 59777, 59778};
        // Numbers the line font leaves empty, the run past its first end at
        // 59758 included: the switch-camera and QR-code glyphs built later
        // pair with their fill twins at 59774 and 59776.
        QSet<int> notLine{59674, 59678, 59690, 59707, 59714, 59742, 59774, 59776, 59777, 59778};
        // Adds fourteen numbers. 59773 and 59775 stay out of the set, so the loop below demands a
        // twin for both.
        for (int empty = 59759; empty <= 59772; ++empty)
            notLine.insert(empty);
        // Line glyphs the fill font has no picture for.
        const QSet<int> noTwin{59652, 59779, 59780};
        QSet<char32_t> seen;
        for (char32_t line = 59648; line <= 59780; ++line) {
            const auto twin = fillTwinOf(line);
            if (notLine.contains(int(line)) || noTwin.contains(int(line))) {
                QVERIFY2(!twin, qPrintable(QString::number(line)));
                continue;
            }
            QVERIFY2(twin, qPrintable(QString::number(line)));
            QVERIFY2(!fillOnly.contains(int(*twin)), qPrintable(QString::number(line)));
            // Catches a slip in the table that points two line glyphs at the same fill glyph.
            QVERIFY(!seen.contains(*twin));
            seen.insert(*twin);
        }
        QCOMPARE(uint(fillTwinOf(59773).value_or(0)), 59774u);
        QCOMPARE(uint(fillTwinOf(59775).value_or(0)), 59776u);
    }

    void readableInk_data()
    {
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("expected"); // invalid: only check the contrast rule
        QTest::newRow("dark tint on white stays")
            << QColor(0x10, 0x15, 0x2B) << QColor(Qt::white) << QColor(0x10, 0x15, 0x2B);
        // The invalid expected colour sends this row to the step search in the test. Such a row
        // needs a tint that fails 4.5:1 undarkened, because that search starts at step 1.
        QTest::newRow("pale yellow on white darkens") << QColor(0xEF, 0xFF, 0x91) << QColor(Qt::white) << QColor();
        // On white, black at alpha 200 leaves 255 - 200 = 55 in each channel, which already has
        // enough contrast; the result is that blend, not the tint.
        QTest::newRow("half-transparent tint is judged composited")
            << QColor(0, 0, 0, 200) << QColor(Qt::white) << QColor(55, 55, 55);
        QTest::newRow("pale on dark stays")
            << QColor(0xEF, 0xFF, 0x91) << QColor(0x10, 0x15, 0x2B) << QColor(0xEF, 0xFF, 0x91);
    }
    void readableInk()
    {
        QFETCH(QColor, tint);
        QFETCH(QColor, background);
        QFETCH(QColor, expected);
        const QColor ink = readableLabelInk(tint, background);
        QVERIFY(contrastRatio(ink, background) >= 4.5);
        if (expected.isValid()) {
            QCOMPARE(ink.rgb(), expected.rgb());
            return;
        }
        // The first step that reaches 4.5:1, not a later one.
        const QColor composited = alphaBlend(tint, background);
        // Works out the expected colour separately: the composite moves towards black by 5 % a
        // step, each time from the composite and not from the last step, so step 3 is 15 % of the
        // way. 0 means no step was enough.
        int step = 0;
        for (int i = 1; i <= 20; ++i) {
            if (contrastRatio(lerpColor(composited, Qt::black, i / 20.0), background) >= 4.5) {
                step = i;
                break;
            }
        }
        QVERIFY(step > 0);
        QCOMPARE(ink, lerpColor(composited, Qt::black, step / 20.0));
    }

    void halfTransparentBlackComposited()
    {
        // 50 % black over white is mid-grey (≈3.9:1), so it must be darkened.
        const QColor ink = readableLabelInk(QColor(0, 0, 0, 128), Qt::white);
        QVERIFY(contrastRatio(ink, Qt::white) >= 4.5);
        // Blended, each channel is 127, so a value below that shows the ink was darkened.
        QVERIFY(ink.red() < 127);
    }

    void midGreyReturnsTheBetterEnd()
    {
        // On this grey, black reaches about 4.6:1 only at the very end.
        const QColor grey(0x77, 0x77, 0x77);
        const QColor ink = readableLabelInk(grey, grey);
        QVERIFY(contrastRatio(ink, grey) >= contrastRatio(Qt::white, grey) || ink == QColor(Qt::black));
        QColor middle(0x76, 0x76, 0x76);
        const qreal black = contrastRatio(Qt::black, middle);
        const qreal white = contrastRatio(Qt::white, middle);
        if (black < 4.5 && white < 4.5)
            QCOMPARE(readableLabelInk(middle, middle), black >= white ? QColor(Qt::black) : QColor(Qt::white));
    }

    void presenceAndSpeaking()
    {
        // The contexts have no app state; a theme passed in directly is all these colours need.
        PlimorContext dark(nullptr, {}, &plimorTheme(Brightness::dark, u"en"_qs, false));
        PlimorContext light(nullptr, {}, &plimorTheme(Brightness::light, u"en"_qs, false));
        QCOMPARE(presenceColor(dark, u"online"_qs), PlimorSurfaces::dark().success);
        // Idle has a fixed colour for each brightness. The literals are alpha first, so they also
        // check that the colour is opaque.
        QCOMPARE(presenceColor(dark, u"idle"_qs).rgba(), 0xFFF3C969u);
        QCOMPARE(presenceColor(light, u"idle"_qs).rgba(), 0xFF785600u);
        QCOMPARE(presenceColor(light, u"dnd"_qs), light.colors().error);
        QCOMPARE(presenceColor(dark, u"offline"_qs), dark.colors().onSurfaceVariant);
        // An unknown status gets the same colour as offline.
        QCOMPARE(presenceColor(dark, u"whatever"_qs), dark.colors().onSurfaceVariant);
        QCOMPARE(speakingGreen(dark).rgba(), 0xFF43C982u);
        QCOMPARE(speakingGreen(light).rgba(), 0xFF147B49u);
    }

    // Without a base the result holds just what the user's style sets: size 0 and an invalid
    // colour mean not set. With a base, its size carries over. A user with no style gives an empty
    // result, or the base's size when there is one.
    void nameStyles()
    {
        const User strong(JsonMap{{u"id"_qs, u"1"_qs}, {u"name_style"_qs, u"strong"_qs}});
        const User italic(JsonMap{{u"id"_qs, u"1"_qs}, {u"name_style"_qs, u"italic"_qs}});
        const User plain(JsonMap{{u"id"_qs, u"1"_qs}});
        const auto bare = profileNameStyle(strong);
        QVERIFY(bare);
        QCOMPARE(bare->weight, 900);
        QCOMPARE(bare->size, 0.0);
        QVERIFY(!bare->color.isValid());
        QVERIFY(!bare->italic);
        PTextStyle base;
        base.size = 17;
        const auto slanted = profileNameStyle(italic, base);
        QVERIFY(slanted->italic);
        QCOMPARE(slanted->size, 17.0);
        QVERIFY(!profileNameStyle(plain));
        QCOMPARE(profileNameStyle(plain, base)->size, 17.0);
    }

    void platformCategories_data()
    {
        QTest::addColumn<QString>("status"); // "-" for no status key
        QTest::addColumn<QStringList>("platforms");
        QTest::addColumn<QStringList>("expected");
        // Several platforms of one kind give one category: ios and android become a single mobile.
        QTest::newRow("phones and web") << u"online"_qs << QStringList{u"ios"_qs, u"android"_qs, u"web"_qs}
                                        << QStringList{u"mobile"_qs, u"web"_qs};
        QTest::newRow("desktop kinds") << u"idle"_qs << QStringList{u"linux"_qs, u"macos"_qs, u"tv"_qs}
                                       << QStringList{u"desktop"_qs};
        QTest::newRow("invisible hides") << u"invisible"_qs << QStringList{u"web"_qs} << QStringList{};
        QTest::newRow("offline hides") << u"offline"_qs << QStringList{u"web"_qs} << QStringList{};
        // A missing status is not treated as offline: the platforms still come through.
        QTest::newRow("missing status passes")
            << u"-"_qs << QStringList{u"desktop"_qs, u"web"_qs} << QStringList{u"desktop"_qs, u"web"_qs};
    }
    void platformCategories()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, platforms);
        QFETCH(QStringList, expected);
        JsonMap presence;
        if (status != u"-")
            presence.insert(u"status"_qs, status);
        JsonList list;
        for (const QString &platform : platforms)
            list.append(platform);
        presence.insert(u"platforms"_qs, list);
        QCOMPARE(activePlatformCategories(&presence), expected);
    }

    void platformCategoriesWithoutRecordOrList()
    {
        QVERIFY(activePlatformCategories(nullptr).isEmpty());
        // platforms holds a string here, not a list, and counts as no platforms.
        JsonMap noList{{u"status"_qs, u"online"_qs}, {u"platforms"_qs, u"web"_qs}};
        QVERIFY(activePlatformCategories(&noList).isEmpty());
    }
};

PLIMOR_UI_TEST_MAIN(ColourRulesTest)
#include "tst_colour_rules.moc"
