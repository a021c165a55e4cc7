/*
 * Checks that the key for a message's thread action turns on the reply count: each row's JSON
 * record is decoded into a Message, and the key threadActionKey gives for it is compared with the
 * row's own.
 */
#include "core/json/json.h"
#include "ui/chat/message_menu.h"

#include "support/ui_test.h"

using namespace plimor;
using namespace Qt::StringLiterals;

class ThreadActionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keyFollowsTheReplies_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::newRow("no thread") << u"{\"id\":\"1\"}"_s << u"threadRespond"_s;
        // A thread object with a count of 0 gives the same key as no thread.
        QTest::newRow("thread without replies") << u"{\"id\":\"1\",\"thread\":{\"count\":0}}"_s << u"threadRespond"_s;
        QTest::newRow("one reply") << u"{\"id\":\"1\",\"thread\":{\"count\":1}}"_s << u"threadOpen"_s;
    }
    void keyFollowsTheReplies()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        const Message message(object(decodeJson(record.toUtf8())));
        QCOMPARE(threadActionKey(message), key);
    }
};

PLIMOR_UI_TEST_MAIN(ThreadActionTest)
#include "tst_thread_action.moc"
