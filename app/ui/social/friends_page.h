#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QPropertyNotifier>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace plimor {

class EmptyState;
class LazyRows;
class PButton;
class PField;
class PlimorContext;
class ShownForm;

// The relationships a tab lists, in the order of the service's list: the
// lower-cased name holds the lower-cased search text, and the type fits
// the tab ("online" wants a friend whose presence is neither offline nor
// invisible; nobody's record counts as invisible).
QList<JsonMap> listedRelationships(const JsonList &relationships, const JsonMap &presences, const QString &tab,
                                   const QString &search);

// The line under a friend's name: the request's direction, else the status
// text, the activity or the translated status.
QString friendSubtitle(const JsonMap &relationship, const JsonMap &presences,
                       const std::function<QString(const QString &)> &t);

// The identifier names an e-mail address: it holds "@" but does not begin
// with it, and it is not a link.
bool emailIdentifier(const QString &identifier);

// The tab of the wide layout: what a notification asked for, else the one
// last picked.
QString effectiveFriendsTab(PlimorContext &context);

// One relationship on the wide layout: avatar, name, subtitle, and the
// actions that show while the pointer or the focus is on it.
class DesktopFriendRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 52;

    DesktopFriendRow(PlimorContext &context, User user, QString subtitle, QString type,
                     std::function<QCoro::Task<>(bool accept)> relationship, QWidget *parent = nullptr);

    QWidget *actions() const { return _actions; }
    const User &user() const { return _user; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refreshActions();

    PlimorContext &_context;
    User _user;
    QString _type;
    QWidget *_actions = nullptr;
    bool _hovered = false;
    bool _focused = false;
};

// The user's relationships by tab, with the add-friend form.
class FriendsPage : public QWidget {
    Q_OBJECT

public:
    explicit FriendsPage(PlimorContext &context, QWidget *parent = nullptr);

    // Sends the identifier as a friend request, or withdraws an e-mail
    // request; one at a time.
    QCoro::Task<> sendFriendRequest(bool cancelEmail = false);
    QCoro::Task<> relationship(User user, bool accept);

    const QString &tab() const { return _shownTab; }
    bool busy() const { return _busy; }
    QLineEdit *searchField() const { return _search; }
    PField *identifierField() const { return _identifier; }
    LazyRows *rows() const { return _rows; }
    QWidget *activeNow() const { return _activeNow; }
    // The phone form's strip of friends in a game; null on the desktop.
    QWidget *nowPlaying() const { return _nowPlaying; }
    EmptyState *emptyState() const { return _empty; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void refreshRows();
    void refreshActiveNow();
    void refreshNowPlaying();
    void refreshButtons();
    QString currentTab();
    QWidget *phoneRow(const User &user, const QString &type, const JsonMap &presence,
                      std::function<QCoro::Task<>(bool accept)> change);
    QWidget *buildRow(const QString &key);

    // What one relationship's row shows, kept between updates: a presence
    // update makes the lines of the people whose presence changed again,
    // not two thousand of them.
    struct FriendLine {
        JsonMap relationship;
        JsonMap presence;
        bool hasPresence = false;
        QString lowerName;
        QString type;
        QString status;
        QString subtitle;
        quint64 revision = 0;
    };
    const FriendLine &lineOf(const JsonMap &relationship, const JsonMap &presences);

    PlimorContext &_context;
    ShownForm *_form = nullptr;
    QString _shownTab;
    // The form the list column was built in.
    bool _shownPhone = false;
    QString _phoneTab = QStringLiteral("online");
    bool _firstPhoneBuild = false;
    bool _busy = false;
    QString _searchText;
    QString _identifierText;
    QWidget *_listColumn = nullptr;
    QWidget *_activeNow = nullptr;
    QLineEdit *_search = nullptr;
    PField *_identifier = nullptr;
    PButton *_send = nullptr;
    PButton *_cancel = nullptr;
    QWidget *_count = nullptr;
    LazyRows *_rows = nullptr;
    QWidget *_nowPlaying = nullptr;
    QString _nowPlayingShown;
    EmptyState *_empty = nullptr;
    bool _wideColumn = false;
    QString _activeShown;
    QHash<QString, FriendLine> _lines;
    // The relationship list and the language the kept lines were made for.
    qint64 _linesRelationships = -1;
    qint64 _linesLanguage = -1;
    QPropertyNotifier _presenceWatch;
};

} // namespace plimor
