#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/user.h"
#include "ui/kit/menus/context_region.h"
#include "ui/people/profile_note.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QProperty>
#include <QWidget>

#include <chrono>
#include <optional>

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace plimor {

class CardHeader;
class CardText;
class MutualRow;
class PIcon;
class PlimorContext;
class PlimorState;

// Where the card is shown; callers set at most one flag. No flag: the
// anchored popover beside a person's name or avatar.
struct UserProfileCardOptions {
    // The person's member record in the open server, when the caller has it.
    std::optional<JsonMap> member;
    // Inside a conversation's side panel.
    bool embedded = false;
    // A still picture of a record (editor, shop): loads nothing, no note,
    // no actions.
    bool preview = false;
    // The full-profile dialog: tabs instead of stacked sections.
    bool full = false;
};

// The compact profile of a person: banner, avatar and presence, custom
// status, name, handle, badges, bio, membership, roles, linked accounts,
// what two users share, a private note and the quick actions.
class UserProfileCard : public QWidget {
    Q_OBJECT

public:
    using Options = UserProfileCardOptions;

    static constexpr Milliseconds noteSaveDelay = ProfileNote::saveDelay;

    UserProfileCard(PlimorContext &context, User user, Options options = {}, QWidget *parent = nullptr);
    ~UserProfileCard() override;

    // The preference that keeps the note `viewerId` wrote about `userId`.
    static QString noteKey(const QString &viewerId, const QString &userId);

    // The record shown: the given one, or the service's reply laid over it
    // once loaded (never in a preview).
    const User &shownUser() const;
    // Shows another record; a different person forgets what was loaded and
    // starts again (note read, record loaded). The tab stays.
    void setUser(User user);
    const Options &options() const { return _options; }
    int cardWidth() const;
    bool loaded() const { return _loaded.has_value(); }

    const QString &tab() const { return _tab; }
    void selectTab(const QString &tab);
    // The tabs offered in the full layout, in order.
    QStringList tabs() const;

    // The record's member entry: the one given, else the open server's.
    std::optional<JsonMap> memberRecord() const;
    QStringList roleNames() const { return _roleNames; }

    CardHeader *header() const { return _header; }
    CardText *nameText() const { return _name; }
    CardText *bioText() const { return _bio; }
    MutualRow *mutualServers() const { return _mutualServers; }
    MutualRow *mutualFriends() const { return _mutualFriends; }
    ProfileNote *note() const { return _note; }
    QPlainTextEdit *noteField() const { return _note ? _note->field() : nullptr; }
    QWidget *actionRow() const { return _actionRow; }
    QWidget *messageButton() const { return _message; }
    PIcon *moreButton() const { return _more; }
    QScrollArea *scrollArea() const { return _scroll; }

    // The rows of the more menu, as it would open now.
    QList<MenuAction> moreActions() const;
    void openMoreMenu();
    // Closes the surface around the card and opens the conversation.
    void message();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initializeUser();
    void rebuild();
    QWidget *buildBody();
    QWidget *buildActionRow();
    QWidget *section(const QString &titleKey, QWidget *content);
    void followPresence();
    QString presenceStatus() const;
    QString customStatusText() const;
    void relayoutSurface();
    int contentHeight() const;
    void updateScrolling();
    static QCoro::Task<> load(QPointer<UserProfileCard> self, PlimorState *state, QString userId, QString viewerId);

    PlimorContext &_context;
    User _user;
    Options _options;
    std::optional<User> _loaded;
    QString _tab = QStringLiteral("profileMain");
    QStringList _roleNames;

    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
    CardHeader *_header = nullptr;
    CardText *_name = nullptr;
    CardText *_bio = nullptr;
    MutualRow *_mutualServers = nullptr;
    MutualRow *_mutualFriends = nullptr;
    ProfileNote *_note = nullptr;
    QWidget *_actionRow = nullptr;
    QWidget *_message = nullptr;
    PIcon *_more = nullptr;

    QPropertyNotifier _presenceWatch;
};

// Opens the card beside `anchor` (global logical pixels): the own card for
// the signed-in user without a member record, this card otherwise.
// Completes when it closes.
QCoro::Task<> showUserPopover(QPointer<QWidget> context, PlimorContext *plimor, User user, QRectF anchor,
                              std::optional<JsonMap> member = std::nullopt);

// Opens the full profile in the app's dialog; completes when it closes.
QCoro::Task<> showFullUserProfile(QPointer<QWidget> context, PlimorContext *plimor, User user,
                                  std::optional<JsonMap> member = std::nullopt);

} // namespace plimor
