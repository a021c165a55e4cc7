/*
 * Keeps a snapshot for the signed-in user fresh and tells its views when a fetch has ended.
 * Watching loads at once when the snapshot is stale and arms a timer whose ticks load again;
 * callers that ask during a fetch join it. An answer is taken only while the session exists and
 * the same user is signed in. The featured servers are fetched beside this, under a number that
 * lets a renewal drop an older answer. Sessions live in a map keyed by the state's address.
 */
#include "ui/home/home_pulse_session.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"

#include <QHash>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> signedInUser(PlimorState &state)
{
    const std::optional<User> &user = state.session().user();
    if (!user)
        return std::nullopt;
    return user->id();
}

QHash<const PlimorState *, std::shared_ptr<HomePulseSession>> &pulseSessions()
{
    static QHash<const PlimorState *, std::shared_ptr<HomePulseSession>> sessions;
    return sessions;
}

constexpr int maximumWatchers = 1'048'576;

} // namespace

HomePulseSession::HomePulseSession(PlimorState &state, QObject *parent)
    : QObject(parent),
      _state(state),
      _userId(signedInUser(state))
{}

HomePulseSession::~HomePulseSession()
{
    *_alive = false;
}

Clock &HomePulseSession::clock() const
{
    return _state.services().clock ? *_state.services().clock : Clock::instance();
}

std::optional<int> HomePulseSession::periodSeconds() const
{
    if (!_refreshTimer.isActive())
        return std::nullopt;
    return _period;
}

bool HomePulseSession::stale() const
{
    if (!_pulse || !_pulse->refreshedAt)
        return true;
    // Division drops the part-second: with a ttl of 45, an age of 45,999 ms counts as 45 and is
    // still fresh, while 46,000 ms is stale.
    const qint64 seconds = _pulse->refreshedAt->msecsTo(clock().now()) / 1000;
    return seconds > _pulse->ttl;
}

void HomePulseSession::watch()
{
    if (_stopped)
        return;
    _watchers = std::min(_watchers + 1, maximumWatchers);
    if (stale())
        runInBackground(load(), u"home pulse"_s);
    schedule();
}

void HomePulseSession::unwatch()
{
    // The lower bound keeps an extra unwatch from taking the count below 0, which would swallow a
    // later watch.
    _watchers = std::clamp(_watchers - 1, 0, maximumWatchers);
    if (_watchers == 0)
        _refreshTimer.cancel();
}

void HomePulseSession::stop()
{
    _stopped = true;
    _watchers = 0;
    _refreshTimer.cancel();
}

void HomePulseSession::schedule()
{
    _refreshTimer.cancel();
    if (_watchers == 0 || _stopped)
        return;
    // Fixed when the timer starts: a later snapshot's ttl counts from the
    // next watch on.
    _period = _pulse ? _pulse->ttl : firstPeriodSeconds;
    _refreshTimer = clock().schedule(Milliseconds(qint64(_period) * 1000), [this] { tick(); });
}

// Arms itself with the period already chosen instead of calling schedule, which would read a newer
// ttl.
void HomePulseSession::tick()
{
    // Periodic: the next tick is armed before this one's work.
    _refreshTimer = clock().schedule(Milliseconds(qint64(_period) * 1000), [this] { tick(); });
    // A hidden or minimised window costs no requests.
    if (_watchers > 0 && _state.batcher().appVisible())
        runInBackground(load(), u"home pulse"_s);
}

QCoro::Task<> HomePulseSession::load()
{
    // fetch may run to its end inside share and clear _inFlight before it returns. Storing that
    // finished one would make later loads join it and fetch nothing.
    if (!_inFlight) {
        _loading = !_pulse.has_value();
        Completion<void> started = share(fetch());
        // A fetch that ended at once has nothing left to join.
        if (!started.isDone())
            _inFlight = started;
    }
    if (!_inFlight)
        co_return;
    // fetch resets _inFlight while callers still wait, so they wait on a copy of their own.
    const Completion<void> joined = *_inFlight;
    co_await joined;
}

QCoro::Task<> HomePulseSession::fetch()
{
    // The coroutine may outlive the session. This shared flag can still be read then, and is
    // tested before a member is touched.
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<HttpApi> api = _state.services().api;
    try {
        if (!api)
            throw std::runtime_error("no service");
        const JsonMap query{{u"locale"_s, _state.texts().language()}};
        const Json reply = co_await api->request(HttpMethod::Get, apiPathOf(u"home"_s, u"pulse"_s), Json(), query);
        if (*alive && signedInUser(_state) == _userId && reply.isMap()) {
            _pulse = HomePulse(*reply.asMap());
            JsonMap content = reply.asMap()->copy();
            content.remove(u"refreshed_at"_s);
            _contentHash = qHash(Json(content), 1);
        }
    } catch (...) {
        // The snapshot shown stays; the views say so only without one.
    }
    if (!*alive)
        co_return;
    _loading = false;
    // Cleared before the signal, so a slot that calls load starts a new fetch rather than joining
    // this one.
    _inFlight.reset();
    if (!_stopped)
        Q_EMIT changed();
}

void HomePulseSession::loadFeatured()
{
    if (_featuredAsked)
        return;
    _featuredAsked = true;
    _featuredLoading = true;
    runInBackground(fetchFeatured(_featuredIdentity), u"home featured"_s);
}

void HomePulseSession::renewFeatured()
{
    // The new number makes fetchFeatured drop an answer still on its way. Nothing is requested or
    // signalled here; the next loadFeatured asks.
    ++_featuredIdentity;
    _featuredAsked = false;
    _featuredLoading = true;
    _featuredGuilds.clear();
}

QCoro::Task<> HomePulseSession::fetchFeatured(quint64 identity)
{
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<HttpApi> api = _state.services().api;
    QList<JsonMap> guilds;
    try {
        if (!api)
            throw std::runtime_error("no service");
        const JsonMap query{{u"section"_s, u"featured"_s}, {u"limit"_s, u"6"_s}};
        const Json reply =
            co_await api->request(HttpMethod::Get, apiPathOf(u"discovery"_s, u"guilds"_s), Json(), query);
        for (const Json &one : object(reply)[u"guilds"].toList())
            if (one.isMap())
                guilds.append(*one.asMap());
    } catch (...) {
        // A failure shows as no servers: the card keeps its "explore" button.
    }
    // A refresh that came meanwhile asks again; this answer is not its own.
    if (!*alive || identity != _featuredIdentity || signedInUser(_state) != _userId)
        co_return;
    _featuredGuilds = guilds;
    _featuredLoading = false;
    if (!_stopped)
        Q_EMIT featuredChanged();
}

std::shared_ptr<HomePulseSession> homePulseSession(PlimorState &state)
{
    auto &sessions = pulseSessions();
    const std::optional<QString> user = signedInUser(state);
    const auto found = sessions.constFind(&state);
    if (found != sessions.constEnd()) {
        // After a change of user the old session falls silent for whoever still holds it, and the
        // insert below replaces its entry.
        if ((*found)->userId() == user)
            return *found;
        (*found)->stop();
    } else {
        // Connected when the state gets its first session, not at each change of user. The pointer
        // serves just as a key: without the removal, a new state at the same address could find
        // the old session.
        QObject::connect(&state, &QObject::destroyed, [key = &state] { pulseSessions().remove(key); });
    }
    auto session = std::make_shared<HomePulseSession>(state);
    sessions.insert(&state, session);
    return session;
}

} // namespace plimor

#include "moc_home_pulse_session.cpp"
