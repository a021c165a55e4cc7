#pragma once

#include "ui/kit/phone/unread_total.h"
#include "ui/people/status_menu.h"

#include <QPointer>
#include <QPropertyNotifier>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorState;

// How many distinct people the header shows as online: members with an
// active presence, the user, and whoever sits in the open server's voice
// channels.
int onlineMemberCount(PlimorState &state);

// The header of the centre panel: the way to the servers with the unread
// badge, the page or channel title, the channel's actions and search.
class MobileChannelHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int baseHeight = 56;

    MobileChannelHeader(PlimorContext &context, bool showsChannel, QWidget *parent = nullptr);

    bool showsChannel() const { return _showsChannel; }
    // The count on the servers button's badge; 0 when none shows.
    int badgeCount() const;
    // The online line's count; -1 when the line is not shown.
    int onlineCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void rebuildBadge();
    void rebuildOnline();

    PlimorContext &_context;
    bool _showsChannel;
    QPointer<QWidget> _badgeHolder;
    QPointer<QWidget> _badge;
    QPointer<QWidget> _online;
    QPropertyNotifier _unreadWatch;
    QPropertyNotifier _presenceWatch;
};

// The open server's invite and members buttons in the phone header.
class GuildHeaderActions : public QWidget {
    Q_OBJECT

public:
    explicit GuildHeaderActions(PlimorContext &context, QWidget *parent = nullptr);

private:
    void rebuild();

    PlimorContext &_context;
};

// The floating card at the foot of the list panel: the user, their status,
// the inbox with its badge and the settings.
class MobileUserFooter : public QWidget {
    Q_OBJECT

public:
    static constexpr int baseHeight = 64;

    explicit MobileUserFooter(PlimorContext &context, QWidget *parent = nullptr);

    // The shown name and status line, for checks.
    QString name() const;
    QString status() const;
    int badgeCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void rebuildInbox();

    PlimorContext &_context;
    QPointer<QWidget> _inboxHolder;
    QPropertyNotifier _unreadWatch;
};

} // namespace plimor
