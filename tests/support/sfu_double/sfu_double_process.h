#pragma once

// The local SFU double (sfu_double.py) as a child process of a test.
//
//     SfuDoubleProcess sfu;
//     QVERIFY(sfu.start(key));               // waits for its "ready" line
//     const QString url = sfu.url();         // "ws://127.0.0.1:<port>"
//     const QString token = sfu.mint(u"alice"_s, u"Alice"_s, u"room-1"_s);
//     ... a client joins url with token ...
//     QVERIFY(sfu.waitForEvent(u"joined"_s, u"alice"_s));
//     QVERIFY(sfu.cutSignal(u"alice"_s));
//
// Every command blocks while running the event loop (the test's clients keep
// working meanwhile) until the double answers or the time-out passes. The
// double signs and checks tokens with the key given to start(); it listens on
// 127.0.0.1 only and exits when this object closes its stdin (stop() or the
// destructor).

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace plimor::test {

// What a token minted by the double grants; sources empty grants every
// source ("camera", "microphone", "screen_share", "screen_share_audio").
struct SfuDoubleGrants {
    bool canPublish = true;
    bool canSubscribe = true;
    bool canPublishData = true;
    QStringList sources;
    // Negative for a token that has already expired.
    int ttlSeconds = 3600;
};

class SfuDoubleProcess : public QObject {
    Q_OBJECT

public:
    explicit SfuDoubleProcess(QObject *parent = nullptr);
    ~SfuDoubleProcess() override;

    // Starts the double with this signing key; false when it failed to start
    // or did not report ready in time. graceSeconds: how long a participant
    // whose signal dropped stays in its room.
    bool start(const QString &key, double graceSeconds = 10.0, int timeoutMs = 60000);
    // Closes its stdin and waits for it to exit (kills it after a while).
    void stop();
    bool isRunning() const;

    // "ws://127.0.0.1:<port>"; empty until started.
    QString url() const { return _url; }
    QString key() const { return _key; }

    // Sends {"cmd": name, ...fields} and gives the reply: {"ok": true, ...} or
    // {"ok": false, "error": text} (also on a time-out or a stopped double).
    QJsonObject command(const QString &name, const QJsonObject &fields = {}, int timeoutMs = 30000);
    // command() with the "cmd" already in the object.
    QJsonObject command(const QJsonObject &command, int timeoutMs = 30000);

    // {"rooms": [{"name", "sid", "participants": [{"identity", "sid", "name",
    // "permission", "auto_subscribe", "protocol", "subscriber_primary",
    // "signal", "publisher", "subscriber", "speaking", "tracks": [{"sid",
    // "cid", "name", "type", "source", "muted", "stream", "mime_type",
    // "has_media", "subscribed_by"}]}]}]}
    QJsonObject state();
    // One participant of state() by identity (in any room); empty if none.
    QJsonObject participant(const QString &identity);
    // A token the double accepts; empty on failure.
    QString mint(const QString &identity, const QString &name, const QString &room, const SfuDoubleGrants &grants = {});

    // The control commands; each is true when the double answered ok.
    bool cutSignal(const QString &identity);
    // Closes the participant's peer connections; with notify, the server
    // also asks it to reconnect in full (a LeaveRequest with RECONNECT), for
    // clients that do not see a closed far end fail.
    bool cutMedia(const QString &identity, bool notify = false);
    // The participant's media path goes for that long: its connections
    // close, it is asked to reconnect in full, and its joins meanwhile are
    // sent away before any connection forms ("join_refused").
    bool dropMedia(const QString &identity, double seconds);
    // Cuts its signal as cutSignal does and refuses the resume that
    // follows: the participant leaves the room ("resume_refused") and must
    // join anew.
    bool refuseResume(const QString &identity);
    // Only the members present in permission change: "can_publish",
    // "can_subscribe", "can_publish_data" (bools), "sources" (array, or null
    // for every source).
    bool setPermission(const QString &identity, const QJsonObject &permission);
    bool allowSubscription(const QString &publisherIdentity, bool allowed);
    bool stallJoins(bool on);
    // Joins from now on make the subscriber primary (or no longer).
    bool setSubscriberPrimary(bool on);
    bool refuseTokens(bool on);
    // A packet from the server itself (no sender) to everyone in the room,
    // or only to destinations.
    bool sendData(const QString &room, const QString &topic, const QByteArray &payload,
                  const QStringList &destinations = {});
    // action: "disconnect", "resume" or "reconnect".
    bool leave(const QString &identity, const QString &action = QStringLiteral("disconnect"));
    // quality: "excellent", "good", "poor", "lost"; empty goes back to the
    // quality the connections show.
    bool setQuality(const QString &identity, const QString &quality);
    // Before anyone joins the room: whether it forwards each encoded frame
    // untouched, as a real SFU does (its ear then reports "heard" with the
    // pitch it decodes of each audio track), or decodes and encodes again.
    bool setRoomEncoded(const QString &room, bool encoded);

    // Every line the double printed with an "event" member, in order: "ready",
    // "joined", "left", "resumed", "signal_lost", "track_added",
    // "track_published", "track_unpublished", "muted", "speaking",
    // "connection", "join_refused", "resume_refused", "heard" (each with
    // "identity" and the event's own members).
    QList<QJsonObject> events() const { return _events; }
    // Waits until an event (already seen or new) passes test.
    bool waitForEvent(const std::function<bool(const QJsonObject &)> &test, int timeoutMs = 30000);
    // Waits for an event of this name about this identity.
    bool waitForEvent(const QString &name, const QString &identity, int timeoutMs = 30000);

Q_SIGNALS:
    void eventReceived(const QJsonObject &event);

private:
    void readLines();

    QProcess _process;
    QString _key;
    QString _url;
    QByteArray _pending;
    QList<QJsonObject> _events;
    QHash<int, QJsonObject> _replies;
    int _nextId = 0;
};

} // namespace plimor::test
