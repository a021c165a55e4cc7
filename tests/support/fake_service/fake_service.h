#pragma once

// A local double of the service for tests and manual runs: the REST API on
// http://127.0.0.1:<free port>/api/v1, the public files of the product's web
// site on the same origin, an https listener on "localhost" for tests that
// need a host other than the service's, in-memory records, and a log of every
// request received.
//
// Routes are grouped by endpoint family in fake_*_routes.cpp; a test adds or
// overrides any route with `route`, `seed` or `enqueue`.

#include "core/async/clock.h"
#include "support/fake_service/fake_gateway.h"
#include "support/fake_service/fake_http.h"
#include "support/fake_service/fake_records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>

#include <memory>

namespace plimor::test {

// The tokens of one signed-in session.
struct FakeSession {
    QString userId;
    QString access;
    QString refresh;
    QString family;
};

class FakeService : public QObject {
    Q_OBJECT

public:
    explicit FakeService(Clock &clock = Clock::instance(), QObject *parent = nullptr);
    ~FakeService() override;

    // Starts listening; false when no port could be had.
    bool start();
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // origin() + "/api/v1", for HttpApi::baseUrl.
    QString baseUrl() const;
    // "https://localhost:<port>" serving the same routes over TLS, started on
    // first use. Clients must accept its certificate (`acceptTestCertificates`).
    QString secureOrigin();
    // For the client side of a test process: stop verifying TLS peers, so the
    // double's self-signed certificate is taken.
    static void acceptTestCertificates();

    FakeRecords &records() { return _records; }

    // The realtime gateway beside the REST API, listening once `start` ran.
    // It takes only the access tokens this service issued and still honours.
    FakeGateway &gateway() { return *_gateway; }

    // ---- routes (paths below "/api/v1"; `routeRaw` takes a whole path)
    void route(const QByteArray &method, const QString &apiPath, FakeHandler handler);
    void routeRaw(const QByteArray &method, const QString &path, FakeHandler handler);
    // The same reply to every such request.
    void seed(const QByteArray &method, const QString &apiPath, FakeReply reply);
    // One reply for the next such request; queued replies go first, in order.
    void enqueue(const QByteArray &method, const QString &apiPath, FakeReply reply);
    void enqueueRaw(const QByteArray &method, const QString &path, FakeReply reply);
    // The handler now installed for a route (null when none), so a test can
    // wrap the double's own behaviour: let the route do its work, then shape
    // how the reply goes out.
    FakeHandler routeHandler(const QByteArray &method, const QString &apiPath) const;

    // ---- what arrived
    const QList<FakeRequest> &requests() const { return _requests; }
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
    FakeSession signIn(const QString &userId);
    // An access token shaped as the service's: three base64url parts, the
    // middle one {"sub": user id, "exp": seconds since the epoch}.
    QString issueAccessToken(const QString &userId, qint64 lifetimeSeconds = 900);
    // Every access token issued so far is refused from now on.
    void expireAccessTokens() { _records.accessTokens.clear(); }
    // The user a request's bearer token belongs to; empty when none is valid.
    QString authenticatedUser(const FakeRequest &request) const;
    // A handler that answers 401 without a valid token and otherwise runs
    // `handler`.
    FakeHandler authenticated(FakeHandler handler) const;
    // The session reply record of POST "/auth/refresh" and the sign-in steps.
    JsonMap sessionRecord(const FakeSession &session) const;
    // Creates a verified sign-in account with its user record; the user id.
    QString addAccount(const QString &email, const QString &password);

private:
    struct RouteKey {
        QByteArray method;
        QString path;
        friend bool operator==(const RouteKey &a, const RouteKey &b) = default;
        friend size_t qHash(const RouteKey &key, size_t seed = 0) { return qHashMulti(seed, key.method, key.path); }
    };

    FakeReply answer(const FakeRequest &request);
    void installAuthRoutes();
    void installSignInRoutes();
    void installUserRoutes();
    void installPublicRoutes();
    static QString apiPathOf(const QString &apiPath);

    Clock &_clock;
    FakeRecords _records;
    std::unique_ptr<FakeHttpServer> _server;
    std::unique_ptr<FakeHttpServer> _secureServer;
    std::unique_ptr<FakeGateway> _gateway;
    QHash<RouteKey, FakeHandler> _routes;
    QHash<RouteKey, QQueue<FakeReply>> _queued;
    QList<FakeRequest> _requests;
};

} // namespace plimor::test
