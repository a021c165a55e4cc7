/*
 * Tracks who is typing in the open channel, announces the user's own typing through the gateway,
 * and carries the requests of a typing-style controller built on first use. Incoming events fill a
 * map of people, a list of their order and one expiry timer per person, and the three must change
 * together. Each style request carries a typing-style generation and a session generation.
 * Disposing the controller raises the first, so a reply that arrives after a disposal, a reset or
 * an account change ends in an error instead of reaching the caller.
 */
#include "state/realtime/typing_state.h"

#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "typing_styles/typing_style_controller.h"

using namespace Qt::StringLiterals;

namespace plimor {

TypingState::TypingState(PlimorState &hub) : _hub(hub) {}

QDateTime TypingState::neverSent()
{
    // A real date far in the past, because secsTo returns 0 for an invalid QDateTime and typing()
    // would take that as sent just now.
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0));
}

void TypingState::typing()
{
    const std::optional<Channel> &channel = _hub.navigation().channel();
    if (!channel)
        return;
    const QDateTime now = _hub.services().clock->now();
    // A send at 12:00:00 silences calls until 12:00:05; one at 12:00:04 gives 4 and returns.
    if (_lastTypingSent.secsTo(now) < 5)
        return;
    _lastTypingSent = now;
    if (SocketGateway *gateway = _hub.services().gateway.get())
        gateway->send(u"typing"_s, JsonMap{{u"channel_id"_s, channel->id()}});
}

void TypingState::setTypingStylesEnabled(bool enabled)
{
    // Disposal also raises the generation, so requests in flight fail. Enabling builds nothing
    // until typingStyle() is called.
    if (_typingStylesEnabled && !enabled)
        _disposeTypingStyle();
    _typingStylesEnabled = enabled;
}

ControleDigitando *TypingState::typingStyle()
{
    SessionState &session = _hub.session();
    if (!_typingStylesEnabled || !session.signedIn() || session.standingOnly() || _hub.disposed())
        return nullptr;
    // Must come before the generation is captured below: disposal raises it, and a controller
    // holding the earlier number would have each request refused.
    if (_typingStyle && _typingStyleSession != session.sessionGeneration())
        _disposeTypingStyle();
    if (!_typingStyle) {
        // Its requests stay bound to the generation and the session it was
        // made in.
        const qint64 generation = _typingStyleGeneration;
        const qint64 sessionGeneration = session.sessionGeneration();
        _typingStyle = std::make_shared<ControleDigitando>(
            u"plimor"_s,
            [this, generation, sessionGeneration](QString method, QString path, std::optional<JsonMap> body) {
                return requestTypingStyleIn(generation, sessionGeneration, method, path, body.value_or(JsonMap()));
            },
            *_hub.services().clock);
        _typingStyleSession = sessionGeneration;
    }
    return _typingStyle.get();
}

bool TypingState::typingStyleCurrent(qint64 generation, qint64 sessionGeneration) const
{
    const SessionState &session = _hub.session();
    return !_hub.disposed() && generation == _typingStyleGeneration &&
           sessionGeneration == session.sessionGeneration() && _typingStylesEnabled && session.signedIn() &&
           !session.standingOnly();
}

QCoro::Task<JsonMap> TypingState::_requestTypingStyle(qint64 generation, QString method, QString path, JsonMap body)
{
    // The session is read at the call, so a request made outside the controller is bound to the
    // account active at that moment.
    return requestTypingStyleIn(generation, _hub.session().sessionGeneration(), std::move(method), std::move(path),
                                std::move(body));
}

QCoro::Task<JsonMap> TypingState::requestTypingStyleIn(qint64 generation, qint64 sessionGeneration, QString method,
                                                       QString path, JsonMap body)
{
    const std::shared_ptr<bool> alive = _alive;
    if (!typingStyleCurrent(generation, sessionGeneration) || !_hub.services().api)
        throw ApiError(u"session_changed"_s, u"The active account changed."_s, 0);
    // The alive flag is tested first, so that a false value stops the check before any member is
    // read.
    const auto current = [this, alive, generation, sessionGeneration] {
        return *alive && typingStyleCurrent(generation, sessionGeneration);
    };
    // The match is case-sensitive, and any other text, "POST" included, becomes Post.
    const HttpMethod verb = method == u"GET"      ? HttpMethod::Get
                            : method == u"PUT"    ? HttpMethod::Put
                            : method == u"PATCH"  ? HttpMethod::Patch
                            : method == u"DELETE" ? HttpMethod::Delete
                                                  : HttpMethod::Post;
    // The product goes in as the request's one query: a query the caller
    // wrote into the path would name it twice.
    const QString pathPart = path.section(u'?', 0, 0);
    // A GET carries no body.
    const Json payload = verb == HttpMethod::Get ? Json() : Json(body);
    const Json reply = co_await _hub.services().rest().requestForSession(verb, pathPart, payload, current);
    // Checked again because the account or the controller may have changed during the wait.
    if (!current())
        throw ApiError(u"session_changed"_s, u"The active account changed."_s, 0);
    // A reply that is not a map reaches the caller as an empty map, not as an error.
    JsonMap result = reply.isMap() ? reply.toMap() : JsonMap();
    co_return result;
}

QCoro::Task<JsonMap> TypingState::reportTypingStyle(QString styleId, QString reason, QString details)
{
    JsonMap body;
    body.insert(u"estilo_id"_s, styleId);
    body.insert(u"motivo"_s, reason);
    body.insert(u"detalhes"_s, details);
    // Needs no controller, but typing styles must be enabled or the request throws.
    return _requestTypingStyle(_typingStyleGeneration, u"POST"_s, u"/digitando/denunciar"_s, body);
}

QCoro::Task<JsonMap> TypingState::resetTypingStyleFor(QString accountId)
{
    JsonMap body;
    body.insert(u"conta_id"_s, accountId);
    return _requestTypingStyle(_typingStyleGeneration, u"POST"_s, u"/digitando/admin/reset"_s, body);
}

void TypingState::receiveTyping(const JsonMap &data)
{
    const QString userId = string(data[u"user_id"]);
    const std::optional<Channel> &open = _hub.navigation().channel();
    // Events for other channels, without a user id or from the user's own account are dropped.
    if (!open || string(data[u"channel_id"]) != open->id() || userId.isEmpty() || userId == _hub.session().userId())
        return;
    // Someone already listed keeps their place, while the insert below refreshes their name and
    // style.
    if (!_typingUsers.contains(userId))
        _typingOrder.append(userId);
    _typingUsers.insert(userId,
                        PessoaDigitando{userId, string(data[u"display_name"], userId), string(data[u"estilo_id"])});
    // Each event of the same person starts the expiry again.
    _typingTimers[userId] = _hub.services().clock->schedule(typingExpiry, [this, userId] { _removeTyping(userId); });
    _hub._scheduleGateway(ChangeBatcher::Signal::typing);
}

void TypingState::_removeTyping(const QString &userId)
{
    if (auto timer = _typingTimers.find(userId); timer != _typingTimers.end()) {
        timer->second.cancel();
        _typingTimers.erase(timer);
    }
    _typingOrder.removeOne(userId);
    // Signals only when someone was really removed, so an unknown id causes no notification.
    if (_typingUsers.remove(userId) > 0)
        _hub._scheduleGateway(ChangeBatcher::Signal::typing);
}

void TypingState::_clearTyping()
{
    // An expiry left running could remove the same person after they are added again.
    for (auto &[userId, timer] : _typingTimers)
        timer.cancel();
    _typingTimers.clear();
    _typingOrder.clear();
    if (!_typingUsers.isEmpty()) {
        _typingUsers.clear();
        _hub.batcher().raise(ChangeBatcher::Signal::typing);
    }
}

void TypingState::_resetTypingStyle()
{
    _typingStylesEnabled = false;
    // Disposal raises the number once more, which is harmless because generations are only
    // compared for equality.
    ++_typingStyleGeneration;
    _disposeTypingStyle();
    _lastTypingSent = neverSent();
    _clearTyping();
}

QList<PessoaDigitando> TypingState::typingPeople() const
{
    QList<PessoaDigitando> people;
    people.reserve(_typingOrder.size());
    // People come out in order of first arrival. An id missing from the map would yield a default
    // entry, hence the paired updates elsewhere.
    for (const QString &userId : _typingOrder)
        people.append(_typingUsers.value(userId));
    return people;
}

void TypingState::invalidateTypingStyles()
{
    if (_typingStyle)
        _typingStyle->invalidar();
}

void TypingState::_disposeTypingStyle()
{
    // Raised even without a controller, so that reports and resets sent directly are dropped too.
    ++_typingStyleGeneration;
    // The member is emptied before dispose() runs, so code reached from there finds no controller,
    // while the local pointer keeps the object alive until the call returns.
    if (std::shared_ptr<ControleDigitando> controller = std::exchange(_typingStyle, nullptr))
        controller->dispose();
}

} // namespace plimor
