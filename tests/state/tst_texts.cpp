#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/test_main/test_main.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class StateTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fallsBackToEnglishThenToTheKey()
    {
        StateTexts texts([] { return QStringList{u"pt-BR"_s}; });
        texts.setBuiltIn({{u"en"_s, {{u"error"_s, u"Something went wrong."_s}, {u"onlyEnglish"_s, u"E"_s}}},
                          {u"pt"_s, {{u"error"_s, u"Algo deu errado."_s}}}});
        QCOMPARE(texts.language(), u"pt"_s);
        QCOMPARE(texts.t(u"error"), u"Algo deu errado."_s);
        QCOMPARE(texts.t(u"onlyEnglish"), u"E"_s);
        QCOMPARE(texts.t(u"nowhere"), u"nowhere"_s);

        MemoryPreferenceStore preferences;
        await(preferences.load());
        await(texts.startLanguagePacks(preferences).iniciar());
        QCOMPARE(texts.t(u"error"), u"Algo deu errado."_s);
        QCOMPARE(texts.t(u"onlyEnglish"), u"E"_s);
        QCOMPARE(texts.t(u"nowhere"), u"nowhere"_s);
    }

    void deviceLanguage_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("code");
        QTest::newRow("Spanish") << u"es-MX"_s << u"es"_s;
        QTest::newRow("French is not offered") << u"fr-FR"_s << u"en"_s;
        QTest::newRow("traditional Chinese") << u"zh-TW"_s << QString();
        QTest::newRow("underscore") << u"pt_PT"_s << u"pt"_s;
        QTest::newRow("Filipino") << u"fil_PH"_s << u"tl"_s;
    }
    void deviceLanguage()
    {
        QFETCH(QString, tag);
        QFETCH(QString, code);
        QCOMPARE(StateTexts::deviceLanguage(tag), code);
    }

    void switchingLanguagesChangesEveryText()
    {
        MemoryPreferenceStore preferences;
        await(preferences.load());
        StateTexts texts([] { return QStringList{u"en-US"_s}; });
        texts.setBuiltIn(StateTexts::loadBuiltIn());
        I18nCentral &packs = texts.startLanguagePacks(preferences);
        await(packs.iniciar());
        QStringList seen;
        for (const QString &code : {u"en"_s, u"pt"_s, u"ja"_s}) {
            QVERIFY(await(packs.mudar(code)));
            QCOMPARE(texts.language(), code);
            seen << texts.t(u"noPermission");
        }
        QCOMPARE(seen.removeDuplicates(), 0);
    }

    // Every key the sources hand to `t` or mark with `textKey` has a text in
    // each built-in language.
    void everyKeyInUseHasAllThreeLanguages()
    {
        const TranslationTables tables = StateTexts::loadBuiltIn();
        QCOMPARE(tables.size(), 3);
        const QRegularExpression use(uR"re(\b(?:t|textKey)\(u"([A-Za-z0-9_]+)"\))re"_s);
        QStringList missing;
        int keys = 0;
        QDirIterator files(QStringLiteral(PLIMOR_SOURCE_DIR "/app"), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch &match : use.globalMatch(source)) {
                ++keys;
                for (const QString &code : {u"en"_s, u"pt"_s, u"ja"_s})
                    if (tables.value(code).value(match.captured(1)).isEmpty())
                        missing << code + u':' + match.captured(1);
            }
        }
        QVERIFY(keys > 0);
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", ")));
    }

    // A pack never replaces a consent, legal, terms or privacy text: every
    // such key of the built-in tables is on the protected list, found by its
    // name or by what its English text speaks of, and the list names no key
    // the tables lack.
    void everyConsentAndLegalKeyIsProtected()
    {
        const TranslationTables tables = StateTexts::loadBuiltIn();
        const QRegularExpression byName(u"consent|legal|terms|privacy|policy"_s,
                                        QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression byText(u"consent|legal|terms of|privacy|policy"_s,
                                        QRegularExpression::CaseInsensitiveOption);
        QStringList unprotected;
        for (const auto &[key, english] : tables.value(u"en"_s).asKeyValueRange()) {
            if ((byName.match(key).hasMatch() || byText.match(english).hasMatch()) && !I18nCentral::chaveProtegida(key))
                unprotected << key;
        }
        QVERIFY2(unprotected.isEmpty(), qPrintable(unprotected.join(u", ")));
        for (const QString &key : I18nCentral::chavesProtegidas()) {
            for (const QString &code : {u"en"_s, u"pt"_s, u"ja"_s})
                QVERIFY2(tables.value(code).contains(key), qPrintable(code + u':' + key));
        }
    }

    void protectedKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("protegida");
        QTest::newRow("terms") << u"termsAccept"_s << true;
        QTest::newRow("privacy") << u"privacyPolicy"_s << true;
        QTest::newRow("assistant consent") << u"uvo_consentimento_gravacao"_s << true;
        QTest::newRow("assistant text") << u"uvo_titulo"_s << false;
        QTest::newRow("ordinary text") << u"noPermission"_s << false;
    }
    void protectedKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, protegida);
        QCOMPARE(I18nCentral::chaveProtegida(key), protegida);
    }
};

PLIMOR_TEST_GUILESS_MAIN(StateTextsTest)
#include "tst_texts.moc"
