#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;

namespace plimor {

class PButton;
class PlimorContext;

// At most nine friends make a group with the user.
inline constexpr int groupFriendLimit = 9;

// The pick rule of the group picker: a checked friend joins the picks while
// fewer than nine are picked; anything else takes the friend out, so a
// tenth box stays clear. Picks keep the order they were made in.
void pickGroupFriend(QStringList &picked, const QString &userId, bool checked);

// Starts a group conversation with chosen friends: an anchored panel under
// the pressed control on a wide window, a dialog otherwise. Ends when the
// picker closes.
QCoro::Task<> newGroup(QPointer<QWidget> context, PlimorContext *plimor);

namespace detail {

// The picker itself: one box per friend, cancel and create.
class GroupDialog : public QWidget {
    Q_OBJECT

public:
    GroupDialog(PlimorContext &context, bool anchored, std::function<void()> close, QWidget *parent = nullptr);

    const QStringList &picked() const { return _picked; }
    QCheckBox *box(const QString &userId) const;
    PButton *createButton() const { return _create; }
    bool creating() const;

private:
    void toggled(const QString &userId, bool checked);
    QCoro::Task<> create();
    void refreshButton();

    PlimorContext &_context;
    std::function<void()> _close;
    QStringList _picked;
    // Busy while the group is being made: a second press would make another.
    PButton *_create = nullptr;
};

} // namespace detail

} // namespace plimor
