/*
 * Pins down the built-in decoration table, the ways a reference or picture address resolves to one
 * of its rows, and the reading and changing of equipped slots in a decoded JSON record. The first
 * test checks the table row by row, and later ones use its lookup as the measure for the reference
 * functions. Qt Test fills the rows for a test from the slot with the same name plus "_data", so
 * each column must match its QFETCH in name and type. The tests share no state beyond the table
 * itself.
 */
#include "core/models/decor_spec.h"
#include "support/test_main/test_main.h"

#include <QRegularExpression>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class DecorSpecTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tableKeepsItsOrderAndShapes()
    {
        const DecorTable &table = plimorDecor();
        QCOMPARE(table.size(), 42);
        // Two calls must return the same object, because other tests compare row addresses and not
        // row contents.
        QCOMPARE(&table, &plimorDecor());
        QStringList ids;
        int frames = 0, effects = 0, themes = 0;
        for (const DecorSpec &spec : table) {
            ids << spec.id;
            QVERIFY2(spec.palette.size() >= 3, qPrintable(spec.id));
            // Comparing addresses also catches duplicate ids: a lookup returns one address per id,
            // so one of two rows with the same id would fail here.
            QCOMPARE(table.find(spec.id), &spec);
            QVERIFY(spec.names.contains(u"en"_s) && spec.names.contains(u"pt"_s) && spec.names.contains(u"ja"_s));
            switch (spec.kind) {
            case DecorKind::frame:
                ++frames;
                // A frame's id is built from its style, with an extra part for animated ones:
                // style "halo" gives "frame_anim_halo", while a still "gold" gives "frame_gold".
                QVERIFY(spec.id == (spec.animated ? u"frame_anim_"_s : u"frame_"_s) + spec.style);
                break;
            case DecorKind::effect:
                ++effects;
                QVERIFY(spec.animated);
                QCOMPARE(spec.id, u"effect_"_s + spec.style);
                break;
            case DecorKind::theme:
                ++themes;
                QVERIFY(!spec.animated);
                // Only the prefix is checked for themes, since the style need not be the rest of
                // the id: "theme_neon_city" has the style "city".
                QVERIFY(spec.id.startsWith(u"theme_"));
                break;
            }
            // Still rows have to keep a period of 4.0; animated ones may differ, as
            // "frame_anim_neon" does with 2.4.
            if (!spec.animated)
                QCOMPARE(spec.period, 4.0);
        }
        QCOMPARE(frames, 24);
        QCOMPARE(effects, 8);
        QCOMPARE(themes, 10);
        // These three positions guard the order, counted from zero. A row inserted ahead of
        // "frame_gold" would move it away from 13 even if the totals were adjusted.
        QCOMPARE(ids.first(), u"frame_anim_halo"_s);
        QCOMPARE(ids.at(13), u"frame_gold"_s);
        QCOMPARE(ids.last(), u"theme_ocean"_s);
        QCOMPARE(table.find(u"effect_confetti"_s)->palette.size(), 4);
        QCOMPARE(table.find(u"frame_anim_neon"_s)->period, 2.4);
        QCOMPARE(table.find(u"theme_neon_city"_s)->style, u"city"_s);
    }

    void lookupIsExact_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::newRow("exact") << u"frame_gold"_s << true;
        QTest::newRow("upper case") << u"FRAME_GOLD"_s << false;
        QTest::newRow("leading space") << u" frame_gold"_s << false;
        // This word is a style at most; the lookup compares whole ids, without trimming or case
        // folding.
        QTest::newRow("style is no id") << u"synthwave"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void lookupIsExact()
    {
        QFETCH(QString, id);
        QFETCH(bool, found);
        QCOMPARE(plimorDecor().find(id) != nullptr, found);
    }

    void name_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::newRow("japanese") << u"frame_anim_halo"_s << u"ja"_s << u"スピンハロー"_s;
        QTest::newRow("portuguese") << u"frame_anim_halo"_s << u"pt"_s << u"Halo Giratório"_s;
        // Language codes are matched whole, so "pt-BR" does not find the "pt" name and gets the
        // English one. A caller holding a regional code must shorten it first to get Portuguese.
        QTest::newRow("regional code is not pt") << u"frame_anim_halo"_s << u"pt-BR"_s << u"Spinning Halo"_s;
        QTest::newRow("chinese falls back") << u"frame_anim_halo"_s << u"zh"_s << u"Spinning Halo"_s;
        QTest::newRow("empty code") << u"frame_anim_halo"_s << QString() << u"Spinning Halo"_s;
        QTest::newRow("last row") << u"theme_ocean"_s << u"ja"_s << u"深海"_s;
    }

    void name()
    {
        QFETCH(QString, id);
        QFETCH(QString, language);
        QFETCH(QString, name);
        QCOMPARE(plimorDecor().find(id)->name(language), name);
    }

    void nameFallsBackToTheId()
    {
        // With no English name to fall back on, asking for "en" ends at the id. The order is
        // therefore the requested language, then English, then the id.
        const DecorSpec spec{.id = u"custom"_s, .names = {{u"pt"_s, u"Só"_s}}};
        QCOMPARE(spec.name(u"en"_s), u"custom"_s);
        QCOMPARE(spec.name(u"pt"_s), u"Só"_s);
    }

    void specFor_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("id");
        QTest::newRow("built-in reference") << u"decor:frame_gold"_s << u"frame_gold"_s;
        QTest::newRow("prefix alone") << u"decor:"_s << QString();
        QTest::newRow("prefix with unknown id") << u"decor:frame_nope"_s << QString();
        // Once the "decor:" prefix is seen, the remainder is taken as an id and nothing else. The
        // address inside would have led to "frame_web" if the search had gone on.
        QTest::newRow("prefix tries no address rule")
            << u"decor:https://x.test/static/decor/frame_web.png"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("picture address") << u"https://cdn.test/static/decor/effect_shine.png"_s << u"effect_shine"_s;
        // Only the path counts: the host and leading folders are free, and the query and fragment
        // are dropped before the name is read.
        QTest::newRow("any host, any query")
            << u"https://other.example/a/b/static/decor/effect_shine.png?v=3#top"_s << u"effect_shine"_s;
        QTest::newRow("upper-case name") << u"https://cdn.test/static/decor/EFFECT_SHINE.png"_s << QString();
        QTest::newRow("text after png in the path")
            << u"https://cdn.test/static/decor/effect_shine.png/x"_s << QString();
        QTest::newRow("other extension") << u"https://cdn.test/static/decor/effect_shine.webp"_s << QString();
        QTest::newRow("theme name not built in") << u"https://cdn.test/static/decor/theme_lava.png"_s << QString();
        // The unclosed bracket makes the host invalid, so there is no parsed path to use. The raw
        // text is searched instead and still yields "frame_web".
        QTest::newRow("unparsable text searched whole")
            << u"http://[oops/static/decor/frame_web.png"_s << u"frame_web"_s;
        QTest::newRow("elsewhere") << u"https://cdn.test/img/frame_web.png"_s << QString();
        // In a regular expression a plain dollar sign also matches before a final line break, so
        // the pattern needs a stricter end for this row to give nothing.
        QTest::newRow("name then a line break") << u"x/static/decor/frame_web.png\n"_s << QString();
    }

    void specFor()
    {
        QFETCH(QString, reference);
        QFETCH(QString, id);
        const DecorSpec *spec = decorSpecFor(reference);
        // A null result is turned into an empty string, which lets the rows write "no match" as an
        // empty id.
        QCOMPARE(spec ? spec->id : QString(), id);
        if (spec)
            QCOMPARE(spec, plimorDecor().find(id));
    }

    void themePicture_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("theme");
        QTest::newRow("built-in theme") << u"https://cdn.test/static/decor/theme_ocean.png"_s << true;
        // Unlike decorSpecFor, this check asks only whether the address has the form of a theme
        // picture, so a name without a table row still counts.
        QTest::newRow("theme not built in") << u"https://cdn.test/static/decor/theme_lava.png?x=1"_s << true;
        QTest::newRow("frame picture") << u"https://cdn.test/static/decor/frame_web.png"_s << false;
        QTest::newRow("upper-case theme") << u"https://cdn.test/static/decor/theme_Lava.png"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void themePicture()
    {
        QFETCH(QString, reference);
        QFETCH(bool, theme);
        QCOMPARE(decorThemePicture(reference), theme);
    }

    void proceduralArtSeedsEveryRowInOrder()
    {
        DecorArtEntries art = proceduralDecorArt();
        QCOMPARE(art.size(), 42);
        QCOMPARE(art.first(), std::pair(u"frame_anim_halo"_s, u"decor:frame_anim_halo"_s));
        QCOMPARE(art.last(), std::pair(u"theme_ocean"_s, u"decor:theme_ocean"_s));
        int row = 0;
        for (const DecorSpec &spec : plimorDecor())
            QCOMPARE(art.at(row++).first, spec.id);
        // Changing the returned list must not leak into the next call, so callers may edit their
        // own entries freely.
        art.first().second = u"changed"_s;
        QCOMPARE(proceduralDecorArt().first().second, u"decor:frame_anim_halo"_s);
    }

    void equippedSlot_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("id");
        QTest::newRow("equipped") << QByteArray(R"({"decorations":{"frame":"frame_gold"}})") << u"frame"_s
                                  << u"frame_gold"_s;
        QTest::newRow("missing slot") << QByteArray(R"({"decorations":{"frame":"frame_gold"}})") << u"theme"_s
                                      << QString();
        QTest::newRow("empty id") << QByteArray(R"({"decorations":{"effect":""}})") << u"effect"_s << QString();
        QTest::newRow("null id") << QByteArray(R"({"decorations":{"effect":null}})") << u"effect"_s << QString();
        // A "decorations" value of the wrong type reads as nothing equipped, the same as a missing
        // slot or an empty or null id.
        QTest::newRow("no map") << QByteArray(R"({"decorations":"frame_gold"})") << u"frame"_s << QString();
        QTest::newRow("no record") << QByteArray("{}") << u"avatar"_s << QString();
    }

    void equippedSlot()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, slot);
        QFETCH(QString, id);
        QCOMPARE(equippedDecoration(decodeJson(record).toMap(), slot), id);
    }

    void equippingKeepsTheOtherSlots()
    {
        const JsonMap record =
            decodeJson(QByteArray(R"({"decorations":{"frame":"frame_gold","effect":"effect_shine"}})")).toMap();
        // The result is the whole slot map and not just the changed slot, so "effect_shine" has to
        // be carried over. The record passed in stays as it was, which the check on "frame_gold"
        // below proves.
        const JsonMap sent = decorationsEquipping(record, u"frame"_s, u"frame_anim_halo"_s);
        QCOMPARE(string(sent[u"frame"]), u"frame_anim_halo"_s);
        QCOMPARE(string(sent[u"effect"]), u"effect_shine"_s);
        QCOMPARE(equippedDecoration(record, u"frame"_s), u"frame_gold"_s);
        QCOMPARE(string(decorationsEquipping(JsonMap(), u"theme"_s, u"theme_ocean"_s)[u"theme"]), u"theme_ocean"_s);
    }
};

// A Q_OBJECT class defined in a source file needs its moc output included after the class, hence
// the include at the very end.
PLIMOR_TEST_GUILESS_MAIN(DecorSpecTest)
#include "tst_decor_spec.moc"
