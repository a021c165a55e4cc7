#include "alerts_doubles.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/alerts/desktop_alert_service.h"
#include "services/alerts/notification_avatar.h"
#include "services/alerts/notification_payload.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Lets JSON be written with single quotes inside C++ strings. Every apostrophe becomes a double
// quote, so the texts passed in cannot contain one themselves.
JsonMap map(const QByteArray &json)
{
    // The copy is needed because replace() changes the array it is called on, and `json` is const.
    return decodeJson(QByteArray(json).replace('\'', '"')).toMap();
}

// One flat colour, so a single pixel tells later whether this picture was drawn. The encoding
// happens in memory and touches no file.
QByteArray pngOf(const QColor &colour, QSize size = QSize(32, 32))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The service's callbacks capture `this`, so a Desk has to stay where it was built. `alerts` is
// declared last and therefore destroyed first, while the folder, the clock and the records its
// callbacks write to still exist.
struct Desk {
    QTemporaryDir root;
    ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC)};
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    QList<QVariantMap> badges;
    QStringList desktopCalls;
    bool failBadges = false;
    int raised = 0;
    std::unique_ptr<DesktopAlertService> alerts;

    // `cacheFolder` replaces the temporary one.
    explicit Desk(const QString &cacheFolder = QString())
    {
        alerts = std::make_unique<DesktopAlertService>(
            notifications, audio,
            [this](QString method, QVariant arguments) -> QCoro::Task<> {
                // The call is recorded before anything can fail, so a badge that ends in an error
                // still shows up in `desktopCalls` and `badges`.
                desktopCalls.append(method);
                if (method == u"setBadge") {
                    badges.append(arguments.toMap());
                    if (failBadges)
                        throw PlatformError(u"badge_failed"_s);
                }
                // This also makes the lambda a coroutine: an exception thrown above is kept in the
                // task and reaches whoever awaits it, not the code that made the call.
                co_return;
            },
            clock, cacheFolder.isEmpty() ? root.filePath(u"notification-images"_s) : cacheFolder);
        // Marks the key instead of translating it. An expected "<reply>" proves that the text went
        // through translate and which key was asked for.
        alerts->translate = [](const QString &key) { return u"<"_s + key + u">"_s; };
        alerts->raiseWindow = [this](QString) { ++raised; };
        // After this the service is ready for use, and a failing init would end the test with its
        // exception.
        await(alerts->init());
    }

    QString folder() const { return root.filePath(u"notification-images"_s); }
    // Counts in the temporary folder even when the constructor was given another one. A folder
    // that does not exist counts as 0.
    qsizetype cachedFiles() const { return QDir(folder()).entryList(QDir::Files).size(); }
};

// The kind is set twice, in `type` and in the routing map, where insert() replaces the 'message'
// written in the JSON. With routing present the payload takes the JSON form; cases that need the
// numbered form "plimor:7:open" empty the routing first.
AlertRequest message(const QString &kind = u"message"_s)
{
    AlertRequest request;
    request.title = u"Ana • #general (Guild)"_s;
    request.body = u"hello"_s;
    request.type = kind;
    request.channel = u"c1"_s;
    request.routing = map("{'kind':'message','channel_id':'c1','message_id':'m1','author':{'display_name':'Ana'}}");
    request.routing.insert(u"kind"_s, kind);
    request.onAction = [](QString, QString) -> QCoro::Task<> { co_return; };
    return request;
}

// Starts a notification without waiting for it; `done` turns true when it
// has been shown or dropped.
void startNotify(DesktopAlertService &alerts, AlertRequest request, bool &done)
{
    // The service, the request and the flag are parameters and not captures, because the lambda is
    // a temporary: its captures would be gone at the first suspension, while parameters live in
    // the coroutine's frame. The service and the flag are still references and must outlive the
    // notification. The returned task is dropped, and the coroutine runs on without it.
    [](DesktopAlertService &service, AlertRequest one, bool &finished) -> QCoro::Task<> {
        co_await service.notify(std::move(one));
        finished = true;
    }(alerts, std::move(request), done);
}

// Pictures drawn at once, except photographs, which wait for `held`; with
// `fails` a photograph cannot be drawn at all.
DesktopAlertService::AvatarRenderer heldPhotographs(Completion<QByteArray> held, bool fails = false)
{
    // The captures live in the stored function object, so `renderAvatar` must not be replaced
    // while a drawing is still waiting on `held`. Missing bytes mean a request for the initials,
    // which are answered at once.
    return [held, fails](std::optional<QByteArray> bytes, QString name) -> QCoro::Task<QByteArray> {
        if (!bytes)
            co_return renderNotificationAvatar(bytes, name);
        if (fails)
            throw PlatformError(u"avatar_png"_s);
        // Copies of a Completion share one result, so setValue() on the test's own copy resumes
        // the wait here.
        co_return co_await held;
    };
}

// The disc's own colour, left of where the initials are drawn; a picture
// covers it.
QColor discBesideTheInitials(const QString &path)
{
    // In the 128 by 128 avatar this is half way down and 44 pixels left of the centre. If the file
    // cannot be read, the colour is invalid and matches none of the expected ones.
    return QImage(path).pixelColor(20, 64);
}

// Appends "+text" to actions that take typed input, so one string list checks the order, the
// wording and the input field together.
QStringList labels(const LocalNotification &shown)
{
    QStringList all;
    for (const LocalNotificationAction &action : shown.actions)
        all.append(action.label + (action.textInput ? u"+text"_s : QString()));
    return all;
}

} // namespace

// Slots ending in _data fill the rows for the slot of the same name, which then runs once per row.
// Each run builds its own Desk, so no handlers, ids or cached files carry over.
class DesktopAlertsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void payloadCarriesOnlyRoutingKeys()
    {
        // The guild id, the token, the author and the message text go in but must not come out.
        // Base64url merely encodes, so whoever receives the payload can read what is in it.
        const JsonMap routing =
            map("{'kind':'mention','guild_id':'g1','channel_id':'c1','action_token':'secret','message_id':'m1',"
                "'author':{'display_name':'Ana'},'message':{'content':'private words'}}");
        const QString payload = notificationActivation(routing, u"read"_s);
        QVERIFY(payload.startsWith(u"plimor-json:"));
        QCOMPARE(encodeJson(Json(decodeNotificationActivation(payload))),
                 QByteArray(R"({"kind":"mention","channel_id":"c1","message_id":"m1","action":"read"})"));
    }

    void payloadKeepsNumbersAndOrder()
    {
        // The map names call_id before kind, yet the payload has kind first: the order comes from
        // the encoder, not from the input. 42 must stay a number and not turn into "42".
        const QString payload = notificationActivation(map("{'call_id':42,'kind':'call'}"));
        const QByteArray expected =
            QByteArray(R"({"kind":"call","call_id":42,"action":"open"})").toBase64(QByteArray::Base64UrlEncoding);
        QCOMPARE(payload, u"plimor-json:"_s + QString::fromLatin1(expected));
        // The padding is kept. The JSON is 44 bytes, which makes 15 groups of four, so 60
        // characters of which the last is one '='.
        QVERIFY(expected.endsWith('=') || expected.size() % 4 == 0);
    }

    // Each row breaks at a different stage: the alphabet, the kind of JSON value, the JSON syntax,
    // the character set and the prefix. All of them must give an empty map and no exception.
    void undecodablePayloads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not base64url") << u"plimor-json:!!not*base64"_s;
        QTest::newRow("a JSON list") << u"plimor-json:"_s + QString::fromLatin1(QByteArray("[1,2]").toBase64(
                                                                QByteArray::Base64UrlEncoding));
        QTest::newRow("not JSON") << u"plimor-json:"_s + QString::fromLatin1(QByteArray("{oops").toBase64(
                                                             QByteArray::Base64UrlEncoding));
        QTest::newRow("beyond ASCII") << u"plimor-json:eyJ9é"_s;
        QTest::newRow("the plain form") << u"plimor:7:open"_s;
    }

    void undecodablePayloads()
    {
        QFETCH(QString, text);
        QVERIFY(decodeNotificationActivation(text).isEmpty());
    }

    // `tapped` is the id whose handler should run, with 0 for none. An empty `action` means a
    // click on the notification's body, any other value a button.
    void plainClicksFindTheirHandler_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("responseId");
        QTest::addColumn<int>("tapped");
        QTest::addColumn<QString>("action");
        // The response carries id 2 while the key names 7, so the row passes only if the id in the
        // key is preferred to the response's own.
        QTest::newRow("body of 7") << u"plimor:7:open"_s << qint64(2) << 7 << u""_s;
        QTest::newRow("read of 5") << u"plimor:5:read"_s << qint64(2) << 5 << u"read"_s;
        QTest::newRow("id not decimal") << u"plimor:x7:open"_s << qint64(2) << 0 << u""_s;
        QTest::newRow("signed id") << u"plimor:+7:open"_s << qint64(2) << 0 << u""_s;
        // With no id between the colons the response's id, 3, is what finds the handler.
        QTest::newRow("two parts use the response's id") << u"plimor:open"_s << qint64(3) << 3 << u""_s;
        QTest::newRow("an unknown id") << u"plimor:99:open"_s << qint64(2) << 0 << u""_s;
    }

    void plainClicksFindTheirHandler()
    {
        QFETCH(QString, key);
        QFETCH(qint64, responseId);
        QFETCH(int, tapped);
        QFETCH(QString, action);
        Desk desk;
        int tappedOn = 0;
        QString actedWith;
        int actedOn = 0;
        for (int index = 1; index <= 8; ++index) {
            AlertRequest request = message();
            // Without routing the service falls back to the numbered payload, which is what sends
            // a click to the handlers below.
            request.routing = JsonMap();
            request.onTap = [&tappedOn, index] { tappedOn = index; };
            request.onAction = [&actedOn, &actedWith, index](QString chosen, QString) -> QCoro::Task<> {
                actedOn = index;
                actedWith = chosen;
                co_return;
            };
            await(desk.alerts->notify(request));
        }
        QCOMPARE(desk.notifications->shown.size(), 8);
        // Ids count up from 1 in the order of the calls, so the seventh notification, at index 6,
        // has id 7. The rows rely on this numbering.
        QCOMPARE(desk.notifications->shown[6].payload, u"plimor:7:open"_s);
        desk.alerts->respond({responseId, key, QString(), std::nullopt, QString()});
        // onAction is a coroutine, so the event loop gets a turn before the result is read.
        QCoreApplication::processEvents();
        QCOMPARE(action.isEmpty() ? tappedOn : actedOn, tapped);
        if (!action.isEmpty())
            QCOMPARE(actedWith, action);
        // The window comes up just for a body click that found its handler. The read button of 5
        // gives 0, and so does the unknown id 99.
        QCOMPARE(desk.raised, tapped != 0 && action.isEmpty() ? 1 : 0);
    }

    void routedClickGoesToTheRouteWithTheReply()
    {
        Desk desk;
        QList<JsonMap> routed;
        desk.alerts->route = [&routed](JsonMap activation) { routed.append(activation); };
        await(desk.alerts->notify(message()));
        // A reference into the recorded list: it stays valid as long as no further notification is
        // shown.
        const LocalNotification &shown = desk.notifications->shown.constFirst();
        QCOMPARE(labels(shown), (QStringList{u"<reply>+text"_s, u"<markRead>"_s}));
        // Key and payload are both taken from the notification as shown, so this also checks that
        // what the service sends out can be read back by it.
        desk.alerts->respond({shown.id, shown.actions[0].key, shown.payload, u"on my way"_s, u"token"_s});
        QCOMPARE(routed.size(), 1);
        QCOMPARE(string(routed[0][u"action"]), u"reply"_s);
        QCOMPARE(string(routed[0][u"input"]), u"on my way"_s);
        // A typed reply on a routed notification raises the window too, unlike the read button of
        // a numbered one.
        QCOMPARE(desk.raised, 1);
    }

    void signOutWhileThePictureLoads()
    {
        Desk desk;
        Completion<QByteArray> download;
        desk.alerts->downloadImage = [download](QString) -> QCoro::Task<QByteArray> { co_return co_await download; };
        AlertRequest request = message();
        request.image = u"https://api.example/avatars/1.png"_s;
        bool done = false;
        [](DesktopAlertService &alerts, AlertRequest one, bool &finished) -> QCoro::Task<> {
            co_await alerts.notify(one);
            finished = true;
        }(*desk.alerts, request, done);
        // The order matters: notify has already started and is waiting for the download when the
        // cache is cleared. The picture then arrives for a signed-out user, so notify has to check
        // again after its wait, or it would show the message and write a file into the emptied
        // cache.
        desk.alerts->clearPrivateCache();
        download.setValue(pngOf(Qt::red));
        QTRY_VERIFY(done);
        QVERIFY(desk.notifications->shown.isEmpty());
        QCOMPARE(desk.cachedFiles(), 0);
        QCOMPARE(desk.notifications->cancelAlls, 1);
    }

    void callWhoseRingStoppedIsNotShown()
    {
        Desk desk;
        Completion<QByteArray> download;
        desk.alerts->downloadImage = [download](QString) -> QCoro::Task<QByteArray> { co_return co_await download; };
        // The ring has to be running before the call is announced, since stopping it during the
        // download is what makes the notification obsolete.
        await(desk.alerts->startRinging());
        AlertRequest call = message(u"call"_s);
        call.image = u"https://api.example/avatars/1.png"_s;
        bool done = false;
        [](DesktopAlertService &alerts, AlertRequest one, bool &finished) -> QCoro::Task<> {
            co_await alerts.notify(one);
            finished = true;
        }(*desk.alerts, call, done);
        desk.alerts->stopRinging();
        download.setValue(pngOf(Qt::blue));
        QTRY_VERIFY(done);
        QVERIFY(desk.notifications->shown.isEmpty());
        // No id may be left behind, as a later stopRinging would otherwise try to withdraw a
        // notification that never appeared.
        QVERIFY(!desk.alerts->callNotificationId());
    }

    // A picture still being drawn when its time is up, or one that cannot
    // be drawn, gives way to the initials; one that comes late is kept for
    // the sender's next notification.
    void aLateOrFailedPictureShowsTheInitials_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("late") << false;
        QTest::newRow("failing") << true;
    }
    void aLateOrFailedPictureShowsTheInitials()
    {
        QFETCH(bool, fails);
        Desk desk;
        desk.alerts->downloadImage = [](QString) -> QCoro::Task<QByteArray> { co_return pngOf(Qt::red); };
        Completion<QByteArray> held;
        desk.alerts->renderAvatar = heldPhotographs(held, fails);
        AlertRequest request = message(u"mention"_s);
        request.image = u"https://api.example/avatars/1.png"_s;
        bool done = false;
        startNotify(*desk.alerts, request, done);
        // A failing drawing gives way to the initials at once, so that row must pass without the
        // clock moving. The late row first checks that nothing is shown early, then moves the
        // clock by the full waiting time.
        if (!fails) {
            QCoreApplication::processEvents();
            QVERIFY(desk.notifications->shown.isEmpty());
            desk.clock.advance(DesktopAlertService::pictureWait);
        }
        QTRY_VERIFY(done);
        QCOMPARE(desk.notifications->shown.size(), 1);
        QCOMPARE(discBesideTheInitials(desk.notifications->shown[0].imagePath), QColor::fromRgba(0xFF304067));
        if (fails)
            return;
        // This has to be a finished avatar and not the raw photograph: that is 32 by 32, and the
        // pixel checked at (20, 64) would lie outside it.
        held.setValue(renderNotificationAvatar(pngOf(Qt::red), u"Ana"_s));
        QCoreApplication::processEvents();
        await(desk.alerts->notify(request));
        QCOMPARE(desk.notifications->shown.size(), 2);
        QCOMPARE(discBesideTheInitials(desk.notifications->shown[1].imagePath), QColor(Qt::red));
    }

    // A notification whose picture is quick does not overtake one still
    // waiting for its picture.
    void notificationsReachTheDesktopInTheirOrder_data()
    {
        QTest::addColumn<bool>("inTime");
        QTest::newRow("the first picture comes in time") << true;
        QTest::newRow("the first picture misses its time") << false;
    }
    void notificationsReachTheDesktopInTheirOrder()
    {
        QFETCH(bool, inTime);
        Desk desk;
        desk.alerts->downloadImage = [](QString) -> QCoro::Task<QByteArray> { co_return pngOf(Qt::red); };
        Completion<QByteArray> held;
        desk.alerts->renderAvatar = heldPhotographs(held);
        AlertRequest first = message(u"mention"_s);
        first.body = u"first"_s;
        first.image = u"https://api.example/avatars/1.png"_s;
        // The second request has no image, so its initials are ready at once and it would come
        // first if the service did not keep the order.
        AlertRequest second = message();
        second.body = u"second"_s;
        bool firstDone = false;
        bool secondDone = false;
        startNotify(*desk.alerts, first, firstDone);
        startNotify(*desk.alerts, second, secondDone);
        // Several turns give the second notification every chance to slip past. The list staying
        // empty shows that it waits for the first.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QVERIFY(desk.notifications->shown.isEmpty());
        if (inTime)
            held.setValue(renderNotificationAvatar(pngOf(Qt::red), u"Ana"_s));
        else
            desk.clock.advance(DesktopAlertService::pictureWait);
        QTRY_VERIFY(firstDone && secondDone);
        QStringList bodies;
        for (const LocalNotification &shown : std::as_const(desk.notifications->shown))
            bodies.append(shown.body);
        QCOMPARE(bodies, (QStringList{u"first"_s, u"second"_s}));
        // Compares two truths: the disc is red exactly when the photograph came in time, and shows
        // something else when the initials took its place.
        QCOMPARE(discBesideTheInitials(desk.notifications->shown[0].imagePath) == QColor(Qt::red), inTime);
        // The late drawing still ends, and is kept, while the desk stands.
        if (!inTime) {
            held.setValue(renderNotificationAvatar(pngOf(Qt::red), u"Ana"_s));
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::processEvents();
        }
    }

    void theHandlerTableKeepsTheLatestHundred()
    {
        Desk desk;
        for (int index = 0; index < 101; ++index) {
            AlertRequest request = message();
            request.routing = JsonMap();
            await(desk.alerts->notify(request));
        }
        // Ids run from 1 to 101, one more than the table holds, so adding 101 pushes out the
        // oldest, id 1, and leaves 2 to 101.
        QCOMPARE(desk.alerts->handlerCount(), 100);
        QVERIFY(!desk.alerts->hasHandler(1));
        QVERIFY(desk.alerts->hasHandler(2));
        QVERIFY(desk.alerts->hasHandler(101));
    }

    void privateModeHidesEverything()
    {
        Desk desk;
        int downloads = 0;
        desk.alerts->downloadImage = [&downloads](QString) -> QCoro::Task<QByteArray> {
            ++downloads;
            co_return pngOf(Qt::red);
        };
        desk.alerts->privateMode = true;
        AlertRequest request = message(u"mention"_s);
        // The picture is set on purpose: with private mode on, it must be neither fetched nor
        // replaced by drawn initials, which would end up in the cache as well.
        request.image = u"https://api.example/avatars/1.png"_s;
        await(desk.alerts->notify(request));
        QCOMPARE(desk.notifications->shown.size(), 1);
        const LocalNotification &shown = desk.notifications->shown.constFirst();
        QCOMPARE(shown.title, u"Plimor"_s);
        QCOMPARE(shown.body, u"<privateNotification>"_s);
        QVERIFY(shown.imagePath.isEmpty());
        QVERIFY(shown.actions.isEmpty());
        QCOMPARE(downloads, 0);
        QCOMPARE(desk.cachedFiles(), 0);
    }

    void actionsByKindAndCapabilities_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("inlineReply");
        QTest::addColumn<bool>("canReply");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("message") << u"mention"_s << true << true << true
                                 << QStringList{u"<reply>+text"_s, u"<markRead>"_s};
        // Without a text field in the notification a reply could not be typed there, so the button
        // is left out and not shown without input.
        QTest::newRow("no typed reply: read only")
            << u"mention"_s << true << false << true << QStringList{u"<markRead>"_s};
        QTest::newRow("reply not allowed") << u"dm"_s << true << true << false << QStringList{u"<markRead>"_s};
        QTest::newRow("no buttons at all") << u"mention"_s << false << true << true << QStringList{};
        QTest::newRow("call") << u"call"_s << true << false << true
                              << QStringList{u"<answerCall>"_s, u"<declineCall>"_s};
        QTest::newRow("call without buttons") << u"call"_s << false << false << true << QStringList{};
    }

    void actionsByKindAndCapabilities()
    {
        QFETCH(QString, kind);
        QFETCH(bool, actions);
        QFETCH(bool, inlineReply);
        QFETCH(bool, canReply);
        QFETCH(QStringList, expected);
        Desk desk;
        desk.notifications->actions = actions;
        desk.notifications->inlineReply = inlineReply;
        AlertRequest request = message(kind);
        request.canReply = canReply;
        await(desk.alerts->notify(request));
        QCOMPARE(desk.notifications->shown.size(), 1);
        QCOMPARE(labels(desk.notifications->shown.constFirst()), expected);
        // Among these kinds a call alone is marked critical, whether or not the server offers
        // buttons.
        QCOMPARE(desk.notifications->shown.constFirst().critical, kind == u"call");
    }

    // An empty asset stands for silence. Reminders and security notices get through
    // do-not-disturb; a missed call does not.
    void soundByKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<QString>("asset");
        QTest::newRow("mention") << u"mention"_s << false << u"sounds/mention.wav"_s;
        QTest::newRow("dm") << u"dm"_s << false << u"sounds/message.wav"_s;
        QTest::newRow("reply") << u"reply"_s << false << u"sounds/message.wav"_s;
        QTest::newRow("reminder under dnd, forced") << u"reminder"_s << true << u"sounds/mention.wav"_s;
        QTest::newRow("security under dnd, forced") << u"security"_s << true << u"sounds/mention.wav"_s;
        QTest::newRow("missed call under dnd is silent") << u"missed_call"_s << true << u""_s;
        QTest::newRow("a call rings instead") << u"call"_s << false << u""_s;
    }

    void soundByKind()
    {
        QFETCH(QString, kind);
        QFETCH(bool, doNotDisturb);
        QFETCH(QString, asset);
        Desk desk;
        desk.alerts->doNotDisturb = doNotDisturb;
        await(desk.alerts->notify(message(kind)));
        // Do-not-disturb silences the sound and leaves the notification itself alone, so every row
        // still shows one.
        QCOMPARE(desk.notifications->shown.size(), 1);
        QStringList played;
        for (const auto &record : desk.audio->players)
            if (record->playing)
                played.append(record->asset);
        QCOMPARE(played, asset.isEmpty() ? QStringList() : QStringList{asset});
    }

    // The first character of each of the first two words, in capitals: "red green blue" gives RG
    // and drops the third. Tabs separate words like spaces do, and leading blanks count for
    // nothing.
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("spaced words") << u"  red   green\tblue "_s << u"RG"_s;
        QTest::newRow("one word") << u"ana"_s << u"A"_s;
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("Japanese") << u"山田 太郎"_s << u"山太"_s;
        // This letter takes two UTF-16 units. Taking a single QChar would cut it in half.
        QTest::newRow("outside the basic plane") << u"𝒜lice bob"_s << u"𝒜B"_s;
    }

    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(senderInitials(name), initials);
    }

    void avatarOfAnEmptyNameIsP()
    {
        const QByteArray empty = renderNotificationAvatar(std::nullopt, QString());
        QCOMPARE(empty, renderNotificationAvatar(std::nullopt, u"Plimor"_s));
        // Guards the comparison above: if no letter were drawn at all, every name would give the
        // same bytes and the first check would prove nothing.
        QVERIFY(empty != renderNotificationAvatar(std::nullopt, u"Quinn"_s));
        const QImage image = QImage::fromData(empty, "PNG");
        QCOMPARE(image.size(), QSize(128, 128));
        // Near the top edge, above the letter, the disc shows its plain colour. The corner lies
        // outside the circle and must be transparent.
        QCOMPARE(image.pixelColor(64, 2).rgba(), 0xFF304067u);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    void avatarPicturesWithinLimits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("drawn");
        const QByteArray red = pngOf(Qt::red);
        QTest::newRow("a picture") << red << true;
        // Still a valid picture, because PNG readers stop at the end chunk and ignore the zeros
        // after it. The size in bytes is the sole reason to refuse it.
        QTest::newRow("over 2 MiB") << red + QByteArray(2 * 1024 * 1024, '\0') << false;
        // 8000 by 6000 is 48 million pixels, about 192 MB once decoded at four bytes each, yet one
        // flat colour compresses to a small file. The byte limit does not catch it, so the
        // declared size has to.
        QTest::newRow("declares too many pixels") << pngOf(Qt::red, QSize(8000, 6000)) << false;
        QTest::newRow("not a picture") << QByteArray("nonsense") << false;
    }

    void avatarPicturesWithinLimits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, drawn);
        const QImage image = QImage::fromData(renderNotificationAvatar(bytes, u"Ana"_s), "PNG");
        // A refused picture is no error: the function still returns an avatar, with the initials
        // where the red would have been.
        QCOMPARE(image.pixelColor(64, 64) == QColor(Qt::red), drawn);
    }

    void cacheKeepsSixtyFourWithTheNewOne()
    {
        Desk desk;
        QVERIFY(QDir().mkpath(desk.folder()));
        for (int index = 0; index < 70; ++index) {
            QFile file(desk.folder() + u"/old%1.png"_s.arg(index));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            // Writes the byte out before the time is set. Left in the buffer, it would be written
            // by close() and renew the modification time.
            file.flush();
            // Only an open file takes a time.
            QVERIFY(file.setFileTime(QDateTime(QDate(2026, 1, 1), QTime(0, index)), QFileDevice::FileModificationTime));
            file.close();
        }
        // With an empty address there is nothing to download, so the initials are drawn and stored
        // as the new file.
        const std::optional<QString> made = await(desk.alerts->image(QString(), u"Ana"_s));
        QVERIFY(made);
        // 70 old files and the new one make 71, so seven old ones have to go. The new one counts
        // towards the 64 and must survive its own clean-up.
        QCOMPARE(desk.cachedFiles(), 64);
        QVERIFY(QFile::exists(*made));
        QVERIFY(!QFile::exists(desk.folder() + u"/old0.png"_s));
        QVERIFY(QFile::exists(desk.folder() + u"/old69.png"_s));
        // The mask covers the group and other bits of Qt's permission flags, so nobody but the
        // owner may enter or list the folder.
        QCOMPARE(QFileInfo(desk.folder()).permissions() & 0x0077, QFile::Permissions());
        // Qt reports the owner's rights and those of the current user separately. The test owns
        // the file, so both pairs are set.
        QCOMPARE(QFile::permissions(*made), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Digest names: no text of the service becomes a path.
        QVERIFY(QFileInfo(*made).fileName().contains(QRegularExpression(u"^[0-9a-f]{64}\\.png$"_s)));
    }

    // In `played`, -1 stands for silence; any other value is the volume the player must have been
    // given.
    void sounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("microphoneSounds");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("force");
        QTest::addColumn<double>("played");
        QTest::newRow("mute without microphone sounds") << u"mute"_s << false << 0.5 << false << false << false << -1.0;
        QTest::newRow("join without microphone sounds") << u"join"_s << false << 0.5 << false << false << false << 0.5;
        QTest::newRow("app volume 0") << u"join"_s << true << 0.0 << false << false << false << -1.0;
        QTest::newRow("app volume 0.4") << u"join"_s << true << 0.2 << false << false << false << 0.2;
        // Deafened outranks force, whereas the forced row under do-not-disturb below does play.
        QTest::newRow("deafened, forced") << u"mention"_s << true << 0.5 << true << false << true << -1.0;
        QTest::newRow("dnd") << u"message"_s << true << 0.5 << false << true << false << -1.0;
        QTest::newRow("dnd, forced") << u"mention"_s << true << 0.5 << false << true << true << 0.5;
        // The name becomes part of an asset path, "sounds/" + name + ".wav", so one outside the
        // known set must not reach a player.
        QTest::newRow("not one of ours") << u"../../etc/x"_s << true << 0.5 << false << false << false << -1.0;
    }

    void sounds()
    {
        QFETCH(QString, name);
        QFETCH(bool, microphoneSounds);
        QFETCH(double, volume);
        QFETCH(bool, deafened);
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, force);
        QFETCH(double, played);
        Desk desk;
        desk.alerts->microphoneSounds = microphoneSounds;
        desk.alerts->volume = volume;
        desk.alerts->deafened = deafened;
        desk.alerts->doNotDisturb = doNotDisturb;
        await(desk.alerts->sound(name, force));
        if (played < 0) {
            QCOMPARE(desk.audio->sounding(), 0);
            return;
        }
        QCOMPARE(desk.audio->sounding(), 1);
        QCOMPARE(desk.audio->players[0]->asset, u"sounds/"_s + name + u".wav"_s);
        QCOMPARE(desk.audio->players[0]->volume, played);
    }

    void twoStartsRingOnce()
    {
        Desk desk;
        desk.alerts->volume = 0.1;
        await(desk.alerts->startRinging());
        await(desk.alerts->startRinging());
        QCOMPARE(desk.audio->players.size(), std::size_t(1));
        // The record stays in the list after the ring ends, so the reference holds to the end of
        // the test.
        const PlayerRecord &ring = *desk.audio->players[0];
        QCOMPARE(ring.asset, u"sounds/call.wav"_s);
        QVERIFY(ring.loop);
        // The ring ignores the alert volume.
        QCOMPARE(ring.volume, 1.0);
        desk.alerts->stopRinging();
        QCOMPARE(desk.audio->sounding(), 0);
    }

    void stopBeforeThePlayerIsReady()
    {
        Desk desk;
        desk.audio->holdLoads = true;
        bool done = false;
        [](DesktopAlertService &alerts, bool &finished) -> QCoro::Task<> {
            co_await alerts.startRinging();
            finished = true;
        }(*desk.alerts, done);
        // startRinging runs up to the load without the event loop, so the held load is already
        // there to be counted.
        QCOMPARE(desk.audio->pendingLoads.size(), std::size_t(1));
        desk.alerts->stopRinging();
        // The load succeeds after the stop. The service has to notice on resuming that the ring is
        // no longer wanted, or it would ring with nothing left to stop it.
        desk.audio->pendingLoads[0].setValue(true);
        QTRY_VERIFY(done);
        QCOMPARE(desk.audio->sounding(), 0);
        QVERIFY(!desk.alerts->ringing());
    }

    void stopWithdrawsTheCallNotificationOnce()
    {
        Desk desk;
        await(desk.alerts->startRinging());
        await(desk.alerts->notify(message(u"call"_s)));
        const std::optional<qint64> id = desk.alerts->callNotificationId();
        QVERIFY(id);
        desk.alerts->stopRinging();
        // The second stop finds the id already given up. Withdrawing again would put the same id
        // into the list twice.
        desk.alerts->stopRinging();
        QCoreApplication::processEvents();
        QCOMPARE(desk.notifications->cancelled, QList<qint64>{*id});
    }

    void ringRespectsDoNotDisturbAndTheSwitch_data()
    {
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("callSound");
        QTest::newRow("dnd") << true << true;
        QTest::newRow("call sound off") << false << false;
    }

    void ringRespectsDoNotDisturbAndTheSwitch()
    {
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, callSound);
        Desk desk;
        desk.alerts->doNotDisturb = doNotDisturb;
        desk.alerts->sounds[u"call"_s] = callSound;
        await(desk.alerts->startRinging());
        // Stronger than checking that nothing sounds: no player may even be asked for.
        QVERIFY(desk.audio->players.empty());
    }

    void badgesGoInOrder()
    {
        Desk desk;
        desk.badges.clear();
        // Every badge call fails, which shows two things: a failure does not hold back the badges
        // after it, and it does not leave badge() either, since the coroutine below would then
        // never set `finished`.
        desk.failBadges = true;
        bool done = false;
        [](DesktopAlertService &alerts, bool &finished) -> QCoro::Task<> {
            // All three are started before the first is awaited, so their order depends on the
            // service queueing them and not on the caller.
            auto first = alerts.badge(1, u"1 unread"_s, JsonList());
            auto second = alerts.badge(
                3, u"3 unread"_s,
                decodeJson(R"([{"id":"a","unread":0},{"id":"b","unread":3},{"id":5,"unread":0}])").toList());
            auto third = alerts.badge(0, u"unread"_s, JsonList());
            co_await std::move(first);
            co_await std::move(second);
            co_await std::move(third);
            finished = true;
        }(*desk.alerts, done);
        QTRY_VERIFY(done);
        QCOMPARE(desk.badges.size(), 3);
        QCOMPARE(desk.badges[0][u"count"_s].toLongLong(), 1);
        QCOMPARE(desk.badges[1][u"count"_s].toLongLong(), 3);
        QCOMPARE(desk.badges[1][u"read_channels"_s].toStringList(), (QStringList{u"a"_s, u"5"_s}));
        QCOMPARE(desk.badges[2][u"description"_s].toString(), u"unread"_s);
    }

    void initConfiguresTheTrayOrFails()
    {
        Desk desk;
        QCOMPARE(desk.desktopCalls, QStringList{u"configureTray"_s});
        QVERIFY(desk.alerts->initialized());

        auto notifications = std::make_shared<RecordingNotifications>();
        notifications->accepts = false;
        DesktopAlertService declined(notifications, std::make_shared<RecordingAudio>(), {}, desk.clock, desk.folder());
        try {
            await(declined.init());
            // Reached only if init returns normally. A PlatformError skips it and is examined
            // below.
            QFAIL("init succeeded without the service");
        } catch (const PlatformError &failure) {
            QCOMPARE(failure.message, u"Local notifications initialization failed"_s);
        }
        QVERIFY(!declined.initialized());
    }

    void signOutWithdrawsAndRemovesTheCache()
    {
        Desk desk;
        await(desk.alerts->notify(message(u"mention"_s)));
        // The message has no picture, but its drawn initials are cached as a file, so there is
        // something for the sign-out to remove.
        QCOMPARE(desk.cachedFiles(), 1);
        desk.alerts->clearPrivateCache();
        QCoreApplication::processEvents();
        QCOMPARE(desk.notifications->cancelAlls, 1);
        // The folder itself goes, not just its files.
        QVERIFY(!QDir(desk.folder()).exists());
        QCOMPARE(desk.alerts->handlerCount(), 0);
    }

    void signOutTellsOfPicturesLeftBehind()
    {
        // Nothing can be removed from it, not even by root.
        Desk desk(u"/proc/self/fdinfo"_s);
        // No picture can be stored in that folder either. The notification must get through all
        // the same and register its handler.
        await(desk.alerts->notify(message(u"mention"_s)));
        QCOMPARE(desk.alerts->handlerCount(), 1);
        // The error has to be held back until the other steps are done. Thrown at the first file
        // that stays, it would leave the handlers of the signed-out user in place.
        QVERIFY_THROWS_EXCEPTION(PlatformError, desk.alerts->clearPrivateCache());
        // The rest of the clearing happened all the same.
        QCoreApplication::processEvents();
        QCOMPARE(desk.notifications->cancelAlls, 1);
        QCOMPARE(desk.alerts->handlerCount(), 0);
    }
};

PLIMOR_TEST_MAIN(DesktopAlertsTest)
#include "tst_desktop_alerts.moc"
