/*
 * Checks an in-memory store of unsent text, keyed by account and channel together. A save carries
 * the generation its caller saw, and clear() moves the generation on, so a save that was under way
 * before a clear cannot bring the old text back. Reading a missing draft gives an empty string.
 */
#include "core/models/session_text_drafts.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class SessionTextDraftsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void draftsPerAccountAndChannel()
    {
        SessionTextDrafts drafts;
        drafts.save(u"alice"_s, u"c1"_s, u"hello"_s, drafts.generation());
        drafts.save(u"bob"_s, u"c1"_s, u"hi"_s, drafts.generation());
        drafts.save(u"alice"_s, u"c2"_s, u"other"_s, drafts.generation());
        QCOMPARE(drafts.read(u"alice"_s, u"c1"_s), u"hello"_s);
        QCOMPARE(drafts.read(u"bob"_s, u"c1"_s), u"hi"_s);
        QCOMPARE(drafts.read(u"alice"_s, u"c2"_s), u"other"_s);
        QCOMPARE(drafts.read(u"bob"_s, u"c2"_s), QString());

        // Saving empty text removes alice's draft, and bob's in the same channel is untouched.
        drafts.save(u"alice"_s, u"c1"_s, QString(), drafts.generation());
        QCOMPARE(drafts.read(u"alice"_s, u"c1"_s), QString());
        QCOMPARE(drafts.read(u"bob"_s, u"c1"_s), u"hi"_s);
    }

    void draftSavesIgnored_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("generationOffset");
        // After one clear the generation is 1, so the offsets -1 and 1 save with 0 and 2. Only an
        // exact match is accepted, not merely a recent one.
        QTest::newRow("from before a clear") << u"alice"_s << u"c1"_s << -1;
        QTest::newRow("from a future generation") << u"alice"_s << u"c1"_s << 1;
        // The generation is right here, so the missing account or channel alone has to stop the
        // save.
        QTest::newRow("no account") << QString() << u"c1"_s << 0;
        QTest::newRow("no channel") << u"alice"_s << QString() << 0;
    }

    void draftSavesIgnored()
    {
        QFETCH(QString, account);
        QFETCH(QString, channel);
        QFETCH(int, generationOffset);
        SessionTextDrafts drafts;
        drafts.save(u"alice"_s, u"c1"_s, u"before"_s, drafts.generation());
        drafts.clear();
        QCOMPARE(drafts.generation(), 1);
        QCOMPARE(drafts.read(u"alice"_s, u"c1"_s), QString());

        drafts.save(account, channel, u"late"_s, drafts.generation() + generationOffset);
        QCOMPARE(drafts.read(account, channel), QString());
    }
};

PLIMOR_TEST_GUILESS_MAIN(SessionTextDraftsTest)
#include "tst_session_text_drafts.moc"
