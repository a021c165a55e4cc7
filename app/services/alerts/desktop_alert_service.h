#pragma once

// The client's desktop notifications, short sounds, incoming-call ring and
// launcher badge, over the desktop's notification service, the sound players
// and the program's desktop channel.

#include "core/async/clock.h"
#include "services/alerts/alert_audio.h"
#include "services/alerts/local_notifications.h"
#include "services/desktop_alerts.h"

#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>

namespace plimor {

class DesktopAlertService final : public QObject, public DesktopAlerts {
    Q_OBJECT

public:
    // Calls a method of the program's desktop channel.
    using DesktopCall = std::function<QCoro::Task<>(QString method, QVariant arguments)>;
    // Draws a sender's disc (`renderNotificationAvatar`) away from the event
    // loop: decoding a photograph can take longer than a frame.
    using AvatarRenderer = std::function<QCoro::Task<QByteArray>(std::optional<QByteArray> bytes, QString name)>;

    // How long a notification waits for its sender's picture before it shows
    // the initials instead.
    static constexpr Milliseconds pictureWait{2000};

    // `cacheFolder` holds the rendered sender pictures; only the user may
    // read it.
    DesktopAlertService(std::shared_ptr<LocalNotifications> notifications, std::shared_ptr<AlertAudio> audio,
                        DesktopCall desktop, Clock &clock, QString cacheFolder);
    ~DesktopAlertService() override;

    // "notification-images" in the user's data folder ("-qa" for the QA
    // profile).
    static QString defaultCacheFolder(bool qaProfile);

    QCoro::Task<> init() override;
    QCoro::Task<> notify(AlertRequest request) override;
    QCoro::Task<> sound(QString name, bool force = false) override;
    QCoro::Task<> startRinging() override;
    void stopRinging() override;
    void silence() override;
    QCoro::Task<> badge(qint64 count, QString description, JsonList channels) override;
    void clearPrivateCache() override;
    void dispose() override;

    QString t(const QString &key) const;
    // The tray's first configuration, before the state's tray sync.
    QCoro::Task<> configureTray();
    // The cached picture file of a sender and of a live preview; none in
    // private mode or when it could not be made.
    QCoro::Task<std::optional<QString>> image(QString url, QString name);
    QCoro::Task<std::optional<QString>> livePreviewImage(QString url);
    // A click or action the desktop reported.
    void respond(const LocalNotificationResponse &response);

    // On a worker thread unless a test holds the drawing.
    AvatarRenderer renderAvatar;

    QString cacheFolder() const { return _cacheFolder; }
    bool initialized() const { return _initialized; }
    bool ringing() const { return _ringing; }
    std::optional<qint64> callNotificationId() const { return _callNotificationId; }
    qint64 nextId() const { return _nextId; }
    bool hasHandler(qint64 id) const { return _handlers.contains(id); }
    qsizetype handlerCount() const { return _handlers.size(); }
    qsizetype playing() const { return _players.size(); }

Q_SIGNALS:
    // One badge was sent (or failed); the next in line may go.
    void badgeSent();
    // A notification was handed to the desktop or dropped; the next one in
    // line may go.
    void showTurnPassed();

private:
    using Handler = std::function<QCoro::Task<>(QString action, QString input)>;
    bool allowed(const AlertRequest &request, bool messageBound) const;
    void raise(const QString &token) const;
    void addHandler(qint64 id, Handler handler);
    QCoro::Task<> runHandler(Handler handler, QString action, QString input);
    void release(const std::shared_ptr<AlertPlayer> &player);
    // Makes the cache folder, readable by the user alone.
    bool ensureCacheFolder() const;
    bool writePrivateFile(const QString &path, const QByteArray &bytes) const;
    void prune(const QString &kept) const;
    // The sender's picture, or the initials when it misses its time or fails.
    QCoro::Task<std::optional<QString>> senderPicture(QString url, QString name);
    void passShowTurn(qint64 id);

    std::shared_ptr<LocalNotifications> _notifications;
    std::shared_ptr<AlertAudio> _audio;
    DesktopCall _desktop;
    Clock &_clock;
    QString _cacheFolder;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    qint64 _nextId = 1;
    bool _initialized = false;
    int _clearGeneration = 0;
    QList<qint64> _handlerOrder;
    QHash<qint64, Handler> _handlers;
    QList<std::shared_ptr<AlertPlayer>> _players;
    std::shared_ptr<AlertPlayer> _ringPlayer;
    int _ringGeneration = 0;
    bool _ringing = false;
    std::optional<qint64> _callNotificationId;
    // Badges go one at a time, in call order.
    quint64 _badgeTickets = 0;
    quint64 _badgeServing = 0;
    // Notifications reach the desktop in the order they came, whatever their
    // pictures cost: the ids still being prepared, oldest first.
    QList<qint64> _showQueue;
};

} // namespace plimor
