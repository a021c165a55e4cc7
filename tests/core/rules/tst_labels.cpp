/*
 * Checks how codes sent by the server become texts for the user: labels for audit actions, types,
 * reasons, origins, tickets and states, keys for live errors, names of connected services and the
 * texts of events. Most tests are tables of rows, with a fake translation that prefixes "T:" so
 * that a result shows which key was asked for. Unknown codes and keys without a text must end in
 * the fallback of their own table. The last test reads the shipped language files and looks up the
 * keys that the label functions depend on.
 */
#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "core/text/text_probe.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// JSON written with single quotes, to keep fixtures readable.
JsonMap record(const char *json)
{
    // Every single quote becomes a double one, so a fixture cannot hold an apostrophe in its text:
    // it would end the JSON string early.
    return decodeJson(QByteArray(json).replace('\'', '"')).toMap();
}

// Every key translates to "T:" and the key, except the missing ones, which
// come back as the key itself, as the state's translation does.
Translate translateExcept(const QStringList &missing = {})
{
    // The list is captured by value because the returned function outlives this call and its
    // parameter.
    return [missing](const QString &key) { return missing.contains(key) ? key : u"T:"_s + key; };
}

using LabelFunction = QString (*)(const Translate &, const QString &);

// Lets a data row name the function it tests. A name that is not in the table gives a null
// pointer, which labels() would call unchecked, so a new row must use one of these names or add
// its own entry.
LabelFunction labelFunction(const QString &name)
{
    static const QHash<QString, LabelFunction> functions{
        {u"audit"_s, &auditActionLabel},           {u"type"_s, &serverTypeLabel},
        {u"reason"_s, &serverReportReasonLabel},   {u"origin"_s, &serverOriginLabel},
        {u"ticket"_s, &serverTicketCategoryLabel}, {u"state"_s, &serverStateLabel},
    };
    return functions.value(name);
}

} // namespace

class LabelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void labels_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QString>("shown");

        // The key is the prefix "auditAction_" and the code with both hyphens and dots turned into
        // underscores: link-rules.read gives link_rules_read.
        QTest::newRow("audit code with hyphen")
            << u"audit"_s << u"link-rules.read"_s << QStringList() << u"T:auditAction_link_rules_read"_s;
        QTest::newRow("audit code with underscore") << u"audit"_s << u"admin.qa_account.delete"_s << QStringList()
                                                    << u"T:auditAction_admin_qa_account_delete"_s;
        QTest::newRow("audit unknown code")
            << u"audit"_s << u"guild.explode"_s << QStringList() << u"T:auditActionOther"_s;
        // The key is derived from the code, but only for codes in the table.
        QTest::newRow("audit unknown code with a translated key")
            << u"audit"_s << u"link.rules.read"_s << QStringList() << u"T:auditActionOther"_s;
        QTest::newRow("audit empty code") << u"audit"_s << QString() << QStringList() << u"T:auditActionOther"_s;
        // The code is known, but its key comes back untranslated. The raw key must not reach the
        // user, so the fallback takes its place.
        QTest::newRow("audit key without translation")
            << u"audit"_s << u"voice.screen.stop"_s << QStringList{u"auditAction_voice_screen_stop"_s}
            << u"T:auditActionOther"_s;

        // Keys of this table are not built from the code: guild maps to "server" and guardian_link
        // to "pendingConfirmation".
        QTest::newRow("type guild") << u"type"_s << u"guild"_s << QStringList() << u"T:server"_s;
        QTest::newRow("type photo") << u"type"_s << u"photo"_s << QStringList() << u"T:serverTypeImage"_s;
        QTest::newRow("type sticker") << u"type"_s << u"sticker"_s << QStringList() << u"T:stickers"_s;
        QTest::newRow("type guardian link")
            << u"type"_s << u"guardian_link"_s << QStringList() << u"T:pendingConfirmation"_s;
        QTest::newRow("type unknown") << u"type"_s << u"planet"_s << QStringList() << u"T:serverOtherType"_s;
        // A string that is itself a valid translation key is still an unknown code, so it must not
        // be translated directly.
        QTest::newRow("type code is not a key")
            << u"type"_s << u"serverTypeUser"_s << QStringList() << u"T:serverOtherType"_s;

        QTest::newRow("reason spam") << u"reason"_s << u"spam"_s << QStringList() << u"T:spam"_s;
        QTest::newRow("reason minor safety") << u"reason"_s << u"minor_safety"_s << QStringList() << u"T:minorSafety"_s;
        QTest::newRow("reason self harm") << u"reason"_s << u"self_harm"_s << QStringList() << u"T:selfHarm"_s;
        QTest::newRow("reason unknown") << u"reason"_s << u"rudeness"_s << QStringList() << u"T:serverOtherReason"_s;
        QTest::newRow("reason without translation takes its own fallback")
            << u"reason"_s << u"hate"_s << QStringList{u"hate"_s} << u"T:serverOtherReason"_s;

        QTest::newRow("origin staff") << u"origin"_s << u"equipe"_s << QStringList() << u"T:adminState_staff"_s;
        QTest::newRow("origin reviewer") << u"origin"_s << u"revisor"_s << QStringList() << u"T:serverOriginReview"_s;
        QTest::newRow("origin test account") << u"origin"_s << u"teste"_s << QStringList() << u"T:serverOriginQA"_s;
        QTest::newRow("origin unknown") << u"origin"_s << u"import"_s << QStringList() << u"T:serverOtherOrigin"_s;

        QTest::newRow("ticket billing") << u"ticket"_s << u"billing"_s << QStringList() << u"T:receipts"_s;
        QTest::newRow("ticket account") << u"ticket"_s << u"account"_s << QStringList() << u"T:myAccount"_s;
        QTest::newRow("ticket unknown") << u"ticket"_s << u"legal"_s << QStringList() << u"T:serverOtherCategory"_s;

        // No state at all shows a dash that does not pass through the translation, hence no "T:"
        // in front. It differs from an unknown state, which takes the fallback text.
        QTest::newRow("state empty") << u"state"_s << QString() << QStringList() << u"—"_s;
        QTest::newRow("state staff") << u"state"_s << u"staff"_s << QStringList() << u"T:adminState_staff"_s;
        QTest::newRow("state without translation")
            << u"state"_s << u"staff"_s << QStringList{u"adminState_staff"_s} << u"T:serverOtherStatus"_s;
    }

    void labels()
    {
        QFETCH(QString, table);
        QFETCH(QString, code);
        QFETCH(QStringList, missing);
        QFETCH(QString, shown);
        // The fake translation treats the keys in the missing column as untranslated, so a row can
        // force the fallback for a code that is known.
        QCOMPARE(labelFunction(table)(translateExcept(missing), code), shown);
    }

    void emptyTranslationTakesFallback()
    {
        // An empty text is the second way a translation can be absent, besides the key coming back
        // unchanged. Here one key is empty and any other gets a "!" to show that it was
        // translated.
        const Translate translate = [](const QString &key) {
            return key == u"serverTypeUser" ? QString() : key + u'!';
        };
        QCOMPARE(serverTypeLabel(translate, u"user"_s), u"serverOtherType!"_s);
        QCOMPARE(translatedServerLabel(translate, u"serverTypeUser"_s), u"serverOtherType!"_s);
        // The third argument replaces the default fallback key, and it goes through the
        // translation as well.
        QCOMPARE(translatedServerLabel(translate, u"serverTypeUser"_s, u"other"_s), u"other!"_s);
    }

    // The code's key may well have no text: it is asked for as a probe, so
    // that the test builds do not count it as missing. The fallback is not.
    void theCodesKeyIsAProbeAndTheFallbackIsNot()
    {
        QStringList probed;
        QStringList plain;
        // Sorts each requested key by whether a probe is active at the moment of the call, so the
        // two lists show how the label function asked for it.
        const Translate translate = [&](const QString &key) {
            (TextProbe::active() ? probed : plain) << key;
            // Returning the key unchanged means "no translation", which makes the label function
            // go on to its fallback.
            return key;
        };
        QCOMPARE(serverStateLabel(translate, u"novo"_s), u"serverOtherStatus"_s);
        QCOMPARE(probed, QStringList{u"adminState_novo"_s});
        QCOMPARE(plain, QStringList{u"serverOtherStatus"_s});
        // The probe must have ended by the time the label is returned, or later lookups would
        // count as probes too.
        QVERIFY(!TextProbe::active());
    }

    void liveErrors_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::newRow("adult") << u"adult_verification_required"_s << u"liveAdultRequired"_s;
        QTest::newRow("clips unavailable") << u"clips_unavailable"_s << u"liveClipsDisabled"_s;
        QTest::newRow("rate limited") << u"rate_limited"_s << u"liveClipLimit"_s;
        QTest::newRow("slow chat") << u"live_chat_slow"_s << u"liveChatWait"_s;
        QTest::newRow("not found") << u"not_found"_s << u"liveOffline"_s;
        QTest::newRow("unknown") << u"server_on_fire"_s << u"liveRefreshFailed"_s;
        // An empty code takes the same general key as an unknown one.
        QTest::newRow("none") << QString() << u"liveRefreshFailed"_s;
    }

    void liveErrors()
    {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QCOMPARE(liveErrorKey(code), key);
    }

    void connectionNames_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("name");
        QTest::newRow("youtube") << u"youtube"_s << u"YouTube"_s;
        QTest::newRow("playstation") << u"playstation"_s << u"PlayStation"_s;
        QTest::newRow("github") << u"github"_s << u"GitHub"_s;
        // A provider without an entry is shown as it was sent. The lookup is case-sensitive, so
        // GITHUB in the next row also counts as unknown.
        QTest::newRow("unknown kept") << u"mastodon"_s << u"mastodon"_s;
        QTest::newRow("case matters") << u"GITHUB"_s << u"GITHUB"_s;
    }

    void connectionNames()
    {
        QFETCH(QString, provider);
        QFETCH(QString, name);
        QCOMPARE(connectionName(provider), name);
    }

    void eventTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");

        // Each level has its own wording, so the result tells whether it came from the
        // translation, the base fields or the plain fields.
        const QByteArray full = "{'name':'Raid','description':'Bring friends','name_base':'Raid base',"
                                "'description_base':'Base text','i18n':{'pt':{'name':'Incursão',"
                                "'description':'Traga amigos'}}}";
        // The region is cut off to find the entry: pt-BR looks up "pt". The next row does the same
        // with an underscore and capitals.
        QTest::newRow("region with hyphen") << u"pt-BR"_s << full << u"Incursão"_s << u"Traga amigos"_s;
        QTest::newRow("region with underscore") << u"PT_br"_s << full << u"Incursão"_s << u"Traga amigos"_s;
        QTest::newRow("no entry for the language") << u"ja"_s << full << u"Raid base"_s << u"Base text"_s;
        // An empty translation counts as absent. With no base name either, the plain name is used,
        // and with no description anywhere the result is empty.
        QTest::newRow("empty translated name, no base")
            << u"pt"_s << QByteArray("{'name':'Raid','i18n':{'pt':{'name':'','description':''}}}") << u"Raid"_s
            << QString();
        // Unlike an empty translation, an empty base name counts as present, so "Raid" is not
        // used.
        QTest::newRow("empty base name is kept")
            << u"pt"_s << QByteArray("{'name':'Raid','name_base':'','i18n':{}}") << QString() << QString();
        QTest::newRow("null description falls back")
            << u"pt"_s << QByteArray("{'description':'Plain','i18n':{'pt':{'description':null}}}") << QString()
            << u"Plain"_s;
        QTest::newRow("i18n not a map") << u"pt"_s << QByteArray("{'name':'Raid','i18n':'pt'}") << u"Raid"_s
                                        << QString();
    }

    void eventTexts()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, event);
        QFETCH(QString, name);
        QFETCH(QString, description);
        const EventText text = eventText(language, record(event.constData()));
        QCOMPARE(text.name, name);
        QCOMPARE(text.description, description);
    }

    void builtInTextsCoverEveryKey_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("English") << u"app_en.arb"_s;
        QTest::newRow("Portuguese") << u"app_pt.arb"_s;
        QTest::newRow("Japanese") << u"app_ja.arb"_s;
    }

    void builtInTextsCoverEveryKey()
    {
        QFETCH(QString, file);
        // The path is found relative to this source file, three folders up from tests/core/rules,
        // so moving the test means changing it.
        QFile texts(QFINDTESTDATA(u"../../../app/assets/l10n/"_s + file));
        QVERIFY2(texts.open(QIODevice::ReadOnly), qPrintable(file));
        const JsonMap table = decodeJson(texts.readAll()).toMap();
        QStringList keys = labelKeys();
        // Checked along with the keys of the label functions, since this one is added by hand to
        // the list they report.
        keys.append(u"executableBlocked"_s);
        for (const QString &key : keys)
            QVERIFY2(!string(table[key]).isEmpty(), qPrintable(key));
    }
};

PLIMOR_TEST_GUILESS_MAIN(LabelsTest)
#include "tst_labels.moc"
