/*
 * Talks to the desktop's notification server over D-Bus and turns its signals back into responses
 * carrying our own ids and payloads. init() must run first, because it learns the server's
 * capabilities and its owner on the bus, which show() and the signal slots depend on. show() sends
 * a notification and, once the server answers with its own id, records it in two maps: server id
 * to what was shown, and our id to server id. Signals find their notification through the first
 * map, withdrawals through the second, so entries are added and dropped in both together.
 */
#include "services/alerts/freedesktop_notifications.h"

#include "services/alerts/notification_payload.h"

#include <QCoro/QCoroDBus>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

const QString fdoService = u"org.freedesktop.Notifications"_s;
const QString fdoPath = u"/org/freedesktop/Notifications"_s;
const QString fdoInterface = u"org.freedesktop.Notifications"_s;
// The action a click on the body reports, and the one a server with typed
// replies draws as a text field.
const QString fdoBodyAction = u"default"_s;
const QString fdoReplyAction = u"inline-reply"_s;
// The notifications remembered at most, the most recent.
constexpr qsizetype shownLimit = 100;

QDBusMessage fdoCall(const QString &method)
{
    return QDBusMessage::createMethodCall(fdoService, fdoPath, fdoInterface, method);
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString appName, QString desktopEntry,
                                                   QObject *parent)
    : QObject(parent),
      _bus(std::move(bus)),
      _appName(std::move(appName)),
      _desktopEntry(std::move(desktopEntry))
{
    // Any sender is heard here and checked against the service's owner in
    // each slot: another program on the bus can emit the same signals.
    for (const auto &[name, slot] : {std::pair{u"ActionInvoked"_s, SLOT(actionInvoked(QDBusMessage))},
                                     std::pair{u"NotificationReplied"_s, SLOT(notificationReplied(QDBusMessage))},
                                     std::pair{u"NotificationClosed"_s, SLOT(notificationClosed(QDBusMessage))},
                                     std::pair{u"ActivationToken"_s, SLOT(activationToken(QDBusMessage))}})
        _bus.connect(QString(), fdoPath, fdoInterface, name, this, slot);
    // When the service leaves the bus the new owner is empty, and trusted() then rejects every
    // signal until an owner is known again.
    _watcher = new QDBusServiceWatcher(fdoService, _bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // A new server knows none of our notifications.
                _owner = newOwner;
                _shown.clear();
                _serverIds.clear();
            });
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

// Asks the bus itself who owns the service name. An error reply, which is also what comes when
// nobody owns it, leaves the owner empty.
QCoro::Task<> FreedesktopNotifications::refreshOwner()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                      u"org.freedesktop.DBus"_s, u"GetNameOwner"_s);
    ask << fdoService;
    const QDBusMessage answer = co_await _bus.asyncCall(ask);
    _owner = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
                 ? answer.arguments().first().toString()
                 : QString();
}

QCoro::Task<bool> FreedesktopNotifications::init()
{
    if (!_bus.isConnected())
        co_return false;
    // This call comes before the owner is asked for: a method call can make the bus start an
    // activatable server, while GetNameOwner only reports one already running.
    const QDBusMessage information = co_await _bus.asyncCall(fdoCall(u"GetServerInformation"_s));
    if (information.type() != QDBusMessage::ReplyMessage)
        co_return false;
    co_await refreshOwner();
    const QDBusMessage capabilities = co_await _bus.asyncCall(fdoCall(u"GetCapabilities"_s));
    _capabilities.clear();
    // A failed answer leaves the set empty without failing init(): bodies then go out unescaped,
    // and neither actions nor inline replies are offered.
    if (capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty())
        for (const QString &one : capabilities.arguments().first().toStringList())
            _capabilities.insert(one);
    co_return !_owner.isEmpty();
}

QCoro::Task<> FreedesktopNotifications::show(LocalNotification notification)
{
    const bool markup = _capabilities.contains(u"body-markup"_s);
    // The list is flat, key then label. One button with key "k" and label "Open" gives "default",
    // "", "k", "Open".
    QStringList actions{fdoBodyAction, QString()};
    Shown shown;
    shown.id = notification.id;
    shown.payload = notification.payload;
    shown.keys.insert(fdoBodyAction);
    QVariantMap hints;
    for (const LocalNotificationAction &action : std::as_const(notification.actions)) {
        if (action.textInput) {
            // The server draws this one as a text field and answers with
            // NotificationReplied; the payload is kept for that answer.
            actions << fdoReplyAction << action.label;
            // The server is given the fixed key "inline-reply", so the action's own key is kept
            // here for the answer. It stays out of `keys`, so an ActionInvoked naming
            // "inline-reply" is normally dropped and only NotificationReplied delivers the text.
            shown.replyKey = action.key;
            hints.insert(u"x-kde-reply-placeholder-text"_s, action.placeholder);
        } else {
            actions << action.key << action.label;
            shown.keys.insert(action.key);
        }
    }
    if (!_desktopEntry.isEmpty())
        hints.insert(u"desktop-entry"_s, _desktopEntry);
    if (!notification.imagePath.isEmpty())
        hints.insert(u"image-path"_s, QUrl::fromLocalFile(notification.imagePath).toString());
    hints.insert(u"suppress-sound"_s, true);
    // The urgency hint is a byte on the wire, hence uchar: a plain int would be sent as another
    // D-Bus type. 2 means critical.
    if (notification.critical)
        hints.insert(u"urgency"_s, QVariant::fromValue(uchar(2)));
    QDBusMessage notify = fdoCall(u"Notify"_s);
    // The argument types must match Notify's signature exactly. The uint 0 replaces no earlier
    // notification; the last argument is the timeout, where 0 never expires and -1 leaves it to
    // the server.
    notify << _appName << uint(0) << QString() << notification.title
           << (markup ? escapeNotificationMarkup(notification.body) : notification.body) << actions << hints
           << int(notification.critical ? 0 : -1);
    const QDBusMessage answer = co_await _bus.asyncCall(notify);
    // Without a server id nothing is recorded, so a later cancel() of this notification does
    // nothing.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        co_return;
    const uint serverId = answer.arguments().first().toUInt();
    // The owner may have answered from its unique name before we knew it.
    if (_owner.isEmpty())
        _owner = answer.service();
    _shown.insert(serverId, shown);
    _serverIds.insert(notification.id, serverId);
    // A server that never reports a close would let these grow for the
    // whole run; the alerts keep handlers for as many, so an older one's
    // click would find nothing anyway. Our ids only grow: the smallest is
    // the oldest.
    if (_serverIds.size() > shownLimit) {
        // Showing ids 1 to 101 with none closed forgets id 1 in both maps. It is not withdrawn
        // from the desktop, but its signals are ignored from then on.
        const auto oldest = std::min_element(_serverIds.keyBegin(), _serverIds.keyEnd());
        _shown.remove(_serverIds.take(*oldest));
    }
}

QCoro::Task<> FreedesktopNotifications::cancel(qint64 id)
{
    const auto found = _serverIds.constFind(id);
    if (found == _serverIds.constEnd())
        co_return;
    // Copied before the erase, which invalidates the iterator. Both maps are cleared before the
    // wait, so a click arriving meanwhile is already ignored.
    const uint serverId = *found;
    _serverIds.erase(found);
    _shown.remove(serverId);
    QDBusMessage close = fdoCall(u"CloseNotification"_s);
    close << serverId;
    co_await _bus.asyncCall(close);
}

QCoro::Task<> FreedesktopNotifications::cancelAll()
{
    // The loop runs on a copy because each wait lets other code run; a notification recorded in
    // the meantime stays in the maps and is not closed.
    const QList<uint> serverIds = _serverIds.values();
    _serverIds.clear();
    _shown.clear();
    for (uint serverId : serverIds) {
        QDBusMessage close = fdoCall(u"CloseNotification"_s);
        close << serverId;
        co_await _bus.asyncCall(close);
    }
}

FreedesktopNotifications::Shown *FreedesktopNotifications::trusted(const QDBusMessage &message, uint &serverId)
{
    // A signal's service() is its sender's unique bus name, the same form GetNameOwner returns, so
    // the two compare directly. The returned pointer points into `_shown` and holds only until
    // that map changes.
    if (_owner.isEmpty() || message.service() != _owner || message.arguments().isEmpty())
        return nullptr;
    serverId = message.arguments().first().toUInt();
    const auto found = _shown.find(serverId);
    return found == _shown.end() ? nullptr : &*found;
}

void FreedesktopNotifications::actionInvoked(const QDBusMessage &message)
{
    uint serverId = 0;
    Shown *shown = trusted(message, serverId);
    if (!shown || message.arguments().size() < 2)
        return;
    const QString key = message.arguments().at(1).toString();
    // Only keys registered by this very notification pass. The entry stays after a click;
    // notificationClosed() or a withdrawal removes it.
    if (!shown->keys.contains(key))
        return;
    LocalNotificationResponse response;
    response.id = shown->id;
    response.actionId = key == fdoBodyAction ? QString() : key;
    response.payload = shown->payload;
    // The token is taken out, so it serves one response only. The response is complete before the
    // handler runs, since a handler that withdraws the notification would leave `shown` dangling.
    response.activationToken = std::exchange(shown->token, QString());
    if (onResponse)
        onResponse(response);
}

void FreedesktopNotifications::notificationReplied(const QDBusMessage &message)
{
    uint serverId = 0;
    Shown *shown = trusted(message, serverId);
    if (!shown || shown->replyKey.isEmpty() || message.arguments().size() < 2)
        return;
    LocalNotificationResponse response;
    response.id = shown->id;
    response.actionId = shown->replyKey;
    response.payload = shown->payload;
    response.input = message.arguments().at(1).toString();
    response.activationToken = std::exchange(shown->token, QString());
    if (onResponse)
        onResponse(response);
}

void FreedesktopNotifications::notificationClosed(const QDBusMessage &message)
{
    uint serverId = 0;
    Shown *shown = trusted(message, serverId);
    if (!shown)
        return;
    // Our id is read through `shown` first; removing from `_shown` destroys the entry it points
    // to.
    _serverIds.remove(shown->id);
    _shown.remove(serverId);
}

void FreedesktopNotifications::activationToken(const QDBusMessage &message)
{
    uint serverId = 0;
    Shown *shown = trusted(message, serverId);
    if (!shown || message.arguments().size() < 2)
        return;
    // Held until the next action or reply on this notification takes it; a newer token replaces
    // it.
    shown->token = message.arguments().at(1).toString();
}

} // namespace plimor
