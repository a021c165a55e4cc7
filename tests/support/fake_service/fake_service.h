#pragma once

// A local double of the service for tests and manual runs: the REST API on
// http://127.0.0.1:<free port>/api/v1, its realtime gateway on the same
// origin under "/gateway", the public files of the product's web site, an
// https listener on "localhost" for tests that need a host other than the
// service's, in-memory records per user, and a log of every request
// received.
//
// Routes are grouped by endpoint family: each fake_<family>_routes.cpp has
// one install function, called from `installRouteFamilies` in
// fake_service.cpp. A path may name parameters ("/channels/{id}/messages") that
// the handler reads with `FakeRequest::param`; an exact path beats one with
// parameters. A test adds or overrides any route with `route`, `seed` or
// `enqueue`.
//
// Strict by default: a request that no route, seed or queued reply answers
// fails the running test (reported when the double goes away, naming the
// method and path) and is answered 501, so that a client cannot take it for
// the service's own 404. Tests that probe a 404 turn it off with
// `setStrict(false)`.
//
// Changes made through the REST routes go out on the gateway as the
// service's events, to the sessions of the users who can see the record
// and to no one else (`publish`).

#include "core/async/clock.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_gateway.h"
#include "support/fake_service/fake_http.h"
#include "support/fake_service/fake_records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plimor::test {

// The tokens of one signed-in session.
struct FakeSession {
    QString userId;
    QString access;
    QString refresh;
    QString family;
};

// What a session may do: everything, or only its account standing and
// appeals.
enum class FakeAccess { Full, StandingOnly };

class FakeService : public QObject {
    Q_OBJECT

public:
    explicit FakeService(Clock &clock = Clock::instance(), QObject *parent = nullptr);
    // Reports the requests no route answered (strict mode).
    ~FakeService() override;

    // Starts listening, on `port` when it is free; false when no port could
    // be had.
    bool start(quint16 port = 0);
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // origin() + "/api/v1", for the REST client's base URL.
    QString baseUrl() const;
    // "ws://127.0.0.1:<port>/gateway", on the REST origin as in production.
    QUrl gatewayUrl() const;
    // "https://localhost:<port>" serving the same routes over TLS, started on
    // first use. Clients must accept its certificate (`acceptTestCertificates`).
    QString secureOrigin();
    // For the client side of a test process: stop verifying TLS peers, so the
    // double's self-signed certificate is taken.
    static void acceptTestCertificates();

    Clock &clock() { return _clock; }
    FakeRecords &records() { return _records; }

    // The realtime gateway. It takes only the access tokens this service
    // issued and still honours, and builds READY from the user's records.
    FakeGateway &gateway() { return *_gateway; }

    // ---- routes (paths below "/api/v1"; `routeRaw` takes a whole path).
    // Paths are written as read and match a request as it was sent
    // (`fakeWirePath`): an id is escaped where a client must escape it, and
    // "@me" must arrive as "@me". A "{name}" parameter matches one non-empty
    // segment and reaches the handler percent-decoded.
    void route(const QByteArray &method, const QString &apiPath, FakeHandler handler);
    void routeRaw(const QByteArray &method, const QString &path, FakeHandler handler);
    // The same reply to every such request.
    void seed(const QByteArray &method, const QString &apiPath, FakeReply reply);
    // One reply for the next request to exactly this path; queued replies
    // go first, in order.
    void enqueue(const QByteArray &method, const QString &apiPath, FakeReply reply);
    void enqueueRaw(const QByteArray &method, const QString &path, FakeReply reply);
    // The handler now installed for a route (null when none), so a test can
    // wrap the double's own behaviour: let the route do its work, then shape
    // how the reply goes out.
    FakeHandler routeHandler(const QByteArray &method, const QString &apiPath) const;

    // ---- faults
    // The next request this route answers fails this way; `apiPath` as the
    // route is written ("/channels/{id}/messages"). Faults armed on one
    // route go in the order armed; replies queued with `enqueue` go first.
    void armFault(const QByteArray &method, const QString &apiPath, FakeFault fault);
    // Faults still armed on a route.
    int armedFaults(const QByteArray &method, const QString &apiPath) const;
    // Drops every armed fault, on the routes and the gateway's connections,
    // and sends what stalls still hold.
    void clearFaults();
    // How long a stall, a delayed "resumed" and the gateway's stalls last on
    // the clock; 3 seconds unless set.
    void setStallTime(Milliseconds time);
    // The random source of a run, for whatever schedules faults.
    FakeFaultRandom &faultRandom() { return _faultRandom; }
    void setFaultSeed(quint64 seed) { _faultRandom = FakeFaultRandom(seed); }
    // The faults that went out, on the routes and the gateway, by kind.
    FakeFaultCounts faultCounts() const;

    // ---- strict mode
    void setStrict(bool strict) { _strict = strict; }
    bool isStrict() const { return _strict; }
    // The requests no route answered, in order.
    const QList<FakeRequest> &unrouted() const { return _unrouted; }
    // Told, when the double goes away, of the requests no route answered;
    // the default fails the running test.
    void setUnroutedReporter(std::function<void(const QString &message)> reporter)
    {
        _unroutedReporter = std::move(reporter);
    }

    // ---- what arrived
    const QList<FakeRequest> &requests() const { return _requests; }
    // Compared as sent, as routes are.
    QList<FakeRequest> requestsTo(const QByteArray &method, const QString &apiPath) const;
    int count(const QByteArray &method, const QString &apiPath) const;
    void clearRequests() { _requests.clear(); }
    // Spins the event loop until `total` requests arrived in all; false when
    // `realTimeLimitMs` of real time passed first.
    bool waitForRequests(int total, int realTimeLimitMs = 5000);

    // ---- the wire
    void releaseHeld();
    int heldCount() const;
    int stalledCount() const;

    // ---- sessions
    // Signs a user in: a new session family with its access and refresh
    // tokens. The user record is created when missing.
    FakeSession signIn(const QString &userId, FakeAccess access = FakeAccess::Full);
    // An access token shaped as the service's: three base64url parts, the
    // middle one {"sub": user id, "exp": seconds since the epoch}. Refused
    // from its "exp" on, on the service's clock.
    QString issueAccessToken(const QString &userId, qint64 lifetimeSeconds = 900, const QString &family = {});
    // Every access token issued so far is refused from now on.
    void expireAccessTokens() { _records.accessTokens.clear(); }
    // Ends a session family as sign-out does: its refresh and access tokens
    // are refused from now on and its gateway connections close with 4003.
    void signOut(const QString &family);
    // The token a request carries, while the service still honours it.
    std::optional<FakeAccessToken> accessTokenOf(const FakeRequest &request) const;
    // The user a request's bearer token belongs to; empty when none is valid.
    QString authenticatedUser(const FakeRequest &request) const;
    // A handler that answers 401 without a valid token and otherwise runs
    // `handler`.
    FakeHandler authenticated(FakeHandler handler) const;
    // The same, handing the handler the signed-in user's id.
    FakeHandler authenticated(std::function<FakeReply(const FakeRequest &, const QString &userId)> handler) const;
    // The session reply record of POST "/auth/refresh" and the sign-in steps.
    JsonMap sessionRecord(const FakeSession &session) const;
    // Creates a verified sign-in account with its user record; the user id.
    QString addAccount(const QString &email, const QString &password);

    // ---- state and events
    // Sends a gateway event to the sessions of these users; gives how many
    // sessions it reached.
    int publish(const QString &type, const JsonMap &data, const QStringList &userIds);
    // To everyone who can see the channel.
    int publishToChannel(const QString &type, const JsonMap &data, const QString &channelId);
    // A new social invitation for a user: held for the list, then told to
    // the user's devices as a pending update and as a notification that
    // names its "invite_id" and "author".
    void deliverSocialInvitation(const QString &userId, const JsonMap &invitation);
    // `FakeRecords::seedAccount`, its times on the service's clock.
    FakeSeededAccount seedAccount(const QString &userId = QStringLiteral("1001"));
    // READY's "d" for a user, after "gateway_session_id".
    JsonMap readyData(const FakeGatewayIdentity &identity);

Q_SIGNALS:
    // A request was answered: the records may have changed.
    void requestAnswered();

private:
    struct RouteKey {
        QByteArray method;
        QString path;
        friend bool operator==(const RouteKey &a, const RouteKey &b) = default;
        friend size_t qHash(const RouteKey &key, size_t seed = 0) { return qHashMulti(seed, key.method, key.path); }
    };
    struct PatternRoute {
        QByteArray method;
        QString path;
        QList<QString> segments;
        FakeHandler handler;
    };

    FakeReply answer(FakeRequest request);
    FakeReply answerAndTell(const FakeRequest &request);
    FakeReply faulted(FakeFault fault, const FakeRequest &request, const FakeHandler &handler);
    // The standing-only refusal for this request, if it gets one.
    std::optional<FakeReply> standingGate(const FakeRequest &request) const;
    const PatternRoute *matchPattern(FakeRequest &request) const;
    static QString apiPathOf(const QString &apiPath);

    Clock &_clock;
    FakeRecords _records;
    std::unique_ptr<FakeHttpServer> _server;
    std::unique_ptr<FakeHttpServer> _secureServer;
    std::unique_ptr<FakeGateway> _gateway;
    QHash<RouteKey, FakeHandler> _routes;
    QList<PatternRoute> _patternRoutes;
    QHash<RouteKey, QQueue<FakeReply>> _queued;
    QList<FakeRequest> _requests;
    bool _strict = true;
    QList<FakeRequest> _unrouted;
    std::function<void(const QString &)> _unroutedReporter;
    QHash<RouteKey, QList<FakeFault>> _armedFaults;
    FakeFaultRandom _faultRandom;
    FakeFaultCounts _faultCounts;
    Milliseconds _stallTime{3000};
    quint64 _holdSerial = 0;
    std::vector<TimerHandle> _stallTimers;
};

} // namespace plimor::test
