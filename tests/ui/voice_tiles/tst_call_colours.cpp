// The tint of a person's card and the accent colour it starts from.
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/call_colours.h"

using namespace plimor;
using namespace Qt::StringLiterals;

// Checks two colour functions against values worked out here. mobileProfileColor starts from the
// user's accent, or from a colour picked by the id when there is none, and mixes it into the card
// surface; the test repeats that mix in tinted. callProfileAccent reads the accent from a user's
// record and gives nothing unless the text is six hex digits with at most one hash before them.
class CallColoursTest : public QObject {
    Q_OBJECT

    // A third of the way from the card surface to `base`, channel by
    // channel, opacity included.
    static QColor tinted(QColor card, QColor base)
    {
        // Rounds to the nearest step, so a channel going from 0 to 255 lands on 82 (from 81.6),
        // where cutting off would give 81.
        const auto mix = [](int from, int to) { return qRound(from + (to - from) * 0.32); };
        return QColor(mix(card.red(), base.red()), mix(card.green(), base.green()), mix(card.blue(), base.blue()),
                      mix(card.alpha(), base.alpha()));
    }

private Q_SLOTS:
    void profileColour_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<std::optional<QColor>>("accent");
        QTest::addColumn<QColor>("base");
        // "a" hashes to 97, "123" to 48690, "" to 0.
        QTest::newRow("one letter") << u"a"_s << std::optional<QColor>() << QColor::fromRgba(0xFFEFFF91);
        QTest::newRow("digits") << u"123"_s << std::optional<QColor>() << QColor::fromRgba(0xFF8CE9E0);
        QTest::newRow("empty id") << QString() << std::optional<QColor>() << QColor::fromRgba(0xFF8CE9E0);
        // A long id wraps the hash at 31 bits instead of overflowing.
        QTest::newRow("long id") << u"123456789012345678"_s << std::optional<QColor>() << QColor::fromRgba(0xFF785600);
        // Same id as the first row, whose own base differs, so a result still taken from the hash
        // would show.
        QTest::newRow("accent wins") << u"a"_s << std::optional<QColor>(QColor(0x33, 0xAA, 0xFF))
                                     << QColor(0x33, 0xAA, 0xFF);
    }
    void profileColour()
    {
        QFETCH(QString, userId);
        QFETCH(std::optional<QColor>, accent);
        QFETCH(QColor, base);
        // The base stays the same in both brightnesses; only the card surface it is mixed into
        // comes from the theme.
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            PlimorContext context(nullptr, {}, &plimorTheme(brightness, u"en"_s, false));
            QCOMPARE(mobileProfileColor(context, userId, accent), tinted(context.surfaces().card, base));
        }
    }

    void accent_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<std::optional<QColor>>("expected");
        const std::optional<QColor> blue = QColor(0x33, 0xAA, 0xFF);
        const std::optional<QColor> none;
        using Text = std::optional<QString>;
        QTest::newRow("hash, mixed case") << Text(u"#33aaFF"_s) << blue;
        QTest::newRow("bare") << Text(u"33AAFF"_s) << blue;
        QTest::newRow("five digits") << Text(u"#33AAF"_s) << none;
        QTest::newRow("with alpha") << Text(u"33AAFFCC"_s) << none;
        // With one hash removed, seven characters remain.
        QTest::newRow("two hashes") << Text(u"##33AAFF"_s) << none;
        // Six characters long, so a check of the length alone would let it through.
        QTest::newRow("sign") << Text(u"+33AAF"_s) << none;
        QTest::newRow("not hex") << Text(u"#33AAFG"_s) << none;
        QTest::newRow("missing") << Text() << none;
    }
    void accent()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(std::optional<QColor>, expected);
        JsonMap record{{u"id"_s, u"1"_s}};
        // Without a value the key is left out, not stored as null.
        if (value)
            record.insert(u"accent_color"_s, *value);
        const std::optional<QColor> accent = callProfileAccent(User(record));
        // A mismatch ends the test here, before accent is dereferenced below.
        QCOMPARE(accent.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(accent->rgba(), expected->rgba());
            QCOMPARE(accent->alpha(), 255);
        }
        QVERIFY(!callProfileAccent(std::nullopt));
    }
};

PLIMOR_UI_TEST_MAIN(CallColoursTest)
#include "tst_call_colours.moc"
