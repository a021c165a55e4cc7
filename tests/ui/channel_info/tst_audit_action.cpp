// The audit action label: the translated label of a known code, the general
// label for anything else or a missing translation, and the raw code kept
// for the tooltip only.
#include "core/json/json.h"
#include "support/shown_tool_tip.h"
#include "support/ui_test.h"
#include "ui/community/audit_action_text.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QHash>
#include <QToolTip>

using namespace plimor;
using namespace Qt::StringLiterals;

class AuditActionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;

private Q_SLOTS:
    void init()
    {
        // "auditAction_admin_read" has an empty text, as a pack may send it.
        const QHash<QString, QString> texts{{u"auditAction_guild_ban"_s, u"Banned"_s},
                                            {u"auditAction_link_rules_read"_s, u"Link rules read"_s},
                                            {u"auditAction_admin_read"_s, QString()},
                                            {u"auditActionOther"_s, u"Other"_s}};
        _context = std::make_unique<PlimorContext>(
            nullptr, [texts](const QString &key) { return texts.contains(key) ? texts.value(key) : key; });
    }
    void cleanup() { _context.reset(); }

    void labels_data()
    {
        QTest::addColumn<Json>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tip");
        QTest::newRow("known") << Json(u"guild.ban"_s) << u"Banned"_s << u"guild.ban"_s;
        QTest::newRow("hyphen and dot") << Json(u"link-rules.read"_s) << u"Link rules read"_s << u"link-rules.read"_s;
        QTest::newRow("unknown code") << Json(u"guild.teleport"_s) << u"Other"_s << u"guild.teleport"_s;
        // Looks like a known key once its separators are turned, but the
        // table does not list it.
        QTest::newRow("unknown, key-like") << Json(u"guild_ban"_s) << u"Other"_s << u"guild_ban"_s;
        QTest::newRow("empty translation") << Json(u"admin.read"_s) << u"Other"_s << u"admin.read"_s;
        QTest::newRow("known, untranslated") << Json(u"automod.update"_s) << u"Other"_s << u"automod.update"_s;
        QTest::newRow("null") << Json(nullptr) << u"Other"_s << QString();
        QTest::newRow("number") << Json(qint64(7)) << u"Other"_s << u"7"_s;
    }
    void labels()
    {
        QFETCH(Json, code);
        QFETCH(QString, label);
        QFETCH(QString, tip);
        AuditActionText text(*_context, code);
        QCOMPARE(text.text(), label);
        QCOMPARE(text.textFormat(), Qt::PlainText);
        QCOMPARE(text.code(), tip);
    }

    // The code comes from the service record: the tip shows it as written.
    void tipShowsTheCodeAsWritten_data()
    {
        QTest::addColumn<Json>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a known code") << Json(u"guild.ban"_s) << u"guild.ban"_s;
        QTest::newRow("a heading") << Json(u"<h1>x</h1>"_s) << u"<h1>x</h1>"_s;
        QTest::newRow("an entity") << Json(u"a &amp; b"_s) << u"a &amp; b"_s;
        QTest::newRow("no code") << Json(nullptr) << QString();
    }
    void tipShowsTheCodeAsWritten()
    {
        QFETCH(Json, code);
        QFETCH(QString, shown);
        AuditActionText text(*_context, code);
        text.resize(200, 30);
        text.show();
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        QCOMPARE(test::shownToolTip(&text), shown);
        QToolTip::hideText();
    }

    void screenReadersHearTheLabelOnly()
    {
        AuditActionText text(*_context, Json(u"guild.ban"_s));
        text.show();
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&text);
        QVERIFY(node);
        QCOMPARE(node->text(QAccessible::Name), u"Banned"_s);
        QVERIFY(!node->text(QAccessible::Description).contains(u"guild.ban"_s));
        QVERIFY(text.toolTip().isEmpty());
    }
};

PLIMOR_UI_TEST_MAIN(AuditActionTest)
#include "tst_audit_action.moc"
