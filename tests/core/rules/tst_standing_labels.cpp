#include "core/json/json.h"
#include "core/rules/standing_labels.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;

namespace {

// Shows which key was asked for, so a row can name the key it expects.
const Translate keys = [](const QString &key) { return u"<"_s + key + u">"_s; };

JsonMap parsed(const char *text)
{
    // The view is measured up to the terminating NUL, which QByteArray::constData() supplies for
    // the rows below.
    return decodeJson(QByteArrayView(text)).toMap();
}

} // namespace

class StandingLabelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesThePenalty_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("key");
        QTest::newRow("aviso") << QByteArray(R"({"action":"aviso"})") << u"penalty_aviso"_s;
        // Different spellings share one label: "aviso" and "warning" both give penalty_aviso.
        QTest::newRow("warning") << QByteArray(R"({"action":"warning"})") << u"penalty_aviso"_s;
        QTest::newRow("muted") << QByteArray(R"({"action":"muted"})") << u"penalty_silenciar"_s;
        QTest::newRow("suspend") << QByteArray(R"({"action":"suspend"})") << u"penalty_suspensao"_s;
        QTest::newRow("banned") << QByteArray(R"({"action":"banned"})") << u"penalty_ban"_s;
        QTest::newRow("registro") << QByteArray(R"({"action":"registro"})") << u"penalty_registro"_s;
        // A missing or empty action reads as "pending", whereas an action that is present but
        // unknown gets the general "standing" label.
        QTest::newRow("missing") << QByteArray(R"({})") << u"pending"_s;
        QTest::newRow("empty") << QByteArray(R"({"action":""})") << u"pending"_s;
        QTest::newRow("unknown") << QByteArray(R"({"action":"exile"})") << u"standing"_s;
        // Actions are matched exactly, with no case folding.
        QTest::newRow("case matters") << QByteArray(R"({"action":"BAN"})") << u"standing"_s;
    }
    void namesThePenalty()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, key);
        QCOMPARE(penaltyLabel(keys, parsed(record.constData())[u"action"]), u"<"_s + key + u">"_s);
    }

    void picksTheReasonForTheLanguage_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reason");
        // The order is the asked language, then English, then Portuguese: "ja" gets "text" from
        // this record, and "texto" only when English is missing too.
        const QByteArray both = R"({"reason":{"pt":"texto","en":"text"}})";
        QTest::newRow("japanese falls back to english") << both << u"ja"_s << u"text"_s;
        QTest::newRow("portuguese has its own") << both << u"pt"_s << u"texto"_s;
        QTest::newRow("only portuguese") << QByteArray(R"({"reason":{"pt":"texto"}})") << u"ja"_s << u"texto"_s;
        // A null entry must not end the search, or the user would see an empty reason although
        // English is there.
        QTest::newRow("null entry is absent")
            << QByteArray(R"({"reason":{"ja":null,"en":"text"}})") << u"ja"_s << u"text"_s;
        // Spanish is neither the asked language nor a fallback, so the result is empty rather than
        // whatever entry happens to exist.
        QTest::newRow("no usable entry") << QByteArray(R"({"reason":{"es":"texto"}})") << u"ja"_s << QString();
        // A reason that is a plain string is used as it is for any language.
        QTest::newRow("plain text") << QByteArray(R"({"reason":"spam"})") << u"ja"_s << u"spam"_s;
        // Markup is neither stripped nor escaped, so whoever displays the reason has to treat it
        // as plain text.
        QTest::newRow("markup stays text") << QByteArray(R"({"reason":"<b>x</b>"})") << u"en"_s << u"<b>x</b>"_s;
        QTest::newRow("missing") << QByteArray(R"({})") << u"en"_s << QString();
    }
    void picksTheReasonForTheLanguage()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, language);
        QFETCH(QString, reason);
        QCOMPARE(localizedReason(parsed(record.constData())[u"reason"], language), reason);
    }

    void labelsTheCaseStatus_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("current");
        // Only "aplicada" together with a true active flag makes a case current.
        QTest::newRow("applied and active")
            << QByteArray(R"({"estado":"aplicada","active":true})") << u"standingCaseActive"_s << true;
        QTest::newRow("applied, no longer active")
            << QByteArray(R"({"estado":"aplicada","active":false})") << u"standingCaseExpired"_s << false;
        // The string "yes" is not a JSON boolean, so it counts as not active.
        QTest::newRow("applied, active not a flag")
            << QByteArray(R"({"estado":"aplicada","active":"yes"})") << u"standingCaseExpired"_s << false;
        // The active flag has no say in other states: this case is still waiting, so it is not
        // current.
        QTest::newRow("waiting") << QByteArray(R"({"estado":"aguardando","active":true})") << u"adminState_aguardando"_s
                                 << false;
        QTest::newRow("appeal accepted") << QByteArray(R"({"estado":"recurso_aceito"})")
                                         << u"adminState_recurso_aceito"_s << false;
        // An empty key means that no label at all is expected, which labelsTheCaseStatus() checks
        // through has_value().
        QTest::newRow("unknown state") << QByteArray(R"({"estado":"lost"})") << QString() << false;
        QTest::newRow("no state") << QByteArray(R"({})") << QString() << false;
    }
    void labelsTheCaseStatus()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, key);
        QFETCH(bool, current);
        const JsonMap standingCase = parsed(record.constData());
        const std::optional<QString> label = standingCaseStatusLabel(keys, standingCase);
        QCOMPARE(label.has_value(), !key.isEmpty());
        if (label)
            QCOMPARE(*label, u"<"_s + key + u">"_s);
        QCOMPARE(currentStandingCase(standingCase), current);
    }
};

PLIMOR_TEST_GUILESS_MAIN(StandingLabelsTest)
#include "tst_standing_labels.moc"
