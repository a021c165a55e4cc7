/*
 * Puts a follow or unfollow button beside a person and keeps it in step with the service's
 * answers. The first rebuild shows nothing, as the follow state is still unknown; load then reads
 * the follow list, and a tap leads to change, which sends the request. These steps write the
 * member flags and call rebuild, which works out a new FollowSituation and creates, swaps or
 * removes the button. Both coroutines hold the widget by QPointer, since it can be destroyed
 * during a request, and test it after an await before touching it.
 */
#include "ui/people/follow_button.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>

namespace plimor {

using namespace Qt::StringLiterals;

// The first matching rule decides, so the order matters: a blocked person gets no button even when
// already followed, while an existing follow is settled before the permission and teen rules are
// reached.
bool followButtonShown(const FollowSituation &situation)
{
    if (situation.systemAccount)
        return false;
    if (situation.self || situation.unavailable || !situation.loaded || situation.blocked)
        return false;
    if (situation.following)
        return true;
    if (!situation.allowed)
        return false;
    // A teen may newly follow an adult only as a friend: viewerTeen true with personTeen and
    // friends false gives false; turning either of those two true gives true.
    return !(situation.viewerTeen && !situation.personTeen && !situation.friends);
}

FollowButton::FollowButton(PlimorContext &context, User user, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rebuild();
    // After the first frame, so a page full of people shows before their
    // follow state is asked for.
    QPointer<FollowButton> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_context.app())
            runInBackground(load(self, self->_context.app(), self->_user.id()), u"follow state"_s);
    });
}

FollowSituation FollowButton::situation() const
{
    FollowSituation situation;
    const JsonMap flags = object(_user.record()[u"flags"]);
    situation.systemAccount = flags[u"system"].isTrue();
    situation.unavailable = _unavailable;
    situation.loaded = _loaded;
    situation.following = _following;
    situation.personTeen = _user.teen();
    bool member = false;
    if (PlimorState *state = _context.app()) {
        const std::optional<User> &viewer = state->session().user();
        situation.self = viewer && viewer->id() == _user.id();
        situation.viewerTeen = viewer && viewer->teen();
        for (const Json &entry : state->directMessages().relationships()) {
            const JsonMap relationship = object(entry);
            if (string(object(relationship[u"user"])[u"id"]) != _user.id())
                continue;
            const QString type = string(relationship[u"type"]);
            // Combined with what earlier entries gave, so several entries for one person add up
            // instead of the last one winning.
            situation.friends = situation.friends || type == u"friend";
            situation.blocked = situation.blocked || type == u"blocked";
        }
        for (const Json &entry : state->guilds().members())
            member = member || string(object(object(entry)[u"user"])[u"id"]) == _user.id();
    }
    situation.allowed = member || _user.record()[u"follow_allowed"].isTrue();
    return situation;
}

void FollowButton::rebuild()
{
    const bool shown = followButtonShown(situation());
    const QString label = _following ? u"unfollow"_s : u"follow"_s;
    // A changed follow state is shown by replacing the button: after a successful follow the old
    // label "follow" no longer matches "unfollow", so the old button goes and a new one is made
    // below.
    if (_button && (!shown || _button->label() != label)) {
        delete _button;
        _button = nullptr;
    }
    if (shown && !_button) {
        QPointer<FollowButton> self(this);
        _button = new PButton(
            _context, label,
            [self] {
                if (self)
                    self->tap();
            },
            {}, true, this);
        _button->setObjectName(u"follow-button"_s);
        layout()->addWidget(_button);
        // At once rather than on the layout's next turn, so the button's size
        // counts in the very rebuild that made it.
        _button->show();
    }
    if (_button)
        _button->setEnabled(!_busy);
    // Without its button the box takes no place where it stands; a
    // parentless box is not shown, since showing it would open a window.
    if (!_button)
        hide();
    else if (parentWidget())
        show();
    updateGeometry();
}

void FollowButton::tap()
{
    PlimorState *state = _context.app();
    if (!state || _busy)
        return;
    // Set before the request starts, so a second tap returns early and rebuild disables the button
    // until change clears the flag.
    _busy = true;
    rebuild();
    runInBackground(change(this, &_context, state, _user.id(), !_following), u"follow change"_s);
}

QCoro::Task<> FollowButton::load(QPointer<FollowButton> self, PlimorState *state, QString personId)
{
    try {
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, u"/users/@me/following"_s);
        if (!self)
            co_return;
        for (const Json &entry : objects(reply))
            self->_following = self->_following || string(object(entry)[u"id"]) == personId;
        // Set even when the person is not in the list: this separates "not followed" from "not
        // known yet", which keeps the button hidden.
        self->_loaded = true;
        self->rebuild();
    } catch (const ApiError &error) {
        // Any other refusal leaves the button hidden too, since nothing
        // was loaded; only 403 says this person can never be followed.
        if (self && error.status == 403) {
            // Nothing sets this back, so the button stays hidden for the life of this widget.
            self->_unavailable = true;
            self->rebuild();
        }
    }
}

QCoro::Task<> FollowButton::change(QPointer<FollowButton> self, PlimorContext *plimor, PlimorState *state,
                                   QString personId, bool follow)
{
    // The lambda is a coroutine that reads its captures from the closure object, so the closure
    // has to outlive the await below. As a local in this coroutine's own frame it does.
    const ActionFactory action = [self, state, personId, follow]() -> QCoro::Task<> {
        try {
            co_await state->services().rest().request(follow ? HttpMethod::Put : HttpMethod::Delete,
                                                      apiPathOf(u"users"_s, personId, u"follow"_s));
            // Written only once the request has succeeded, so after a failure the next rebuild
            // still uses the old label.
            if (self)
                self->_following = follow;
        } catch (const ApiError &error) {
            // The service will not let this person be followed: the button
            // goes away without a word.
            if (error.status != 403 && error.status != 404)
                throw;
            if (self)
                self->_unavailable = true;
        }
    };
    co_await perform(self.get(), plimor, action);
    if (!self)
        co_return;
    self->_busy = false;
    self->rebuild();
}

} // namespace plimor

#include "moc_follow_button.cpp"
