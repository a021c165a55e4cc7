#pragma once

// Signing up and signing in: one step of the conversation with the service at
// a time, a check that the reply is one the state can act on, and a
// registration that is safe to repeat. A registration that timed out, failed
// on the server or came back unreadable may still have created the account,
// so the flow keeps the credentials it registered with and turns such an
// outcome (or a later "the account exists") into a login with them.

#include "data/auth/secret_text.h"

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class HttpApi;

namespace detail {
struct AuthFlowMemory;
}

// Sends one sign-in step with its body; completes with the reply as a map.
using AuthRequest = std::function<QCoro::Task<JsonMap>(QString step, JsonMap body)>;

// The state's request operation: POST "/auth/" + step through `api`, the
// reply read through `object` (anything but a map reads as an empty map).
// `api` must outlive every call.
AuthRequest authRequestThrough(HttpApi &api);

class AuthFlow {
public:
    explicit AuthFlow(AuthRequest request);
    // Wipes the remembered password.
    ~AuthFlow();
    AuthFlow(const AuthFlow &) = delete;
    AuthFlow &operator=(const AuthFlow &) = delete;

    // Runs one step ("register", "verify-email", "login", "mfa",
    // "password/forgot", "password/reset") and completes with the reply.
    // Fails with the request's own error, or with FormatError "auth response"
    // when a sign-in step's reply is neither a session nor a two-factor
    // challenge (nor, for "register", a pending verification).
    QCoro::Task<JsonMap> submit(QString step, JsonMap body, QString locale);
    // Forgets the remembered registration (its password wiped) and lowers
    // both flags. Called on logout, on disposal and when the form switches to
    // another step.
    void clear();

    // A registration's outcome is unknown: the next register or verify-email
    // first tries to log in with the remembered credentials.
    bool outcomeUncertain() const;
    // The service answered a registration with a pending e-mail verification.
    bool pendingVerification() const;
    // The normalised e-mail of the remembered registration, if any.
    std::optional<QString> rememberedEmail() const;

private:
    // Shared with the steps under way, so a reply that arrives after the
    // flow is gone touches nothing freed.
    std::shared_ptr<detail::AuthFlowMemory> _memory;
};

// The translation key of a failed step; `error` is what the step threw.
QString authErrorKey(std::exception_ptr error, const QString &step);
QString authErrorKey(const std::exception &error, const QString &step);

// True when the service may have acted although the request failed: a
// time-out, a reply that cannot be read, an "offline" ApiError or a server
// error (status 500 or more).
bool authOutcomeUncertain(std::exception_ptr error);
bool authOutcomeUncertain(const std::exception &error);

// Which parts of a sign-in's tail failed and should be offered again.
struct AuthSessionFinish {
    bool bootstrapPending = false;
    bool persistencePending = false;
};

// The tail of a sign-in once a step produced a session: `accept` (a failure
// is passed on), then `persist` and `bootstrap`, each of whose failures is
// handed to `recordFailure` with its stage ("vault", "bootstrap") and noted
// in the result; the user stays signed in either way.
QCoro::Task<AuthSessionFinish>
finishAuthSession(std::function<QCoro::Task<>()> bootstrap, std::function<QCoro::Task<>()> accept,
                  std::function<void(QString stage, std::exception_ptr error)> recordFailure,
                  std::function<QCoro::Task<>()> persist);

} // namespace plimor
