/*
 * Runs a local HTTP service for tests and answers its requests from in-memory records. The
 * constructor ties the records, the gateway and the route table together, and `start()` then opens
 * the plain server, whose port the URLs are built from. The plain and the TLS server both hand
 * requests to `answer()`, which tries the standing gate, the queued replies, the exact routes and
 * the pattern routes, in that order. The gateway shares the records and the token check with the
 * HTTP side, so a sign-in made over one holds on the other. Requests that found no route are
 * gathered and reported on destruction.
 */
#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/fake_service/fake_typing_style_routes.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

namespace plimor::test {

using namespace Qt::StringLiterals;

// Every route family; a new family adds its install function here.
void installAuthRoutes(FakeService &service);
void installWikiRoutes(FakeService &service);
void installStandingRoutes(FakeService &service);
void installSocialPageRoutes(FakeService &service);
void installSignInRoutes(FakeService &service);
void installUserRoutes(FakeService &service);
void installGuildRoutes(FakeService &service);
void installGuildSettingsRoutes(FakeService &service);
void installChannelRoutes(FakeService &service);
void installPublicRoutes(FakeService &service);
void installFamilyRoutes(FakeService &service);
void installMediaRoutes(FakeService &service);
void installRealtimeRoutes(FakeService &service);
void installMessageRoutes(FakeService &service);
void installThreadRoutes(FakeService &service);
void installForumRoutes(FakeService &service);
void installCallRoutes(FakeService &service);
void installFileRoutes(FakeService &service);
void installCommunityRoutes(FakeService &service);
void installGroupRoutes(FakeService &service);
void installLibraryRoutes(FakeService &service);
void installNavigationRoutes(FakeService &service);
void installVoiceRoutes(FakeService &service);
void installVoiceMeshRoutes(FakeService &service);
void installLinkPreviewRoutes(FakeService &service);
void installTypingStyleRoutes(FakeService &service);
void installCosmeticsFeedRoutes(FakeService &service);
void installAgeRoutes(FakeService &service);
void installProfileRoutes(FakeService &service);
void installCosmeticsRoutes(FakeService &service);
void installSettingsRoutes(FakeService &service);
void installEventRoutes(FakeService &service);
void installRemoteContentRoutes(FakeService &service);
void installQrRoutes(FakeService &service);
void installGuildAdminRoutes(FakeService &service);
void installDiscoveryRoutes(FakeService &service);
void installHomeRoutes(FakeService &service);
void installConnectionRoutes(FakeService &service);

namespace {

// No trailing slash, because API paths bring their own leading one: "/users/@me" becomes
// "/api/v1/users/@me".
const QString apiPrefix = u"/api/v1"_s;

// The order counts where two families register the same method and path: `routeRaw()` replaces the
// earlier handler, so the later family wins. A family that wraps another's handler must come after
// it, or there is nothing to wrap yet.
void installRouteFamilies(FakeService &service)
{
    installAuthRoutes(service);
    installSignInRoutes(service);
    installQrRoutes(service);
    installUserRoutes(service);
    installGuildRoutes(service);
    installGuildSettingsRoutes(service);
    installChannelRoutes(service);
    installPublicRoutes(service);
    installFamilyRoutes(service);
    installMediaRoutes(service);
    installRealtimeRoutes(service);
    installMessageRoutes(service);
    installThreadRoutes(service);
    installForumRoutes(service);
    installCallRoutes(service);
    installCommunityRoutes(service);
    installGroupRoutes(service);
    installLibraryRoutes(service);
    installNavigationRoutes(service);
    installDiscoveryRoutes(service);
    installHomeRoutes(service);
    installConnectionRoutes(service);
    installGuildAdminRoutes(service);
    installFileRoutes(service);
    installVoiceRoutes(service);
    installVoiceMeshRoutes(service);
    installLinkPreviewRoutes(service);
    installTypingStyleRoutes(service);
    installCosmeticsFeedRoutes(service);
    installStandingRoutes(service);
    installAgeRoutes(service);
    installWikiRoutes(service);
    installProfileRoutes(service);
    // After the profile routes: it wraps their PATCH of "/users/@me".
    installCosmeticsRoutes(service);
    installSocialPageRoutes(service);
    installSettingsRoutes(service);
    installEventRoutes(service);
    installRemoteContentRoutes(service);
}

// "{id}" is a parameter; "{}" has only two characters, so it has no name to store a value under
// and counts as fixed text.
bool isParameter(const QString &segment)
{
    return segment.size() > 2 && segment.startsWith(u'{') && segment.endsWith(u'}');
}

// `QTest::currentTestFunction()` is null outside a running test function, where there is no test
// to fail, so the message goes to the log instead.
void failRunningTest(const QString &message)
{
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    else
        qCritical("%s", qPrintable(message));
}

} // namespace

FakeService::FakeService(Clock &clock, QObject *parent)
    : QObject(parent),
      _clock(clock),
      _gateway(std::make_unique<FakeGateway>()),
      _unroutedReporter(failRunningTest)
{
    _records.clock = &_clock;
    _gateway->setClock(&_clock);
    // The token is dressed up as a request's Authorization header so that `accessTokenOf()` judges
    // it by the rule the HTTP calls use. The check runs at the moment the gateway asks, so a token
    // dropped from the records since it was issued is refused.
    _gateway->setTokenResolver([this](const QString &token) -> std::optional<FakeGatewayIdentity> {
        FakeRequest probe;
        probe.headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + token.toUtf8()));
        const std::optional<FakeAccessToken> valid = accessTokenOf(probe);
        if (!valid)
            return std::nullopt;
        return FakeGatewayIdentity{valid->userId, valid->family};
    });
    _gateway->setReadyBuilder([this](const FakeGatewayIdentity &identity) { return readyData(identity); });
    // Last, because the installers work on this object through `records()`, and handlers keep
    // references into it. The clock and the gateway are in place by then.
    installRouteFamilies(*this);
}

// The report waits until the end so that one message lists all the missed requests, and it is made
// in the destructor's body, while the members it reads still exist. Turning strict mode off before
// destruction silences it, even for requests already gathered.
FakeService::~FakeService()
{
    if (!_strict || _unrouted.isEmpty() || !_unroutedReporter)
        return;
    QStringList missed;
    for (const FakeRequest &request : _unrouted)
        missed.append(QString::fromLatin1(request.method + ' ' + request.target));
    _unroutedReporter(u"The service double has no route for: %1 (add the route the test needs, or "
                      "setStrict(false) where a missing route is the point)"_s.arg(missed.join(u", "_s)));
}

bool FakeService::start(quint16 port)
{
    _server =
        std::make_unique<FakeHttpServer>([this](const FakeRequest &request) { return answerAndTell(request); }, false);
    connect(_server.get(), &FakeHttpServer::requestReceived, this,
            [this](const FakeRequest &request) { _requests.append(request); });
    // This path and the one in `gatewayUrl()` must stay the same, or clients would be sent to an
    // address with no upgrade handler.
    _server->setUpgradeHandler(u"/gateway"_s, [this](QTcpSocket *socket) { _gateway->serve(socket); });
    if (!_server->start(port))
        return false;
    // Only now is the listening port known; an earlier URL would carry the wrong one.
    _gateway->setUrl(gatewayUrl());
    return true;
}

// Before `start()` the port reads 0, so an address taken too early leads nowhere. Ask for it after
// `start()` has returned true.
QString FakeService::origin() const
{
    return u"http://127.0.0.1:%1"_s.arg(_server ? _server->serverPort() : 0);
}

QString FakeService::baseUrl() const
{
    return origin() + apiPrefix;
}

QUrl FakeService::gatewayUrl() const
{
    QUrl url(origin());
    url.setScheme(u"ws"_s);
    url.setPath(u"/gateway"_s);
    return url;
}

// The TLS server is made on the first call and reused afterwards. It shares the routes, the queues
// and the request log with the plain one, so a test counts requests to both together. The
// gateway's upgrade handler is set by `start()` on the plain server alone.
QString FakeService::secureOrigin()
{
    if (!_secureServer) {
        _secureServer = std::make_unique<FakeHttpServer>(
            [this](const FakeRequest &request) { return answerAndTell(request); }, true);
        connect(_secureServer.get(), &FakeHttpServer::requestReceived, this,
                [this](const FakeRequest &request) { _requests.append(request); });
        if (!_secureServer->start())
            return {};
    }
    return u"https://localhost:%1"_s.arg(_secureServer->serverPort());
}

// Changes the default of the whole process, not of this service: connections that take their
// settings from the default afterwards no longer verify the peer's certificate.
void FakeService::acceptTestCertificates()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QString FakeService::apiPathOf(const QString &apiPath)
{
    return apiPrefix + apiPath;
}

void FakeService::route(const QByteArray &method, const QString &apiPath, FakeHandler handler)
{
    routeRaw(method, apiPathOf(apiPath), std::move(handler));
}

// Paths without parameters go to a hash, the others to a list that is searched. Both are stored in
// wire form, since `answer()` looks them up by the path as sent. Registering the same method and
// path again replaces the handler, which lets a test override a family's route.
void FakeService::routeRaw(const QByteArray &method, const QString &readablePath, FakeHandler handler)
{
    const QString path = fakeWirePath(readablePath);
    const QList<QString> segments = path.split(u'/');
    if (std::none_of(segments.begin(), segments.end(), isParameter)) {
        _routes.insert(RouteKey{method, path}, std::move(handler));
        return;
    }
    // Patterns are the same only when their text is: "/a/{id}" and "/a/{name}" would be two
    // entries, and for a request that fits both, `matchPattern()` keeps the one registered first.
    for (PatternRoute &existing : _patternRoutes) {
        if (existing.method == method && existing.path == path) {
            existing.handler = std::move(handler);
            return;
        }
    }
    _patternRoutes.append(PatternRoute{method, path, segments, std::move(handler)});
}

// The reply stands for every later request to the route, unlike an enqueued one, which is used up
// by a single request.
void FakeService::seed(const QByteArray &method, const QString &apiPath, FakeReply reply)
{
    route(method, apiPath, [reply](const FakeRequest &) { return reply; });
}

void FakeService::enqueue(const QByteArray &method, const QString &apiPath, FakeReply reply)
{
    enqueueRaw(method, apiPathOf(apiPath), std::move(reply));
}

// Queued replies are found by the path as requested, not by a route's pattern: for "/users/{id}"
// enqueue "/users/1001". They are given in the order they were added, and the path needs no route
// of its own.
void FakeService::enqueueRaw(const QByteArray &method, const QString &path, FakeReply reply)
{
    _queued[RouteKey{method, fakeWirePath(path)}].enqueue(std::move(reply));
}

// Looks a route up by the text it was registered with, parameters included, and returns a copy of
// its handler, or an empty one. A family can thus keep the present handler and register a wrapper
// that calls it.
FakeHandler FakeService::routeHandler(const QByteArray &method, const QString &apiPath) const
{
    const QString path = fakeWirePath(apiPathOf(apiPath));
    if (const auto exact = _routes.constFind(RouteKey{method, path}); exact != _routes.constEnd())
        return *exact;
    for (const PatternRoute &pattern : _patternRoutes) {
        if (pattern.method == method && pattern.path == path)
            return pattern.handler;
    }
    return {};
}

// Finds the most specific pattern for the request and fills in `params`. The raw and the decoded
// segments are compared index by index with the pattern's, so the numbers of segments must agree.
// An empty segment never satisfies a parameter.
const FakeService::PatternRoute *FakeService::matchPattern(FakeRequest &request) const
{
    // Fixed segments match as sent; parameters are read decoded.
    const QList<QString> raw = request.rawPath.split(u'/');
    const QList<QString> segments = request.pathSegments();
    const PatternRoute *best = nullptr;
    for (const PatternRoute &pattern : _patternRoutes) {
        if (pattern.method != request.method || pattern.segments.size() != segments.size())
            continue;
        bool matches = true;
        for (qsizetype index = 0; index < segments.size() && matches; ++index) {
            const QString &parameter = pattern.segments.at(index);
            matches = isParameter(parameter) ? !segments.at(index).isEmpty() : parameter == raw.at(index);
        }
        if (!matches)
            continue;
        // Of two matching routes, the one with a fixed segment where the
        // other has a parameter, first from the left, is the more specific.
        if (best) {
            // For "/a/b/c", the patterns "/a/{x}/c" and "/a/b/{y}" both match. They first differ
            // at the second name, where the latter is fixed, so it wins although the former has a
            // fixed ending. With no difference, the earlier `best` stays.
            for (qsizetype index = 0; index < segments.size(); ++index) {
                const bool mine = isParameter(pattern.segments.at(index));
                const bool theirs = isParameter(best->segments.at(index));
                if (mine != theirs) {
                    if (!mine)
                        best = &pattern;
                    break;
                }
            }
            continue;
        }
        best = &pattern;
    }
    // Filled only once the winner is settled, so no parameter of a losing pattern is left in the
    // request. For "{userId}", eight characters long, `mid(1, 6)` gives the name "userId".
    if (best) {
        for (qsizetype index = 0; index < segments.size(); ++index) {
            const QString &parameter = best->segments.at(index);
            if (isParameter(parameter))
                request.params.insert(parameter.mid(1, parameter.size() - 2), segments.at(index));
        }
    }
    return best;
}

// Returns the refusal for a limited session, or nothing to let the request go on. Paths outside
// the API pass, and so do requests without a valid token, whose handling is left to the routes.
std::optional<FakeReply> FakeService::standingGate(const FakeRequest &request) const
{
    if (!request.path.startsWith(apiPrefix + u'/'))
        return std::nullopt;
    const std::optional<FakeAccessToken> token = accessTokenOf(request);
    if (!token || !_records.standingOnlyFamilies.contains(token->family))
        return std::nullopt;
    // The calls a standing-only session may still make.
    static const QList<std::pair<QByteArray, QString>> allowed = {
        {"GET", u"/users/@me/standing"_s}, {"GET", u"/client/version"_s}, {"POST", u"/appeals"_s},
        {"POST", u"/auth/refresh"_s},      {"POST", u"/auth/logout"_s},
    };
    // Method and path must both fit: POST "/appeals" passes, while GET "/appeals" is refused.
    if (allowed.contains(std::pair(request.method, request.rawApiPath())))
        return std::nullopt;
    return FakeReply::error(403, u"standing_only"_s, u"This session only allows account standing and appeals."_s);
}

// The signal comes after the handler has changed the records but before the reply is handed back
// to the server, so a listener sees the new state while the client is still waiting.
FakeReply FakeService::answerAndTell(const FakeRequest &request)
{
    FakeReply reply = answer(request);
    Q_EMIT requestAnswered();
    return reply;
}

// Takes the request by value because `matchPattern()` writes the parameters into it; the logged
// request stays as it arrived.
FakeReply FakeService::answer(FakeRequest request)
{
    // Before the queue, so a refused request leaves the queued replies and armed faults for a
    // later one.
    if (std::optional<FakeReply> refused = standingGate(request))
        return *refused;
    const RouteKey key{request.method, request.rawPath};
    auto queued = _queued.find(key);
    if (queued != _queued.end() && !queued->isEmpty())
        return queued->dequeue();
    FakeHandler handler;
    QString routePath;
    if (const auto exact = _routes.constFind(key); exact != _routes.constEnd()) {
        handler = *exact;
        routePath = request.rawPath;
    } else if (const PatternRoute *pattern = matchPattern(request)) {
        // Copied rather than pointed to: a handler that registers a route while it runs may make
        // the pattern list move its entries.
        handler = pattern->handler;
        routePath = pattern->path;
    }
    if (handler) {
        // Faults are armed under the route's own path, so one set on "/users/{id}" strikes
        // whichever id is asked for next. Each is removed as it is used, and a request answered
        // from the queue does not use one up.
        auto armed = _armedFaults.find(RouteKey{request.method, routePath});
        if (armed != _armedFaults.end() && !armed->isEmpty())
            return faulted(armed->takeFirst(), request, handler);
        return handler(request);
    }
    if (!_strict)
        return FakeReply::error(404, u"not_found"_s, u"Unknown route"_s);
    _unrouted.append(request);
    const QString missed = QString::fromLatin1(request.method + ' ' + request.target);
    qWarning("The service double has no route for %s", qPrintable(missed));
    return FakeReply::error(501, u"unrouted"_s, u"The service double has no route for "_s + missed);
}

// Takes the concrete path without the API prefix, such as "/users/1001"; a pattern's text would
// not find the requests it served.
QList<FakeRequest> FakeService::requestsTo(const QByteArray &method, const QString &apiPath) const
{
    const QString sent = fakeWirePath(apiPath);
    QList<FakeRequest> matching;
    for (const FakeRequest &request : _requests) {
        if (request.method == method && request.rawApiPath() == sent)
            matching.append(request);
    }
    return matching;
}

int FakeService::count(const QByteArray &method, const QString &apiPath) const
{
    return int(requestsTo(method, apiPath).size());
}

// `total` is the size of the whole log, not the number of further requests: with 3 logged, waiting
// for 2 more means passing 5. A request counts once received, which may be before its answer.
bool FakeService::waitForRequests(int total, int realTimeLimitMs)
{
    return spinUntil([&] { return _requests.size() >= total; }, realTimeLimitMs);
}

void FakeService::releaseHeld()
{
    if (_server)
        _server->releaseHeld();
    if (_secureServer)
        _secureServer->releaseHeld();
}

int FakeService::heldCount() const
{
    return (_server ? _server->heldCount() : 0) + (_secureServer ? _secureServer->heldCount() : 0);
}

int FakeService::stalledCount() const
{
    return (_server ? _server->stalledCount() : 0) + (_secureServer ? _secureServer->stalledCount() : 0);
}

// ---- state and events

int FakeService::publish(const QString &type, const JsonMap &data, const QStringList &userIds)
{
    return _gateway->dispatch(type, data, userIds);
}

// The viewers are worked out at the time of the call, so a membership change that should affect
// who hears the event has to be made first.
int FakeService::publishToChannel(const QString &type, const JsonMap &data, const QString &channelId)
{
    return publish(type, data, _records.viewersOf(channelId));
}

void FakeService::deliverSocialInvitation(const QString &userId, const JsonMap &invitation)
{
    const QString id = string(invitation[u"id"]);
    // Stored before the events go out, so the records already hold the invitation when a client
    // reacts. A `JsonMap` is a handle, hence the separate copies: later changes to the caller's
    // map reach neither the record nor the events. Newest comes first.
    _records.socialInvitations[userId].prepend(invitation.copy());
    publish(u"SOCIAL_INVITATION_UPDATE"_s,
            JsonMap{{u"id"_s, id}, {u"state"_s, u"pending"_s}, {u"invitation"_s, invitation.copy()}}, {userId});
    publish(u"NOTIFICATION"_s,
            JsonMap{{u"kind"_s, u"social_invitation"_s},
                    {u"invite_id"_s, id},
                    {u"author"_s, object(invitation[u"sender"]).copy()}},
            {userId});
}

FakeSeededAccount FakeService::seedAccount(const QString &userId)
{
    return _records.seedAccount(userId);
}

// Builds a user's READY payload afresh from the records for each call. Plain records are copied,
// so changing the payload leaves the stored ones alone.
JsonMap FakeService::readyData(const FakeGatewayIdentity &identity)
{
    const QString &userId = identity.userId;
    JsonList guilds;
    for (const JsonMap &guild : _records.guildsOf(userId))
        guilds.append(_records.guildFor(userId, guild));
    JsonList conversations;
    for (const JsonMap &conversation : _records.conversationsOf(userId))
        conversations.append(_records.channelFor(userId, conversation));
    JsonList relationships;
    for (const JsonMap &relationship : _records.relationships.value(userId))
        relationships.append(relationship.copy());
    JsonMap data;
    // A token issued on its own has no family, which is sent as null rather than as an empty
    // string.
    data.insert(u"session_family"_s, identity.family.isEmpty() ? Json(nullptr) : Json(identity.family));
    data.insert(u"capabilities"_s, fakeTypingStyleCapabilities(*this));
    if (_records.users.contains(userId))
        data.insert(u"user"_s, _records.users.value(userId).copy());
    data.insert(u"guilds"_s, guilds);
    data.insert(u"dms"_s, conversations);
    data.insert(u"relationships"_s, relationships);
    // Read with `value()`, which stores nothing; `settingsOf()` would create the default record as
    // a side effect of connecting.
    data.insert(u"settings"_s, _records.settings.value(userId).copy());
    // The double keeps no privacy rules: every account hears every presence.
    JsonList presences;
    for (auto presence = _records.presences.cbegin(); presence != _records.presences.cend(); ++presence)
        if (presence.key() != userId)
            presences.append(presence.value().copy());
    data.insert(u"presences"_s, presences);
    data.insert(u"read_states"_s, _records.readStatesOf(userId));
    return data;
}

} // namespace plimor::test

#include "moc_fake_service.cpp"
