/*
 * Checks how I18nCentral chooses a language, switches it, remembers the choice and finds a text
 * when the current language lacks it. The tables are built in, the preferences live in memory and
 * no remote service is given, so a language outside the tables cannot be had. Most tests load the
 * preferences, build the module and call iniciar, which settles the first language; after that t
 * reads texts and mudar asks for another language. A switch has to be stored before it takes
 * effect, and listeners hear of it only then.
 */
#include "remote_content/i18n_central.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// The gaps matter. Japanese lacks onlyEnglish and onlyPortuguese, English lacks onlyPortuguese,
// and "blank" is empty in Portuguese and Japanese, so each step of the fallback in t has a key
// that needs it.
TranslationTables builtIn()
{
    return {{u"en"_s, {{u"hello"_s, u"Hello"_s}, {u"onlyEnglish"_s, u"English"_s}, {u"blank"_s, u"Blank"_s}}},
            {u"pt"_s, {{u"hello"_s, u"Olá"_s}, {u"onlyPortuguese"_s, u"Português"_s}, {u"blank"_s, u""_s}}},
            {u"ja"_s, {{u"hello"_s, u"こんにちは"_s}, {u"blank"_s, u""_s}}}};
}

} // namespace

class I18nCentralTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalizar_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("code");
        QTest::newRow("Brazil") << u"pt_BR"_s << u"pt"_s;
        QTest::newRow("Japan") << u"ja-JP"_s << u"ja"_s;
        // Traditional Chinese, told by script or by region, gives no code. It must not end up as
        // zh-Hans, which is what zh-CN becomes.
        QTest::newRow("traditional Chinese") << u"zh-Hant-TW"_s << QString();
        QTest::newRow("Hong Kong") << u"zh_HK"_s << QString();
        QTest::newRow("simplified Chinese") << u"zh-CN"_s << u"zh-Hans"_s;
        // Filipino and Tagalog share one code, so either tag finds the same language.
        QTest::newRow("Filipino") << u"fil-PH"_s << u"tl"_s;
        QTest::newRow("Tagalog") << u"tl"_s << u"tl"_s;
        QTest::newRow("Latin American Spanish") << u"es-419"_s << u"es"_s;
        QTest::newRow("upper case") << u"EN-us"_s << u"en"_s;
    }
    void normalizar()
    {
        QFETCH(QString, tag);
        QFETCH(QString, code);
        QCOMPARE(I18nCentral::normalizar(tag), code);
    }

    void startsWithTheSavedChoiceThenTheSystemThenEnglish_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("language");
        QTest::newRow("saved choice wins") << u"ja"_s << QStringList{u"pt-BR"_s} << u"ja"_s;
        // The order of the system list counts: Portuguese comes first and wins although English is
        // built in too.
        QTest::newRow("system language") << QString() << QStringList{u"pt-BR"_s, u"en-US"_s} << u"pt"_s;
        // Spanish is in no built-in table, so the saved choice is passed over and the system list
        // is asked next.
        QTest::newRow("unknown saved choice falls through") << u"es"_s << QStringList{u"ja-JP"_s} << u"ja"_s;
        // French has no table and zh-TW has no code, which leaves English as the last resort.
        QTest::newRow("no known language") << QString() << QStringList{u"fr-FR"_s, u"zh-TW"_s} << u"en"_s;
    }
    void startsWithTheSavedChoiceThenTheSystemThenEnglish()
    {
        QFETCH(QString, saved);
        QFETCH(QStringList, system);
        QFETCH(QString, language);
        MemoryPreferenceStore preferences;
        await(preferences.load());
        // The choice is seeded before the module exists, since iniciar is what reads it. Without
        // one the key stays absent.
        if (!saved.isEmpty())
            preferences.seed(I18nCentral::chaveIdioma(), saved);
        I18nCentral central(builtIn(), preferences, [system] { return system; });
        int notified = 0;
        central.addListener([&] { ++notified; });
        await(central.iniciar());
        QCOMPARE(central.idioma(), language);
        // The start is announced exactly once, whichever of the sources supplied the language.
        QCOMPARE(notified, 1);
    }

    void switchesBetweenTheBuiltInLanguagesAndRemembersTheChoice()
    {
        MemoryPreferenceStore preferences;
        await(preferences.load());
        I18nCentral central(builtIn(), preferences, [] { return QStringList{u"en-US"_s}; });
        await(central.iniciar());
        QCOMPARE(central.t(u"hello"_s), u"Hello"_s);

        QVERIFY(await(central.mudar(u"pt_BR"_s)));
        QCOMPARE(central.t(u"hello"_s), u"Olá"_s);
        QCOMPARE(central.locale().language(), QLocale::Portuguese);
        // The normalised code is stored, not the tag that was asked for: pt_BR is kept as pt.
        QCOMPARE(preferences.text(I18nCentral::chaveIdioma()), u"pt"_s);

        QVERIFY(await(central.mudar(u"ja"_s)));
        QCOMPARE(central.t(u"hello"_s), u"こんにちは"_s);
        // Japanese lacks it: English, then Portuguese.
        QCOMPARE(central.t(u"onlyEnglish"_s), u"English"_s);
        QCOMPARE(central.t(u"onlyPortuguese"_s), u"Português"_s);
        // An empty text is no text.
        QCOMPARE(central.t(u"blank"_s), u"Blank"_s);
        QCOMPARE(central.t(u"missing"_s, u"fallback"_s), u"fallback"_s);
        QCOMPARE(central.t(u"missing"_s), QString());

        // Without a signed list no remote language can be had.
        QVERIFY(!await(central.mudar(u"es"_s)));
        // A refused switch leaves the current language in place.
        QCOMPARE(central.idioma(), u"ja"_s);
        QVERIFY(!await(central.mudar(u"zh-TW"_s)));
    }

    // A choice that is not kept would be gone at the next start: the
    // language stays and nobody hears of a change.
    void choiceThatCannotBeStoredSwitchesNothing()
    {
        MemoryPreferenceStore preferences;
        await(preferences.load());
        I18nCentral central(builtIn(), preferences, [] { return QStringList{u"en-US"_s}; });
        await(central.iniciar());
        int notified = 0;
        // Added after iniciar, so the announcement of the start is not counted.
        central.addListener([&] { ++notified; });
        preferences.failingKeys = QStringList{QString()};
        // A failed write surfaces as an exception, whereas a language that cannot be had makes
        // mudar return false. Callers have to handle both.
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(central.mudar(u"pt"_s)));
        QCOMPARE(central.idioma(), u"en"_s);
        QCOMPARE(central.t(u"hello"_s), u"Hello"_s);
        QCOMPARE(notified, 0);
    }

    void offersTheBuiltInLanguagesInTheirOwnNames()
    {
        // iniciar is not called here: the built-in languages are on offer before the start.
        MemoryPreferenceStore preferences;
        I18nCentral central(builtIn(), preferences);
        QStringList offered;
        for (const IdiomaOferecido &language : central.disponiveis())
            offered << language.codigo + u'=' + language.nome;
        // The order is part of the check: Portuguese, English, Japanese, which is not the order of
        // the tables above.
        QCOMPARE(offered, (QStringList{u"pt=Português"_s, u"en=English"_s, u"ja=日本語"_s}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(I18nCentralTest)
#include "tst_i18n_central.moc"
