#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class AsyncContent;
class PButton;
class PlimorContext;

// The messages that want the user's attention, one tab of them at a time,
// with the way to the social invitations and a way to mark everything read.
// The routed page shows its title; the compact form lives in `showInbox`,
// whose title row stands in for it.
class InboxPage : public QWidget {
    Q_OBJECT

public:
    static inline const QStringList tabs{QStringLiteral("all"), QStringLiteral("mentions"), QStringLiteral("unread"),
                                         QStringLiteral("favorites"), QStringLiteral("reminders")};

    InboxPage(PlimorContext &context, bool compact, QWidget *parent = nullptr);

    const QString &tab() const { return _tab; }
    void setTab(const QString &tab);
    int reloadCounter() const { return _reload; }
    QWidget *list() const { return _list; }
    QCoro::Task<> markAllRead();

private:
    void rebuildInvitations();
    void rebuildChips();
    void reloadList();

    PlimorContext &_context;
    bool _compact;
    QString _tab = QStringLiteral("all");
    int _reload = 0;
    QWidget *_invitations = nullptr;
    QWidget *_chips = nullptr;
    QWidget *_listHost = nullptr;
    QPointer<QWidget> _list;
};

// The compact inbox: an anchored panel below `anchor` on a wide window, a
// dialog otherwise. Completes when it closes.
QCoro::Task<> showInbox(QPointer<QWidget> anchor, PlimorContext *context);

} // namespace plimor
