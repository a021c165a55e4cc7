/*
 * Runs a Python script as a child process and talks to it in lines of JSON: commands go to its
 * stdin, replies and events come back on its stdout. readLines() sorts what arrives, events into
 * an ordered list and the rest into a table by id, and the waiting methods spin the event loop
 * until the entry they need appears there. start() has to succeed before a command can, and it
 * empties what a former run left. The control methods at the end build the fields of one command
 * and reduce its reply to a bool.
 */
#include "support/sfu_double/sfu_double_process.h"

#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

namespace plimor::test {

using namespace Qt::StringLiterals;

SfuDoubleProcess::SfuDoubleProcess(QObject *parent) : QObject(parent)
{
    // Its log lines (never a token or an SDP) go to the test's own output.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It shares the test's error output, so it goes with the test however
    // that ends, or the test runner waits on it until its time-out.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&_process, &QProcess::readyReadStandardOutput, this, &SfuDoubleProcess::readLines);
}

SfuDoubleProcess::~SfuDoubleProcess()
{
    // Ends the child by closing its stdin while the members readLines() uses still exist;
    // QProcess's own destructor would kill it.
    stop();
}

bool SfuDoubleProcess::start(const QString &key, double graceSeconds, int timeoutMs)
{
    if (isRunning())
        return false;
    _key = key;
    // An address left from an earlier run would end the ready wait below at once, and old events
    // would satisfy waitForEvent(). _nextId is not reset, so ids keep rising across runs.
    _url.clear();
    _events.clear();
    _replies.clear();
    _pending.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PLIMOR_SFU_KEY"_s, key);
    _process.setProcessEnvironment(environment);
    _process.start(u"/usr/bin/python3"_s,
                   {QStringLiteral(PLIMOR_SFU_DOUBLE_SCRIPT), u"--protocol-dir"_s,
                    QStringLiteral(PLIMOR_SFU_PROTOCOL_PYTHON_DIR), u"--grace"_s, QString::number(graceSeconds)});
    // The time-out applies to this wait and again to the next, so start() can take up to twice
    // timeoutMs.
    if (!_process.waitForStarted(timeoutMs))
        return false;
    // An early exit ends the wait too, so a script that fails at once does not cost the whole
    // time-out; the address then tells the two outcomes apart. After a time-out the child may
    // still be running, and start() refuses until stop() is called.
    const bool ready = QTest::qWaitFor([this] { return !_url.isEmpty() || !isRunning(); }, timeoutMs);
    return ready && !_url.isEmpty();
}

void SfuDoubleProcess::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.closeWriteChannel();
    // With the wait after kill(), stop() blocks for at most about 15 seconds.
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

bool SfuDoubleProcess::isRunning() const
{
    // A process that is still starting counts as running.
    return _process.state() != QProcess::NotRunning;
}

void SfuDoubleProcess::readLines()
{
    // A read can end in the middle of a line. After {"id":1,"ok" nothing is handled; once :true}
    // and a line break follow, the whole line is, and whatever comes after the break stays for the
    // next read.
    _pending += _process.readAllStandardOutput();
    qsizetype end;
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QByteArray line = _pending.left(end);
        // The line leaves the buffer before it is handled, so a slot that runs the event loop, and
        // through it this method, does not meet it twice.
        _pending.remove(0, end + 1);
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        // Text that is not a JSON object parses to an empty one and is skipped.
        if (message.isEmpty())
            continue;
        if (message.contains(u"event"_s)) {
            // The address and the list are updated before the signal, so a slot already sees both.
            if (message[u"event"_s].toString() == u"ready")
                _url = message[u"url"_s].toString();
            _events.append(message);
            Q_EMIT eventReceived(message);
        } else {
            // A line without an id lands under 0, which no command waits for, since ids start at
            // 1.
            _replies.insert(message[u"id"_s].toInt(), message);
        }
    }
}

QJsonObject SfuDoubleProcess::command(const QString &name, const QJsonObject &fields, int timeoutMs)
{
    QJsonObject message = fields;
    message.insert(u"cmd"_s, name);
    return command(message, timeoutMs);
}

QJsonObject SfuDoubleProcess::command(const QJsonObject &command, int timeoutMs)
{
    const auto failure = [](const QString &error) { return QJsonObject{{u"ok"_s, false}, {u"error"_s, error}}; };
    if (!isRunning())
        return failure(u"the double is not running"_s);
    const int id = ++_nextId;
    QJsonObject message = command;
    // Set last, so it replaces an id the caller may have put in the object.
    message.insert(u"id"_s, id);
    // Compact JSON holds no raw line break, so the one added here marks the end of the command.
    _process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!QTest::qWaitFor([this, id] { return _replies.contains(id) || !isRunning(); }, timeoutMs))
        return failure(u"no reply in time"_s);
    // The table is checked rather than the process, so a reply that came just before an exit still
    // counts.
    if (!_replies.contains(id))
        return failure(u"the double exited"_s);
    return _replies.take(id);
}

QJsonObject SfuDoubleProcess::state()
{
    return command(u"state"_s);
}

QJsonObject SfuDoubleProcess::participant(const QString &identity)
{
    // A failed state() has no rooms, so it gives the same empty result as an unknown identity.
    const QJsonArray rooms = state()[u"rooms"_s].toArray();
    for (const QJsonValue &room : rooms) {
        for (const QJsonValue &participant : room[u"participants"_s].toArray()) {
            if (participant[u"identity"_s].toString() == identity)
                return participant.toObject();
        }
    }
    return {};
}

QString SfuDoubleProcess::mint(const QString &identity, const QString &name, const QString &room,
                               const SfuDoubleGrants &grants)
{
    QJsonObject fields{{u"identity"_s, identity},
                       {u"name"_s, name},
                       {u"room"_s, room},
                       {u"can_publish"_s, grants.canPublish},
                       {u"can_subscribe"_s, grants.canSubscribe},
                       {u"can_publish_data"_s, grants.canPublishData},
                       {u"ttl"_s, grants.ttlSeconds}};
    // An empty list is left out of the command, not sent as an empty array.
    if (!grants.sources.isEmpty())
        fields.insert(u"sources"_s, QJsonArray::fromStringList(grants.sources));
    return command(u"mint"_s, fields)[u"token"_s].toString();
}

namespace {

// A missing "ok" reads as false, and a time-out or an exit looks the same as a refusal. Call
// command() directly where the error text matters.
bool ok(const QJsonObject &reply)
{
    return reply[u"ok"_s].toBool();
}

} // namespace

bool SfuDoubleProcess::cutSignal(const QString &identity)
{
    return ok(command(u"cut_signal"_s, {{u"identity"_s, identity}}));
}

bool SfuDoubleProcess::cutMedia(const QString &identity, bool notify)
{
    return ok(command(u"cut_media"_s, {{u"identity"_s, identity}, {u"notify"_s, notify}}));
}

bool SfuDoubleProcess::dropMedia(const QString &identity, double seconds)
{
    return ok(command(u"drop_media"_s, {{u"identity"_s, identity}, {u"seconds"_s, seconds}}));
}

bool SfuDoubleProcess::refuseResume(const QString &identity)
{
    return ok(command(u"refuse_resume"_s, {{u"identity"_s, identity}}));
}

bool SfuDoubleProcess::setPermission(const QString &identity, const QJsonObject &permission)
{
    QJsonObject fields = permission;
    // Inserted after the copy, so the identity argument wins over a member of that name in
    // permission.
    fields.insert(u"identity"_s, identity);
    return ok(command(u"set_permission"_s, fields));
}

bool SfuDoubleProcess::allowSubscription(const QString &publisherIdentity, bool allowed)
{
    return ok(command(u"allow_subscription"_s, {{u"identity"_s, publisherIdentity}, {u"allowed"_s, allowed}}));
}

bool SfuDoubleProcess::stallJoins(bool on)
{
    return ok(command(u"stall_joins"_s, {{u"on"_s, on}}));
}

bool SfuDoubleProcess::setSubscriberPrimary(bool on)
{
    return ok(command(u"subscriber_primary"_s, {{u"on"_s, on}}));
}

bool SfuDoubleProcess::refuseTokens(bool on)
{
    return ok(command(u"refuse_tokens"_s, {{u"on"_s, on}}));
}

bool SfuDoubleProcess::sendData(const QString &room, const QString &topic, const QByteArray &payload,
                                const QStringList &destinations)
{
    // JSON text cannot carry arbitrary bytes, so the payload goes as hex: the bytes 0 and 255
    // become "00ff".
    QJsonObject fields{
        {u"room"_s, room}, {u"topic"_s, topic}, {u"payload_hex"_s, QString::fromLatin1(payload.toHex())}};
    if (!destinations.isEmpty())
        fields.insert(u"destination_identities"_s, QJsonArray::fromStringList(destinations));
    return ok(command(u"send_data"_s, fields));
}

bool SfuDoubleProcess::leave(const QString &identity, const QString &action)
{
    return ok(command(u"leave"_s, {{u"identity"_s, identity}, {u"action"_s, action}}));
}

bool SfuDoubleProcess::setQuality(const QString &identity, const QString &quality)
{
    // An empty quality is sent as an explicit null; the member is still present.
    return ok(command(u"set_quality"_s, {{u"identity"_s, identity},
                                         {u"quality"_s, quality.isEmpty() ? QJsonValue() : QJsonValue(quality)}}));
}

bool SfuDoubleProcess::setRoomEncoded(const QString &room, bool encoded)
{
    return ok(command(u"room_mode"_s, {{u"room"_s, room}, {u"mode"_s, encoded ? u"encoded"_s : u"decoded"_s}}));
}

bool SfuDoubleProcess::waitForEvent(const std::function<bool(const QJsonObject &)> &test, int timeoutMs)
{
    // Kept between polls so that no event is tested twice: after five that fail, the next poll
    // starts at the sixth. Starting at 0 takes in events from before the call, and a match is not
    // used up, so the same wait repeated succeeds at once.
    qsizetype checked = 0;
    return QTest::qWaitFor(
        [&] {
            for (; checked < _events.size(); ++checked) {
                if (test(_events.at(checked)))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool SfuDoubleProcess::waitForEvent(const QString &name, const QString &identity, int timeoutMs)
{
    return waitForEvent(
        [&](const QJsonObject &event) {
            // A missing member reads as empty text, so an empty identity matches events that carry
            // none.
            return event[u"event"_s].toString() == name && event[u"identity"_s].toString() == identity;
        },
        timeoutMs);
}

} // namespace plimor::test
