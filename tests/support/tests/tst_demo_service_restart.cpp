// The demo service started twice on one folder, as two runs of the client
// start it: one password and one origin, a sign-in of the first start still
// good in the second, and what the user made there still there; the folder
// and what it keeps are only their owner's.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "support/test_main/test_main.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Runs the real demo service as a child process and talks to it over plain HTTP. DemoStart starts
// the process, takes the password from its output and the origin from a file, while call() sends
// one request and returns the status with the decoded reply. Both tests hold the first start in a
// block of its own, copy what they need into outer variables, stop that process, and then compare
// the answers of a second start on the same folder with those copies.
const QString demoEmail = u"demo@plimor.test"_s;

// The reply is held in two shapes: `body` for routes that answer an object, `json` for those that
// answer a list, such as /dms, whose records are read with objects().
struct Answer {
    int status = 0;
    JsonMap body;
    Json json;
};

// One start of the demo service, until the test ends it as scripts/run
// does: with a termination signal.
struct DemoStart {
    QProcess process;
    QString origin;
    QString password;

    // Blocks until the process has printed a password and written an origin, and returns false at
    // the first stage that fails. The process may still be running then; the destructor ends it.
    bool start(const QString &folder, const QString &originFile)
    {
        // Both starts of a test use the same file. Left in place, the first start's origin would
        // satisfy the size check below at once, and a stale origin would be read.
        QFile::remove(originFile);
        process.start(QStringLiteral(PLIMOR_DEMO_SERVICE), {u"--keep-in"_s, folder, u"--origin-file"_s, originFile});
        if (!process.waitForStarted())
            return false;
        QByteArray banner;
        static const QRegularExpression signIn(u"password (\\S+)"_s);
        QRegularExpressionMatch match;
        // Output arrives in pieces, so the whole banner is matched again after each read. An empty
        // banner cannot match, so at least one read takes place. The ten seconds apply to each
        // wait, not to the loop as a whole.
        while (!(match = signIn.match(QString::fromUtf8(banner))).hasMatch()) {
            if (!process.waitForReadyRead(10000))
                return false;
            banner += process.readAllStandardOutput();
        }
        password = match.captured(1);
        // A new QFileInfo on each poll matters, because one object may cache the size it saw
        // first. Waiting for a size above zero also passes over a file that exists but is still
        // empty.
        if (!QTest::qWaitFor([&] { return QFileInfo(originFile).size() > 0; }, 10000))
            return false;
        QFile file(originFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // The line break has to go, since paths are appended straight to the origin.
        origin = QString::fromUtf8(file.readLine()).trimmed();
        return !origin.isEmpty();
    }

    // Waits for the process to end, so that the next start does not share the folder with one
    // still shutting down.
    void stop()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

    // A failed QVERIFY or QCOMPARE returns from the test before any stop() call, and the second
    // start is never stopped by hand; both end here. The temporary folder is declared earlier in
    // each test, so it is removed only after this has run.
    ~DemoStart()
    {
        if (process.state() != QProcess::NotRunning)
            stop();
    }
};

// Sends one request and runs the event loop until it finishes. After ten seconds without an answer
// it only warns: the status attribute is then unset and reads as 0, so the caller's comparison
// with 200 is what fails.
Answer call(const QString &origin, const QByteArray &method, const QString &path, const JsonMap &body = {},
            const QString &token = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin + u"/api/v1"_s + path));
    request.setRawHeader("Content-Type", "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = network.sendCustomRequest(request, method, body.isEmpty() ? QByteArray() : encodeJson(body));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
        qWarning("No answer from the demo service to %s", qPrintable(path));
    const Json json = decodeJson(reply->readAll());
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), object(json), json};
    delete reply;
    return answer;
}

// The values under `key` of the records a list reply holds.
QStringList valuesOf(const Json &list, const QString &key)
{
    // Order and duplicates are kept; the checks with count() and removeDuplicates() depend on
    // that.
    QStringList values;
    for (const Json &record : objects(list))
        values.append(string(object(record)[key]));
    return values;
}

// Returns 0 when the path cannot be read, which matches neither mode the test expects. lstat
// reports on a link itself, not on its target.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return status.st_mode & 0777;
}

} // namespace

class DemoServiceRestartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInOutlivesARestart_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("the folder is new") << false;
        QTest::newRow("a folder others may enter") << true;
    }
    void signInOutlivesARestart()
    {
        QFETCH(bool, folderExists);
        QTemporaryDir build;
        QVERIFY(build.isValid());
        // Only named here, not created, so in the first row the service has to make the folder
        // itself.
        const QString folder = build.filePath(u"demo-run"_s);
        if (folderExists) {
            QVERIFY(QDir().mkdir(folder));
            // The mode mkdir gives depends on the umask; chmod makes it exactly 0755, so the later
            // check for 0700 shows that the service tightened it.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }
        const QString originFile = build.filePath(u"origin"_s);

        QString password;
        JsonMap session;
        {
            DemoStart first;
            QVERIFY(first.start(folder, originFile));
            password = first.password;
            const Answer signIn = call(first.origin, "POST", u"/auth/login"_s,
                                       JsonMap{{u"email"_s, demoEmail}, {u"password"_s, password}});
            QCOMPARE(signIn.status, 200);
            session = object(signIn.body[u"session"]);
            // An account made by the test, so that the second start has one to keep besides the
            // demo's own.
            const Answer joined = call(first.origin, "POST", u"/auth/register"_s,
                                       JsonMap{{u"email"_s, u"new@plimor.test"_s},
                                               {u"password"_s, u"new-password-1"_s},
                                               {u"accept_terms"_s, true}});
            QCOMPARE(joined.status, 200);
            first.stop();
        }
        // Checked between the two starts, so the modes are those the first run left behind.
        QCOMPARE(modeOf(folder), mode_t(0700));
        const QStringList kept = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // With no files the loop below would pass without checking anything.
        QVERIFY(!kept.isEmpty());
        for (const QString &name : kept)
            QCOMPARE(modeOf(QDir(folder).filePath(name)), mode_t(0600));

        DemoStart second;
        QVERIFY(second.start(folder, originFile));
        QCOMPARE(second.password, password);
        // Uses the access token of the first start before any refresh, so the old token itself
        // must still lead to the same account.
        const Answer me = call(second.origin, "GET", u"/users/@me"_s, {}, string(session[u"access"]));
        QCOMPARE(me.status, 200);
        QCOMPARE(string(me.body[u"email"]), demoEmail);
        const Answer renewed =
            call(second.origin, "POST", u"/auth/refresh"_s, JsonMap{{u"refresh"_s, string(session[u"refresh"])}});
        QCOMPARE(renewed.status, 200);
        // A token given after the restart is new, never one handed out before.
        const JsonMap renewal = object(renewed.body[u"session"]);
        QVERIFY(string(renewal[u"refresh"]) != string(session[u"refresh"]));
        QVERIFY(string(renewal[u"access"]) != string(session[u"access"]));
        const Answer again = call(second.origin, "POST", u"/auth/login"_s,
                                  JsonMap{{u"email"_s, u"new@plimor.test"_s}, {u"password"_s, u"new-password-1"_s}});
        QCOMPARE(again.status, 200);
    }

    // A client that outlives the restart finds the service where it was,
    // and the server, its message and a message in a seeded conversation
    // are all there; what is made after the restart takes new ids.
    void originAndMadeRecordsOutliveARestart()
    {
        QTemporaryDir build;
        QVERIFY(build.isValid());
        const QString folder = build.filePath(u"demo-run"_s);
        const QString originFile = build.filePath(u"origin"_s);

        QString origin;
        QString token;
        QString guildId;
        QString channelId;
        QString conversationId;
        {
            DemoStart first;
            QVERIFY(first.start(folder, originFile));
            origin = first.origin;
            const Answer signIn = call(origin, "POST", u"/auth/login"_s,
                                       JsonMap{{u"email"_s, demoEmail}, {u"password"_s, first.password}});
            QCOMPARE(signIn.status, 200);
            token = string(object(signIn.body[u"session"])[u"access"]);
            const Answer made = call(origin, "POST", u"/guilds"_s, JsonMap{{u"name"_s, u"Kept place"_s}}, token);
            QCOMPARE(made.status, 200);
            guildId = string(made.body[u"id"]);
            // The reply to making a guild already lists its channels; the first one takes the
            // test's message.
            channelId = string(object(objects(made.body[u"channels"]).at(0))[u"id"]);
            QCOMPARE(call(origin, "POST", u"/channels/%1/messages"_s.arg(channelId),
                          JsonMap{{u"content"_s, u"kept words"_s}}, token)
                         .status,
                     200);
            // The test makes no conversation, so the first one listed comes from the seed.
            const Answer conversations = call(origin, "GET", u"/dms"_s, {}, token);
            QCOMPARE(conversations.status, 200);
            conversationId = string(object(objects(conversations.json).at(0))[u"id"]);
            QVERIFY(!conversationId.isEmpty());
            QCOMPARE(call(origin, "POST", u"/channels/%1/messages"_s.arg(conversationId),
                          JsonMap{{u"content"_s, u"a word to a friend"_s}}, token)
                         .status,
                     200);
            first.stop();
        }

        DemoStart second;
        QVERIFY(second.start(folder, originFile));
        // The calls below go to the origin kept from the first start, as a client that stayed open
        // would make them.
        QCOMPARE(second.origin, origin);
        const Answer guilds = call(origin, "GET", u"/guilds"_s, {}, token);
        QCOMPARE(guilds.status, 200);
        QCOMPARE(valuesOf(guilds.json, u"name"_s).count(u"Kept place"_s), 1);
        QVERIFY(valuesOf(guilds.json, u"id"_s).contains(guildId));
        const Answer kept = call(origin, "GET", u"/channels/%1/messages"_s.arg(channelId), {}, token);
        QCOMPARE(kept.status, 200);
        // An exact match, because the channel is new and held one message; the seeded conversation
        // below may hold others, so there only its presence is checked.
        QCOMPARE(valuesOf(kept.json, u"content"_s), QStringList{u"kept words"_s});
        const Answer conversation = call(origin, "GET", u"/channels/%1/messages"_s.arg(conversationId), {}, token);
        QVERIFY(valuesOf(conversation.json, u"content"_s).contains(u"a word to a friend"_s));
        // The seed is made anew around what was kept, never twice.
        QStringList ids = valuesOf(guilds.json, u"id"_s);
        // removeDuplicates returns how many entries it removed, so 0 means that every id was
        // distinct.
        QCOMPARE(ids.removeDuplicates(), 0);
        const Answer another = call(origin, "POST", u"/guilds"_s, JsonMap{{u"name"_s, u"Later"_s}}, token);
        QCOMPARE(another.status, 200);
        // `guilds` was fetched before this one was made. If numbering began again after the
        // restart, the new id could equal one already listed.
        QVERIFY(!valuesOf(guilds.json, u"id"_s).contains(string(another.body[u"id"])));
    }
};

PLIMOR_TEST_GUILESS_MAIN(DemoServiceRestartTest)
#include "tst_demo_service_restart.moc"
