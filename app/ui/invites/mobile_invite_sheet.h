#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace plimor {

class PlimorContext;
class PButton;
class PField;
class PTextButton;

// Where a member gets a link into a server: creates one for a channel of it,
// shows it with copy, share and QR, sends it to friends one by one, and
// makes a new one with another lifetime, use limit and label. Without a
// channel or invite it first asks for the server.
class MobileInviteSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 440;

    MobileInviteSheet(PlimorContext &context, std::optional<Channel> channel, std::optional<JsonMap> invite,
                      QWidget *parent = nullptr);
    ~MobileInviteSheet() override;

    // Creates a link for the channel with the chosen lifetime, limit and
    // label; nothing without a channel or while one is being made.
    QCoro::Task<> create();
    // Sends the current invite to one friend.
    QCoro::Task<> send(QString userId);
    // "copy", "inviteQr" or "shareInvite" on the current invite, placed at
    // `source` (the sheet itself when none).
    QCoro::Task<> action(QString kind, QPointer<QWidget> source = {});
    // Takes a server from the chooser: its first text channel, else its
    // first channel that is not a category, then creates a link.
    void chooseGuild(const Guild &guild);
    void setEditing(bool editing);

    const std::optional<JsonMap> &invite() const { return _invite; }
    const std::optional<Channel> &channel() const { return _channel; }
    bool busy() const { return _busy; }
    bool editing() const { return _editing; }
    bool copied() const { return _copied; }
    bool choosing() const { return !_channel && !_invite; }
    const QSet<QString> &sentIds() const { return _sentIds; }
    const QSet<QString> &pendingIds() const { return _pendingIds; }
    // The title as shown.
    QString title() const;
    // The whole days the current invite has left as shown, or none when it
    // never expires.
    static std::optional<int> daysLeft(const JsonMap &invite, const QDateTime &now);

    // The card keeps its own height, whatever its texts would take.
    bool hasHeightForWidth() const override { return !_card && QWidget::hasHeightForWidth(); }

Q_SIGNALS:
    void closeRequested();

private:
    void build();
    void refresh();
    QWidget *buildChooser();
    QWidget *buildEditLink();
    QWidget *buildLinkTools();
    QWidget *buildFriends();
    void rebuildFriendRows();
    void refreshFriendButton(const QString &userId);
    QDateTime now() const;

    PlimorContext &_context;
    std::optional<JsonMap> _invite;
    std::optional<Channel> _channel;
    std::optional<Guild> _guild;
    QString _maxAge = QStringLiteral("604800");
    QString _maxUses = QStringLiteral("0");
    QString _friendQuery;
    bool _card = false;
    bool _editing = false;
    bool _busy = false;
    bool _copied = false;
    QSet<QString> _sentIds;
    QSet<QString> _pendingIds;

    QLabel *_title = nullptr;
    QProgressBar *_progress = nullptr;
    PButton *_retry = nullptr;
    QWidget *_chooser = nullptr;
    QWidget *_editForm = nullptr;
    QWidget *_composer = nullptr;
    PField *_label = nullptr;
    QList<QWidget *> _busyControls;
    PTextButton *_back = nullptr;
    PButton *_createLink = nullptr;
    QLabel *_link = nullptr;
    PTextButton *_copy = nullptr;
    PButton *_share = nullptr;
    PButton *_qr = nullptr;
    QLabel *_lifetime = nullptr;
    PTextButton *_edit = nullptr;
    QWidget *_friendRows = nullptr;
    QLabel *_noResults = nullptr;
    QHash<QString, QWidget *> _friendSlots;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Opens the sheet as a call sheet for `channel`, else the open channel, with
// `invite` when given; completes when it closes.
QCoro::Task<> showMobileInvite(QPointer<QWidget> context, PlimorContext *plimor,
                               std::optional<Channel> channel = std::nullopt,
                               std::optional<JsonMap> invite = std::nullopt);

} // namespace plimor
