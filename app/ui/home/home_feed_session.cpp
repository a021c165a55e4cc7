/*
 * Loads the home feed for one user, filters its hero cards and stores the hide and data saver
 * choices. homeFeedSession keeps one session per state and replaces it when the user id differs.
 * Loads are numbered by `_generation`, and a reply is dropped once the session is gone or a newer
 * load has begun. After a load, a preference write or a report, `changed` tells listeners to ask
 * again; items, hidden and dataSaver work out their answer at each call.
 */
#include "ui/home/home_feed_session.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// No user is a value to compare as well: a signed-out session matches until somebody signs in.
std::optional<QString> currentUserId(PlimorState &state)
{
    const std::optional<User> &user = state.session().user();
    if (!user)
        return std::nullopt;
    return user->id();
}

// Both the writing and the reading of a hide period go through here, so they are measured on the
// same clock.
QDateTime clockNow(PlimorState &state)
{
    return state.services().clock ? state.services().clock->now() : QDateTime::currentDateTimeUtc();
}

// One session per state; the entry goes when its state does.
QHash<const PlimorState *, std::shared_ptr<HomeFeedSession>> &feedSessions()
{
    // The map shares ownership, so a caller that still holds a replaced session keeps it alive
    // after its entry is overwritten.
    static QHash<const PlimorState *, std::shared_ptr<HomeFeedSession>> sessions;
    return sessions;
}

} // namespace

bool HomeHidePolicy::isHidden(const std::optional<QString> &value, bool orvane, const QDateTime &now)
{
    // A missing value becomes an empty text, which does not parse as an instant and so hides
    // nothing.
    const QString text = value.value_or(QString());
    if (text == u"forever")
        return orvane;
    const QDateTime until = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!until.isValid())
        return false;
    // Strictly before: at the stored instant itself the hero shows again.
    return now < until;
}

QString HomeHidePolicy::hide(bool orvane, int days, const QDateTime &now)
{
    if (orvane)
        return u"forever"_s;
    // Days outside the range are pulled in: 0 is stored as one day, 86400 seconds, and 400 as 365
    // days.
    const QDateTime until = now.toUTC().addSecs(qint64(std::clamp(days, 1, 365)) * 24 * 60 * 60);
    // The Z is a literal in the format, true only because `until` was converted to UTC above.
    return until.toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'"_s);
}

// The user is fixed at construction; run and homeFeedSession compare this id with the current one
// to notice a switch.
HomeFeedSession::HomeFeedSession(PlimorState &state, QObject *parent)
    : QObject(parent),
      _state(state),
      _userId(currentUserId(state))
{}

// Suspended coroutines hold their own share of this flag and can learn from it that the session is
// gone without touching the session.
HomeFeedSession::~HomeFeedSession()
{
    *_alive = false;
}

QCoro::Task<> HomeFeedSession::load()
{
    const QString language = _state.texts().language();
    // A request for another language does not wait for the running load: it starts a new one,
    // whose higher generation makes the older reply count for nothing.
    if (!_pending || _language != language) {
        _language = language;
        const qint64 generation = ++_generation;
        _loading = true;
        // run starts at once and may end before this assignment, for instance without an api,
        // where nothing suspends. Its own reset of `_pending` then came too early, and a finished
        // load would be kept here as if under way.
        _pending = share(run(generation, language));
        // A load that ended at once has cleared its entry already.
        if (_generation == generation && !_loading)
            _pending.reset();
    }
    if (!_pending)
        co_return;
    // A copy, because run resets `_pending` while callers are still waiting on it.
    const Completion<void> pending = *_pending;
    co_await pending;
}

QCoro::Task<> HomeFeedSession::run(qint64 generation, QString language)
{
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<HttpApi> api = _state.services().api;
    std::optional<Json> reply;
    try {
        // Thrown into the catch below, so that a missing api and a failed request both end as an
        // empty `reply`, which clears the feed.
        if (!api)
            throw std::runtime_error("no service");
        const JsonMap query{{u"locale"_s, language}};
        reply = co_await api->request(HttpMethod::Get, apiPathOf(u"home"_s, u"feed"_s), Json(), query);
    } catch (...) {
        reply.reset();
    }
    // `*alive` must be tested first, since `_generation` exists only as long as the session. A
    // superseded load also leaves `_loading` and `_pending` alone: they belong to the newer one.
    if (!*alive || generation != _generation)
        co_return;
    if (reply) {
        // A reply for the user who has since gone is not theirs to see.
        if (currentUserId(_state) == _userId)
            _feed = HomeFeed(reply->isMap() ? *reply->asMap() : JsonMap());
    } else {
        _feed.reset();
    }
    // Cleared before the signal, so a listener that asks loading or calls load again finds this
    // load over.
    _loading = false;
    _pending.reset();
    Q_EMIT changed();
}

QList<HomeItem> HomeFeedSession::items() const
{
    QList<HomeItem> shown;
    if (!_feed)
        return shown;
    const bool plan = orvane();
    for (const HomeItem &item : _feed->hero) {
        if (_removed.contains(item.id))
            continue;
        // A sponsored card needs both: a user without the plan and a feed that allows such cards.
        if (item.sponsored && (plan || !_feed->adsSponsored))
            continue;
        shown.append(item);
    }
    return shown;
}

bool HomeFeedSession::orvane() const
{
    // Either source is enough; until a feed is there, the user's own flag decides.
    if (_feed && _feed->adsOrvane)
        return true;
    const std::optional<User> &user = _state.session().user();
    return user && user->orvane();
}

bool HomeFeedSession::hidden() const
{
    const std::shared_ptr<PreferenceStore> &preferences = _state.services().preferences;
    if (!preferences)
        return false;
    return HomeHidePolicy::isHidden(preferences->text(QString::fromLatin1(hiddenUntilKey)), orvane(), clockNow(_state));
}

bool HomeFeedSession::dataSaver() const
{
    const std::shared_ptr<PreferenceStore> &preferences = _state.services().preferences;
    return preferences && preferences->boolean(QString::fromLatin1(dataSaverKey)).value_or(false);
}

void HomeFeedSession::event(const HomeItem &item, const QString &type)
{
    if (item.kind == u"local" || item.id.isEmpty())
        return;
    if (type == u"impression") {
        if (_impressions.contains(item.id))
            return;
        // Noted before the api is looked up, so an impression that finds no api is not counted
        // later either.
        _impressions.insert(item.id);
    }
    const std::shared_ptr<HttpApi> api = _state.services().api;
    if (!api)
        return;
    // Counting is best effort: a lost event is not sent again.
    auto send = [](std::shared_ptr<HttpApi> client, JsonMap body) -> QCoro::Task<> {
        // The lambda captures nothing: client and body are parameters, which the coroutine keeps
        // across its suspension.
        try {
            co_await client->request(HttpMethod::Post, apiPathOf(u"home"_s, u"feed"_s, u"events"_s), Json(body));
        } catch (...) {}
    };
    runInBackground(send(api, JsonMap{{u"id"_s, item.id}, {u"type"_s, type}}), u"home feed event"_s);
}

QCoro::Task<> HomeFeedSession::writePreference(std::optional<QVariant> value, QString key)
{
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<PreferenceStore> preferences = _state.services().preferences;
    if (preferences) {
        // The kind of value picks the store's call, to match how hidden reads text and dataSaver
        // reads a boolean.
        if (!value)
            co_await preferences->remove(key);
        else if (value->typeId() == QMetaType::Bool)
            co_await preferences->setBoolean(key, value->toBool());
        else
            co_await preferences->setText(key, value->toString());
    }
    if (*alive)
        Q_EMIT changed();
}

QCoro::Task<> HomeFeedSession::hide()
{
    // Without a feed the period is 7 days, the same number the hero's options menu then names.
    const int days = _feed ? _feed->hideDays : 7;
    return writePreference(QVariant(HomeHidePolicy::hide(orvane(), days, clockNow(_state))),
                           QString::fromLatin1(hiddenUntilKey));
}

QCoro::Task<> HomeFeedSession::show()
{
    return writePreference(std::nullopt, QString::fromLatin1(hiddenUntilKey));
}

QCoro::Task<> HomeFeedSession::toggleDataSaver()
{
    return writePreference(QVariant(!dataSaver()), QString::fromLatin1(dataSaverKey));
}

QCoro::Task<> HomeFeedSession::report(HomeItem item, QString reason)
{
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<HttpApi> api = _state.services().api;
    // Unlike event, a report does not vanish quietly: without an api it throws, as a failed
    // request does.
    if (!api)
        throw std::runtime_error("no service");
    const JsonMap body{{u"id"_s, item.id}, {u"reason"_s, reason}};
    co_await api->request(HttpMethod::Post, apiPathOf(u"home"_s, u"feed"_s, u"report"_s), Json(body));
    if (!*alive)
        co_return;
    _removed.insert(item.id);
    Q_EMIT changed();
}

std::shared_ptr<HomeFeedSession> homeFeedSession(PlimorState &state)
{
    auto &sessions = feedSessions();
    const std::optional<QString> user = currentUserId(state);
    const auto found = sessions.constFind(&state);
    if (found != sessions.constEnd() && (*found)->userId() == user)
        return *found;
    // Connected only with a state's first entry; a later user switch overwrites the entry and
    // needs no second connection.
    if (found == sessions.constEnd())
        QObject::connect(&state, &QObject::destroyed, [key = &state] { feedSessions().remove(key); });
    auto session = std::make_shared<HomeFeedSession>(state);
    sessions.insert(&state, session);
    return session;
}

} // namespace plimor

#include "moc_home_feed_session.cpp"
