/*
 * Checks the client's translated texts: how a StateTexts picks the interface language from the
 * device's languages, how t looks a key up, and whether the built-in tables are complete. The
 * tests build their own StateTexts from a function that names the device languages, then give it
 * tables through setBuiltIn, either small ones written in the test or the real ones from
 * loadBuiltIn. Two go on to start the language packs, which takes a loaded preference store and an
 * awaited iniciar. The last tests look at the tables, the sources and the protected keys directly.
 */
#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/missing_texts.h"
#include "support/test_main/test_main.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// No StateFixture and no init here: a test that needs texts makes its own StateTexts, so tables,
// language and packs do not carry over to the next test. The missing-text hook is the exception,
// being static, and the test that sets it takes it out again.
class StateTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Asks for three keys twice, first with the built-in tables alone and then with the language
    // packs started. The answers must not change, because starting the packs without a chosen
    // language leaves the device's language in place.
    void fallsBackToEnglishThenToTheKey()
    {
        StateTexts texts([] { return QStringList{u"pt-BR"_s}; });
        // Each key stands for one rung of the search: error is in both tables and comes in
        // Portuguese, onlyEnglish is missing from pt and comes from en, nowhere is in neither and
        // comes back as the key.
        texts.setBuiltIn({{u"en"_s, {{u"error"_s, u"Something went wrong."_s}, {u"onlyEnglish"_s, u"E"_s}}},
                          {u"pt"_s, {{u"error"_s, u"Algo deu errado."_s}}}});
        QCOMPARE(texts.language(), u"pt"_s);
        QCOMPARE(texts.t(u"error"), u"Algo deu errado."_s);
        QCOMPARE(texts.t(u"onlyEnglish"), u"E"_s);
        QCOMPARE(texts.t(u"nowhere"), u"nowhere"_s);

        MemoryPreferenceStore preferences;
        // The store is loaded before the packs get it, and iniciar is awaited before the lookups,
        // so they see the packs after their start rather than midway.
        await(preferences.load());
        await(texts.startLanguagePacks(preferences).iniciar());
        QCOMPARE(texts.t(u"error"), u"Algo deu errado."_s);
        QCOMPARE(texts.t(u"onlyEnglish"), u"E"_s);
        QCOMPARE(texts.t(u"nowhere"), u"nowhere"_s);
    }

    // Every row gives a device tag, the languages that have texts, and the code expected. The list
    // matters as much as the tag: the same tag can lead to its own language or to English.
    void deviceLanguage_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QStringList>("translated");
        QTest::addColumn<QString>("code");
        const QStringList builtIn{u"en"_s, u"pt"_s, u"ja"_s};
        // The region does not count, and es is not in the list, so English is the answer; the next
        // row adds es and the same tag gives es.
        QTest::newRow("Spanish without texts") << u"es-MX"_s << builtIn << u"en"_s;
        QTest::newRow("Spanish from a pack") << u"es-MX"_s << (builtIn + QStringList{u"es"_s}) << u"es"_s;
        QTest::newRow("Korean without texts") << u"ko-KR"_s << builtIn << u"en"_s;
        QTest::newRow("French") << u"fr-FR"_s << builtIn << u"en"_s;
        // Chinese is split by script, not matched on zh alone: with only zh-Hans at hand, zh-TW
        // goes to English, because Taiwan writes traditional characters, while zh-CN below takes
        // zh-Hans.
        QTest::newRow("traditional Chinese") << u"zh-TW"_s << (builtIn + QStringList{u"zh-Hans"_s}) << u"en"_s;
        QTest::newRow("simplified Chinese from a pack")
            << u"zh-CN"_s << (builtIn + QStringList{u"zh-Hans"_s}) << u"zh-Hans"_s;
        // Tags may come with an underscore as well as a hyphen. Portugal's region leads to the
        // same pt table as Brazil's.
        QTest::newRow("underscore") << u"pt_PT"_s << builtIn << u"pt"_s;
        // The pack goes by tl while the device says fil, so the two codes have to be treated as
        // one language.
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
        // Names each row after its contents, such as en mentionCount 1200, so a failure says at
        // once which language, key and count went wrong. The format takes %lld, which suits
        // qint64.
        const auto row = [](const QString &language, const QString &key, qint64 count, const QString &text) {
            QTest::addRow("%s %s %lld", qPrintable(language), qPrintable(key), count)
                << language << key << count << text;
        };
        row(u"en"_s, u"mentionCount"_s, 0, u"0 mentions"_s);
        row(u"en"_s, u"mentionCount"_s, 1, u"1 mention"_s);
        row(u"en"_s, u"mentionCount"_s, 2, u"2 mentions"_s);
        row(u"en"_s, u"mentionCount"_s, 5, u"5 mentions"_s);
        // The number itself is written the language's way: 1200 becomes 1,200 here and 1.200 in
        // the Portuguese row.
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
        // Checked before the text: if the language had no table, t would answer in English and the
        // comparison below would blame the plural form.
        QCOMPARE(texts.language(), language);
        QCOMPARE(texts.t(key, count), text);
    }

    // Every counted text, at 0, 1, 2 and 5, in each language: English has a
    // singular for one, Brazilian Portuguese for zero and one, Japanese none.
    // A "{n}" the view fills itself (a shortened "1.2k") is filled with the
    // number here.
    void countedTextsAtZeroOneTwoAndFive_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        // Four texts per row, in the order 0, 1, 2, 5. The test builds its list in that order, so
        // the positions must match.
        QTest::addColumn<QStringList>("texts");
        const auto row = [](const QString &language, const QString &key, const QStringList &texts) {
            QTest::addRow("%s %s", qPrintable(language), qPrintable(key)) << language << key << texts;
        };
        row(u"en"_s, u"attachmentExpiryNotice"_s,
            {u"Files you share here are kept for 0 days."_s, u"Files you share here are kept for 1 day."_s,
             u"Files you share here are kept for 2 days."_s, u"Files you share here are kept for 5 days."_s});
        row(u"pt"_s, u"attachmentExpiryNotice"_s,
            {u"Os arquivos compartilhados aqui ficam guardados por 0 dia."_s,
             u"Os arquivos compartilhados aqui ficam guardados por 1 dia."_s,
             u"Os arquivos compartilhados aqui ficam guardados por 2 dias."_s,
             u"Os arquivos compartilhados aqui ficam guardados por 5 dias."_s});
        row(u"ja"_s, u"attachmentExpiryNotice"_s,
            {u"ここで共有したファイルは0日間保存されます。"_s, u"ここで共有したファイルは1日間保存されます。"_s,
             u"ここで共有したファイルは2日間保存されます。"_s, u"ここで共有したファイルは5日間保存されます。"_s});
        row(u"en"_s, u"chatPendingDecisions"_s,
            {u"0 decisions are waiting for your vote"_s, u"1 decision is waiting for your vote"_s,
             u"2 decisions are waiting for your vote"_s, u"5 decisions are waiting for your vote"_s});
        // Noun and verb both change with the count, decisão espera against decisões esperam, so
        // the plural choice has to span both words and not only the noun.
        row(u"pt"_s, u"chatPendingDecisions"_s,
            {u"0 decisão espera o seu voto"_s, u"1 decisão espera o seu voto"_s, u"2 decisões esperam o seu voto"_s,
             u"5 decisões esperam o seu voto"_s});
        row(u"ja"_s, u"chatPendingDecisions"_s,
            {u"投票待ちの決定が0件あります"_s, u"投票待ちの決定が1件あります"_s, u"投票待ちの決定が2件あります"_s,
             u"投票待ちの決定が5件あります"_s});
        row(u"en"_s, u"communityHours"_s, {u"0 hours"_s, u"1 hour"_s, u"2 hours"_s, u"5 hours"_s});
        row(u"pt"_s, u"communityHours"_s, {u"0 hora"_s, u"1 hora"_s, u"2 horas"_s, u"5 horas"_s});
        row(u"ja"_s, u"communityHours"_s, {u"0時間"_s, u"1時間"_s, u"2時間"_s, u"5時間"_s});
        row(u"en"_s, u"communityMinutes"_s, {u"0 min"_s, u"1 min"_s, u"2 min"_s, u"5 min"_s});
        row(u"pt"_s, u"communityMinutes"_s, {u"0 min"_s, u"1 min"_s, u"2 min"_s, u"5 min"_s});
        row(u"ja"_s, u"communityMinutes"_s, {u"0分"_s, u"1分"_s, u"2分"_s, u"5分"_s});
        row(u"en"_s, u"communitySeconds"_s, {u"0 s"_s, u"1 s"_s, u"2 s"_s, u"5 s"_s});
        row(u"pt"_s, u"communitySeconds"_s, {u"0 s"_s, u"1 s"_s, u"2 s"_s, u"5 s"_s});
        row(u"ja"_s, u"communitySeconds"_s, {u"0秒"_s, u"1秒"_s, u"2秒"_s, u"5秒"_s});
        row(u"en"_s, u"daysAgo"_s, {u"0 d ago"_s, u"1 d ago"_s, u"2 d ago"_s, u"5 d ago"_s});
        row(u"pt"_s, u"daysAgo"_s, {u"há 0 d"_s, u"há 1 d"_s, u"há 2 d"_s, u"há 5 d"_s});
        row(u"ja"_s, u"daysAgo"_s, {u"0日前"_s, u"1日前"_s, u"2日前"_s, u"5日前"_s});
        row(u"en"_s, u"hoursAgo"_s, {u"0 h ago"_s, u"1 h ago"_s, u"2 h ago"_s, u"5 h ago"_s});
        row(u"pt"_s, u"hoursAgo"_s, {u"há 0 h"_s, u"há 1 h"_s, u"há 2 h"_s, u"há 5 h"_s});
        row(u"ja"_s, u"hoursAgo"_s, {u"0時間前"_s, u"1時間前"_s, u"2時間前"_s, u"5時間前"_s});
        row(u"en"_s, u"minutesAgo"_s, {u"0 min ago"_s, u"1 min ago"_s, u"2 min ago"_s, u"5 min ago"_s});
        row(u"pt"_s, u"minutesAgo"_s, {u"há 0 min"_s, u"há 1 min"_s, u"há 2 min"_s, u"há 5 min"_s});
        row(u"ja"_s, u"minutesAgo"_s, {u"0分前"_s, u"1分前"_s, u"2分前"_s, u"5分前"_s});
        row(u"en"_s, u"homeHideDays"_s,
            {u"Hide for 0 days"_s, u"Hide for 1 day"_s, u"Hide for 2 days"_s, u"Hide for 5 days"_s});
        row(u"pt"_s, u"homeHideDays"_s,
            {u"Ocultar por 0 dia"_s, u"Ocultar por 1 dia"_s, u"Ocultar por 2 dias"_s, u"Ocultar por 5 dias"_s});
        row(u"ja"_s, u"homeHideDays"_s, {u"0日間非表示"_s, u"1日間非表示"_s, u"2日間非表示"_s, u"5日間非表示"_s});
        row(u"en"_s, u"pulseActiveGuilds"_s,
            {u"0 active servers"_s, u"1 active server"_s, u"2 active servers"_s, u"5 active servers"_s});
        row(u"pt"_s, u"pulseActiveGuilds"_s,
            {u"0 servidor ativo"_s, u"1 servidor ativo"_s, u"2 servidores ativos"_s, u"5 servidores ativos"_s});
        // Japanese puts the number after the label in this text, so the place of the number
        // belongs to the translation and not to the view.
        row(u"ja"_s, u"pulseActiveGuilds"_s,
            {u"アクティブなサーバー 0"_s, u"アクティブなサーバー 1"_s, u"アクティブなサーバー 2"_s,
             u"アクティブなサーバー 5"_s});
        row(u"en"_s, u"pulseInVoice"_s, {u"0 in voice"_s, u"1 in voice"_s, u"2 in voice"_s, u"5 in voice"_s});
        row(u"pt"_s, u"pulseInVoice"_s, {u"0 na voz"_s, u"1 na voz"_s, u"2 na voz"_s, u"5 na voz"_s});
        row(u"ja"_s, u"pulseInVoice"_s,
            {u"ボイス参加中 0"_s, u"ボイス参加中 1"_s, u"ボイス参加中 2"_s, u"ボイス参加中 5"_s});
        row(u"en"_s, u"pulseLiveCount"_s, {u"0 live now"_s, u"1 live now"_s, u"2 live now"_s, u"5 live now"_s});
        row(u"pt"_s, u"pulseLiveCount"_s,
            {u"0 ao vivo agora"_s, u"1 ao vivo agora"_s, u"2 ao vivo agora"_s, u"5 ao vivo agora"_s});
        row(u"ja"_s, u"pulseLiveCount"_s,
            {u"ライブ配信中 0"_s, u"ライブ配信中 1"_s, u"ライブ配信中 2"_s, u"ライブ配信中 5"_s});
        row(u"en"_s, u"pulseMembers"_s, {u"0 members"_s, u"1 member"_s, u"2 members"_s, u"5 members"_s});
        row(u"pt"_s, u"pulseMembers"_s, {u"0 membro"_s, u"1 membro"_s, u"2 membros"_s, u"5 membros"_s});
        row(u"ja"_s, u"pulseMembers"_s, {u"メンバー 0"_s, u"メンバー 1"_s, u"メンバー 2"_s, u"メンバー 5"_s});
        row(u"en"_s, u"pulseMentions"_s, {u"0 mentions"_s, u"1 mention"_s, u"2 mentions"_s, u"5 mentions"_s});
        row(u"pt"_s, u"pulseMentions"_s, {u"0 menção"_s, u"1 menção"_s, u"2 menções"_s, u"5 menções"_s});
        row(u"ja"_s, u"pulseMentions"_s, {u"メンション 0"_s, u"メンション 1"_s, u"メンション 2"_s, u"メンション 5"_s});
        row(u"en"_s, u"pulseMessagesToday"_s,
            {u"0 messages today"_s, u"1 message today"_s, u"2 messages today"_s, u"5 messages today"_s});
        row(u"pt"_s, u"pulseMessagesToday"_s,
            {u"0 mensagem hoje"_s, u"1 mensagem hoje"_s, u"2 mensagens hoje"_s, u"5 mensagens hoje"_s});
        row(u"ja"_s, u"pulseMessagesToday"_s,
            {u"今日のメッセージ 0"_s, u"今日のメッセージ 1"_s, u"今日のメッセージ 2"_s, u"今日のメッセージ 5"_s});
        row(u"en"_s, u"pulseMessagesWeek"_s,
            {u"0 messages this week"_s, u"1 message this week"_s, u"2 messages this week"_s,
             u"5 messages this week"_s});
        row(u"pt"_s, u"pulseMessagesWeek"_s,
            {u"0 mensagem nesta semana"_s, u"1 mensagem nesta semana"_s, u"2 mensagens nesta semana"_s,
             u"5 mensagens nesta semana"_s});
        row(u"ja"_s, u"pulseMessagesWeek"_s,
            {u"今週のメッセージ 0"_s, u"今週のメッセージ 1"_s, u"今週のメッセージ 2"_s, u"今週のメッセージ 5"_s});
        row(u"en"_s, u"pulseOnline"_s, {u"0 online"_s, u"1 online"_s, u"2 online"_s, u"5 online"_s});
        row(u"pt"_s, u"pulseOnline"_s, {u"0 online"_s, u"1 online"_s, u"2 online"_s, u"5 online"_s});
        row(u"ja"_s, u"pulseOnline"_s, {u"オンライン 0"_s, u"オンライン 1"_s, u"オンライン 2"_s, u"オンライン 5"_s});
        row(u"en"_s, u"pulseUnread"_s, {u"0 unread"_s, u"1 unread"_s, u"2 unread"_s, u"5 unread"_s});
        row(u"pt"_s, u"pulseUnread"_s, {u"0 não lida"_s, u"1 não lida"_s, u"2 não lidas"_s, u"5 não lidas"_s});
        row(u"ja"_s, u"pulseUnread"_s, {u"未読 0"_s, u"未読 1"_s, u"未読 2"_s, u"未読 5"_s});
        row(u"en"_s, u"pulseViewers"_s, {u"0 watching"_s, u"1 watching"_s, u"2 watching"_s, u"5 watching"_s});
        row(u"pt"_s, u"pulseViewers"_s, {u"0 assistindo"_s, u"1 assistindo"_s, u"2 assistindo"_s, u"5 assistindo"_s});
        row(u"ja"_s, u"pulseViewers"_s, {u"視聴中 0"_s, u"視聴中 1"_s, u"視聴中 2"_s, u"視聴中 5"_s});
        row(u"en"_s, u"pulseVoiceHours"_s,
            {u"0 h in voice"_s, u"1 h in voice"_s, u"2 h in voice"_s, u"5 h in voice"_s});
        row(u"pt"_s, u"pulseVoiceHours"_s, {u"0 h em voz"_s, u"1 h em voz"_s, u"2 h em voz"_s, u"5 h em voz"_s});
        row(u"ja"_s, u"pulseVoiceHours"_s,
            {u"ボイス 0時間"_s, u"ボイス 1時間"_s, u"ボイス 2時間"_s, u"ボイス 5時間"_s});
        // The braces stay in the expected texts: t gets only the count, which picks result or
        // results, and shown and total are left for the caller to fill in. With count 1 the
        // English text reads result, whatever shown will be.
        row(u"en"_s, u"searchResultsCount"_s,
            {u"{shown} of {total} results"_s, u"{shown} of {total} result"_s, u"{shown} of {total} results"_s,
             u"{shown} of {total} results"_s});
        row(u"pt"_s, u"searchResultsCount"_s,
            {u"{shown} de {total} resultado"_s, u"{shown} de {total} resultado"_s, u"{shown} de {total} resultados"_s,
             u"{shown} de {total} resultados"_s});
        row(u"ja"_s, u"searchResultsCount"_s,
            {u"{total}件中{shown}件"_s, u"{total}件中{shown}件"_s, u"{total}件中{shown}件"_s,
             u"{total}件中{shown}件"_s});
        row(u"en"_s, u"homeDaysAgo"_s, {u"0 d ago"_s, u"1 d ago"_s, u"2 d ago"_s, u"5 d ago"_s});
        // Differs from daysAgo only in the capital letter of Há, so the two keys are not
        // interchangeable in Portuguese.
        row(u"pt"_s, u"homeDaysAgo"_s, {u"Há 0 d"_s, u"Há 1 d"_s, u"Há 2 d"_s, u"Há 5 d"_s});
        row(u"ja"_s, u"homeDaysAgo"_s, {u"0日前"_s, u"1日前"_s, u"2日前"_s, u"5日前"_s});
        row(u"en"_s, u"homeHoursAgo"_s, {u"0 h ago"_s, u"1 h ago"_s, u"2 h ago"_s, u"5 h ago"_s});
        row(u"pt"_s, u"homeHoursAgo"_s, {u"Há 0 h"_s, u"Há 1 h"_s, u"Há 2 h"_s, u"Há 5 h"_s});
        row(u"ja"_s, u"homeHoursAgo"_s, {u"0時間前"_s, u"1時間前"_s, u"2時間前"_s, u"5時間前"_s});
        row(u"en"_s, u"homeMinutesAgo"_s, {u"0 min ago"_s, u"1 min ago"_s, u"2 min ago"_s, u"5 min ago"_s});
        row(u"pt"_s, u"homeMinutesAgo"_s, {u"Há 0 min"_s, u"Há 1 min"_s, u"Há 2 min"_s, u"Há 5 min"_s});
        row(u"ja"_s, u"homeMinutesAgo"_s, {u"0分前"_s, u"1分前"_s, u"2分前"_s, u"5分前"_s});
        row(u"en"_s, u"inviteDays"_s,
            {u"Expires in 0 days"_s, u"Expires in 1 day"_s, u"Expires in 2 days"_s, u"Expires in 5 days"_s});
        row(u"pt"_s, u"inviteDays"_s,
            {u"Expira em 0 dia"_s, u"Expira em 1 dia"_s, u"Expira em 2 dias"_s, u"Expira em 5 dias"_s});
        row(u"ja"_s, u"inviteDays"_s,
            {u"0日後に期限切れ"_s, u"1日後に期限切れ"_s, u"2日後に期限切れ"_s, u"5日後に期限切れ"_s});
        // percent is left as a placeholder while the votes follow the count, so one text mixes a
        // value the caller fills with one t has already put in.
        row(u"en"_s, u"pollOptionAccessibleResult"_s,
            {u"{percent} percent, 0 votes"_s, u"{percent} percent, 1 vote"_s, u"{percent} percent, 2 votes"_s,
             u"{percent} percent, 5 votes"_s});
        row(u"pt"_s, u"pollOptionAccessibleResult"_s,
            {u"{percent} por cento, 0 voto"_s, u"{percent} por cento, 1 voto"_s, u"{percent} por cento, 2 votos"_s,
             u"{percent} por cento, 5 votos"_s});
        row(u"ja"_s, u"pollOptionAccessibleResult"_s,
            {u"{percent}パーセント、0票"_s, u"{percent}パーセント、1票"_s, u"{percent}パーセント、2票"_s,
             u"{percent}パーセント、5票"_s});
        row(u"en"_s, u"pollVoteCount"_s, {u"0 votes"_s, u"1 vote"_s, u"2 votes"_s, u"5 votes"_s});
        row(u"pt"_s, u"pollVoteCount"_s, {u"0 voto"_s, u"1 voto"_s, u"2 votos"_s, u"5 votos"_s});
        row(u"ja"_s, u"pollVoteCount"_s, {u"0票"_s, u"1票"_s, u"2票"_s, u"5票"_s});
        row(u"en"_s, u"pulseHeroLive"_s,
            {u"{name} is live for 0 viewers"_s, u"{name} is live for 1 viewer"_s, u"{name} is live for 2 viewers"_s,
             u"{name} is live for 5 viewers"_s});
        row(u"pt"_s, u"pulseHeroLive"_s,
            {u"{name} está ao vivo para 0 espectador"_s, u"{name} está ao vivo para 1 espectador"_s,
             u"{name} está ao vivo para 2 espectadores"_s, u"{name} está ao vivo para 5 espectadores"_s});
        row(u"ja"_s, u"pulseHeroLive"_s,
            {u"{name}さんが0人に向けてライブ配信中です"_s, u"{name}さんが1人に向けてライブ配信中です"_s,
             u"{name}さんが2人に向けてライブ配信中です"_s, u"{name}さんが5人に向けてライブ配信中です"_s});
        row(u"en"_s, u"pulseHeroVoice"_s,
            {u"0 people in {channel}, with a stream on"_s, u"1 person in {channel}, with a stream on"_s,
             u"2 people in {channel}, with a stream on"_s, u"5 people in {channel}, with a stream on"_s});
        row(u"pt"_s, u"pulseHeroVoice"_s,
            {u"0 pessoa em {channel}, com transmissão rolando"_s, u"1 pessoa em {channel}, com transmissão rolando"_s,
             u"2 pessoas em {channel}, com transmissão rolando"_s,
             u"5 pessoas em {channel}, com transmissão rolando"_s});
        // The channel comes before the number in Japanese and after it in the other two, which
        // works because the placeholder has a name and not a position.
        row(u"ja"_s, u"pulseHeroVoice"_s,
            {u"{channel}に0人がいて、配信中です"_s, u"{channel}に1人がいて、配信中です"_s,
             u"{channel}に2人がいて、配信中です"_s, u"{channel}に5人がいて、配信中です"_s});
        row(u"en"_s, u"threadDaysAgo"_s, {u"0 d ago"_s, u"1 d ago"_s, u"2 d ago"_s, u"5 d ago"_s});
        row(u"pt"_s, u"threadDaysAgo"_s, {u"há 0 d"_s, u"há 1 d"_s, u"há 2 d"_s, u"há 5 d"_s});
        row(u"ja"_s, u"threadDaysAgo"_s, {u"0日前"_s, u"1日前"_s, u"2日前"_s, u"5日前"_s});
        row(u"en"_s, u"threadHoursAgo"_s, {u"0 h ago"_s, u"1 h ago"_s, u"2 h ago"_s, u"5 h ago"_s});
        row(u"pt"_s, u"threadHoursAgo"_s, {u"há 0 h"_s, u"há 1 h"_s, u"há 2 h"_s, u"há 5 h"_s});
        row(u"ja"_s, u"threadHoursAgo"_s, {u"0時間前"_s, u"1時間前"_s, u"2時間前"_s, u"5時間前"_s});
        row(u"en"_s, u"threadMinutesAgo"_s, {u"0 min ago"_s, u"1 min ago"_s, u"2 min ago"_s, u"5 min ago"_s});
        row(u"pt"_s, u"threadMinutesAgo"_s, {u"há 0 min"_s, u"há 1 min"_s, u"há 2 min"_s, u"há 5 min"_s});
        row(u"ja"_s, u"threadMinutesAgo"_s, {u"0分前"_s, u"1分前"_s, u"2分前"_s, u"5分前"_s});
        row(u"en"_s, u"threadReplyCount"_s, {u"0 replies"_s, u"1 reply"_s, u"2 replies"_s, u"5 replies"_s});
        row(u"pt"_s, u"threadReplyCount"_s, {u"0 resposta"_s, u"1 resposta"_s, u"2 respostas"_s, u"5 respostas"_s});
        row(u"ja"_s, u"threadReplyCount"_s, {u"返信0件"_s, u"返信1件"_s, u"返信2件"_s, u"返信5件"_s});
        row(u"en"_s, u"voiceRosterMore"_s, {u"Show 0 more"_s, u"Show 1 more"_s, u"Show 2 more"_s, u"Show 5 more"_s});
        row(u"pt"_s, u"voiceRosterMore"_s,
            {u"Mostrar mais 0"_s, u"Mostrar mais 1"_s, u"Mostrar mais 2"_s, u"Mostrar mais 5"_s});
        row(u"ja"_s, u"voiceRosterMore"_s,
            {u"さらに0人を表示"_s, u"さらに1人を表示"_s, u"さらに2人を表示"_s, u"さらに5人を表示"_s});
        row(u"en"_s, u"callPeopleInVoice"_s,
            {u"0 people in voice"_s, u"1 person in voice"_s, u"2 people in voice"_s, u"5 people in voice"_s});
        row(u"pt"_s, u"callPeopleInVoice"_s,
            {u"0 pessoa na voz"_s, u"1 pessoa na voz"_s, u"2 pessoas na voz"_s, u"5 pessoas na voz"_s});
        row(u"ja"_s, u"callPeopleInVoice"_s, {u"ボイスに0人"_s, u"ボイスに1人"_s, u"ボイスに2人"_s, u"ボイスに5人"_s});
    }
    // Asks the real tables for one key at four counts and compares the four texts as one list, so
    // a failure names the first position that differs.
    void countedTextsAtZeroOneTwoAndFive()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QStringList, texts);
        StateTexts builtIn([language] { return QStringList{language}; });
        builtIn.setBuiltIn(StateTexts::loadBuiltIn());
        QStringList shown;
        // t fills in the number itself in texts that ask for it; the replacement touches only a
        // {n} that is still there afterwards. At count 1 such a leftover becomes 1, and a text
        // that is already complete passes through unchanged.
        for (const qint64 count : {0, 1, 2, 5})
            shown << builtIn.t(key, count).replace(u"{n}"_s, QString::number(count));
        QCOMPARE(shown, texts);
    }

    // A pack's text that does not read as a message is shown as it came.
    void aFaultyCountedTextShowsAsItCame()
    {
        StateTexts texts([] { return QStringList{u"en-US"_s}; });
        // The message opens two braces and closes one, so it cannot be read as a plural.
        texts.setBuiltIn({{u"en"_s, {{u"broken"_s, u"{count, plural, one{# item}"_s}}}});
        QCOMPARE(texts.t(u"broken", 3), u"{count, plural, one{# item}"_s);
    }

    // What the test builds' recorder makes of a lookup the language has no
    // text for: a key is a fault, a text handed to a label as it stands and
    // a code tried before its fallback are not.
    void theRecorderNamesOnlyMissingKeys_data()
    {
        // asked is the string given to t, probed says whether a TextProbe is alive during the
        // lookup, and recorded lists what the recorder must hold afterwards, each as language,
        // colon, key.
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("probed");
        QTest::addColumn<QStringList>("recorded");
        // English has this text, but the lookup is still recorded, because the language shown is
        // pt and pt lacks it.
        QTest::newRow("only in English") << u"onlyEnglish"_s << false << QStringList{u"pt:onlyEnglish"_s};
        // In neither table; the same key is asked again two rows down under a probe and must then
        // leave nothing.
        QTest::newRow("composed") << u"adminState_novo"_s << false << QStringList{u"pt:adminState_novo"_s};
        QTest::newRow("in the table") << u"error"_s << false << QStringList();
        QTest::newRow("probed code") << u"adminState_novo"_s << true << QStringList();
        // From here on the strings are not keys. t gives back what it cannot find, so a label may
        // pass a finished text through it without that counting as missing.
        QTest::newRow("translated text") << u"Algo deu errado."_s << false << QStringList();
        QTest::newRow("number") << u"25"_s << false << QStringList();
        QTest::newRow("currency") << u"BRL"_s << false << QStringList();
        QTest::newRow("empty") << QString() << false << QStringList();
    }
    void theRecorderNamesOnlyMissingKeys()
    {
        QFETCH(QString, asked);
        QFETCH(bool, probed);
        QFETCH(QStringList, recorded);
        StateTexts texts([] { return QStringList{u"pt-BR"_s}; });
        texts.setBuiltIn({{u"en"_s, {{u"error"_s, u"Something went wrong."_s}, {u"onlyEnglish"_s, u"E"_s}}},
                          {u"pt"_s, {{u"error"_s, u"Algo deu errado."_s}}}});
        recordMissingTexts();
        // The result is dropped on purpose: the call clears away whatever was recorded before, so
        // the list read below belongs to this row alone.
        takeMissingTexts();
        if (probed) {
            // The probe works by being alive, so it needs a name and a scope of its own; it ends
            // with the closing brace, after the lookup.
            const TextProbe probe;
            texts.t(asked);
        } else {
            texts.t(asked);
        }
        // Taken out before the comparison: QCOMPARE returns from the function when it fails, and a
        // hook left in place would go on recording in the tests that follow.
        StateTexts::setMissingTextHook(nullptr);
        // Entries may go on after the key, so each is cut at its first space before it is
        // compared. The section call keeps what comes before, pt:onlyEnglish for example.
        QStringList keys = takeMissingTexts();
        for (QString &entry : keys)
            entry = entry.section(u' ', 0, 0);
        QCOMPARE(keys, recorded);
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
        // The device is en-US, so the first switch asks for the language already shown; it must
        // report success all the same.
        for (const QString &code : {u"en"_s, u"pt"_s, u"ja"_s}) {
            QVERIFY(await(packs.mudar(code)));
            QCOMPARE(texts.language(), code);
            seen << texts.t(u"noPermission");
        }
        // removeDuplicates returns how many entries it took out, so 0 means the three texts all
        // differ.
        QCOMPARE(seen.removeDuplicates(), 0);
    }

    // Every key the sources hand to `t` or mark with `textKey` has a text in
    // each built-in language.
    void everyKeyInUseHasAllThreeLanguages()
    {
        const TranslationTables tables = StateTexts::loadBuiltIn();
        QCOMPARE(tables.size(), 3);
        // Finds t or textKey called with one plain literal: t(u"offline") gives offline. The word
        // boundary keeps out longer names that end in t, such as format, and the closing bracket
        // must follow the literal directly. The raw string has re as its delimiter because the
        // pattern contains a bracket followed by a quote, which would end a plain one.
        const QRegularExpression use(uR"re(\b(?:t|textKey)\(u"([A-Za-z0-9_]+)"\))re"_s);
        QStringList missing;
        int keys = 0;
        // PLIMOR_SOURCE_DIR is a string literal joined with the folder at compile time, so the
        // test reads the source tree itself and needs it at run time.
        QDirIterator files(QStringLiteral(PLIMOR_SOURCE_DIR "/app"), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that cannot be opened fails the test; passing over it would leave its keys
            // unchecked.
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch &match : use.globalMatch(source)) {
                ++keys;
                // value gives an empty string for a key the table lacks, so a blank text and an
                // absent one are both reported, in the form pt:noPermission.
                for (const QString &code : {u"en"_s, u"pt"_s, u"ja"_s})
                    if (tables.value(code).value(match.captured(1)).isEmpty())
                        missing << code + u':' + match.captured(1);
            }
        }
        // Without this, a wrong folder or a pattern that no longer matches would find no keys and
        // pass.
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
        // Names are matched without regard to case and anywhere in the key, so privacyPolicy and
        // termsAccept both hit.
        const QRegularExpression byName(u"consent|legal|terms|privacy|policy"_s,
                                        QRegularExpression::CaseInsensitiveOption);
        // Narrower than the pattern for names: terms alone can turn up in ordinary sentences, so
        // the text has to say terms of.
        const QRegularExpression byText(u"consent|legal|terms of|privacy|policy"_s,
                                        QRegularExpression::CaseInsensitiveOption);
        // Headings and directions that only name the privacy settings promise
        // nothing a pack could soften.
        const QStringList placeNames{u"privacy"_s,           u"dataPrivacy"_s,           u"dmPolicy"_s,
                                     u"learnStep_privacy"_s, u"learnStep_privacyHint"_s, u"helpCategory_safety"_s,
                                     u"activityPrivacy"_s};
        QStringList unprotected;
        // Only the English table is walked, because the pattern for texts is made of English
        // words.
        for (const auto &[key, english] : tables.value(u"en"_s).asKeyValueRange()) {
            if (placeNames.contains(key))
                continue;
            // Either pattern is enough to make a key count. Unprotected keys are gathered rather
            // than failed on one by one, so a single run lists them all.
            if ((byName.match(key).hasMatch() || byText.match(english).hasMatch()) && !I18nCentral::chaveProtegida(key))
                unprotected << key;
        }
        QVERIFY2(unprotected.isEmpty(), qPrintable(unprotected.join(u", ")));
        // The other direction: a protected key that is missing from any of the three tables fails
        // here, with the message naming the first as language, colon, key.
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
        // Both assistant rows begin with uvo_, yet only the consent text is protected, so the
        // prefix does not decide.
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
