#pragma once

#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace plimor {

class PButton;
class PlimorContext;
class PlimorState;

// What decides whether the follow button shows, gathered so the rule can be
// read (and checked) apart from the widget.
struct FollowSituation {
    bool systemAccount = false;
    bool self = false;
    bool unavailable = false;
    bool loaded = false;
    bool blocked = false;
    bool following = false;
    // A member of the open server, or a person who allows follows anyway.
    bool allowed = false;
    bool viewerTeen = false;
    bool personTeen = false;
    bool friends = false;
};

// An existing follow can always be undone: the member and teen rules stop
// only new follows.
bool followButtonShown(const FollowSituation &situation);

// Follows or unfollows another person. It reads once whether the user
// already follows them and hides itself wherever following is not possible
// or not allowed.
class FollowButton : public QWidget {
    Q_OBJECT

public:
    FollowButton(PlimorContext &context, User user, QWidget *parent = nullptr);

    const User &user() const { return _user; }
    bool loaded() const { return _loaded; }
    bool following() const { return _following; }
    bool unavailable() const { return _unavailable; }
    bool busy() const { return _busy; }
    // The situation as the state and the button's own flags give it now.
    FollowSituation situation() const;
    // The outlined button, or null while hidden.
    PButton *button() const { return _button; }

    // Evaluates the relationships and members again; the button does not
    // listen to the state itself.
    void rebuild();

private:
    static QCoro::Task<> load(QPointer<FollowButton> self, PlimorState *state, QString personId);
    static QCoro::Task<> change(QPointer<FollowButton> self, PlimorContext *plimor, PlimorState *state,
                                QString personId, bool follow);
    void tap();

    PlimorContext &_context;
    User _user;
    bool _loaded = false;
    bool _following = false;
    bool _unavailable = false;
    bool _busy = false;
    PButton *_button = nullptr;
};

} // namespace plimor
