// The typing style's records: their rules and their strict JSON reading.

#include "core/format_error.h"
#include "core/json/json.h"
#include "support/test_main/test_main.h"
#include "typing_styles/typing_style.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A family emoji: five code points (three people joined by two zero-width
// joiners), one character on screen.
using TypingStyleNames = QMap<QString, QString>;

// Each person is a surrogate pair, so one family takes 3 x 2 + 2 = 8 UTF-16 units and five code
// points. The row of 24 families that must pass is therefore 192 units long, and a limit measured
// with size() or in code points would refuse it.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;

// Turns a refusal into a comparable value: the message of the FormatError that make() throws, or
// an empty string when it returns normally. Other exception types are not caught here and leave
// the test function.
QString formatErrorOf(const std::function<void()> &make)
{
    try {
        make();
    } catch (const FormatError &error) {
        return error.message();
    }
    return {};
}

// The default edition serves cases where it does not matter. The constructor checks its arguments,
// so pass valid ones wherever a throw is not being tested.
ItemDigitando item(const QString &id, const QString &edition = u"2026.01.15.1"_s)
{
    return ItemDigitando(id, edition);
}

} // namespace

// Checks that phrases, items and styles are refused or accepted by the same rules whether they are
// built directly or read from JSON. Each _data slot fills a table and the slot of the same name
// runs once per row. A refusal is a FormatError whose message is a code (frase_invalida,
// item_invalido or estilo_invalido), which formatErrorOf turns into a string, so an empty expected
// error means that the input is accepted. The remaining cases cover equality, the written JSON and
// the choice of an option's name.
class TypingStyleRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An expected text is the phrase after trimming. The last row is the exception to "empty:
    // refused": an empty phrase is accepted and stays empty.
    void thePhraseRuleCountsWhatTheEyeSees_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("24 joined emoji") << family.repeated(24) << family.repeated(24);
        QTest::newRow("25 joined emoji") << family.repeated(25) << QString();
        // A flag is two regional indicators, each a surrogate pair: four UTF-16 units for one
        // visible character, 96 units in this row.
        QTest::newRow("24 flags") << u"\U0001F1E7\U0001F1F7"_s.repeated(24) << u"\U0001F1E7\U0001F1F7"_s.repeated(24);
        QTest::newRow("24 letters with combining accents") << u"e\u0301"_s.repeated(24) << u"e\u0301"_s.repeated(24);
        // 1 + 23 + 1 = 25 characters, one over the limit, although only 23 would be left after
        // trimming. The count has to come before the trim.
        QTest::newRow("padding counts before trimming") << u" "_s + u"a"_s.repeated(23) + u" "_s << QString();
        // 2 + 22 = 24 characters fit the limit, and the result then loses the two leading spaces.
        QTest::newRow("trimmed within the limit") << u"  "_s + u"a"_s.repeated(22) << u"a"_s.repeated(22);
        QTest::newRow("line separator") << u"oi\u2028tchau"_s << QString();
        QTest::newRow("paragraph separator") << u"oi\u2029"_s << QString();
        QTest::newRow("right-to-left override") << u"\u202Eabc"_s << QString();
        QTest::newRow("isolate") << u"a\u2066b\u2069"_s << QString();
        QTest::newRow("angle bracket") << u"<b>oi"_s << QString();
        QTest::newRow("closing bracket") << u"oi>"_s << QString();
        // trimmed() would remove this final line feed, so the search for forbidden characters has
        // to look at the phrase as given. The paragraph separator row above depends on the same
        // order.
        QTest::newRow("line feed") << u"oi\n"_s << QString();
        QTest::newRow("tab") << u"o\ti"_s << QString();
        // The _s literal keeps its full length, so the string holds three characters and does not
        // end at the NUL.
        QTest::newRow("nul") << u"o\0i"_s << QString();
        // U+007F and the U+0085 of the next row lie above the range below U+0020, so a test for
        // that range alone would miss both.
        QTest::newRow("delete") << u"o\u007Fi"_s << QString();
        QTest::newRow("next line (C1)") << u"o\u0085i"_s << QString();
        QTest::newRow("ordinary text") << u" codando sem parar "_s << u"codando sem parar"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void thePhraseRuleCountsWhatTheEyeSees()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, expected);
        // An empty expectation means refusal only if the phrase has something besides white space.
        // The "empty" row goes to the other branch, where the call must return an empty text
        // without throwing.
        if (expected.isEmpty() && !phrase.trimmed().isEmpty()) {
            QCOMPARE(formatErrorOf([&] { fraseDigitando(phrase); }), u"frase_invalida"_s);
            // The constructor must apply the phrase rule itself. The empty id is valid for a
            // style, so the phrase is the only thing that can be refused here.
            QCOMPARE(formatErrorOf([&] { EstiloDigitando({}, phrase); }), u"frase_invalida"_s);
        } else {
            QCOMPARE(fraseDigitando(phrase), expected);
            QCOMPARE(EstiloDigitando({}, phrase).frase(), expected);
        }
    }

    void idsAndEditionsFollowTheirPatterns_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"estrela"_s << u"2026.01.15.1"_s << true;
        QTest::newRow("digits, dash and underscore") << u"a0_-9"_s << u"2026.12.31.42"_s << true;
        QTest::newRow("96 characters") << u"a"_s.repeated(96) << u"2026.01.15.1"_s << true;
        QTest::newRow("97 characters") << u"a"_s.repeated(97) << u"2026.01.15.1"_s << false;
        QTest::newRow("upper case") << u"Estrela"_s << u"2026.01.15.1"_s << false;
        QTest::newRow("starts with a digit") << u"1estrela"_s << u"2026.01.15.1"_s << false;
        QTest::newRow("accented letter") << u"estrelá"_s << u"2026.01.15.1"_s << false;
        QTest::newRow("empty id") << QString() << u"2026.01.15.1"_s << false;
        // In Perl-style patterns, $ also matches just before a final line break. A pattern
        // anchored that way would let this row and the matching edition row through.
        QTest::newRow("id with trailing line break") << u"estrela\n"_s << u"2026.01.15.1"_s << false;
        QTest::newRow("serial with leading zero") << u"estrela"_s << u"2026.01.15.01"_s << false;
        QTest::newRow("serial zero") << u"estrela"_s << u"2026.01.15.0"_s << false;
        QTest::newRow("one-digit month") << u"estrela"_s << u"2026.1.15.1"_s << false;
        QTest::newRow("edition with trailing line break") << u"estrela"_s << u"2026.01.15.1\n"_s << false;
        // QChar::isDigit is true for these Arabic-Indic digits, so the edition check must accept
        // ASCII digits only.
        QTest::newRow("non-Latin digits") << u"estrela"_s << u"٢٠٢٦.01.15.1"_s << false;
        QTest::newRow("no serial") << u"estrela"_s << u"2026.01.15"_s << false;
    }

    void idsAndEditionsFollowTheirPatterns()
    {
        QFETCH(QString, id);
        QFETCH(QString, edition);
        QFETCH(bool, valid);
        // A bad id and a bad edition share one code, and the JSON reader below must give the same
        // answer as the constructor for every row.
        QCOMPARE(formatErrorOf([&] { ItemDigitando(id, edition); }), valid ? QString() : u"item_invalido"_s);
        const JsonMap json{{u"id"_s, id}, {u"edicao"_s, edition}};
        QCOMPARE(formatErrorOf([&] { ItemDigitando::deJson(json); }), valid ? QString() : u"item_invalido"_s);
    }

    // itemIds and editions are parallel lists and must have the same length, because the test
    // reads both with one index.
    void aStyleHoldsThreeDistinctPiecesAtMost_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("itemIds");
        QTest::addColumn<QStringList>("editions");
        QTest::addColumn<bool>("valid");
        const QString edition = u"2026.01.15.1"_s;
        QTest::newRow("default") << QString() << QStringList() << QStringList() << true;
        QTest::newRow("three") << u"meu-estilo"_s << QStringList{u"a"_s, u"b"_s, u"c"_s}
                               << QStringList{edition, edition, edition} << true;
        QTest::newRow("four") << u"meu-estilo"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}
                              << QStringList{edition, edition, edition, edition} << false;
        // Items are distinct by id alone here: a second "a" is refused even though its edition
        // differs. Item equality is stricter and does compare editions, as editionsTellItemsApart
        // shows.
        QTest::newRow("same piece, other edition")
            << QString() << QStringList{u"a"_s, u"a"_s} << QStringList{edition, u"2026.02.01.3"_s} << false;
        QTest::newRow("upper-case style id") << u"Meu"_s << QStringList() << QStringList() << false;
        QTest::newRow("97-character style id") << u"a"_s.repeated(97) << QStringList() << QStringList() << false;
    }

    void aStyleHoldsThreeDistinctPiecesAtMost()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, itemIds);
        QFETCH(QStringList, editions);
        QFETCH(bool, valid);
        QList<ItemDigitando> items;
        // The items are built outside formatErrorOf, so a malformed one would throw out of the
        // test. The rows use valid items, which leaves the style as the only source of an error.
        for (qsizetype i = 0; i < itemIds.size(); ++i)
            items.append(item(itemIds[i], editions[i]));
        QCOMPARE(formatErrorOf([&] { EstiloDigitando(id, {}, items); }), valid ? QString() : u"estilo_invalido"_s);
    }

    void editionsTellItemsApart()
    {
        QVERIFY(item(u"a"_s, u"2026.01.15.1"_s) == item(u"a"_s, u"2026.01.15.1"_s));
        QVERIFY(!(item(u"a"_s, u"2026.01.15.1"_s) == item(u"a"_s, u"2026.01.15.2"_s)));
    }

    // An empty error means the map is read without complaint. Otherwise the code tells which level
    // refused it: the phrase, the item or the style.
    void stylesAreReadStrictly_data()
    {
        QTest::addColumn<JsonMap>("json");
        QTest::addColumn<QString>("error");
        const JsonMap piece{{u"id"_s, u"a"_s}, {u"edicao"_s, u"2026.01.15.1"_s}};
        QTest::newRow("everything missing") << JsonMap() << QString();
        // An explicit null counts as a missing key and is not a type error.
        QTest::newRow("nulls") << JsonMap{{u"id"_s, nullptr}, {u"frase"_s, nullptr}, {u"itens"_s, nullptr}}
                               << QString();
        // Numbers are not converted: 12 turned into the text "12" would be a valid phrase, so this
        // row fails if the reader is lenient.
        QTest::newRow("phrase as a number") << JsonMap{{u"frase"_s, 12}} << u"frase_invalida"_s;
        QTest::newRow("id as a number") << JsonMap{{u"id"_s, 7}} << u"estilo_invalido"_s;
        // The map is itself a valid item, so the only fault is that it stands where a list is
        // required.
        QTest::newRow("items as a map") << JsonMap{{u"itens"_s, piece}} << u"estilo_invalido"_s;
        QTest::newRow("item as a text") << JsonMap{{u"itens"_s, JsonList{u"a"_s}}} << u"item_invalido"_s;
        QTest::newRow("edition as a number")
            << JsonMap{{u"itens"_s, JsonList{JsonMap{{u"id"_s, u"a"_s}, {u"edicao"_s, 2026}}}}} << u"item_invalido"_s;
        QTest::newRow("item without edition")
            << JsonMap{{u"itens"_s, JsonList{JsonMap{{u"id"_s, u"a"_s}}}}} << u"item_invalido"_s;
        // Four copies break both the limit of three and the rule against repeats, and both carry
        // the same code.
        QTest::newRow("four items") << JsonMap{{u"itens"_s, JsonList{piece, piece, piece, piece}}}
                                    << u"estilo_invalido"_s;
        QTest::newRow("the same item twice") << JsonMap{{u"itens"_s, JsonList{piece, piece}}} << u"estilo_invalido"_s;
    }

    void stylesAreReadStrictly()
    {
        QFETCH(JsonMap, json);
        QFETCH(QString, error);
        QCOMPARE(formatErrorOf([&] { EstiloDigitando::deJson(json); }), error);
    }

    void aStyleWritesItsPhraseAndPiecesButNotItsId()
    {
        // The padded phrase is stored trimmed, which is why the JSON below holds "oi".
        const EstiloDigitando style(u"meu-estilo"_s, u" oi "_s,
                                    {item(u"estrela"_s), item(u"lua"_s, u"2025.12.01.7"_s)});
        const JsonMap json = style.toJson();
        QCOMPARE(json.keys(), (QList{u"frase"_s, u"itens"_s}));
        // "id" comes before "edicao", which is not alphabetical, so the map must not sort its
        // keys. The text is compared byte for byte.
        QCOMPARE(encodeJson(json), QByteArray(R"({"frase":"oi","itens":[{"id":"estrela","edicao":"2026.01.15.1"},)"
                                              R"({"id":"lua","edicao":"2025.12.01.7"}]})"));
        JsonMap withId = json.copy();
        // toJson leaves the id out, so it is put back before reading in order to get an equal
        // style.
        withId.insert(u"id"_s, u"meu-estilo"_s);
        QVERIFY(EstiloDigitando::deJson(withId) == style);
        QVERIFY(EstiloDigitando().vazio());
    }

    void anOptionIsNamedInTheAskedLanguageThenEnglishThenById_data()
    {
        QTest::addColumn<TypingStyleNames>("names");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        const QMap<QString, QString> all{{u"pt-BR"_s, u"Estrela"_s}, {u"en"_s, u"Star"_s}, {u"ja"_s, u"星"_s}};
        QTest::newRow("asked language") << all << u"ja"_s << u"星"_s;
        QTest::newRow("asked language as given") << all << u"pt-BR"_s << u"Estrela"_s;
        // The language must match a key exactly: "pt" does not find "pt-BR" and goes on to
        // English.
        QTest::newRow("not shortened") << all << u"pt"_s << u"Star"_s;
        QTest::newRow("English fallback") << all << u"de"_s << u"Star"_s;
        // There is neither a German nor an English name here, so the item's id is shown.
        QTest::newRow("id fallback") << QMap<QString, QString>{{u"ja"_s, u"星"_s}} << u"de"_s << u"estrela"_s;
    }

    void anOptionIsNamedInTheAskedLanguageThenEnglishThenById()
    {
        QFETCH(TypingStyleNames, names);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // commas inside the braces.
        QCOMPARE((OpcaoDigitando{item(u"estrela"_s), names, true}.nome(language)), expected);
    }
};

PLIMOR_TEST_GUILESS_MAIN(TypingStyleRecordsTest)
#include "tst_typing_style_records.moc"
