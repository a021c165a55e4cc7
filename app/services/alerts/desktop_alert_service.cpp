/*
 * Decides whether a request becomes a desktop notification, shows it with a picture and buttons,
 * plays its sound, and handles ringing, the badge count and presses on what was shown. A request
 * runs through notify() as a coroutine: pictures are fetched side by side, but notifications reach
 * the desktop in the order asked. A press comes back through respond(), which hands it to the
 * app's route or to a stored handler. Because each wait lets other code run, steps afterwards
 * check the shared alive flag before touching members, and compare generation counters to notice a
 * cache clearing or a ring change. init() must succeed before notifications are withdrawn.
 */
#include "services/alerts/desktop_alert_service.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/alerts/notification_avatar.h"
#include "services/alerts/notification_payload.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qsizetype alertHandlerLimit = 100;
constexpr qsizetype alertPictureLimit = 64;

// A text value, or the fallback when it is missing or empty.
QString alertTextOr(const Json &value, const QString &fallback)
{
    const QString text = string(value);
    return text.isEmpty() ? fallback : text;
}

QString alertFileName(const QString &key)
{
    // The hash turns a key holding a URL and a display name into 64 hex digits, so slashes or
    // overlong text in either cannot affect the path, and equal keys find the same file again.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()) + u".png"_s;
}

// The sound a notification of `kind` plays.
QString alertSoundFor(const QString &kind)
{
    // "dm" plays "message" and "security" plays "mention", while a kind not listed, such as
    // "mention" itself, names its own sound. sound() then stays silent unless that name is
    // switched on in `sounds`.
    static const QStringList messageKinds{u"dm"_s,    u"friend_request"_s, u"friend_accept"_s, u"invite"_s,
                                          u"reply"_s, u"golive"_s,         u"live"_s,          u"missed_call"_s};
    if (messageKinds.contains(kind))
        return u"message"_s;
    if (kind == u"reminder" || kind == u"security")
        return u"mention"_s;
    return kind;
}

// The alerts write their background failures as the bare error text.
void logAlertFailure(std::exception_ptr error)
{
    qDebug().noquote() << describeException(error);
}

QCoro::Task<QByteArray> renderAvatarOffThread(std::optional<QByteArray> bytes, QString name)
{
    // The job owns the bytes and the name, moved into it, so the pool thread never reads from this
    // coroutine's frame.
    QFuture<QByteArray> drawn = QtConcurrent::run(
        [held = std::move(bytes), named = std::move(name)] { return renderNotificationAvatar(held, named); });
    co_return co_await drawn;
}

// Holds a notification's place in the line to the desktop until it passes
// it on, or until the notification is dropped on any path.
class ShowTurn {
public:
    ShowTurn(std::shared_ptr<bool> alive, std::function<void()> handOver)
        : _alive(std::move(alive)),
          _handOver(std::move(handOver))
    {}
    ShowTurn(const ShowTurn &) = delete;
    ShowTurn &operator=(const ShowTurn &) = delete;
    ~ShowTurn() { pass(); }

    // The callback is taken out before it is called, so an explicit pass() followed by the
    // destructor hands the place over once. The alive flag guards the service pointer inside the
    // callback, since a turn can be dropped after the service has gone.
    void pass()
    {
        if (std::function<void()> next = std::exchange(_handOver, nullptr); next && *_alive)
            next();
    }

private:
    std::shared_ptr<bool> _alive;
    std::function<void()> _handOver;
};

} // namespace

DesktopAlertService::DesktopAlertService(std::shared_ptr<LocalNotifications> notifications,
                                         std::shared_ptr<AlertAudio> audio, DesktopCall desktop, Clock &clock,
                                         QString cacheFolder)
    : _notifications(std::move(notifications)),
      _audio(std::move(audio)),
      _desktop(std::move(desktop)),
      _clock(clock),
      _cacheFolder(std::move(cacheFolder))
{
    renderAvatar = renderAvatarOffThread;
    _notifications->onResponse = [this, alive = std::weak_ptr<bool>(_alive)](LocalNotificationResponse response) {
        if (alive.lock())
            respond(response);
    };
}

DesktopAlertService::~DesktopAlertService()
{
    *_alive = false;
    // The notifications object is shared and may outlive the service, so the callback that holds
    // `this` is taken back here.
    _notifications->onResponse = nullptr;
}

QString DesktopAlertService::defaultCacheFolder(bool qaProfile)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           (qaProfile ? u"/notification-images-qa"_s : u"/notification-images"_s);
}

QString DesktopAlertService::t(const QString &key) const
{
    return translate ? translate(key) : key;
}

QCoro::Task<> DesktopAlertService::init()
{
    bool accepted = false;
    // A refusal and an exception end the same way for the caller, as one PlatformError, and
    // `_initialized` stays false. While it is false, stopRinging() and clearPrivateCache() ask
    // nothing of the notifications object.
    try {
        accepted = co_await _notifications->init();
    } catch (...) {
        accepted = false;
    }
    if (!accepted)
        throw PlatformError(u"notifications_unavailable"_s, u"Local notifications initialization failed"_s);
    _initialized = true;
    // A press that started the program has no handler in this process, so only a payload that
    // carries its own routing can be followed here.
    if (const std::optional<LocalNotificationResponse> launch = _notifications->launchDetails()) {
        JsonMap activation = decodeNotificationActivation(launch->payload);
        if (launch->input)
            activation.insert(u"input"_s, *launch->input);
        if (!activation.isEmpty() && route)
            route(activation);
    }
    co_await configureTray();
}

QCoro::Task<> DesktopAlertService::configureTray()
{
    QVariantMap menu;
    QStringList labels;
    for (const QString &key : {u"open"_s, u"status"_s, u"mute"_s, u"deafen"_s, u"leaveCall"_s, u"logoutApp"_s})
        labels.append(t(key));
    menu.insert(u"labels"_s, labels);
    menu.insert(u"inCall"_s, false);
    menu.insert(u"description"_s, u"Plimor by Wendax"_s);
    try {
        if (_desktop)
            co_await _desktop(u"configureTray"_s, menu);
    } catch (...) {
        // The tray sync configures the tray again later.
        logAlertFailure(std::current_exception());
    }
}

bool DesktopAlertService::allowed(const AlertRequest &request, bool messageBound) const
{
    // Reads the settings as they are at the moment of the call. notify() therefore asks again
    // after its waits, so that do-not-disturb switched on while a picture loads still holds the
    // notification back.
    if (!notificationCatalogAllows(catalog, request.type, messageBound))
        return false;
    NotificationPolicy::Context context;
    context.guild = request.guild;
    context.mention = request.mention || request.type == u"mention";
    context.everyone = request.everyone;
    return policy().allows(request.channel, doNotDisturb, request.type, context, _clock.now());
}

void DesktopAlertService::raise(const QString &token) const
{
    if (raiseWindow)
        raiseWindow(token);
}

void DesktopAlertService::addHandler(qint64 id, Handler handler)
{
    // Handlers are kept for the newest 100 notifications. Adding the 101st drops the oldest, and a
    // later press on that one finds no handler in respond() and does nothing.
    _handlers.insert(id, std::move(handler));
    _handlerOrder.append(id);
    while (_handlerOrder.size() > alertHandlerLimit)
        _handlers.remove(_handlerOrder.takeFirst());
}

QCoro::Task<> DesktopAlertService::notify(AlertRequest request)
{
    // The coroutine keeps its own reference to the flag, because after a wait the service, and
    // with it the member, may be gone. `routing` may stay a reference, since `request` was passed
    // by value and lives in the coroutine's frame.
    const std::shared_ptr<bool> alive = _alive;
    const QString kind = request.type;
    const JsonMap &routing = request.routing;
    const bool messageBound = !string(routing[u"message_id"]).isEmpty() || routing[u"message"].isMap() ||
                              (!request.guild.isEmpty() && !request.channel.isEmpty());
    if (!allowed(request, messageBound))
        co_return;
    const QString sender = alertTextOr(object(routing[u"author"])[u"display_name"], request.title);
    const int clearGeneration = _clearGeneration;
    const int ringGeneration = _ringGeneration;
    const qint64 id = _nextId++;

    // The place is taken before the first wait, so the line follows the order of the calls and not
    // the speed of the downloads. From here every return gives the place up through the destructor
    // of `turn`; without that, later notifications would wait forever.
    _showQueue.append(id);
    ShowTurn turn(alive, [this, id] { passShowTurn(id); });

    const QString url = request.image.isEmpty() ? request.serverImage : request.image;
    const std::optional<QString> senderImage = co_await senderPicture(url, sender);
    if (!*alive)
        co_return;
    // The cache may have been cleared or the settings changed during the wait. For a call, the
    // ring generation must also be unchanged, and both starting and stopping a ring raise it: a
    // call notification asked for before startRinging() is dropped if the ring starts during this
    // wait.
    if (clearGeneration != _clearGeneration || !allowed(request, messageBound) ||
        (kind == u"call" && ringGeneration != _ringGeneration))
        co_return;
    // Set before the notification is shown, so that stopRinging() can withdraw it by id from now
    // on.
    if (kind == u"call")
        _callNotificationId = id;
    addHandler(id,
               [this, clearGeneration, kind, onTap = request.onTap,
                onAction = request.onAction](QString action, QString input) -> QCoro::Task<> {
                   if (clearGeneration != _clearGeneration)
                       co_return;
                   // An empty action means the notification itself was pressed, which brings the
                   // window forward. Of the buttons, only "answer" on a call does so; declining or
                   // marking as read leaves the window where it is.
                   if (!action.isEmpty()) {
                       if (kind == u"call" && action == u"answer")
                           raise(QString());
                       if (onAction)
                           co_await onAction(action, input);
                   } else {
                       raise(QString());
                       if (onTap)
                           onTap();
                   }
                   if (kind == u"call")
                       stopRinging();
               });

    std::optional<QString> preview;
    if (kind == u"live") {
        preview = co_await livePreviewImage(string(routing[u"image_url"]));
        if (!*alive)
            co_return;
    }
    // The signal wakes everyone in line, so each looks again whether it is first. With 1, 2 and 3
    // waiting and 2 dropped, 3 wakes, still finds 1 at the front and waits on. The queue cannot be
    // empty here, since this id leaves it only when `turn` passes.
    while (_showQueue.constFirst() != id) {
        co_await qCoro(this, &DesktopAlertService::showTurnPassed);
        if (!*alive)
            co_return;
    }
    // The live preview and the line may have taken long, so everything is checked once more just
    // before showing. The handler goes too, as no notification will exist to call it.
    if (clearGeneration != _clearGeneration || !allowed(request, messageBound) ||
        (kind == u"call" && ringGeneration != _ringGeneration)) {
        _handlers.remove(id);
        _handlerOrder.removeOne(id);
        co_return;
    }

    const bool routed = !routing.isEmpty();
    // A routed notification carries its destination in the payload, so a press needs no handler
    // and can be followed even by a newly started program. A plain one carries only its id and
    // action, which mean something only while this process holds the handler.
    const auto actionKey = [&](const QString &action) {
        return routed ? notificationActivation(routing, action) : plainNotificationPayload(id, action);
    };
    LocalNotification shown;
    shown.id = id;
    shown.title = request.title;
    shown.body = request.body;
    shown.critical = kind == u"call";
    shown.payload = actionKey(u"open"_s);
    // Buttons only where the desktop draws them, and a reply only where it
    // takes the text: a reply button without text would send nothing.
    if (_notifications->offersActions()) {
        if (kind == u"call") {
            shown.actions.append({actionKey(u"answer"_s), t(u"answerCall"_s)});
            shown.actions.append({actionKey(u"decline"_s), t(u"declineCall"_s)});
        } else if (!request.channel.isEmpty() && request.onAction && !privateMode) {
            if (request.canReply && _notifications->offersInlineReply())
                shown.actions.append({actionKey(u"reply"_s), t(u"reply"_s), true, t(u"message"_s)});
            shown.actions.append({actionKey(u"read"_s), t(u"markRead"_s)});
        }
    }
    if (privateMode) {
        shown.title = u"Plimor"_s;
        shown.body = t(u"privateNotification"_s);
    }
    if (preview)
        shown.imagePath = *preview;
    else if (senderImage)
        shown.imagePath = *senderImage;
    // The call goes out on the bus as it starts, so the next notification
    // may follow at once and still arrive after this one.
    QCoro::Task<> showing = _notifications->show(shown);
    turn.pass();
    co_await std::move(showing);
    if (!*alive)
        co_return;
    // A call has its ring instead of an alert sound. Reminders and security alerts pass `force`,
    // which skips the policy check in sound() but not deafening, the volume or the switch of the
    // single sound.
    if (kind != u"call" && allowed(request, messageBound))
        co_await sound(alertSoundFor(kind), kind == u"reminder" || kind == u"security");
}

QCoro::Task<std::optional<QString>> DesktopAlertService::senderPicture(QString url, QString name)
{
    const std::shared_ptr<bool> alive = _alive;
    const int clearGeneration = _clearGeneration;
    std::optional<QString> picture;
    try {
        // A picture that comes later is still cached for the sender's next
        // notification.
        picture = co_await withTimeout(image(url, name), pictureWait, _clock);
    } catch (...) {
        picture.reset();
    }
    // The second try passes no URL, so the picture is drawn from the name alone. It is pointless
    // when the first try had no URL either. A notification thus waits at most two `pictureWait`
    // periods for its sender's picture.
    if (!*alive || picture || url.isEmpty() || clearGeneration != _clearGeneration)
        co_return picture;
    try {
        picture = co_await withTimeout(image(QString(), name), pictureWait, _clock);
    } catch (...) {
        picture.reset();
    }
    co_return picture;
}

void DesktopAlertService::passShowTurn(qint64 id)
{
    // An id already gone has passed its turn, and nobody needs waking for it.
    if (!_showQueue.removeOne(id))
        return;
    // Told after the current step has returned, so that the next in line
    // never runs inside this one's unwinding.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT showTurnPassed(); }, Qt::QueuedConnection);
}

void DesktopAlertService::respond(const LocalNotificationResponse &response)
{
    const QString key = !response.actionId.isEmpty() ? response.actionId : response.payload;
    JsonMap activation = decodeNotificationActivation(key);
    if (!activation.isEmpty()) {
        if (response.input)
            activation.insert(u"input"_s, *response.input);
        if (route) {
            raise(response.activationToken);
            route(activation);
            return;
        }
    }
    std::optional<qint64> id = response.id;
    QString action;
    // A plain key has three parts: "plimor:7:read" gives id 7 and action "read". The digit check
    // comes on top of toLongLong(), which would also take a sign or surrounding spaces. A number
    // that is empty, signed or too large for 64 bits leaves no id, and the press is ignored rather
    // than falling back to the response's own id.
    const QStringList parts = key.split(u':');
    if (parts.size() == 3 && parts[0] == u"plimor") {
        const QString &number = parts[1];
        const bool decimal = !number.isEmpty() && std::all_of(number.begin(), number.end(), [](QChar c) {
            return c.unicode() >= u'0' && c.unicode() <= u'9';
        });
        bool fits = false;
        const qint64 parsed = number.toLongLong(&fits, 10);
        id = decimal && fits ? std::optional<qint64>(parsed) : std::nullopt;
        action = parts[2];
    }
    if (!id)
        return;
    const auto found = _handlers.constFind(*id);
    if (found == _handlers.constEnd())
        return;
    if (!response.activationToken.isEmpty())
        raise(response.activationToken);
    runInBackground(runHandler(*found, action == u"open" ? QString() : action, response.input.value_or(QString())),
                    u"notification action"_s);
}

// The handler is taken by value because its captures must last while it is suspended. The stored
// one may be removed meanwhile by addHandler() or clearPrivateCache().
QCoro::Task<> DesktopAlertService::runHandler(Handler handler, QString action, QString input)
{
    try {
        co_await handler(std::move(action), std::move(input));
    } catch (...) {
        // A failed action changes nothing else and is not shown.
        logAlertFailure(std::current_exception());
    }
}

bool DesktopAlertService::ensureCacheFolder() const
{
    if (!QDir().mkpath(_cacheFolder))
        return false;
    return QFile::setPermissions(_cacheFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool DesktopAlertService::writePrivateFile(const QString &path, const QByteArray &bytes) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    // A file left from before keeps its mode through open; make it ours.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // write() may only fill a buffer, so a full disk can show first at flush(). A partial file is
    // removed because image() takes any file at the path for a finished picture.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written)
        QFile::remove(path);
    return written;
}

void DesktopAlertService::prune(const QString &kept) const
{
    QDir folder(_cacheFolder);
    QFileInfoList files = folder.entryInfoList(QDir::Files);
    // Oldest first.
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    // With 67 files the excess is 3, and the three oldest go. The picture about to be shown is
    // passed over without being counted, so the next oldest goes in its place. It can be among the
    // oldest, since reuse does not change its modification time.
    qsizetype excess = files.size() - alertPictureLimit;
    for (const QFileInfo &file : files) {
        if (excess <= 0)
            break;
        if (file.absoluteFilePath() == QFileInfo(kept).absoluteFilePath())
            continue;
        QFile::remove(file.absoluteFilePath());
        --excess;
    }
}

QCoro::Task<std::optional<QString>> DesktopAlertService::image(QString url, QString name)
{
    if (privateMode)
        co_return std::nullopt;
    const std::shared_ptr<bool> alive = _alive;
    const int clearGeneration = _clearGeneration;
    try {
        if (!ensureCacheFolder())
            co_return std::nullopt;
        // The name is part of the key, so a sender who changes it gets a new picture even at the
        // same URL. A file already there is used without a download.
        const QString path =
            _cacheFolder + u'/' + alertFileName(u"avatar-v2|"_s + (url.isEmpty() ? u"null"_s : url) + u'|' + name);
        if (!QFileInfo::exists(path)) {
            std::optional<QByteArray> bytes;
            if (!url.isEmpty() && downloadImage) {
                try {
                    bytes = co_await downloadImage(url);
                } catch (...) {
                    bytes.reset();
                }
                if (!*alive)
                    co_return std::nullopt;
            }
            QByteArray picture;
            try {
                picture = co_await renderAvatar(bytes, name);
            } catch (...) {
                picture.clear();
            }
            if (!*alive || picture.isEmpty())
                co_return std::nullopt;
            // Checked after the last wait, with none before the write, so a picture fetched for a
            // signed-out account cannot return to the folder that clearPrivateCache() emptied.
            if (clearGeneration != _clearGeneration)
                co_return std::nullopt;
            // The folder may have gone with a sign-out meanwhile.
            if (!ensureCacheFolder() || !writePrivateFile(path, picture))
                co_return std::nullopt;
        }
        prune(path);
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> DesktopAlertService::livePreviewImage(QString url)
{
    if (url.isEmpty() || privateMode || !downloadImage)
        co_return std::nullopt;
    const std::shared_ptr<bool> alive = _alive;
    const int clearGeneration = _clearGeneration;
    try {
        const QByteArray bytes = co_await downloadImage(url);
        if (!*alive)
            co_return std::nullopt;
        QFuture<QByteArray> scaling = QtConcurrent::run([held = bytes] { return scaledLivePreview(held); });
        const QByteArray picture = co_await scaling;
        if (!*alive)
            co_return std::nullopt;
        if (picture.isEmpty() || clearGeneration != _clearGeneration || !ensureCacheFolder())
            co_return std::nullopt;
        const QString path = _cacheFolder + u'/' + alertFileName(u"live-v1|"_s + url);
        if (!writePrivateFile(path, picture))
            co_return std::nullopt;
        if (clearGeneration != _clearGeneration) {
            QFile::remove(path);
            co_return std::nullopt;
        }
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

void DesktopAlertService::clearPrivateCache()
{
    // Raised first, so that notifications and pictures still under way see the change when they
    // resume and drop their work.
    ++_clearGeneration;
    stopRinging();
    _handlers.clear();
    _handlerOrder.clear();
    if (_initialized) {
        // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame,
        // while captures would die with the lambda as the coroutine waits.
        auto withdraw = [](std::shared_ptr<LocalNotifications> notifications) -> QCoro::Task<> {
            try {
                co_await notifications->cancelAll();
            } catch (...) {
                logAlertFailure(std::current_exception());
            }
        };
        runInBackground(withdraw(_notifications), u"notifications withdrawal"_s);
    }
    // Senders' pictures left behind would outlive the account they show:
    // the caller hears of it.
    QDir folder(_cacheFolder);
    if (folder.exists() && !folder.removeRecursively())
        throw PlatformError(u"notification_cache"_s, u"The notification pictures could not be removed"_s);
}

QCoro::Task<> DesktopAlertService::sound(QString name, bool force)
{
    // Written as a negation so that a volume that is not a number counts as silent too.
    if (deafened || !(volume > 0))
        co_return;
    if (!force && !policy().allows(QString(), doNotDisturb, u"sound"_s, {}, _clock.now()))
        co_return;
    if ((name == u"mute" || name == u"unmute") && !microphoneSounds)
        co_return;
    if (!sounds.value(name, false))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<AlertPlayer> player = _audio->player();
    // The list both keeps the player alive and marks it as wanted: silence() empties it, and a
    // sound still loading then finds itself missing below and never starts.
    _players.append(player);
    bool loaded = false;
    try {
        loaded = co_await player->load(u"sounds/"_s + name + u".wav"_s);
    } catch (...) {
        loaded = false;
    }
    if (!*alive)
        co_return;
    // Silenced while it loaded, or not playable.
    if (!loaded || !_players.contains(player)) {
        _players.removeOne(player);
        co_return;
    }
    // The callback is stored in the player itself, so a strong pointer in it would keep the player
    // alive forever.
    const std::weak_ptr<AlertPlayer> weak = player;
    player->finished = [this, alive, weak] {
        if (*alive)
            if (const std::shared_ptr<AlertPlayer> done = weak.lock())
                release(done);
    };
    player->play(std::clamp(volume, 0.0, 1.0), false);
}

void DesktopAlertService::release(const std::shared_ptr<AlertPlayer> &player)
{
    // Released after the player's own signal has returned.
    if (_players.removeOne(player))
        QMetaObject::invokeMethod(
            this, [kept = player] { kept->stop(); }, Qt::QueuedConnection);
}

QCoro::Task<> DesktopAlertService::startRinging()
{
    if (_ringing || doNotDisturb || !sounds.value(u"call"_s, false))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    _ringing = true;
    // The flag alone cannot tell two rings apart. If a ring starts as 1, stops (2) and another
    // starts (3) before the first has loaded, `_ringing` is true again, but 1 differs from 3 and
    // the first player stays quiet.
    const int generation = ++_ringGeneration;
    std::shared_ptr<AlertPlayer> player = _audio->player();
    _ringPlayer = player;
    bool loaded = false;
    try {
        loaded = co_await player->load(u"sounds/call.wav"_s);
    } catch (...) {
        loaded = false;
    }
    if (!*alive || !_ringing || generation != _ringGeneration || !loaded)
        co_return;
    // The ring is not an alert sound: it keeps the player's full volume
    // whatever the alert volume, so that a call is heard.
    player->play(1.0, true);
}

void DesktopAlertService::stopRinging()
{
    // Also reaches what has not happened yet: the raised generation stops a ring still loading and
    // a call notification still waiting in notify(). Player and id are taken out as they are used,
    // so a second call finds nothing to stop or withdraw.
    _ringing = false;
    ++_ringGeneration;
    if (std::shared_ptr<AlertPlayer> player = std::exchange(_ringPlayer, nullptr))
        player->stop();
    if (const std::optional<qint64> id = std::exchange(_callNotificationId, std::nullopt); id && _initialized) {
        auto withdraw = [](std::shared_ptr<LocalNotifications> notifications, qint64 shown) -> QCoro::Task<> {
            co_await notifications->cancel(shown);
        };
        runInBackground(withdraw(_notifications, *id), u"call notification withdrawal"_s);
    }
}

void DesktopAlertService::silence()
{
    // The list is emptied before any player is stopped, so a player that reports its end meanwhile
    // finds itself already released. The ring is not in this list.
    const QList<std::shared_ptr<AlertPlayer>> players = std::exchange(_players, {});
    for (const std::shared_ptr<AlertPlayer> &player : players)
        player->stop();
}

QCoro::Task<> DesktopAlertService::badge(qint64 count, QString description, JsonList channels)
{
    const std::shared_ptr<bool> alive = _alive;
    QStringList read;
    for (const Json &channel : channels) {
        const JsonMap map = object(channel);
        // Only an explicit count of 0 marks a channel as read; a missing or non-numeric one leaves
        // it out.
        if (map[u"unread"].isNumber() && map[u"unread"].toNumber() == 0)
            read.append(string(map[u"id"]));
    }
    QVariantMap message;
    message.insert(u"count"_s, count);
    message.insert(u"description"_s, description);
    message.insert(u"read_channels"_s, read);
    // Tickets send the badges in the order of the calls, so an older count cannot overwrite a
    // newer one. With ticket 0 being sent, ticket 1 waits until `_badgeServing` becomes 1.
    const quint64 ticket = _badgeTickets++;
    while (_badgeServing != ticket) {
        co_await qCoro(this, &DesktopAlertService::badgeSent);
        if (!*alive)
            co_return;
    }
    try {
        if (_desktop)
            co_await _desktop(u"setBadge"_s, message);
    } catch (...) {
        logAlertFailure(std::current_exception());
    }
    if (!*alive)
        co_return;
    // Reached after a failed call as well, otherwise every later badge would wait for this ticket
    // forever.
    ++_badgeServing;
    Q_EMIT badgeSent();
}

void DesktopAlertService::dispose()
{
    // Quiets the ring, withdrawing its call notification, and the alert sounds. Other
    // notifications, their handlers and the cached pictures stay until clearPrivateCache().
    stopRinging();
    silence();
    _ringPlayer.reset();
}

} // namespace plimor
