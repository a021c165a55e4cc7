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
        QTest::addColumn<QStringList>("translated");
        QTest::addColumn<QString>("code");
        const QStringList builtIn{u"en"_s, u"pt"_s, u"ja"_s};
        QTest::newRow("Spanish without texts") << u"es-MX"_s << builtIn << u"en"_s;
        QTest::newRow("Spanish from a pack") << u"es-MX"_s << (builtIn + QStringList{u"es"_s}) << u"es"_s;
        QTest::newRow("Korean without texts") << u"ko-KR"_s << builtIn << u"en"_s;
        QTest::newRow("French") << u"fr-FR"_s << builtIn << u"en"_s;
        QTest::newRow("traditional Chinese") << u"zh-TW"_s << (builtIn + QStringList{u"zh-Hans"_s}) << u"en"_s;
        QTest::newRow("simplified Chinese from a pack")
            << u"zh-CN"_s << (builtIn + QStringList{u"zh-Hans"_s}) << u"zh-Hans"_s;
        QTest::newRow("underscore") << u"pt_PT"_s << builtIn << u"pt"_s;
        QTest::newRow("Filipino from a pack") << u"fil_PH"_s << (builtIn + QStringList{u"tl"_s}) << u"tl"_s;
    }
    void deviceLanguage()
    {
        QFETCH(QString, tag);
        QFETCH(QStringList, translated);
        QFETCH(QString, code);
        QCOMPARE(StateTexts::deviceLanguage(tag, translated), code);
    }

    // A device language the client has no texts for is not the interface
    // language: its dates and fonts would frame English words.
    void aDeviceLanguageWithoutTextsIsNotShown()
    {
        StateTexts texts([] { return QStringList{u"es-MX"_s}; });
        texts.setBuiltIn(StateTexts::loadBuiltIn());
        QCOMPARE(texts.language(), u"en"_s);
        QCOMPARE(texts.locale().language(), QLocale::English);
        QCOMPARE(texts.t(u"camera"), u"Camera"_s);
    }

    // The built-in tables' counted texts, in each language's plural forms.
    void countedTextsTakeTheLanguagesPluralForms_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        const auto row = [](const QString &language, const QString &key, qint64 count, const QString &text) {
            QTest::addRow("%s %s %lld", qPrintable(language), qPrintable(key), count)
                << language << key << count << text;
        };
        row(u"en"_s, u"mentionCount"_s, 0, u"0 mentions"_s);
        row(u"en"_s, u"mentionCount"_s, 1, u"1 mention"_s);
        row(u"en"_s, u"mentionCount"_s, 2, u"2 mentions"_s);
        row(u"en"_s, u"mentionCount"_s, 5, u"5 mentions"_s);
        row(u"en"_s, u"mentionCount"_s, 1200, u"1,200 mentions"_s);
        row(u"en"_s, u"unreadCount"_s, 1, u"1 unread message"_s);
        row(u"en"_s, u"unreadCount"_s, 5, u"5 unread messages"_s);
        row(u"en"_s, u"serverCount"_s, 1, u"1 server"_s);
        row(u"en"_s, u"serverCount"_s, 2, u"2 servers"_s);
        // Brazilian Portuguese counts zero as one, as its plural rules say.
        row(u"pt"_s, u"mentionCount"_s, 0, u"0 menção"_s);
        row(u"pt"_s, u"mentionCount"_s, 1, u"1 menção"_s);
        row(u"pt"_s, u"mentionCount"_s, 2, u"2 menções"_s);
        row(u"pt"_s, u"mentionCount"_s, 5, u"5 menções"_s);
        row(u"pt"_s, u"mentionCount"_s, 1200, u"1.200 menções"_s);
        row(u"pt"_s, u"unreadCount"_s, 1, u"1 mensagem não lida"_s);
        row(u"pt"_s, u"unreadCount"_s, 5, u"5 mensagens não lidas"_s);
        row(u"pt"_s, u"serverCount"_s, 1, u"1 servidor"_s);
        row(u"pt"_s, u"serverCount"_s, 2, u"2 servidores"_s);
        // Japanese has one form for every number.
        row(u"ja"_s, u"mentionCount"_s, 0, u"メンション0件"_s);
        row(u"ja"_s, u"mentionCount"_s, 1, u"メンション1件"_s);
        row(u"ja"_s, u"mentionCount"_s, 2, u"メンション2件"_s);
        row(u"ja"_s, u"mentionCount"_s, 5, u"メンション5件"_s);
        row(u"ja"_s, u"unreadCount"_s, 5, u"未読メッセージ5件"_s);
        row(u"ja"_s, u"serverCount"_s, 2, u"2サーバー"_s);
    }
    void countedTextsTakeTheLanguagesPluralForms()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        StateTexts texts([language] { return QStringList{language}; });
        texts.setBuiltIn(StateTexts::loadBuiltIn());
        QCOMPARE(texts.language(), language);
        QCOMPARE(texts.t(key, count), text);
    }

    // A pack's text that does not read as a message is shown as it came.
    void aFaultyCountedTextShowsAsItCame()
    {
        StateTexts texts([] { return QStringList{u"en-US"_s}; });
        texts.setBuiltIn({{u"en"_s, {{u"broken"_s, u"{count, plural, one{# item}"_s}}}});
        QCOMPARE(texts.t(u"broken", 3), u"{count, plural, one{# item}"_s);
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
        // Headings and directions that only name the privacy settings promise
        // nothing a pack could soften.
        const QStringList placeNames{u"privacy"_s,           u"dataPrivacy"_s,           u"dmPolicy"_s,
                                     u"learnStep_privacy"_s, u"learnStep_privacyHint"_s, u"helpCategory_safety"_s,
                                     u"activityPrivacy"_s};
        QStringList unprotected;
        for (const auto &[key, english] : tables.value(u"en"_s).asKeyValueRange()) {
            if (placeNames.contains(key))
                continue;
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
