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
};

PLIMOR_TEST_GUILESS_MAIN(StateTextsTest)
#include "tst_texts.moc"
