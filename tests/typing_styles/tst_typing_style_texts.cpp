// The module's own texts in its three languages.

#include "support/test_main/test_main.h"
#include "typing_styles/typing_style.h"
#include "typing_styles/typing_style_texts.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

// Checks the functions that build display texts from a language tag and a phrase, a count or a
// Portuguese source text. Tags may carry a region and are reduced to their base language first.
// Portuguese is both the table's key and the result for a language without its own texts. Most
// cases are tables, with a _data slot feeding the slot of the same name, and the last one also
// ties the suggestions to the phrase rule.
class TypingStyleTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theLanguageIsCutAtItsRegion_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dash") << u"pt-BR"_s << u"pt"_s;
        QTest::newRow("underscore") << u"ja_JP"_s << u"ja"_s;
        QTest::newRow("upper case") << u"EN-us"_s << u"en"_s;
        // The cut is at whichever separator comes first. Looking for the dash before the
        // underscore would leave "en_GB".
        QTest::newRow("underscore before dash") << u"en_GB-x"_s << u"en"_s;
        QTest::newRow("bare") << u"ja"_s << u"ja"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void theLanguageIsCutAtItsRegion()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(idiomaDigitando(language), expected);
    }

    // Lookup goes by the Portuguese text. A text without a row, or a language without a column,
    // gives the text back unchanged, so callers always have something to show.
    void theTableTranslatesItsOwnTextsOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Japanese with region") << u"Salvo"_s << u"ja-JP"_s << u"保存しました"_s;
        QTest::newRow("English with region") << u"Salvo"_s << u"en_US"_s << u"Saved"_s;
        QTest::newRow("Portuguese is the key") << u"Salvo"_s << u"pt-BR"_s << u"Salvo"_s;
        // The fallback here is the Portuguese key, unlike an option's name, which falls back to
        // English.
        QTest::newRow("another language") << u"Salvo"_s << u"de"_s << u"Salvo"_s;
        QTest::newRow("outside the table") << u"Olá, mundo"_s << u"en"_s << u"Olá, mundo"_s;
        QTest::newRow("longest row") << u"Seu perfil mudou em outro aparelho. Atualize antes de salvar."_s << u"ja"_s
                                     << u"別の端末でプロフィールが変更されました。再読み込みしてください。"_s;
        QTest::newRow("last row") << u"Item ainda não liberado"_s << u"en"_s << u"Item not unlocked yet"_s;
    }

    void theTableTranslatesItsOwnTextsOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(td(text, language), expected);
    }

    // An empty phrase selects the built-in wording. The ellipsis is added by the function and is
    // not part of the phrase: "is cooking" becomes "Ana is cooking…".
    void aPersonsLineUsesTheirPhraseOrThePlainOne_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain, Portuguese") << QString() << u"pt"_s << u"Ana está digitando…"_s;
        QTest::newRow("plain, English") << QString() << u"en-GB"_s << u"Ana is typing…"_s;
        // Japanese sets the name apart with a middle dot, where the other languages use a space.
        // The same holds for a person's own phrase.
        QTest::newRow("plain, Japanese") << QString() << u"ja"_s << u"Ana · 入力中…"_s;
        QTest::newRow("phrase, English") << u"is cooking"_s << u"en"_s << u"Ana is cooking…"_s;
        QTest::newRow("phrase, Japanese") << u"料理中"_s << u"ja"_s << u"Ana · 料理中…"_s;
    }

    void aPersonsLineUsesTheirPhraseOrThePlainOne()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // The phrase passes through a style, so each one in the table must satisfy the phrase rule
        // or the constructor throws.
        QCOMPARE(textoPessoaDigitando(u"Ana"_s, EstiloDigitando({}, phrase), language), expected);
    }

    // The count is printed as given, without adding or taking away one. English and Portuguese
    // change the noun between 1 and 2, while the Japanese line has its own pattern without a plus
    // sign.
    void theOverflowLineCountsTheOthers_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one, English") << 1 << u"en"_s << u"+1 other typing…"_s;
        QTest::newRow("two, English") << 2 << u"en"_s << u"+2 others typing…"_s;
        QTest::newRow("one, Portuguese") << 1 << u"pt-BR"_s << u"+1 pessoa digitando…"_s;
        QTest::newRow("two, Portuguese") << 2 << u"pt-BR"_s << u"+2 pessoas digitando…"_s;
        QTest::newRow("three, Japanese") << 3 << u"ja"_s << u"ほか3人が入力中…"_s;
        // French has no texts of its own, so it gets the Portuguese line, plural included.
        QTest::newRow("another language") << 2 << u"fr"_s << u"+2 pessoas digitando…"_s;
    }

    void theOverflowLineCountsTheOthers()
    {
        QFETCH(int, count);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(outrosDigitando(count, language), expected);
    }

    // The lists are compared whole, so the order of the suggestions matters as well as their
    // wording.
    void suggestionsComeInTheLanguage()
    {
        QCOMPARE(sugestoesDigitando(u"en-US"_s),
                 (QStringList{u"is sharing ideas"_s, u"is telling a story"_s, u"is chatting"_s}));
        QCOMPARE(sugestoesDigitando(u"ja"_s), (QStringList{u"アイデアを共有中"_s, u"お話し中"_s, u"ことばを紡ぎ中"_s}));
        QCOMPARE(sugestoesDigitando(u"pt"_s),
                 (QStringList{u"está trocando ideias"_s, u"está contando histórias"_s, u"está conversando"_s}));
        // Every suggestion must pass the phrase rule it is offered for.
        for (const QString &language : {u"en"_s, u"ja"_s, u"pt"_s}) {
            // Getting the same text back proves that a suggestion has no padding and fits the
            // 24-character limit. "está contando histórias" has 23, so there is little room for
            // longer wording.
            for (const QString &suggestion : sugestoesDigitando(language))
                QCOMPARE(fraseDigitando(suggestion), suggestion);
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(TypingStyleTextsTest)
#include "tst_typing_style_texts.moc"
